#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <QIcon>

class QAction;
class QCloseEvent;
class QEvent;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;
class QTimer;
class QToolButton;
class TPeer;
class TRefusalTally;
class TTcpServer;

// The operator's window of the door-lock service and the owner of its listening server. Creating
// it applies the date and time formats, sets the title and starts the server; destroying it stops
// the server. Closing it takes the administrator password.
class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* Title = "Corvane门锁接口";
  // Said once a run while every site's default password still opens the administrator's commands.
  static constexpr const char* DefaultPasswordNoticeText =
      "管理员密码仍是默认密码，请更改（工具→更改管理员密码，或 doorlock --set-admin-password）";

  // What an error at start (the server cannot start) does: with an operator at the screen it is
  // shown in the error box and the window runs without a server; with nobody there it is reported
  // on standard error, in the log and in the service's status, and the run ends.
  enum class TStartErrors { ShowAndRun, ReportAndEnd };

  explicit TMainForm(TStartErrors startErrors = TStartErrors::ShowAndRun,
                     QWidget* parent = nullptr);
  ~TMainForm() override;

  // True on a platform without a screen (offscreen, minimal): nobody can answer a box there.
  static bool Unattended();

  // Closes the window without the password prompt (termination signal): every open dialog is
  // dismissed first, and a password prompt already on screen no longer holds the close up.
  void CloseWithoutPassword();
  // Rejects every open modal dialog from the top down, so that each modal run returns to its
  // caller (also while the window itself is still being created).
  static void DismissModalDialogs();
  bool IsClosed() const { return Closed_; }
  // The port the server listens on; 0 when no server runs.
  std::uint16_t ListeningPort() const;
  // Something the operator must know that is not a request's: a line in the window and the status
  // bar, which keeps it.
  void ShowNotice(const QString& text);
  // The start error that ends the run (ReportAndEnd only); empty when the start went well.
  const std::string& StartError() const { return StartError_; }

 signals:
  // The close was accepted; the window is hidden and may be freed.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateActions();
  QAction* CreateAction(const char* name, const QString& caption, int imageIndex,
                        void (TMainForm::*handler)());
  void CreateMenu();
  QAction* AddMenuItem(QMenu* menu, const char* name, QAction* command);
  void CreateClientArea();
  void CreateToolBar(QWidget* clientArea);
  void AddToolButton(QAction* command, const char* name);
  void AddToolSeparator(const char* name);

  void FormCreate();
  void FormDestroy();
  void FormCloseQuery(bool& CanClose);
  // Runs the start's steps; an error in one of them takes the way TStartErrors says.
  void Start();
  // Also gives the server its listen address, allow-list and limits from SysOption; a value that
  // does not read stops the start as a port that cannot be bound does.
  void StartServer();
  void ApplyClientRules();
  // Writes the refusals whose minute has passed to the log.
  void ReportRefusals();
  // A stop that ends with a request still running goes to the log and standard error, not to a
  // message box: it runs while the window is being destroyed.
  void StopServer();
  void AddInfoLine(const QString& text);
  // The standard error box; on stderr as well when nobody may be there to read it.
  void ReportError(const std::exception& error);
  // Runs a command's handler; an error ends up in the standard error box, never in the event loop.
  void Guarded(const std::function<void()>& handler);

  // The password prompt; once accepted while the default is in use, the window says so.
  bool AdminPasswordAccepted();

  void ExitActionExecute();
  void OptionActionExecute();
  void ChangePasswordActionExecute();
  void AboutActionExecute();
  void TestActionExecute();
  // Runs on the server's worker thread and never touches a widget. A request that waited (queued,
  // or for the device lock) whose client has left by the time the lock is taken is not run; one
  // log line says so.
  static void TCPServerExecute(TPeer& AThread, std::string request);

  QStatusBar* StatusBar;
  QMenuBar* MainMenu;
  QMenu* FileMenu;
  QMenu* ToolMenu;
  QMenu* HelpMenu;
  QAction* AboutMenuItem;
  QAction* OptionMenuItem;
  QAction* N1;
  QAction* ExitMenuItem;
  QAction* ChangePasswordMenuItem;
  QPlainTextEdit* InfoMemo;
  QToolBar* ToolBar;
  std::array<QIcon, 4> ImageList;
  QObject* ActionList;
  QAction* ExitAction;
  QAction* OptionAction;
  QAction* ChangePasswordAction;
  std::unique_ptr<TTcpServer> TCPServer;
  QAction* AboutAction;
  QAction* TestAction;
  QAction* T1;

  TStartErrors StartErrors_;
  std::string StartError_;
  bool CloseWithoutPassword_ = false;
  bool DefaultPasswordNoticeShown_ = false;
  bool Closed_ = false;
  // Shared with the server's network thread, which counts the refusals into it.
  std::shared_ptr<TRefusalTally> Refusals_;
  QTimer* RefusalReportTimer_ = nullptr;
  std::uint64_t RefusedInStatus_ = 0;  // the count the service's status line last went out with
};

// The one main window while RunInterface shows it; null otherwise. Not owned here.
extern TMainForm* MainForm;
