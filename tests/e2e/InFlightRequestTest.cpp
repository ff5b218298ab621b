// A card write in progress when the program is stopped, and a request whose front desk gave up
// while it waited for the encoder.
#include <signal.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/DoorlockSite.h"

namespace {

using TLines = std::vector<std::string>;
using TRows = std::vector<std::vector<std::string>>;

const std::string ClientLeftLine = "客户端已断开连接，请求未执行";

// The journal's card writes; the library is called once per card written.
long CardWrites(const TDoorlockSite& site) {
  const TLines journal = site.Journal();
  return std::count_if(journal.begin(), journal.end(), [](const std::string& line) {
    return line.starts_with("WriteGuestCardA ");
  });
}

// Blocks until the encoder has been given a card to write: the driver then waits about two
// seconds before it reads the card back.
bool WaitForCardWrite(const TDoorlockSite& site) {
  return TDoorlockSite::WaitUntil([&site] { return CardWrites(site) > 0; });
}

// What a front desk sends for a card for `room` of building 00, floor 01.
std::string IssueRequest(const std::string& room) {
  return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R-" + room +
         "</RegisterId><BuildingCode>00</BuildingCode><FloorCode>01</FloorCode><RoomNo>" + room +
         "</RoomNo><GuestName>李四</GuestName><CheckInDate>2024-03-05</CheckInDate>"
         "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2024-03-07</CheckOutDate>"
         "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>";
}

bool LogHas(const TDoorlockSite& site, const std::string& entry) {
  const TLines entries = site.LogEntries();
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

}  // namespace

TEST(InFlightRequestTest, TerminationDuringACardWriteStillRepliesThenExits) {
  TDoorlockSite site;
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  TToolRun issued;
  std::jthread desk([&] { issued = site.IssueCard("08"); });
  ASSERT_TRUE(WaitForCardWrite(site));

  site.Program().Signal(SIGTERM);
  desk.join();

  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
  EXPECT_NE(issued.Output.find("ResultCode:    200\n"), std::string::npos) << issued.Output;
  EXPECT_EQ(site.Program().WaitExit(TDoorlockSite::HangGuard), 0) << site.ProgramOutput();
  EXPECT_EQ(site.RequestLogEntries().back(), "完成一次操作");
}

// A line of the program's own that falls due while a card is being issued (here a refusal, as the
// encoder host's hello or the password notice could be) waits for the card's block to end: a
// reader of the log never finds a card's lines cut in two.
TEST(InFlightRequestTest, ALineDueDuringACardFollowsTheCardsBlock) {
  TDoorlockSite site({.SysOptionLines = {"AllowedClients=127.0.0.1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  TToolRun issued;
  std::jthread desk([&] { issued = site.IssueCard("08"); });
  ASSERT_TRUE(WaitForCardWrite(site));

  const TExchangeOutcome refused =
      ExchangeOutcome(site.Port(), std::string("<DoorRequest type=\"ReadCard\"/>") + '\0',
                      TDoorlockSite::HangGuard, "127.0.0.2");
  desk.join();

  EXPECT_TRUE(refused.Closed);
  EXPECT_EQ(refused.Reply, "");
  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
  const TLines log = site.RequestLogEntries();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.front().starts_with("收到消息: ")) << log.front();
  EXPECT_EQ(TLines(std::find(log.begin(), log.end(), "完成一次操作"), log.end()),
            (TLines{"完成一次操作", "拒绝客户端127.0.0.2的连接1次(不在允许的客户端列表中)"}))
      << ::testing::PrintToString(log);
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

// On an idle desk a request's turn comes at once, and it is run whatever its client does after
// sending it: one that half-closes its side gets its reply, one that closes at once gets its card
// written all the same.
TEST(InFlightRequestTest, ARequestServedAtOnceIsRunWhateverItsClientDoesAfterSendingIt) {
  TDoorlockSite site({.DoorlockOptionLines = {"SaveDoorlockRecord=1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  const std::string read = std::string("<DoorRequest type=\"ReadCard\"/>") + '\0';
  for (int i = 0; i < 5; ++i) {
    const TExchangeOutcome outcome =
        HalfClosedExchange(site.Port(), read, TDoorlockSite::HangGuard);
    EXPECT_NE(outcome.Reply.find("<ResultCode>500</ResultCode>"), std::string::npos)
        << outcome.Reply;
  }

  ASSERT_TRUE(SendAndHangUp(site.Port(), IssueRequest("02") + '\0'));
  ASSERT_TRUE(TDoorlockSite::WaitUntil([&site] {
    const TLines log = site.LogEntries();
    return !log.empty() && log.back() == "完成一次操作" && CardWrites(site) == 1;
  })) << ::testing::PrintToString(site.LogEntries());
  const TLines log = site.LogEntries();
  EXPECT_EQ(std::count(log.begin(), log.end(), ClientLeftLine), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "房间(02)发卡成功"), 1);
  EXPECT_EQ(site.Query("SELECT RoomNo, RecordState FROM T_IssueCardRecord"),
            (TRows{{"000102", "written"}}));
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

TEST(InFlightRequestTest, RequestWhoseClientLeftWhileQueuedWritesNoCard) {
  TDoorlockSite site({.DoorlockOptionLines = {"SaveDoorlockRecord=1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  TToolRun first;
  std::jthread desk([&] { first = site.IssueCard("01"); });
  ASSERT_TRUE(WaitForCardWrite(site));

  // A second front desk asks for room 02 and gives up while the first card is being written.
  ASSERT_TRUE(SendAndHangUp(site.Port(), IssueRequest("02") + std::string(1, '\0')));
  desk.join();

  EXPECT_EQ(first.ExitCode, 0) << first.Output;
  EXPECT_NE(first.Output.find("ResultCode:    200\n"), std::string::npos) << first.Output;
  ASSERT_TRUE(TDoorlockSite::WaitUntil([&site] { return LogHas(site, ClientLeftLine); }))
      << ::testing::PrintToString(site.LogEntries());
  EXPECT_EQ(CardWrites(site), 1) << ::testing::PrintToString(site.Journal());
  // The first request's block, then room 02 as received and the drop line: nothing of it was
  // done.
  const TLines log = site.LogEntries();
  const auto firstDone = std::find(log.begin(), log.end(), "完成一次操作");
  ASSERT_NE(firstDone, log.end()) << ::testing::PrintToString(log);
  const TLines dropped(firstDone + 1, log.end());
  ASSERT_EQ(dropped.size(), 2u) << ::testing::PrintToString(log);
  EXPECT_TRUE(dropped[0].starts_with("收到消息: ")) << dropped[0];
  EXPECT_NE(dropped[0].find("<RoomNo>02</RoomNo>"), std::string::npos) << dropped[0];
  EXPECT_EQ(dropped[1], ClientLeftLine);
  EXPECT_EQ(site.Query("SELECT RoomNo FROM T_IssueCardRecord"), TRows{{"000101"}});
  EXPECT_EQ(site.CurrentCardNo(), 3);
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}
