// The program as a service manager meets it: ready once the port listens, a status line that
// follows the requests, the watchdog's keep-alive, the stop announced; and a request that an error
// ends without a reply says why on standard error and in the status.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/DoorlockSite.h"
#include "tests/support/NotifySocket.h"

namespace {

using TLines = std::vector<std::string>;

// Said once in the status line of a site without AllowedClients, as these sites are.
const std::string OpenToEveryone = "; every host may ask for a key (AllowedClients is empty)";
// Every test site runs with the build's default administrator password, which the line names.
const std::string DefaultPasswordStatus =
    "; administrator password is still the default; change it";

std::string StatusLine(const TDoorlockSite& site, const std::string& rest) {
  return "STATUS=listening on port " + std::to_string(site.Port()) + "; " + rest;
}

// The program's own lines on standard error (Qt may add its own warnings there).
TLines ProgramErrors(const TDoorlockSite& site) {
  TLines lines;
  const std::string output = site.ProgramOutput();
  std::size_t from = 0;
  for (std::size_t end = output.find('\n'); end != std::string::npos;
       end = output.find('\n', from)) {
    const std::string line = output.substr(from, end - from);
    if (line.starts_with("doorlock: ")) {
      lines.push_back(line);
    }
    from = end + 1;
  }
  return lines;
}

}  // namespace

TEST(ServiceTest, TellsTheManagerReadyStatusKeepAliveAndStopping) {
  TDoorlockSite site;
  TNotifySocket manager;
  ASSERT_TRUE(site.Start({manager.EnvironmentEntry(), "WATCHDOG_USEC=2000000"}))
      << site.ProgramOutput();

  const auto ready = manager.WaitFor("READY=1", TDoorlockSite::HangGuard);
  ASSERT_TRUE(ready.has_value()) << site.ProgramOutput();
  EXPECT_EQ(*ready, "READY=1\n" +
                        StatusLine(site,
                                   "encoder library found; cards are simulated; cards issued since "
                                   "start: 0; connections refused since start: 0" +
                                       OpenToEveryone + DefaultPasswordStatus));

  ASSERT_EQ(site.IssueCard("08").ExitCode, 0);
  EXPECT_TRUE(manager.WaitFor(
      StatusLine(site,
                 "encoder library found; cards are simulated; cards issued since start: 1; "
                 "connections refused since start: 0" +
                     OpenToEveryone + DefaultPasswordStatus),
      TDoorlockSite::HangGuard));
  EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", TDoorlockSite::HangGuard));

  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", TDoorlockSite::HangGuard));
  EXPECT_EQ(ProgramErrors(site), TLines{});
}

