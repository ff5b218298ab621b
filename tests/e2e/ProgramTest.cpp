/*
 * Runs the built program as a separate process in a temporary directory and judges it from
 * outside: by its TCP replies, exit status, output, files and the messages it sends a service
 * manager. The fixture copies the program in, and each test writes Option.ini, if it wants one,
 * before starting it. WaitForPort then holds the test back until requests can be served. The cases
 * cover an orderly stop on a signal, the default port, and a start that fails while another
 * instance is serving.
 */
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "tests/e2e/ProgramProcess.h"
#include "tests/support/NotifySocket.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;

namespace {

// The explicit length keeps the trailing NUL in the string: 43 characters of XML and the NUL make
// 44. Without it the constructor would stop before the NUL.
const std::string ReadCardRequest("<DoorRequest type=\"ReadCard\"></DoorRequest>\0", 44);

// The built program in a fresh program directory of its own, run with no display at all.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::string(DOORLOCK_BIN_DIR) + "/doorlock", Program());
  }

  std::string Program() const { return Dir.File("doorlock"); }

  void WriteOptions(std::uint16_t port) {
    OptionText = "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n";
    Dir.Write("Option.ini", OptionText);
  }

  void Start(TProgramProcess& process, const std::string& output = "output.txt") {
    // Taken before the program starts, since the day may change while it runs.
    StartDay = FormatYyyymmdd(Now());
    process.Start(Program(), {},
                  TProgramProcess::Environment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}),
                  Dir.Path(), Dir.File(output));
  }

  // The day's log, named after the day the program started.
  bool LogExists() const {
    // Either day will do: if midnight passes between taking StartDay and the program's first log
    // entry, the log bears the later date.
    return Dir.Exists(StartDay + ".LOG") || Dir.Exists(FormatYyyymmdd(Now()) + ".LOG");
  }

  TTempDir Dir;
  // Kept so that a test can check that the program left its option file exactly as written.
  std::string OptionText;
  std::string StartDay;
};

class ProgramSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(ProgramSignalTest, ServesHeadlessAndStopsInOrderOnTheSignal) {
  const std::uint16_t port = TProgramProcess::FreePort();
  WriteOptions(port);
  TProgramProcess program;
  Start(program);
  // Also fails early if the program ends during start-up; its output then shows why.
  ASSERT_TRUE(program.WaitForPort(port, 30s)) << Dir.Read("output.txt");

  const auto reply = ExchangeRequest(port, ReadCardRequest, 30s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->starts_with("<DoorResponse>")) << *reply;
  EXPECT_NE(reply->find("<ResultCode>500</ResultCode>"), std::string::npos) << *reply;
  // The reply ends with a NUL as the request does: 15 characters of closing tag and the NUL make
  // 16.
  EXPECT_TRUE(reply->ends_with(std::string("</DoorResponse>\0", 16))) << *reply;

  program.Signal(GetParam());
  // Zero shows that the program handled the signal and left by itself; if the signal had killed
  // it, the status would be 143 for SIGTERM or 130 for SIGINT.
  EXPECT_EQ(program.WaitExit(30s), 0) << Dir.Read("output.txt");
  // No value means that the connection failed, so nothing serves the port any more.
  EXPECT_FALSE(ExchangeRequest(port, ReadCardRequest, 5s).has_value());
  EXPECT_EQ(Dir.Read("Option.ini"), OptionText);
  EXPECT_TRUE(LogExists());
}

// Puts the signal's name in the test's name, where a bare index would stand otherwise.
std::string SignalName(const ::testing::TestParamInfo<int>& signal) {
  return signal.param == SIGTERM ? "SIGTERM" : "SIGINT";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         SignalName);

