/*
 * Drives the real main window through its layout, menus, tool bar, TCP server and password-guarded
 * commands. Each test builds a TMainForm on the program-wide objects of the fixture; the
 * constructor starts the server, so settings in SysOption must be in place before it. Requests go
 * over a real loopback socket through Exchange, and start errors are collected from
 * TMessageBox::TakeShown instead of being read off the screen. A command that opens a dialog does
 * not return until the dialog closes, so its handler is registered with AnswerPrompt or
 * OnNextModal before the command is triggered.
 */
#include "app/MainFormUnit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "admin/PasswordHashUnit.h"
#include "platform/AnsiText.h"

#include "tests/app/AppFixture.h"
#include "tests/ui/ModalDriver.h"

namespace {

// A driver that only counts its options dialogs.
class TOptionCountingDoorlock : public TBaseDoorlock {
 public:
  void ShowOption() override { ++Shown; }
  int Shown = 0;
};

// A socket listening on a port of the system's choice, so that the server cannot bind it.
class TBusyPort {
 public:
  TBusyPort() : Fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    // The braces above left sin_port at zero, which asks the kernel to pick a free port.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(Fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(Fd_, 1);
    socklen_t length = sizeof address;
    // The chosen port is known only to the kernel, so it is read back from the socket, in network
    // byte order.
    getsockname(Fd_, reinterpret_cast<sockaddr*>(&address), &length);
    Port = ntohs(address.sin_port);
  }
  ~TBusyPort() { close(Fd_); }
  int Port = 0;

 private:
  // Owned by the object and held open for its whole life, since the port is taken only as long as
  // this socket listens.
  int Fd_;
};

// Connects to the local port, sends `request` and reads until the server closes. Empty when the
// connection was refused.
std::string Exchange(std::uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bounds each read to ten seconds, so a server that never closes the connection ends the loop
  // below instead of hanging the test.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // MSG_NOSIGNAL turns a connection closed by the server into an error result; without it
    // SIGPIPE would end the whole test program.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t count;
    // Zero means the server closed and a negative count means a timeout or an error. Both end the
    // loop, and whatever came before is still returned.
    while ((count = recv(fd, buffer, sizeof buffer, 0)) > 0) {
      reply.append(buffer, static_cast<std::size_t>(count));
    }
  }
  close(fd);
  return reply;
}

// A driver whose card read holds the request in hand until the test lets it go.
class TBlockingReadDoorlock : public TBaseDoorlock {
 public:
  explicit TBlockingReadDoorlock(std::shared_future<void> released)
      : Released_(std::move(released)) {}
  bool ReadCard(std::int64_t& CardNo) override {
    // A promise can be set only once and a second call would throw, so one driver object serves
    // one card read.
    Entered.set_value();
    // Blocks the server's thread, not the test's, which is free to destroy the window meanwhile.
    Released_.wait();
    CardNo = 305419896;
    return true;
  }
  std::promise<void> Entered;

 private:
  std::shared_future<void> Released_;
};

// Gives the object name and caption of each entry in menu order. Separators are actions too, so
// they take a place in the list.
std::vector<std::pair<QString, QString>> Items(const QMenu* menu) {
  std::vector<std::pair<QString, QString>> items;
  for (const QAction* action : menu->actions()) {
    items.emplace_back(action->objectName(), action->text());
  }
  return items;
}

