// Who may ask the running program for a key, and what one client may cost it: the allow-list, the
// listen address, the per-address limit and the refusals' log lines, seen from other addresses of
// loopback as from other hosts.
#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/DateTime.h"
#include "tests/e2e/DoorlockSite.h"
#include "tests/support/NotifySocket.h"

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using TLines = std::vector<std::string>;

// What doorlock-client sends for "read", and the log entry it leaves.
const std::string ReadCard = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
const std::string Received = "收到消息: \r\n" + ReadCard;

std::string Request(const std::string& text) {
  return text + std::string(1, '\0');
}

long CountOf(const TLines& entries, const std::string& entry) {
  return std::count(entries.begin(), entries.end(), entry);
}

// A blank card is on the simulated encoder: a read is answered "500" (exit status 1).
void ExpectReadServed(const TToolRun& run) {
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find("ResultCode:    500"), std::string::npos) << run.Output;
}

// Closed by the program with nothing sent.
void ExpectRefused(const TExchangeOutcome& outcome) {
  EXPECT_TRUE(outcome.Connected);
  EXPECT_TRUE(outcome.Closed);
  EXPECT_EQ(outcome.Reply, "");
}

}  // namespace

TEST(ClientRulesTest, AnAllowListServesTheAddressesItHoldsAndRefusesOthersUnread) {
  struct TCase {
    std::string List;
    bool LoopbackServed;  // 127.0.0.1, the address of an ordinary local client
  };
  const TCase cases[] = {
      {"127.0.0.2, 10.0.0.0/8", false},
      {"127.0.0.1", true},
      {"10.1.2.3, 127.0.0.0/8", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.List);
    TDoorlockSite site({.SysOptionLines = {"AllowedClients=" + c.List}});
    ASSERT_TRUE(site.Start()) << site.ProgramOutput();

    if (c.LoopbackServed) {
      ExpectReadServed(site.Client({"read"}));
    } else {
      ExpectRefused(ExchangeOutcome(site.Port(), Request(ReadCard), TDoorlockSite::HangGuard));
      ExpectReadServed(site.Client({"--source", "127.0.0.2", "read"}));
    }

    // Only the request served left its block.
    const TLines entries = site.LogEntries();
    EXPECT_EQ(CountOf(entries, Received), 1);
    if (c.LoopbackServed) {
      EXPECT_THAT(entries, Not(Contains(StartsWith("拒绝客户端"))));
    } else {
      EXPECT_THAT(entries, Contains(StartsWith("拒绝客户端127.0.0.1的连接")));
    }
  }
}

// A typo must never open the port to everyone: headless, the program ends with an error status
// and says why, as when its port is taken, and never tells the service manager it is ready.
TEST(ClientRulesTest, ABadListOrListenAddressEndsTheStart) {
  struct TCase {
    TLines Lines;
    std::string Reason;
    TLines DoorlockLines{};
    std::string Before{};  // put before the first section
  };
  // Option.ini's lines 1 and 2 are "[SysOption]" and DoorlockPortNo.
  const std::string Unread = "写在程序不读取的位置(第";
  const std::string FirstOnly = ")：只有第一个[SysOption]节中该键的第一行有效";
  const TCase cases[] = {
      {{"AllowedClients=10.1.2.3, 10.1.2"}, "AllowedClients 中有无效的一项：\"10.1.2\""},
      {{"AllowedClients=192.168.10.5/24"}, "AllowedClients 中有无效的一项：\"192.168.10.5/24\""},
      {{"ListenAddress=frontdesk"}, "ListenAddress 无效：frontdesk"},
      // An administrator's appended block, which the reader never reaches.
      {{"", "[SysOption]", "AllowedClients=127.0.0.2"},
       "AllowedClients " + Unread + "5行：AllowedClients=127.0.0.2" + FirstOnly},
      {{"ListenAddress=127.0.0.1", "listenaddress = 127.0.0.2"},
       "ListenAddress " + Unread + "4行：listenaddress = 127.0.0.2" + FirstOnly},
      {{"[sysoption]", "MaxConnectionsPerClient=2"},
       "MaxConnectionsPerClient " + Unread + "4行：MaxConnectionsPerClient=2" + FirstOnly},
      // Where the record server's part of the manual sends an administrator, and above it all.
      {{},
       "AllowedClients " + Unread + "4行：AllowedClients=127.0.0.2" + FirstOnly,
       {"AllowedClients=127.0.0.2"}},
      {{},
       "AllowedClients " + Unread + "1行：AllowedClients=127.0.0.2" + FirstOnly,
       {},
       "AllowedClients=127.0.0.2\r\n"},
      {{"RecordStoreUrl=postgresql://records.example/desk"},
       "RecordStoreUrl " + Unread +
           "3行：RecordStoreUrl=postgresql://records.example/desk)：只有第一个[DoorlockOption]"
           "节中该键的第一行有效"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Reason);
    TDoorlockSite site({.DoorlockOptionLines = c.DoorlockLines, .SysOptionLines = c.Lines});
    site.Dir().Write("Option.ini", c.Before + site.Dir().Read("Option.ini"));
    TNotifySocket manager;

    EXPECT_FALSE(site.Start({manager.EnvironmentEntry()}));
    EXPECT_EQ(site.Program().WaitExit(TDoorlockSite::HangGuard), 1) << site.ProgramOutput();

    EXPECT_NE(site.ProgramOutput().find("doorlock: " + c.Reason + "\n"), std::string::npos)
        << site.ProgramOutput();
    EXPECT_THAT(site.LogEntries(), Contains(c.Reason));
    EXPECT_TRUE(manager.WaitFor(
        "STATUS=not listening; encoder library found; cards are simulated; cards issued since "
        "start: 0; connections refused since start: 0; last error: " +
            c.Reason,
        TDoorlockSite::HangGuard));
    for (const std::string& message : manager.Received()) {
      EXPECT_EQ(message.find("READY=1"), std::string::npos) << message;
    }
  }
}