TEST(ServiceTest, RequestEndedByAnErrorSaysWhyOnStandardErrorAndInTheStatus) {
  TDoorlockSite site({.EncoderLibrary = false, .DoorlockOptionLines = {"HotelId=abc"}});
  TNotifySocket manager;
  ASSERT_TRUE(site.Start({manager.EnvironmentEntry()})) << site.ProgramOutput();
  const auto ready = manager.WaitFor("READY=1", TDoorlockSite::HangGuard);
  ASSERT_TRUE(ready.has_value()) << site.ProgramOutput();
  EXPECT_EQ(TNotifySocket::Field(*ready, "STATUS"),
            "listening on port " + std::to_string(site.Port()) +
                "; encoder library not found; cards issued since start: 0; connections refused "
                "since start: 0" +
                OpenToEveryone + DefaultPasswordStatus);

  const TToolRun issued = site.IssueCard("08");
  EXPECT_EQ(issued.ExitCode, 2) << issued.Output;  // no reply came

  const std::string reason = "'abc' is not a valid integer value";
  EXPECT_TRUE(manager.WaitFor(
      StatusLine(site,
                 "encoder library not found; cards issued since "
                 "start: 0; connections refused since start: 0" +
                     OpenToEveryone + DefaultPasswordStatus + "; last error: " + reason),
      TDoorlockSite::HangGuard));
  EXPECT_EQ(ProgramErrors(site), TLines{"doorlock: " + reason});
  // The log keeps what it kept before: the request and the start of its operation.
  const TLines entries = site.LogEntries();
  ASSERT_GE(entries.size(), 2U);
  EXPECT_TRUE(entries[entries.size() - 2].starts_with("收到消息: ")) << entries[entries.size() - 2];
  EXPECT_EQ(entries.back(), "执行操作->");

  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

TEST(ServiceTest, RecordsWaitingForAnUnreachableRecordServerAreCountedInTheStatus) {
  // Nothing listens on port 1: every record stays on this desk.
  TDoorlockSite site(
      {.DoorlockOptionLines = {"SaveDoorlockRecord=1",
                               "RecordStoreUrl=postgresql://desk@127.0.0.1:1/hotel"}});
  TNotifySocket manager;
  ASSERT_TRUE(site.Start({manager.EnvironmentEntry()})) << site.ProgramOutput();
  ASSERT_TRUE(manager.WaitFor("READY=1", TDoorlockSite::HangGuard)) << site.ProgramOutput();

  ASSERT_EQ(site.IssueCard("08").ExitCode, 0);
  EXPECT_TRUE(manager.WaitFor(
      StatusLine(site,
                 "encoder library found; cards are simulated; cards issued since start: 1; "
                 "records waiting for the record server: 1; "
                 "connections refused since start: 0" +
                     OpenToEveryone + DefaultPasswordStatus),
      TDoorlockSite::HangGuard))
      << site.ProgramOutput();
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

// A record the store cannot take shows in the status line: it waits in memory, with the reason,
// and the store's failure is the last one the status names.
TEST(ServiceTest, ARecordThatCannotBeWrittenWaitsInMemoryAndShowsInTheStatus) {
  TDoorlockSite site({.DoorlockOptionLines = {"SaveDoorlockRecord=1"}});
  TNotifySocket manager;
  ASSERT_TRUE(site.Start({manager.EnvironmentEntry()})) << site.ProgramOutput();
  ASSERT_TRUE(manager.WaitFor("READY=1", TDoorlockSite::HangGuard)) << site.ProgramOutput();
  std::filesystem::rename(site.Dir().File("Client.mdb"), site.Dir().File("away.mdb"));

  ASSERT_EQ(site.IssueCard("08").ExitCode, 0);
  const std::string reason = "unable to open database file: " + site.Dir().File("Client.mdb");
  EXPECT_TRUE(manager.WaitFor(
      StatusLine(site,
                 "encoder library found; cards are simulated; cards issued since start: "
                 "1; records waiting in memory: 1 (" +
                     reason + "); last record store error: " + reason +
                     "; connections refused since start: 0" + OpenToEveryone +
                     DefaultPasswordStatus),
      TDoorlockSite::HangGuard))
      << ::testing::PrintToString(manager.Received());
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  // Still waiting at the stop: the record goes to the daily log.
  std::size_t kept = 0;
  for (const std::string& entry : site.LogEntries()) {
    kept += entry.starts_with("发卡记录未能写入记录库, 记入日志: 记录");
  }
  EXPECT_EQ(kept, 1u);
}

// The keep-alive proves the worker: a request held past its bounds (the encoder's state locked by
// another process, an encoder call that never returns) stops it after the request's bound, and
// not before; once the worker is free again it goes on.
TEST(ServiceTest, KeepAliveStopsOnlyOnceTheWorkerIsHeldPastItsBounds) {
  // A request's bound: the 2-second read-back, three encoder calls of 1 s, and 5 s to spare.
  TDoorlockSite site({.DoorlockOptionLines = {"EncoderCallTimeoutSeconds=1"}});
  TNotifySocket manager;
  ASSERT_TRUE(site.Start({manager.EnvironmentEntry(), "WATCHDOG_USEC=1000000"}))
      << site.ProgramOutput();
  ASSERT_TRUE(manager.WaitFor("READY=1", TDoorlockSite::HangGuard));

  const int lock =
      ::open(site.Dir().File("V9rfSim.state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  // The simulator's lock: a record lock on the lock file's first byte.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &range), 0);
  const auto held = std::chrono::steady_clock::now();
  std::jthread reader([&] { site.Client({"read"}); });
  std::vector<double> pings;  // seconds after the worker was held
  while (std::chrono::steady_clock::now() - held < std::chrono::seconds(16)) {
    const auto message = manager.Receive(std::chrono::milliseconds(200));
    if (message && message->find("WATCHDOG=1") != std::string::npos) {
      pings.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - held).count());
    }
  }
  ::close(lock);  // lets the record lock go
  reader.join();
  const auto resumed = manager.WaitFor("WATCHDOG=1", std::chrono::seconds(5));

  ASSERT_FALSE(pings.empty());
  // Busy within its bound: pings up to about 10 s; stuck past it: none in the last 5 s.
  EXPECT_GE(pings.back(), 8.0) << ::testing::PrintToString(pings);
  EXPECT_LE(pings.back(), 11.5) << ::testing::PrintToString(pings);
  EXPECT_TRUE(resumed.has_value());
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}