// Adds the helpers for reading the log, finding child widgets by object name and answering the
// password prompt.
class MainFormTest : public TAppFixture {
 protected:
  // The log's lines, each without its time stamp "yyyy-mm-dd hh:nn:ss ".
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    // The log is converted to UTF-8 so that its lines compare equal to the literals in the tests.
    const std::string text = AnsiToUtf8(Dir.Read(LogName()));
    // Only text that ends in a line break counts as a line. A line still being written when the
    // log is polled is left out until its end arrives.
    for (std::size_t from = 0, end; (end = text.find("\r\n", from)) != std::string::npos;
         from = end + 2) {
      const std::string line = text.substr(from, end - from);
      // In "2024-01-02 03:04:05 text" the dash is at 4, the first colon of the time at 13 and the
      // last blank at 19, so the text starts at 20. The length is tested first, which keeps the
      // index reads inside the line.
      const bool stamped =
          line.size() >= 20 && line[4] == '-' && line[13] == ':' && line[19] == ' ';
      lines.push_back(stamped ? line.substr(20) : line);
    }
    return lines;
  }
  bool LogHas(const std::string& line) const {
    const std::vector<std::string> lines = LogLines();
    // The whole line must match; a line that only contains the text does not count.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  template <class T>
  T* Find(TMainForm& form, const char* name) {
    T* child = form.findChild<T*>(QString::fromLatin1(name));
    // ASSERT_NE cannot be used in a function that returns a value, so the missing name is reported
    // here and null goes back to the caller.
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Answers the password prompt that `command` raises with `typed`, or cancels it when null.
  static void AnswerPrompt(const char* typed) {
    // Only the pointer is captured, so the typed text must live until the dialog opens. The tests
    // pass string literals, which do.
    OnNextModal([typed](QWidget* modal) {
      // A failed ASSERT leaves only this lambda; the test itself runs on.
      ASSERT_EQ(modal->objectName(), QStringLiteral("CheckPasswordForm"));
      if (typed == nullptr) {
        QTest::keyClick(modal, Qt::Key_Escape);
        return;
      }
      modal->findChild<QLineEdit*>("edtPswd")->setText(QString::fromUtf8(typed));
      modal->findChild<QPushButton*>("btnOK")->click();
    });
  }
};

}  // namespace

TEST_F(MainFormTest, WindowTitleSizeAndClientArea) {
  TMainForm form;

  EXPECT_EQ(form.windowTitle(), QStringLiteral("Corvane门锁接口"));
  EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("Corvane门锁接口"));
  EXPECT_EQ(form.size(), QSize(873, 500));
  EXPECT_FALSE(form.windowIcon().isNull());

  auto* memo = Find<QPlainTextEdit>(form, "InfoMemo");
  EXPECT_EQ(memo->geometry(), QRect(0, 24, 857, 401));
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_FALSE(memo->isReadOnly());
  EXPECT_EQ(Find<QStatusBar>(form, "StatusBar")->height(), 21);
  EXPECT_EQ(Find<QToolBar>(form, "ToolBar")->height(), 25);

  form.show();
  // The memo keeps its fixed rectangle when the window grows from 873x500 to 1200x700, while the
  // tool bar follows the width of the central widget.
  form.resize(1200, 700);
  // Lets pending resize and layout events run, as the geometry read below could otherwise still be
  // the old one.
  QApplication::processEvents();
  EXPECT_EQ(memo->geometry(), QRect(0, 24, 857, 401));
  EXPECT_EQ(Find<QToolBar>(form, "ToolBar")->width(), form.centralWidget()->width());
}

TEST_F(MainFormTest, MenusInOrderWithTheirCaptions) {
  TMainForm form;
  auto* menuBar = Find<QMenuBar>(form, "MainMenu");
  std::vector<QString> menus;
  for (const QAction* action : menuBar->actions()) {
    menus.push_back(action->text());
  }
  EXPECT_EQ(menus, (std::vector<QString>{"文件(&F)", "工具(&T)", "帮助(&H)"}));

  using TItems = std::vector<std::pair<QString, QString>>;
  EXPECT_EQ(Items(Find<QMenu>(form, "FileMenu")), (TItems{{"ExitMenuItem", "退出(&X)"}}));
  auto* toolMenu = Find<QMenu>(form, "ToolMenu");
  EXPECT_EQ(Items(toolMenu), (TItems{{"OptionMenuItem", "选项(&O)..."},
                                     {"T1", "测试(&T)"},
                                     {"N1", ""},
                                     {"ChangePasswordMenuItem", "更改管理员密码(&C)"}}));
  // The list above shows only that N1 has no caption; this proves it is drawn as a dividing line.
  EXPECT_TRUE(toolMenu->actions()[2]->isSeparator());
  EXPECT_EQ(Items(Find<QMenu>(form, "HelpMenu")), (TItems{{"AboutMenuItem", "关于(&A)..."}}));
  // Walks every menu under the bar, so an item added later with a picture fails here as well.
  for (const QMenu* menu : menuBar->findChildren<QMenu*>()) {
    for (const QAction* item : menu->actions()) {
      EXPECT_TRUE(item->icon().isNull()) << item->objectName().toStdString();
    }
  }
}

