// Two front desks of one property, each a doorlock with its own encoder and program directory,
// sharing their record store on a PostgreSQL server: cards for the same rooms at once, and a
// duplicate card at the desk that did not issue the room's first card.
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/ServerSchema.h"
#include "tests/e2e/DoorlockSite.h"
#include "tests/support/PgCluster.h"

namespace {

using TRows = std::vector<std::vector<std::string>>;

const std::vector<std::string> Rooms = {"01", "02", "03"};

TSiteLayout DeskLayout(const TPgTestDatabase& server, const std::string& desk) {
  return {.DoorlockOptionLines = {"UseNativeDoorlockDb=1", "SaveDoorlockRecord=1",
                                  "RecordStoreUrl=" + server.DeskUrl(), "DeskName=" + desk}};
}

TToolRun Duplicate(TDoorlockSite& site, const std::string& room) {
  return site.Client({"issue", "--register", "D-" + room, "--building", "00", "--floor", "01",
                      "--room", room, "--checkin", "2024-03-05 14:00:00", "--checkout",
                      "2024-03-07 12:00:00", "--copy"});
}

}  // namespace

TEST(SharedStoreTest, TwoDesksIssuingForTheSameRoomsShareOneRoomTimeAndEveryRecord) {
  const TPgTestDatabase server;
  TDoorlockSite east(DeskLayout(server, "east"));
  TDoorlockSite west(DeskLayout(server, "west"));
  ASSERT_TRUE(east.Start()) << east.ProgramOutput();
  ASSERT_TRUE(west.Start()) << west.ProgramOutput();

  // First cards for the same three rooms at both desks at once.
  std::vector<TToolRun> eastRuns(Rooms.size());
  std::vector<TToolRun> westRuns(Rooms.size());
  {
    std::jthread eastDesk([&] {
      for (std::size_t i = 0; i < Rooms.size(); ++i) {
        eastRuns[i] = east.IssueCard(Rooms[i]);
      }
    });
    std::jthread westDesk([&] {
      for (std::size_t i = 0; i < Rooms.size(); ++i) {
        westRuns[i] = west.IssueCard(Rooms[i]);
      }
    });
  }
  for (const auto* runs : {&eastRuns, &westRuns}) {
    for (const TToolRun& run : *runs) {
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
    }
  }

  // One row per room, holding the start of one of the two first cards written for it.
  const TRows rooms = server.Query("select RoomNo, " + ServerTimeColumn("LastCheckInTime") +
                                   " from T_Room order by RoomNo");
  ASSERT_EQ(rooms.size(), Rooms.size());
  for (const auto& room : rooms) {
    const TRows starts =
        server.Query("select " + ServerTimeColumn("LastCheckInTime") +
                     " from T_IssueCardRecord where RoomNo = '" + room[0] + "' and not IsCopy");
    ASSERT_EQ(starts.size(), 2u) << room[0];
    EXPECT_TRUE(room[1] == starts[0][0] || room[1] == starts[1][0]) << room[0];
  }

  // A duplicate at each desk, whichever desk wrote the room's time: both start at that time.
  EXPECT_EQ(Duplicate(east, "01").ExitCode, 0);
  EXPECT_EQ(Duplicate(west, "01").ExitCode, 0);
  EXPECT_EQ(server.Query("select DeskName, " + ServerTimeColumn("LastCheckInTime") +
                         " from T_IssueCardRecord where IsCopy order by RecordSeq"),
            (TRows{{"east", rooms[0][1]}, {"west", rooms[0][1]}}));
  EXPECT_EQ(server.Query("select RoomNo, " + ServerTimeColumn("LastCheckInTime") +
                         " from T_Room order by RoomNo"),
            rooms);

  // Every card once, with its desk, in the order each desk issued them.
  for (const std::string desk : {"east", "west"}) {
    EXPECT_EQ(
        server.Query("select RegisterId, RecordState from T_IssueCardRecord"
                     " where DeskName = '" +
                     desk + "' order by RecordSeq"),
        (TRows{{"R-01", "written"}, {"R-02", "written"}, {"R-03", "written"}, {"D-01", "written"}}))
        << desk;
  }
  EXPECT_EQ(server.Query("select count(distinct RecordId) from T_IssueCardRecord"), (TRows{{"8"}}));
  // Both desks are registered, each with how it reaches its encoder.
  EXPECT_EQ(server.Query("select DeskName, EncoderKind from T_Desk order by DeskName"),
            (TRows{{"east", "simulated"}, {"west", "simulated"}}));
  for (TDoorlockSite* site : {&east, &west}) {
    for (const std::string& entry : site->LogEntries()) {
      EXPECT_EQ(entry.find("记录服务器"), std::string::npos) << entry;
    }
    EXPECT_EQ(site->Stop(), 0) << site->ProgramOutput();
  }
}

