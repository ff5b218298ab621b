// The program as a service manager meets it: ready once the port listens, a status line that
// follows the requests, the watchdog's keep-alive, the stop announced; and a request that an error
// ends without a reply says why on standard error and in the status.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/DoorlockSite.h"
#include "tests/support/NotifySocket.h"

namespace {

using TLines = std::vector<std::string>;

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
  EXPECT_EQ(*ready, "READY=1\n" + StatusLine(site,
                                             "encoder library found; cards issued since "
                                             "start: 0; connections refused since start: 0" +
                                                 DefaultPasswordStatus));

  ASSERT_EQ(site.IssueCard("08").ExitCode, 0);
  EXPECT_TRUE(manager.WaitFor(StatusLine(site,
                                         "encoder library found; cards issued since start: 1; "
                                         "connections refused since start: 0" +
                                             DefaultPasswordStatus),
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
                DefaultPasswordStatus);

  const TToolRun issued = site.IssueCard("08");
  EXPECT_EQ(issued.ExitCode, 2) << issued.Output;  // no reply came

  const std::string reason = "'abc' is not a valid integer value";
  EXPECT_TRUE(manager.WaitFor(StatusLine(site,
                                         "encoder library not found; cards issued since "
                                         "start: 0; connections refused since start: 0" +
                                             DefaultPasswordStatus + "; last error: " + reason),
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
  EXPECT_TRUE(manager.WaitFor(StatusLine(site,
                                         "encoder library found; cards issued since start: 1; "
                                         "records waiting for the record server: 1; "
                                         "connections refused since start: 0" +
                                             DefaultPasswordStatus),
                              TDoorlockSite::HangGuard))
      << site.ProgramOutput();
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}