TEST_F(MainFormTest, ToolBarShowsPicturesOnlyInOrder) {
  TMainForm form;
  auto* toolBar = Find<QToolBar>(form, "ToolBar");
  std::vector<QString> names;
  for (QAction* action : toolBar->actions()) {
    // The names compared are those of the widgets the tool bar made for its actions, which differ
    // from the action names: OptionButton stands for OptionAction.
    names.push_back(toolBar->widgetForAction(action)->objectName());
  }
  EXPECT_EQ(names, (std::vector<QString>{"OptionButton", "ChangePasswordButton", "ToolButton1",
                                         "HelpButton", "ToolButton2", "ExitButton"}));
  EXPECT_EQ(Find<QWidget>(form, "ToolButton1")->width(), 8);
  EXPECT_EQ(Find<QWidget>(form, "ToolButton2")->width(), 8);
  EXPECT_EQ(toolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);

  const std::pair<const char*, const char*> buttons[] = {
      {"OptionButton", "OptionAction"},
      {"ChangePasswordButton", "ChangePasswordAction"},
      {"HelpButton", "AboutAction"},
      {"ExitButton", "ExitAction"}};
  form.show();
  for (const auto& [buttonName, actionName] : buttons) {
    auto* button = Find<QToolButton>(form, buttonName);
    EXPECT_EQ(button->defaultAction()->objectName(), QString::fromLatin1(actionName));
    EXPECT_FALSE(button->icon().isNull()) << buttonName;
    EXPECT_TRUE(button->autoRaise()) << buttonName;
    // Sends the event that a resting mouse pointer would cause. Qt derives a tool tip from an
    // action's text by default, so a button left at the defaults would pop one up here.
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), button->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(button, &help);
    EXPECT_FALSE(QToolTip::isVisible()) << buttonName;
  }
  EXPECT_TRUE(Find<QAction>(form, "TestAction")->icon().isNull());
}

TEST_F(MainFormTest, ServerListensAndAnswersWhileTheMemoHoldsTheStartLine) {
  TBaseDoorlock driver;
  // The driver is declared before the form and so outlives it, which matters because the server
  // may call it until the form is destroyed.
  Doorlock = &driver;
  TMainForm form;

  EXPECT_EQ(Find<QPlainTextEdit>(form, "InfoMemo")->toPlainText(),
            QStringLiteral("门锁接口监听服务器已经启动..."));
  // Zero means that no server is listening, and the exchange below would then prove nothing.
  ASSERT_NE(form.ListeningPort(), 0);
  const std::string reply =
      Exchange(form.ListeningPort(), std::string("<DoorRequest type=\"ReadCard\"/>\0", 31));
  // TBaseDoorlock is used as it is, without a card read of its own, and the client gets result
  // code 500 instead of a dropped connection.
  EXPECT_NE(reply.find("<ResultCode>500</ResultCode>"), std::string::npos) << reply;
  // A zero byte ends the message in both directions. The request's 30 characters plus that byte
  // make the length 31, which must be given because a plain literal would be cut at the zero.
  EXPECT_EQ(reply.back(), '\0');
}

TEST_F(MainFormTest, DestroyingTheWindowStopsTheServer) {
  auto form = std::make_unique<TMainForm>();
  // Taken now, because the form cannot be asked once it is destroyed.
  const std::uint16_t port = form->ListeningPort();
  ASSERT_NE(port, 0);

  form.reset();

  // With the listening socket gone the connection fails, and Exchange returns an empty reply.
  EXPECT_EQ(Exchange(port, std::string("<DoorRequest type=\"ReadCard\"/>\0", 31)), "");
  EXPECT_TRUE(TMessageBox::TakeShown().empty());
}

