#include "app/MainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "admin/ChangePasswordFormUnit.h"
#include "admin/CheckPasswordFormUnit.h"
#include "admin/PasswordHashUnit.h"
#include "app/AboutFormUnit.h"
#include "app/ServerSettingsUnit.h"
#include "app/ServiceStatusUnit.h"
#include "app/WorkerWatchUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/forms/DoorlockTestFormUnit.h"
#include "platform/DateTime.h"
#include "platform/Ipv4Address.h"
#include "platform/RefusalTally.h"
#include "platform/TcpServer.h"
#include "platform/WireUtf8.h"
#include "service/DoorlockMessageHandlerUnit.h"
#include "store/LogFileUnit.h"
#include "store/SysOptionUnit.h"
#include "ui/MessageBoxUnit.h"

TMainForm* MainForm = nullptr;

static void InitAppResources() {
  Q_INIT_RESOURCE(app);
}

namespace {

constexpr std::chrono::milliseconds StopWait{5000};
constexpr const char* StopTimedOutText = "监听服务器停止时，仍有一个请求在处理中。";
constexpr const char* OpenToEveryHostText = "AllowedClients 为空：任何主机都可以请求发卡";
// Refusals wait at most a minute for their report; this is how often the window looks.
constexpr std::chrono::seconds RefusalReportCheck{5};

const char* RefusalText(TRefusal reason) {
  switch (reason) {
    case TRefusal::NotAllowed:
      return "不在允许的客户端列表中";
    case TRefusal::TooManyConnections:
      return "同时连接数超过上限";
    case TRefusal::TooManyWaiting:
      return "等待处理的请求数超过上限";
    case TRefusal::TooManyPendingBytes:
      return "未处理的请求数据总量已满，此客户端占用最多";
    case TRefusal::TooManyConnectionsInTotal:
      return "连接总数已满，此客户端的连接最多";
    case TRefusal::NoneMayGiveWay:
      return "连接总数已满，没有可以让出的连接";
  }
  return "";
}

// "拒绝客户端192.168.10.9的连接12次(不在允许的客户端列表中)"
std::string RefusalLine(const TRefusalTally::TReport& report) {
  std::string reasons;
  for (const TRefusal reason : report.Reasons) {
    reasons += (reasons.empty() ? "" : "、") + std::string(RefusalText(reason));
  }
  return "拒绝客户端" + FormatIpv4(report.Address) + "的连接" + std::to_string(report.Count) +
         "次(" + reasons + ")";
}

// Whatever ends a request, its log block ends with it: the next goes to the file of its day.
struct TLogBlockEnd {
  TLogBlockEnd() = default;
  TLogBlockEnd(const TLogBlockEnd&) = delete;
  TLogBlockEnd& operator=(const TLogBlockEnd&) = delete;
  ~TLogBlockEnd() { EndLogRequest(); }
};

}  // namespace

TMainForm::TMainForm(TStartErrors startErrors, QWidget* parent)
    : QMainWindow(parent), StartErrors_(startErrors) {
  InitAppResources();
  setObjectName(QStringLiteral("MainForm"));
  ImageList = {QIcon(QStringLiteral(":/app/options.png")),
               QIcon(QStringLiteral(":/app/password.png")),
               QIcon(QStringLiteral(":/app/about.png")), QIcon(QStringLiteral(":/app/exit.png"))};
  setWindowIcon(QIcon(QStringLiteral(":/app/doorlock.png")));

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setFixedHeight(21);
  setStatusBar(StatusBar);

  CreateActions();
  CreateMenu();
  CreateClientArea();
  TCPServer = std::make_unique<TTcpServer>(&TMainForm::TCPServerExecute);
  TCPServer->SetWorkCount(&EncoderCallsEnded);
  Refusals_ = std::make_shared<TRefusalTally>();
  if (ServiceStatus != nullptr) {
    ServiceStatus->AddField([refusals = Refusals_] {
      return "connections refused since start: " + std::to_string(refusals->Total());
    });
  }
  RefusalReportTimer_ = new QTimer(this);
  RefusalReportTimer_->setInterval(RefusalReportCheck);
  connect(RefusalReportTimer_, &QTimer::timeout, this, &TMainForm::ReportRefusals);

  resize(873, 500);
  if (const QScreen* display = screen()) {
    move(display->availableGeometry().center() - rect().center());
  }
  FormCreate();
}

TMainForm::~TMainForm() {
  FormDestroy();
}