TEST_F(ProgramTest, WithoutOptionIniListensOnTheDefaultPortAndCreatesNoFile) {
  // The default port is fixed, so the test cannot move to a free one; a listener already there
  // would also answer WaitForPort in the program's place.
  if (!TProgramProcess::PortFree(8886)) {
    GTEST_SKIP() << "port 8886 is in use on this machine";
  }
  TProgramProcess program;
  Start(program);
  ASSERT_TRUE(program.WaitForPort(8886, 30s)) << Dir.Read("output.txt");

  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(30s), 0) << Dir.Read("output.txt");
  EXPECT_FALSE(Dir.Exists("Option.ini"));
  // Start-up logged the missing Client.mdb.
  EXPECT_TRUE(LogExists());
}

// Headless, a server that cannot start ends the program with an error status, so that a service
// manager restarts it or reports the failure; the reason is on standard error, in the log and in
// the status, and the manager is never told the program is ready.
TEST_F(ProgramTest, HeadlessStartErrorEndsTheProgramWithAnErrorStatus) {
  const std::uint16_t port = TProgramProcess::FreePort();
  TProgramProcess first;
  WriteOptions(port);
  // The first instance keeps running through the loop below and holds `port`, which is what makes
  // the PortTaken case fail to start.
  Start(first, "first.txt");
  ASSERT_TRUE(first.WaitForPort(port, 30s)) << Dir.Read("first.txt");

  struct TCase {
    const char* Name;
    // Wider than a port number so that 70000, beyond the largest port 65535, reaches the option
    // file as it is; 16 bits would turn it into 4464.
    std::int32_t Port;
  };
  for (const TCase& c : {TCase{"PortTaken", port}, TCase{"PortOutOfRange", 70000}}) {
    SCOPED_TRACE(c.Name);
    // Replaces the file the first instance started with; the second one starts in the same
    // directory and finds the case's port there.
    Dir.Write("Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(c.Port) + "\r\n");
    TNotifySocket manager;
    const std::string output = std::string(c.Name) + ".txt";
    TProgramProcess second;
    // Started directly rather than through the fixture's Start, because the environment also needs
    // the entry that leads to this case's manager.
    second.Start(Program(), {},
                 TProgramProcess::Environment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                                              {manager.EnvironmentEntry()}),
                 Dir.Path(), Dir.File(output));
    // Waiting for the exit first means that the output read below is complete.
    EXPECT_EQ(second.WaitExit(30s), 1) << Dir.Read(output);

    const std::string printed = Dir.Read(output);
    const std::size_t at = printed.find("doorlock: ");
    ASSERT_NE(at, std::string::npos) << printed;
    // Takes the rest of the line after the 10 characters of "doorlock: ". With the prefix at 0 and
    // the line end at 25, that is 15 characters from position 10.
    const std::string reason = printed.substr(at + 10, printed.find('\n', at) - at - 10);
    EXPECT_FALSE(reason.empty());
    if (c.Port == 70000) {
      EXPECT_NE(reason.find("70000"), std::string::npos) << reason;
    } else {
      // The port and the likely cause in the log's language, then the system's own words.
      EXPECT_TRUE(
          reason.starts_with("端口" + std::to_string(port) + "已被占用：门锁接口可能已在运行"))
          << reason;
      EXPECT_TRUE(reason.ends_with("（系统信息：Address already in use）")) << reason;
    }
    // The log is converted to UTF-8 before the search, and the space and line end around the
    // reason make sure that it closes its entry in full.
    EXPECT_NE(AnsiToUtf8(Dir.Read(StartDay + ".LOG")).find(" " + reason + "\r\n"),
              std::string::npos);
    const auto status = manager.WaitFor(
        "STATUS=not listening; encoder library not found; cards issued since start: 0; "
        "connections refused since start: 0; last error: " +
            reason,
        5s);
    EXPECT_TRUE(status.has_value());
    for (const std::string& message : manager.Received()) {
      EXPECT_EQ(message.find("READY=1"), std::string::npos) << message;
    }
  }

  // The first instance still serves.
  const auto reply = ExchangeRequest(port, ReadCardRequest, 30s);
  // Shows that neither failed start disturbed the instance that holds the port.
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->starts_with("<DoorResponse>")) << *reply;
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(30s), 0) << Dir.Read("first.txt");
}