TEST_F(MainFormTest, DestroyingTheWindowWhileARequestOutlastsTheStopLogsItWithoutAMessageBox) {
  const std::string stopLine = "监听服务器停止时，仍有一个请求在处理中。";
  std::promise<void> release;
  // The driver keeps a shared future while the promise stays with the test. Both are declared
  // before the form, so they still exist while its destructor waits for the request.
  TBlockingReadDoorlock driver(release.get_future().share());
  Doorlock = &driver;
  auto form = std::make_unique<TMainForm>();
  const std::uint16_t port = form->ListeningPort();
  // Exchange blocks until the reply is complete, so it needs a thread of its own while this one
  // destroys the window.
  auto reply = std::async(std::launch::async, [port] {
    return Exchange(port, std::string("<DoorRequest type=\"ReadCard\"/>\0", 31));
  });
  // Waits until the request is inside the driver. Destroying the window earlier could find no
  // request in progress, and the log line would never be written.
  ASSERT_EQ(driver.Entered.get_future().wait_for(std::chrono::seconds(20)),
            std::future_status::ready);
  // The request ends once the stop has given up on it; the guard only keeps a failure from hanging.
  std::jthread releaser([this, &release, &stopLine] {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The log line is the sign that the stop has given up waiting. It is polled from this thread
    // because the main thread is inside form.reset() at that moment.
    while (!LogHas(stopLine) && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Runs after the guard time as well, so the driver is released in either case and the threads
    // can be joined.
    release.set_value();
  });

  // Capturing starts before the window is destroyed, since the line is written during the stop.
  testing::internal::CaptureStderr();
  form.reset();
  const std::string errorOutput = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(TMessageBox::TakeShown().empty());
  EXPECT_TRUE(LogHas(stopLine)) << ::testing::PrintToString(LogLines());
  // Compares the complete output, so a second line or a repeated message fails as well.
  EXPECT_EQ(errorOutput, "doorlock: " + stopLine + "\n");
  // The request kept its connection through the stop and answered when it ended.
  EXPECT_NE(reply.get().find("<ResultCode>200</ResultCode>"), std::string::npos);
}

TEST_F(MainFormTest, BindFailureShowsTheErrorAndTheWindowRunsWithoutServer) {
  // Must exist before the form is built and stay until the end, so that the port is taken when the
  // server tries to bind it.
  TBusyPort busy;
  SysOption->DoorlockPortNo = busy.Port;

  TMainForm form;

  const auto shown = TMessageBox::TakeShown();
  // An ASSERT, because the checks below read the first element.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Caption, QStringLiteral("Corvane门锁接口"));
  EXPECT_EQ(shown[0].Icon, TMessageBox::TIcon::Error);
  // The port and the likely cause in the operator's language, the system's words after them.
  const QString reason = shown[0].Text;
  EXPECT_TRUE(reason.startsWith(QStringLiteral("端口%1已被占用：").arg(busy.Port)))
      << reason.toStdString();
  EXPECT_TRUE(reason.contains(QStringLiteral("systemctl stop doorlock"))) << reason.toStdString();
  EXPECT_TRUE(reason.endsWith(QStringLiteral("（系统信息：Address already in use）")))
      << reason.toStdString();
  // A failed start leaves the port at zero, although the window itself is built and usable.
  EXPECT_EQ(form.ListeningPort(), 0);
  // Once the box is gone, the window still says that no desk gets through.
  const QString notice =
      QStringLiteral("门锁接口监听服务器没有启动，前台客户端无法连接：") + reason;
  EXPECT_EQ(Find<QPlainTextEdit>(form, "InfoMemo")->toPlainText(), notice);
  EXPECT_EQ(Find<QStatusBar>(form, "StatusBar")->currentMessage(), notice);
  // The operator was told through the box and the window, so this failure leaves no log file
  // behind.
  EXPECT_FALSE(Dir.Exists("TEST.LOG"));
}

// At boot a DHCP address may come after the program: the server binds it in advance and says so.
TEST_F(MainFormTest, AListenAddressNotYetOnThisMachineIsBoundInAdvanceWithAWarning) {
  // This address belongs to a block reserved for documentation, so a test machine does not
  // normally own it.
  SysOption->ListenAddress = "192.0.2.1";

  TMainForm form;

  EXPECT_TRUE(TMessageBox::TakeShown().empty());
  // The address counts as a warning, not as a failure: the server has a port and no box was shown.
  EXPECT_NE(form.ListeningPort(), 0);
  EXPECT_TRUE(
      LogHas("ListenAddress 192.0.2.1 目前不是本机的地址：服务器仍在该地址上监听，地址出现"
             "（例如由DHCP分配）后即可连接；如果是写错了，请在Option.ini中改正"))
      << ::testing::PrintToString(LogLines());
}

TEST_F(MainFormTest, PortOutsideTheTcpRangeIsABindFailure) {
  // The largest TCP port is 65535. Cut down to 16 bits, 70000 would become 4464, and the server
  // would quietly listen there; the error must name the number as it was set.
  SysOption->DoorlockPortNo = 70000;
  TMainForm form;
  const auto shown = TMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].Text.contains(QStringLiteral("70000")));
  EXPECT_EQ(form.ListeningPort(), 0);
}