// Two front-desk PCs cloned with one name: the second to start is warned of the first in its log
// and on standard error, both serve, and `doorlock-db desks` shows both runs as live.
TEST(SharedStoreTest, TwoProgramsWithOneDeskNameAreWarnedAndListedAsLive) {
  const TPgTestDatabase server;
  TDoorlockSite first(DeskLayout(server, "front"));
  TDoorlockSite second(DeskLayout(server, "front"));
  ASSERT_TRUE(first.Start()) << first.ProgramOutput();
  ASSERT_TRUE(second.Start()) << second.ProgramOutput();

  EXPECT_EQ(first.IssueCard("01").ExitCode, 0);
  EXPECT_EQ(second.IssueCard("02").ExitCode, 0);
  // Told before the second served its first request.
  EXPECT_NE(second.ProgramOutput().find("doorlock: another desk named front is running ("),
            std::string::npos)
      << second.ProgramOutput();
  std::size_t warnings = 0;
  for (const std::string& entry : second.LogEntries()) {
    warnings += entry.starts_with("警告: 另一个同名(front)的前台正在运行(");
  }
  EXPECT_EQ(warnings, 1u) << ::testing::PrintToString(second.LogEntries());
  EXPECT_EQ(server.Query("select RoomNo, RecordState, count(distinct RunId) from"
                         " T_IssueCardRecord group by 1, 2 order by 1"),
            (TRows{{"000101", "written", "1"}, {"000102", "written", "1"}}));

  const TToolRun desks = first.DoorlockDb({"desks", server.DeskUrl()});
  EXPECT_EQ(desks.ExitCode, 0) << desks.Output;
  std::size_t live = 0;
  std::istringstream lines(desks.Output);
  for (std::string line; std::getline(lines, line);) {
    live += line.starts_with("front ") && line.find(" live ") != std::string::npos;
  }
  EXPECT_EQ(live, 2u) << desks.Output;
  EXPECT_NE(desks.Output.find("(2 desks)"), std::string::npos) << desks.Output;
  EXPECT_EQ(first.Stop(), 0) << first.ProgramOutput();
  EXPECT_EQ(second.Stop(), 0) << second.ProgramOutput();
}

// An existing desk switched to the server with a long history: it listens at once and serves
// while its 10,000 records go to the server a batch at a time between requests, in order, with one
// line when none waits any more.
TEST(SharedStoreTest, ALongHistoryIsForwardedAfterTheStartWhileTheDeskServes) {
  const TPgTestDatabase server;
  TDoorlockSite desk(DeskLayout(server, "east"));
  constexpr int Records = 10000;
  std::string sql = "begin;";
  for (int i = 0; i < Records; ++i) {
    sql +=
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, OpratingTime,"
        " RecordId, DeskName, RecordState) values('R" +
        std::to_string(i) + "', '1', '000101', 1, '2024-03-05 14:00:00.000', 'old-" +
        std::to_string(i) + "', 'east', 'written');";
  }
  desk.Query(sql + "commit;");

  ASSERT_TRUE(desk.Start()) << desk.ProgramOutput();
  // Served at once (no card on the encoder: a reply that says so).
  const TToolRun read = desk.Client({"read"});
  EXPECT_NE(read.Output.find("ResultCode:"), std::string::npos) << read.Output;
  ASSERT_TRUE(TDoorlockSite::WaitUntil([&] {
    return server.Query("select count(*) from T_IssueCardRecord") ==
           TRows{{std::to_string(Records)}};
  }));
  EXPECT_EQ(server.Query("select count(*) from T_IssueCardRecord where RecordSeq - (select"
                         " min(RecordSeq) from T_IssueCardRecord) <> substr(RegisterId, 2)::int"),
            (TRows{{"0"}}));
  ASSERT_TRUE(TDoorlockSite::WaitUntil(
      [&] { return desk.Query("select count(*) from T_IssueCardRecord") == TRows{{"0"}}; }));
  std::size_t lines = 0;
  for (const std::string& entry : desk.LogEntries()) {
    lines += entry == "已将本机暂存的10000条记录转发到记录服务器, 再无等待";
  }
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(desk.Stop(), 0) << desk.ProgramOutput();
}