void TMainForm::CreateActions() {
  ActionList = new QObject(this);
  ActionList->setObjectName(QStringLiteral("ActionList"));
  ExitAction =
      CreateAction("ExitAction", QStringLiteral("退出(&X)"), 3, &TMainForm::ExitActionExecute);
  OptionAction = CreateAction("OptionAction", QStringLiteral("选项(&O)..."), 0,
                              &TMainForm::OptionActionExecute);
  ChangePasswordAction = CreateAction("ChangePasswordAction", QStringLiteral("更改管理员密码(&C)"),
                                      1, &TMainForm::ChangePasswordActionExecute);
  AboutAction =
      CreateAction("AboutAction", QStringLiteral("关于(&A)..."), 2, &TMainForm::AboutActionExecute);
  TestAction =
      CreateAction("TestAction", QStringLiteral("测试(&T)"), -1, &TMainForm::TestActionExecute);
}

QAction* TMainForm::CreateAction(const char* name, const QString& caption, int imageIndex,
                                 void (TMainForm::*handler)()) {
  auto* action = new QAction(caption, ActionList);
  action->setObjectName(QString::fromLatin1(name));
  if (imageIndex >= 0) {
    action->setIcon(ImageList[static_cast<std::size_t>(imageIndex)]);
  }
  connect(action, &QAction::triggered, this,
          [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  return action;
}

void TMainForm::CreateMenu() {
  MainMenu = new QMenuBar(this);
  MainMenu->setObjectName(QStringLiteral("MainMenu"));
  setMenuBar(MainMenu);

  FileMenu = MainMenu->addMenu(QStringLiteral("文件(&F)"));
  FileMenu->setObjectName(QStringLiteral("FileMenu"));
  ExitMenuItem = AddMenuItem(FileMenu, "ExitMenuItem", ExitAction);

  ToolMenu = MainMenu->addMenu(QStringLiteral("工具(&T)"));
  ToolMenu->setObjectName(QStringLiteral("ToolMenu"));
  OptionMenuItem = AddMenuItem(ToolMenu, "OptionMenuItem", OptionAction);
  T1 = AddMenuItem(ToolMenu, "T1", TestAction);
  N1 = ToolMenu->addSeparator();
  N1->setObjectName(QStringLiteral("N1"));
  ChangePasswordMenuItem = AddMenuItem(ToolMenu, "ChangePasswordMenuItem", ChangePasswordAction);

  HelpMenu = MainMenu->addMenu(QStringLiteral("帮助(&H)"));
  HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
  AboutMenuItem = AddMenuItem(HelpMenu, "AboutMenuItem", AboutAction);
}

// A menu item shows its command's caption without the picture and runs the command.
QAction* TMainForm::AddMenuItem(QMenu* menu, const char* name, QAction* command) {
  QAction* item = menu->addAction(command->text());
  item->setObjectName(QString::fromLatin1(name));
  connect(item, &QAction::triggered, command, &QAction::trigger);
  return item;
}

// The client area keeps the designed places: the memo is not in a layout, so resizing the window
// leaves it where it is; only the tool bar follows the width.
void TMainForm::CreateClientArea() {
  auto* clientArea = new QWidget(this);
  clientArea->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(clientArea);

  InfoMemo = new QPlainTextEdit(clientArea);
  InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
  InfoMemo->setGeometry(0, 24, 857, 401);
  InfoMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  InfoMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  CreateToolBar(clientArea);
  clientArea->installEventFilter(this);
}

void TMainForm::CreateToolBar(QWidget* clientArea) {
  ToolBar = new QToolBar(clientArea);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setIconSize(QSize(16, 16));
  ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  ToolBar->setGeometry(0, 0, clientArea->width(), 25);

  AddToolButton(OptionAction, "OptionButton");
  AddToolButton(ChangePasswordAction, "ChangePasswordButton");
  AddToolSeparator("ToolButton1");
  AddToolButton(AboutAction, "HelpButton");
  AddToolSeparator("ToolButton2");
  AddToolButton(ExitAction, "ExitButton");
}

void TMainForm::AddToolButton(QAction* command, const char* name) {
  ToolBar->addAction(command);
  QWidget* button = ToolBar->widgetForAction(command);
  button->setObjectName(QString::fromLatin1(name));
  button->installEventFilter(this);
}

void TMainForm::AddToolSeparator(const char* name) {
  QWidget* separator = ToolBar->widgetForAction(ToolBar->addSeparator());
  separator->setObjectName(QString::fromLatin1(name));
  separator->setFixedWidth(8);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    return true;  // the tool buttons show pictures only, without tooltips
  }
  if (event->type() == QEvent::Resize && watched == centralWidget()) {
    ToolBar->setGeometry(0, 0, centralWidget()->width(), 25);
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::FormCreate() {
  TFormatSettings settings;
  settings.ShortDateFormat = "yyyy-MM-dd";
  settings.LongDateFormat = "yyyy-MM-dd";
  settings.DateSeparator = '-';
  settings.ShortTimeFormat = "hh:mm:ss";
  settings.LongTimeFormat = "hh:mm:ss";
  settings.TimeSeparator = ':';
  ApplyFormatSettings(settings);

  QApplication::setApplicationName(QString::fromUtf8(Title));
  setWindowTitle(QString::fromUtf8(Title));
  Start();
}

bool TMainForm::Unattended() {
  const QString platform = QGuiApplication::platformName();
  return platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal");
}

void TMainForm::Start() {
  std::string error;
  try {
    StartServer();
  } catch (const std::exception& startError) {
    error = startError.what();
  } catch (...) {
    error = "未知错误";
  }
  if (error.empty()) {
    return;
  }
  if (StartErrors_ == TStartErrors::ShowAndRun) {
    // The box goes when the operator answers it; the window keeps saying why no desk gets through.
    ShowNotice(QStringLiteral("门锁接口监听服务器没有启动，前台客户端无法连接：") +
               QString::fromStdString(error));
    ReportError(std::runtime_error(error));
    return;
  }
  StartError_ = error;
  ReportServiceError(StartError_);
  WriteLog(StartError_);
}

void TMainForm::ShowNotice(const QString& text) {
  AddInfoLine(text);
  StatusBar->showMessage(text);
}

void TMainForm::FormDestroy() {
  StopServer();
}

void TMainForm::StartServer() {
  if (!SysOption) {
    throw std::runtime_error("The settings are not loaded.");
  }
  const std::uint16_t port = TServerSettings::Port(*SysOption);
  TCPServer->SetPort(port);
  ApplyClientRules();
  try {
    TCPServer->Start();
  } catch (const std::system_error& error) {
    throw std::runtime_error(TServerSettings::ListenErrorText(port, error));
  }
  if (SysOption->AllowedClients.empty()) {
    WriteLog(OpenToEveryHostText);
    if (ServiceStatus != nullptr) {
      ServiceStatus->AddField(
          [] { return "every host may ask for a key (AllowedClients is empty)"; });
    }
  }
  RefusalReportTimer_->start();
  AddInfoLine(QStringLiteral("门锁接口监听服务器已经启动..."));
}

void TMainForm::ApplyClientRules() {
  // A setting where the reader does not look would leave the port open while the file says it
  // is closed.
  std::string unread;
  for (const TIniUnreadLine& line : SysOption->UnreadSecurityLines()) {
    unread += (unread.empty() ? "" : "；") + TSysOption::UnreadLineText(line);
  }
  if (!unread.empty()) {
    throw std::invalid_argument(unread);
  }
  if (const auto address = TServerSettings::ListenAddress(*SysOption)) {
    const std::string warning = TServerSettings::ListenAddressWarning(*SysOption);
    if (!warning.empty()) {
      WriteLog(warning);
      std::cerr << "doorlock: " << warning << std::endl;
    }
    TCPServer->SetListenAddress(*address);
  }
  TCPServer->SetAllowedClients(TServerSettings::AllowedClients(*SysOption));
  TCPServer->SetPeerLimits(TServerSettings::Limits(*SysOption));
  // On the network thread: an address's first refusal in a minute is logged at once, the rest
  // wait for ReportRefusals.
  TCPServer->SetRefusalHandler([refusals = Refusals_](std::uint32_t address, TRefusal reason) {
    if (const auto report = refusals->Add(address, reason, std::chrono::steady_clock::now())) {
      WriteLogNotice(RefusalLine(*report));
    }
  });
}

void TMainForm::ReportRefusals() {
  for (const auto& report : Refusals_->Due(std::chrono::steady_clock::now())) {
    WriteLogNotice(RefusalLine(report));
  }
  // The line is renewed after each request; refusals alone would leave it behind.
  const std::uint64_t refused = Refusals_->Total();
  if (refused != RefusedInStatus_ && ServiceStatus != nullptr) {
    RefusedInStatus_ = refused;
    ServiceStatus->Publish();
  }
}

void TMainForm::StopServer() {
  if (!TCPServer->Stop(StopWait)) {
    // The window is being destroyed: a message box would run an event loop inside its destruction.
    // The server's destructor still waits for that request before anything it uses is freed.
    WriteLog(StopTimedOutText);
    std::cerr << "doorlock: " << StopTimedOutText << std::endl;
  }
  RefusalReportTimer_->stop();
  // The server accepts nothing more: what is still counted would otherwise never be told.
  for (const auto& report : Refusals_->Rest()) {
    WriteLogNotice(RefusalLine(report));
  }
  AddInfoLine(QStringLiteral("接口监听服务器已经停止。"));
}

std::uint16_t TMainForm::ListeningPort() const {
  return TCPServer->Active() ? TCPServer->LocalPort() : 0;
}

void TMainForm::AddInfoLine(const QString& text) {
  InfoMemo->appendPlainText(text);
}

void TMainForm::ReportError(const std::exception& error) {
  if (CloseWithoutPassword_ || Unattended()) {
    std::cerr << "doorlock: " << error.what() << std::endl;
  }
  if (!CloseWithoutPassword_) {
    TMessageBox::ShowError(this, error);
  }
}

void TMainForm::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ReportError(error);
  } catch (...) {
    ReportError(std::runtime_error("Unknown error."));
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  bool CanClose = true;
  FormCloseQuery(CanClose);
  if (!CanClose) {
    event->ignore();
    return;
  }
  event->accept();
  if (!Closed_) {
    Closed_ = true;
    emit Closed();
  }
}

void TMainForm::FormCloseQuery(bool& CanClose) {
  if (Closed_ || CloseWithoutPassword_) {
    CanClose = true;
    return;
  }
  bool accepted = false;
  Guarded([this, &accepted] { accepted = CheckAdminPassword(this); });
  // A termination signal during the prompt dismisses it and closes all the same.
  CanClose = accepted || CloseWithoutPassword_;
}

void TMainForm::DismissModalDialogs() {
  for (int guard = 0; guard < 64; ++guard) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    if (QApplication::activeModalWidget() == modal) {
      return;
    }
  }
}

void TMainForm::CloseWithoutPassword() {
  CloseWithoutPassword_ = true;
  DismissModalDialogs();
  // Queued, so that every dismissed modal run has returned before the window closes.
  QTimer::singleShot(0, this, [this] { close(); });
}

void TMainForm::ExitActionExecute() {
  close();
}

bool TMainForm::AdminPasswordAccepted() {
  if (!CheckAdminPassword(this)) {
    return false;
  }
  if (DefaultAdminPasswordInUse && !DefaultPasswordNoticeShown_) {
    DefaultPasswordNoticeShown_ = true;
    ShowNotice(QString::fromUtf8(DefaultPasswordNoticeText));
  }
  return true;
}

void TMainForm::OptionActionExecute() {
  if (AdminPasswordAccepted() && Doorlock != nullptr) {
    Doorlock->ShowOption();
  }
}

void TMainForm::ChangePasswordActionExecute() {
  if (AdminPasswordAccepted()) {
    ChangeAdminPassword(this);
  }
}

void TMainForm::AboutActionExecute() {
  ShowAbout();
}

void TMainForm::TestActionExecute() {
  if (Doorlock != nullptr) {
    ShowDoorlockTest();
  }
}

void TMainForm::TCPServerExecute(TPeer& AThread, std::string request) {
  std::unique_lock<std::mutex> lock(DeviceMutex(), std::try_to_lock);
  if (!lock.owns_lock()) {
    // Only the encoder's work for someone else (the lock test dialog) makes this a wait; the
    // record store's quiet work under the same lock does not, however long it takes.
    const std::uint64_t encoderCalls = EncoderCallsEnded();
    lock.lock();
    if (EncoderCallsEnded() != encoderCalls) {
      AThread.MarkWaited();
    }
  }
  const auto watched = TWorkerWatch::Request();
  const TLogBlockEnd blockEnd;
  TDoorlockMessageHandler handler;
  try {
    const std::u16string text = DecodeWireUtf8(request);
    // The turn of a request that waited may come long after it arrived. A client that has gone by
    // then would not learn what was done, and a card written for it would overwrite the one on
    // the encoder that the request before it has just reported to its own client. A request
    // served at once is served whatever its client does after sending it.
    if (AThread.Waited() && AThread.HasLeft()) {
      handler.Drop(text);
      return;
    }
    handler.HandleMessage(AThread, text);
  } catch (const std::exception& error) {
    // The connection still closes without a reply; the reason goes where an administrator looks.
    ReportServiceError(error.what());
    throw;
  } catch (...) {
    ReportServiceError("Unknown error.");
    throw;
  }
  if (ServiceStatus != nullptr) {
    ServiceStatus->Publish();
  }
}