// A typo must never open the port to everyone: the start fails instead, as when the port is taken.
TEST_F(MainFormTest, ClientRulesThatDoNotReadAreABindFailure) {
  struct TCase {
    std::string AllowedClients;
    std::string ListenAddress;
    std::string Shown;
  };
  // The settings file hands over 2047 bytes of a value at most; a list that long may be cut.
  std::string tooLong = "10.1.2.3";
  // Starts at 8 characters and grows by 10 a round: after 203 rounds it has 2038, and one more
  // makes 2048, above the limit of 2046. Each entry is valid by itself, so only the length can be
  // refused.
  while (tooLong.size() < 2047) {
    tooLong += ", 10.1.2.3";
  }
  // The expected texts are compared in full. For a bad list just the faulty entry is quoted, not
  // the valid one before it; an address with bits set beyond its /24 mask is refused, and a host
  // name is not accepted as a listen address.
  const TCase cases[] = {
      {"10.1.2.3, 10.1.2", "", "AllowedClients 中有无效的一项：\"10.1.2\""},
      {"192.168.10.5/24", "", "AllowedClients 中有无效的一项：\"192.168.10.5/24\""},
      {tooLong, "", "AllowedClients 太长：最多2046个字符"},
      {"", "localhost", "ListenAddress 无效：localhost"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Shown);
    SysOption->AllowedClients = c.AllowedClients;
    SysOption->ListenAddress = c.ListenAddress;

    // A new window for each case, because the rules are read when the server starts.
    TMainForm form;

    const auto shown = TMessageBox::TakeShown();
    // Exactly one box per round also shows that TakeShown empties the list, so nothing carries
    // over from the case before.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Icon, TMessageBox::TIcon::Error);
    EXPECT_EQ(shown[0].Text.toStdString(), c.Shown);
    EXPECT_EQ(form.ListeningPort(), 0);
  }
}

