// The program killed outright while it writes cards: what it leaves on disk must stay usable, and
// the counter must never fall behind a card that reached the encoder.
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/DoorlockSite.h"

using namespace std::chrono_literals;

namespace {

using TLines = std::vector<std::string>;
using TRows = std::vector<std::vector<std::string>>;

constexpr int Clients = 4;

std::vector<std::string> CardWrites(const TDoorlockSite& site) {
  TLines writes;
  for (const std::string& line : site.Journal()) {
    if (line.starts_with("WriteGuestCardA ")) {
      writes.push_back(line);
    }
  }
  return writes;
}

int SequenceOf(const std::string& write) {
  const std::size_t at = write.find("seq=") + 4;
  return std::stoi(write.substr(at, write.find(' ', at) - at));
}

}  // namespace

TEST(CrashFaultTest, KilledDuringACardWriteLeavesCounterAheadDatabaseSoundAndRestartsAtOnce) {
  TDoorlockSite site({.DoorlockOptionLines = {"UseNativeDoorlockDb=1", "SaveDoorlockRecord=1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  // Front desks issuing in the background, as doorlock-client processes of their own.
  std::vector<std::unique_ptr<TProgramProcess>> desks;
  for (int client = 0; client < Clients; ++client) {
    desks.push_back(std::make_unique<TProgramProcess>());
    desks.back()->Start(std::string(DOORLOCK_BIN_DIR) + "/doorlock-client",
                        {"--port", std::to_string(site.Port()), "issue", "--building", "00",
                         "--floor", "01", "--room", "0" + std::to_string(client + 1), "--checkin",
                         "2024-03-05 14:00:00", "--checkout", "2024-03-07 12:00:00"},
                        TProgramProcess::Environment({}), "", site.Dir().File("desk.out"));
  }
  // The second card has reached the encoder: the program now waits to read it back.
  ASSERT_TRUE(TDoorlockSite::WaitUntil([&] { return CardWrites(site).size() >= 2; }))
      << ::testing::PrintToString(site.Journal());
  site.Kill();
  for (const auto& desk : desks) {
    EXPECT_TRUE(desk->WaitExit(TDoorlockSite::HangGuard).has_value());
  }

  // From a fresh counter of 1 the k-th card was written after the counter 1 + 2k was saved.
  const TLines writes = CardWrites(site);
  const int implied = 1 + 2 * static_cast<int>(writes.size());
  EXPECT_EQ(SequenceOf(writes.back()), implied % 16);
  const std::optional<std::int32_t> counter = site.CurrentCardNo();
  ASSERT_TRUE(counter.has_value()) << site.Dir().Read("Option.ini");
  EXPECT_GE(*counter, implied);
  // At most the next request's two steps can have followed.
  EXPECT_LE(*counter, implied + 2);

  EXPECT_EQ(site.Query("PRAGMA integrity_check"), (TRows{{"ok"}}));
  // No card without its record: each card that reached the encoder has one, written ahead of it;
  // the next request's may have followed.
  const TRows records = site.Query("SELECT RecordState FROM T_IssueCardRecord ORDER BY rowid");
  ASSERT_GE(records.size(), writes.size());
  EXPECT_LE(records.size(), writes.size() + 1);
  EXPECT_EQ(records.front(), TLines{"written"});
  EXPECT_EQ(records.back(), TLines{"pending"});

  // Restarted on what the crash left, the program answers its first request at once.
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  const TExchangeOutcome read =
      ExchangeOutcome(site.Port(), "<DoorRequest type=\"ReadCard\"/>" + std::string(1, '\0'),
                      TDoorlockSite::HangGuard);
  EXPECT_TRUE(read.Closed);
  EXPECT_NE(read.Reply.find("<ResultCode>200</ResultCode>"), std::string::npos) << read.Reply;

  // The restart completed the records the kill cut off as of unknown outcome, each logged.
  const TRows cutOff = site.Query(
      "SELECT RoomNo, RecordState FROM T_IssueCardRecord WHERE RecordState <> 'written'");
  ASSERT_FALSE(cutOff.empty());
  std::size_t logged = 0;
  for (const std::string& entry : site.LogEntries()) {
    logged += entry.find("结果未知: 程序在写卡结果确定前停止") != std::string::npos;
  }
  EXPECT_EQ(logged, cutOff.size());
  for (const auto& row : cutOff) {
    EXPECT_EQ(row[1], "unknown") << row[0];
  }

  // And it goes on counting from where the file stood.
  const TToolRun issued = site.IssueCard("09");
  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
  EXPECT_EQ(site.CurrentCardNo(), *counter + 2);
  EXPECT_EQ(SequenceOf(CardWrites(site).back()), (*counter + 2) % 16);
  EXPECT_EQ(site.Query("PRAGMA integrity_check"), (TRows{{"ok"}}));
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

// A second instance started by mistake while the first writes a card: its port is taken, so it
// ends, and it never takes the first one's card for lost; the card's record ends written, with its
// number.
TEST(CrashFaultTest, SecondInstanceStartedDuringACardWriteLeavesTheCardItsRecord) {
  TDoorlockSite site({.DoorlockOptionLines = {"UseNativeDoorlockDb=1", "SaveDoorlockRecord=1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  TToolRun issued;
  std::jthread desk([&] { issued = site.IssueCard("01"); });
  // The card has reached the encoder: the first instance now waits to read it back.
  ASSERT_TRUE(TDoorlockSite::WaitUntil([&] { return !CardWrites(site).empty(); }));
  TProgramProcess second;
  second.Start(site.Dir().File("doorlock"), {},
               TProgramProcess::Environment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                             "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"},
                                            {}),
               site.Dir().Path(), site.Dir().File("second.out"));
  EXPECT_EQ(second.WaitExit(TDoorlockSite::HangGuard), 1) << site.Dir().Read("second.out");
  desk.join();
  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;

  const TRows records =
      site.Query("SELECT RoomNo, CardNo <> '0', RecordState FROM T_IssueCardRecord");
  EXPECT_EQ(records, (TRows{{"000101", "1", "written"}}));
  for (const std::string& entry : site.LogEntries()) {
    EXPECT_EQ(entry.find("结果未知"), std::string::npos) << entry;
  }
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}