// An Option.ini saved by an editor as UTF-8: the allow-list under its first line is in force.
TEST(ClientRulesTest, AnAllowListBelowAByteOrderMarkIsInForce) {
  TDoorlockSite site({.SysOptionLines = {"AllowedClients=127.0.0.2"}});
  site.Dir().Write("Option.ini", "\xEF\xBB\xBF" + site.Dir().Read("Option.ini"));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  ExpectRefused(ExchangeOutcome(site.Port(), Request(ReadCard), TDoorlockSite::HangGuard));
  ExpectReadServed(site.Client({"--source", "127.0.0.2", "read"}));
  EXPECT_THAT(site.LogEntries(), Not(Contains(StartsWith("AllowedClients 为空"))));
}

TEST(ClientRulesTest, AListenAddressIsTheOnlyOneServed) {
  TDoorlockSite site({.SysOptionLines = {"ListenAddress=127.0.0.2"}});
  ASSERT_TRUE(site.Start({}, "127.0.0.2")) << site.ProgramOutput();

  ExpectReadServed(site.Client({"--host", "127.0.0.2", "read"}));
  EXPECT_FALSE(ExchangeOutcome(site.Port(), Request(ReadCard), TDoorlockSite::HangGuard).Connected);
}

TEST(ClientRulesTest, AnAddressOverItsConnectionsIsRefusedAndServedAgainOnceOneCloses) {
  TDoorlockSite site({.SysOptionLines = {"MaxConnectionsPerClient=2"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  // Accepted in the order they connect, so both count before the third arrives.
  TOpenRequest idle(site.Port(), "", "127.0.0.2");
  TOpenRequest halfway(site.Port(), "<DoorRequest type=", "127.0.0.2");
  ASSERT_TRUE(idle.Connected() && halfway.Connected());

  ExpectRefused(
      ExchangeOutcome(site.Port(), Request(ReadCard), TDoorlockSite::HangGuard, "127.0.0.2"));
  // Another address has a share of its own.
  ExpectReadServed(site.Client({"read"}));
  ASSERT_TRUE(idle.LeaveAndWaitForClose(TDoorlockSite::HangGuard));
  ExpectReadServed(site.Client({"--source", "127.0.0.2", "read"}));

  const TLines entries = site.LogEntries();
  EXPECT_EQ(CountOf(entries, Received), 2);
  EXPECT_EQ(CountOf(entries, "拒绝客户端127.0.0.2的连接1次(同时连接数超过上限)"), 1);
}

// Shared totals give way at the address that holds the most: a desk on another address is served,
// and the log names the holder whose connection was closed.
TEST(ClientRulesTest, AtThePendingTotalTheHolderGivesWayAndTheLogNamesIt) {
  TDoorlockSite site({.SysOptionLines = {"MaxPendingRequestKB=1", "AllowedClients=127.0.0.0/8"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  // Nearly the whole kilobyte, never finished.
  TOpenRequest holder(site.Port(), std::string(1000, 'x'), "127.0.0.2");
  ASSERT_TRUE(holder.Connected());
  // Whichever the server reads first, the holder's request is the one closed.
  ExpectReadServed(site.Client({"--source", "127.0.0.3", "read"}));
  EXPECT_TRUE(holder.LeaveAndWaitForClose(TDoorlockSite::HangGuard));
  EXPECT_EQ(CountOf(site.LogEntries(),
                    "拒绝客户端127.0.0.2的连接1次(未处理的请求数据总量已满，此客户端占用最多)"),
            1)
      << ::testing::PrintToString(site.LogEntries());
}

// However many connections an address has refused, its lines come at most once a minute, and
// together they count every one.
TEST(ClientRulesTest, RefusedConnectionsAreLoggedOncePerAddressAndMinuteWithTheirCount) {
  constexpr int Attempts = 40;
  const std::vector<std::string> refusedSources = {"127.0.0.3", "127.0.0.4"};
  TDoorlockSite site({.SysOptionLines = {"AllowedClients=127.0.0.1"}});
  TNotifySocket manager;
  ASSERT_TRUE(site.Start({manager.EnvironmentEntry()})) << site.ProgramOutput();
  const auto began = std::chrono::steady_clock::now();

  for (int i = 0; i < Attempts; ++i) {
    for (const std::string& source : refusedSources) {
      ExpectRefused(
          ExchangeOutcome(site.Port(), Request(ReadCard), TDoorlockSite::HangGuard, source));
    }
  }
  ExpectReadServed(site.Client({"read"}));
  EXPECT_TRUE(manager.WaitFor(
      "STATUS=listening on port " + std::to_string(site.Port()) +
          "; encoder library found; cards are simulated; cards issued since start: 0; "
          "connections refused since start: " +
          std::to_string(Attempts * refusedSources.size()) +
          "; administrator password is still the default; change it",
      TDoorlockSite::HangGuard));
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  // A line at the first refusal, one per minute that passed, and one for the rest at the stop.
  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - began)
          .count();

  const std::regex refusal(R"(拒绝客户端(127\.0\.0\.\d+)的连接(\d+)次\(不在允许的客户端列表中\))");
  std::map<std::string, int> lines;
  std::map<std::string, int> counted;
  for (const std::string& entry : site.LogEntries()) {
    std::smatch match;
    if (std::regex_match(entry, match, refusal)) {
      ++lines[match[1]];
      counted[match[1]] += std::stoi(match[2]);
    }
  }
  for (const std::string& source : refusedSources) {
    SCOPED_TRACE(source);
    EXPECT_EQ(counted[source], Attempts);
    EXPECT_GE(lines[source], 1);
    EXPECT_LE(lines[source], 2 + minutes);
  }
  EXPECT_EQ(lines.size(), refusedSources.size());
  EXPECT_EQ(CountOf(site.LogEntries(), Received), 1);
}

TEST(ClientRulesTest, PastTheDailyLogLimitRequestsAreLoggedShortAndCardLinesWhole) {
  TDoorlockSite site({.SysOptionLines = {"MaxDailyLogMB=1"}});
  // Earlier runs of the day have filled the log to its limit.
  const std::string earlier = "2024-03-05 08:00:00 " + std::string(1002, 'x') + "\r\n";
  std::string filled;
  for (int i = 0; i < 1024; ++i) {
    filled += earlier;
  }
  site.Dir().Write(FormatYyyymmdd(Now()) + ".LOG", filled);
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  ExpectReadServed(site.Client({"read"}));
  ExpectReadServed(site.Client({"read"}));

  // After this run's start lines.
  const TLines entries = site.LogEntries();
  const auto limit = std::find(entries.begin() + 1024, entries.end(),
                               "今天的日志已达到大小上限，此后收到的消息只记录开头和长度");
  ASSERT_NE(limit, entries.end());
  const TLines tail(limit, entries.end());
  const std::string shortened = "收到消息: \r\n" + ReadCard + "...(共43字节)";
  ASSERT_GE(tail.size(), 3u);
  EXPECT_EQ(tail[0], "今天的日志已达到大小上限，此后收到的消息只记录开头和长度");
  EXPECT_EQ(tail[1], shortened);
  EXPECT_EQ(CountOf(tail, shortened), 2);
  EXPECT_EQ(CountOf(tail, tail[0]), 1);
  EXPECT_EQ(CountOf(tail, "执行操作->"), 2);
  EXPECT_THAT(tail, Contains(StartsWith("读卡失败")));
}