TEST_F(MainFormTest, CloseNeedsTheAdministratorPassword) {
  TMainForm form;
  QSignalSpy closed(&form, &TMainForm::Closed);
  form.show();

  // Registered before close(), which does not return until the prompt has been answered.
  AnswerPrompt(nullptr);
  form.close();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(closed.count(), 0);
  // A cancelled close must leave the server running, not only the window.
  EXPECT_NE(form.ListeningPort(), 0);

  bool promptStayed = false;
  OnNextModal([&promptStayed](QWidget* modal) {
    modal->findChild<QLineEdit*>("edtPswd")->setText("Varkel");
    modal->findChild<QPushButton*>("btnOK")->click();
    // Read while the prompt is still open. The Escape that follows is needed to let close()
    // return.
    promptStayed = modal->isVisible();
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  form.close();
  EXPECT_TRUE(promptStayed);
  EXPECT_TRUE(form.isVisible());
  // The refused password brought up one message box; the cancelled prompt before it brought up
  // none.
  EXPECT_EQ(TMessageBox::TakeShown().size(), 1u);

  // Blanks around the password are ignored, whereas a different letter case was refused above.
  AnswerPrompt(" varkel ");
  // The menu item goes through the same prompt as closing the window.
  Find<QAction>(form, "ExitMenuItem")->trigger();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(form.IsClosed());
}

TEST_F(MainFormTest, TerminationClosesWithoutPasswordEvenDuringThePrompt) {
  TMainForm form;
  QSignalSpy closed(&form, &TMainForm::Closed);
  form.show();

  // Runs inside the prompt's own event loop, with form.close() still waiting further up the stack.
  OnNextModal([&form](QWidget*) { form.CloseWithoutPassword(); });
  form.close();
  // The window may finish closing only after close() has returned, so events are processed until
  // the signal arrives, for ten seconds at most.
  QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
  EXPECT_FALSE(form.isVisible());
  // The prompt must go as well; left open, it would block the program's end.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainFormTest, GuardedCommandsAskForThePasswordFirst) {
  TOptionCountingDoorlock driver;
  Doorlock = &driver;
  TMainForm form;

  AnswerPrompt(nullptr);
  Find<QAction>(form, "OptionAction")->trigger();
  EXPECT_EQ(driver.Shown, 0);

  AnswerPrompt("varkel");
  // Goes through the menu item where the step above used the action, so both ways in are shown to
  // be guarded.
  Find<QAction>(form, "OptionMenuItem")->trigger();
  EXPECT_EQ(driver.Shown, 1);

  AnswerPrompt(nullptr);  // no password: the change dialog never opens
  Find<QAction>(form, "ChangePasswordMenuItem")->trigger();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  AnswerPrompt("varkel");
  QString second;
  // The second handler waits behind the first: the prompt takes the answer above, and the dialog
  // that opens after it lands here. The two must be registered in that order.
  OnNextModal([&second](QWidget* modal) {
    second = modal->objectName();
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  Find<QAction>(form, "ChangePasswordAction")->trigger();
  EXPECT_EQ(second, QStringLiteral("ChangePasswordForm"));
}

TEST_F(MainFormTest, TheDefaultPasswordIsToldOnceAfterASuccessfulPrompt) {
  TOptionCountingDoorlock driver;
  Doorlock = &driver;
  DefaultAdminPasswordInUse = true;
  TMainForm form;
  const auto* memo = Find<QPlainTextEdit>(form, "InfoMemo");
  // Kept for comparison, as the memo already holds the server's start line.
  const QString startLine = memo->toPlainText();

  AnswerPrompt(nullptr);
  Find<QAction>(form, "OptionAction")->trigger();
  // A cancelled prompt must not give away that the default password is in use.
  EXPECT_EQ(memo->toPlainText(), startLine);

  // Two successful prompts, yet the memo must gain a single notice. The count of two below proves
  // that the command itself ran both times.
  for (int prompt = 0; prompt < 2; ++prompt) {
    AnswerPrompt("varkel");
    Find<QAction>(form, "OptionAction")->trigger();
  }
  EXPECT_EQ(driver.Shown, 2);
  const QString notice = QString::fromUtf8(TMainForm::DefaultPasswordNoticeText);
  EXPECT_EQ(memo->toPlainText(), startLine + "\n" + notice);
  EXPECT_EQ(Find<QStatusBar>(form, "StatusBar")->currentMessage(), notice);
  // The flag is program-wide, so it is put back for the tests that follow.
  DefaultAdminPasswordInUse = false;
}

TEST_F(MainFormTest, AboutOpensWithoutPassword) {
  TMainForm form;
  QString opened;
  // No password handler is registered, so the first dialog to appear has to be the About form
  // itself.
  OnNextModal([&opened](QWidget* modal) {
    opened = modal->objectName();
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  Find<QAction>(form, "AboutMenuItem")->trigger();
  EXPECT_EQ(opened, QStringLiteral("AboutForm"));
}

TEST_F(MainFormTest, TestCommandOpensTheLockTestWithoutPasswordOnlyWithADriver) {
  TMainForm form;
  // No driver has been set at this point, and the command must do nothing instead of opening a
  // form without a lock behind it.
  Find<QAction>(form, "T1")->trigger();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  TBaseDoorlock driver;
  // Set after the window was built, which shows that the command looks at Doorlock when it is
  // triggered, not when the form is constructed.
  Doorlock = &driver;
  QString opened;
  OnNextModal([&opened](QWidget* modal) {
    opened = modal->objectName();
    modal->close();
  });
  Find<QAction>(form, "TestAction")->trigger();
  EXPECT_EQ(opened, QStringLiteral("DoorlockTestForm"));
}
