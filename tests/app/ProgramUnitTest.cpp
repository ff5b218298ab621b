/*
 * Checks how the program starts, runs and ends: where Startup places the settings, log and
 * database, what Teardown frees, when the headless platform is chosen, and how RunInterface shows
 * the window. The StartupTest cases let Startup create the program-wide objects in a temporary
 * folder, while the RunInterface cases use those of TAppFixture. RunInterface blocks until the
 * window closes, so the tests that expect a window queue a timer first, which does its checks and
 * closes the window from inside the event loop.
 */
#include "app/ProgramUnit.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/MainFormUnit.h"
#include "app/StartErrorUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"
#include "store/SysOptionUnit.h"
#include "tests/app/AppFixture.h"
#include "tests/support/ProgramFixture.h"

namespace {

// Sets or unsets an environment variable for one test and puts the old value back.
class TEnvironmentVariable {
 public:
  TEnvironmentVariable(const char* name, const char* value) : Name_(name) {
    if (const char* old = std::getenv(name)) {
      // Copied before Set is called, because changing the environment may invalidate the pointer
      // that getenv returned.
      Old_ = old;
    }
    Set(value);
  }
  ~TEnvironmentVariable() { Set(Old_ ? Old_->c_str() : nullptr); }

 private:
  void Set(const char* value) {
    if (value == nullptr) {
      unsetenv(Name_);
    } else {
      setenv(Name_, value, 1);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* Name_;
  // Without a value when the variable did not exist, in which case the destructor removes it
  // again.
  std::optional<std::string> Old_;
};

// Start-up sets the program-wide objects itself, in a folder of the fixture's directory.
class StartupTest : public TProgramFixture {
 protected:
  void TearDown() override {
    // Frees the log and the store before the base class cleans up. One test has already called
    // Teardown itself, so a second call must do no harm.
    Teardown();
    TProgramFixture::TearDown();
  }
  // A program directory whose path has blanks and Chinese characters in it.
  std::string ProgramDir() const { return Dir.File("门锁 program dir/"); }
  // A build's places: everything in the program directory.
  TProgramPlaces BesideProgram() const { return {ProgramDir(), ProgramDir(), ProgramDir()}; }
  std::string LogText() const {
    // Needs LogFile, so it can be called only between Startup and Teardown. Binary mode keeps the
    // line breaks as they were written.
    std::ifstream in(LogFile->FileName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace

TEST_F(StartupTest, SettingsDefaultsWithoutCreatingOptionIni) {
  std::filesystem::create_directory(ProgramDir());
  Startup(BesideProgram());

  ASSERT_NE(Option, nullptr);
  ASSERT_NE(SysOption, nullptr);
  EXPECT_EQ(Option->FileName, ProgramDir() + "Option.ini");
  EXPECT_EQ(SysOption->FileName, ProgramDir() + "Option.ini");
  EXPECT_EQ(SysOption->DoorlockPortNo, 8886);
  EXPECT_EQ(Option->CurrentCardNo, 1);
  // Reading the defaults must not write them out: a missing settings file stays missing.
  EXPECT_FALSE(std::filesystem::exists(ProgramDir() + "Option.ini"));
}

TEST_F(StartupTest, FilePathsArePlainConcatenations) {
  std::filesystem::create_directory(ProgramDir());
  // Taken before Startup, so that together with the second reading below it covers a run across
  // midnight.
  const std::string day = FormatYyyymmdd(Now());
  Startup(BesideProgram());

  ASSERT_NE(LogFile, nullptr);
  // A start just before midnight may name the day before the check.
  EXPECT_TRUE(LogFile->FileName() == ProgramDir() + day + ".LOG" ||
              LogFile->FileName() == ProgramDir() + FormatYyyymmdd(Now()) + ".LOG")
      << LogFile->FileName();
  ASSERT_NE(DoorlockRecordManager, nullptr);
  EXPECT_EQ(DoorlockRecordManager->DbFileName, ProgramDir() + "Client.mdb");
  // The path goes in unquoted, blanks included, and the blank before the semicolon belongs to the
  // expected text.
  EXPECT_EQ(DoorlockRecordManager->ConnectionString,
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ProgramDir() +
                "Client.mdb ;Persist Security Info=False;Jet OLEDB:Database Password=");
}

TEST_F(StartupTest, EachFileInItsOwnPlace) {
  // Relative places count from the program directory: "../data/" beside "门锁 program dir/" becomes
  // "data/" in the fixture's folder.
  const TProgramPlaces places =
      ResolvePlaces(ProgramDir(), {"../var/lib/doorlock/", "../var/log/doorlock/", "../data/"});
  for (const std::string& place : {places.Settings, places.Logs, places.Data}) {
    std::filesystem::create_directories(place);
  }
  // The comparison is textual, so the ".." must already be gone from the result.
  ASSERT_EQ(places.Settings, Dir.File("var/lib/doorlock/"));
  const std::string day = FormatYyyymmdd(Now());
  Startup(places);

  EXPECT_EQ(Option->FileName, Dir.File("var/lib/doorlock/Option.ini"));
  EXPECT_EQ(SysOption->FileName, Dir.File("var/lib/doorlock/Option.ini"));
  EXPECT_TRUE(LogFile->FileName() == Dir.File("var/log/doorlock/" + day + ".LOG") ||
              LogFile->FileName() == Dir.File("var/log/doorlock/" + FormatYyyymmdd(Now()) + ".LOG"))
      << LogFile->FileName();
  EXPECT_EQ(DoorlockRecordManager->DbFileName, Dir.File("data/Client.mdb"));
  // The missing database's line went to the log's place.
  EXPECT_FALSE(LogText().empty());
}

TEST_F(StartupTest, MissingDatabaseIsOneLogLineAndStartUpGoesOn) {
  std::filesystem::create_directory(ProgramDir());
  Startup(BesideProgram());

  ASSERT_NE(DoorlockRecordManager, nullptr);
  const std::string log = LogText();
  ASSERT_FALSE(log.empty());
  // If the first line break is also the last two characters, the log holds exactly one line: with
  // 40 characters it must be found at 38.
  EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;
  // The failed opening must not leave an empty database behind.
  EXPECT_FALSE(std::filesystem::exists(ProgramDir() + "Client.mdb"));
}

TEST_F(StartupTest, TeardownFreesStoreAndLogButKeepsSettings) {
  std::filesystem::create_directory(ProgramDir());
  Startup(BesideProgram());

  Teardown();

  EXPECT_EQ(DoorlockRecordManager, nullptr);
  EXPECT_EQ(LogFile, nullptr);
  // The settings objects outlive Teardown, so code that runs after it can still read them.
  EXPECT_NE(Option, nullptr);
  EXPECT_NE(SysOption, nullptr);
}

TEST(HeadlessPlatform, ChosenOnlyWithoutAnyDisplayOrPlatform) {
  struct TCase {
    const char* Display;
    const char* Wayland;
    const char* Platform;
    bool Chosen;
    const char* PlatformAfter;
  };
  const TCase cases[] = {
      {nullptr, nullptr, nullptr, true, "offscreen"},
      {"", "", "", true, "offscreen"},
      {":0", nullptr, nullptr, false, nullptr},
      {nullptr, "wayland-0", nullptr, false, nullptr},
      {nullptr, nullptr, "xcb", false, "xcb"},
  };
  for (const TCase& c : cases) {
    // Declared inside the loop, so the three variables get their old values back before the next
    // case.
    TEnvironmentVariable display("DISPLAY", c.Display);
    TEnvironmentVariable wayland("WAYLAND_DISPLAY", c.Wayland);
    TEnvironmentVariable platform("QT_QPA_PLATFORM", c.Platform);

    // The call both reports the choice and changes the environment, so the variable is read back
    // afterwards.
    EXPECT_EQ(SelectHeadlessPlatform(), c.Chosen);
    const char* after = std::getenv("QT_QPA_PLATFORM");
    // A null pointer cannot be made into a string, so "(unset)" is used on both sides. For the
    // case with only ":0" given, both become "(unset)", which shows that the variable was not
    // touched.
    EXPECT_EQ(
        std::string(after ? after : "(unset)"),
        std::string(c.PlatformAfter ? c.PlatformAfter : (c.Platform ? c.Platform : "(unset)")));
  }
}

class RunInterfaceTest : public TAppFixture {};

TEST_F(RunInterfaceTest, ShowsTheWindowWithTheDriverUntilItCloses) {
  TBaseDoorlock driver;
  TBaseDoorlock* seen = nullptr;
  bool visible = false;
  // Queued now, but it fires only once RunInterface runs the event loop.
  QTimer::singleShot(0, [&] {
    seen = Doorlock;
    visible = MainForm != nullptr && MainForm->isVisible();
    if (MainForm != nullptr) {
      // Without this the event loop would not end and RunInterface would never return.
      MainForm->CloseWithoutPassword();
    }
  });

  RunInterface(*qApp, &driver);

  EXPECT_EQ(seen, &driver);
  EXPECT_TRUE(visible);
  // The window is gone and its pointer cleared, while the driver stays set for the caller, who
  // owns it.
  EXPECT_EQ(MainForm, nullptr);
  EXPECT_EQ(Doorlock, &driver);
}

TEST_F(RunInterfaceTest, NullDriverKeepsDoorlock) {
  TBaseDoorlock driver;
  Doorlock = &driver;
  QTimer::singleShot(0, [] { MainForm->CloseWithoutPassword(); });

  // A null driver means that the one already in Doorlock is kept, not that it is cleared.
  RunInterface(*qApp, nullptr);

  EXPECT_EQ(Doorlock, &driver);
}

// The tests run on the offscreen platform, where nobody could answer the error box.
TEST_F(RunInterfaceTest, StartErrorWithNobodyAtTheScreenEndsTheRunWithoutABox) {
  SysOption->DoorlockPortNo = 70000;
  TBaseDoorlock driver;

  // No timer is queued here, because the error must end the call before it waits for a window to
  // close.
  EXPECT_THROW(RunInterface(*qApp, &driver), TStartError);

  EXPECT_EQ(MainForm, nullptr);
  EXPECT_TRUE(TMessageBox::TakeShown().empty());
  const std::string log = AnsiToUtf8(Dir.Read("TEST.LOG"));
  // The leading blank is the end of the time stamp, and the line break shows that the reason ends
  // the log.
  EXPECT_TRUE(log.ends_with(" 监听端口号无效：70000\r\n")) << log;
}
