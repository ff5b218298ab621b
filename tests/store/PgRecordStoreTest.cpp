// The record store on a PostgreSQL server shared by the desks of a property: desks at once, the
// server away and back, and connection failures in the log without their secrets.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/AnsiText.h"
#include "store/DoorlockDbSchema.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "tests/support/LogEntries.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TempDir.h"

namespace {

using TRows = std::vector<std::vector<std::string>>;

TDateTime At(int year, int month, int day, int hour, int minute) {
  return EncodeDateTime({year, month, day, hour, minute, 0, 0});
}

class PgRecordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { LogFile = std::make_unique<TLogFile>(Dir.File("20240503.LOG")); }
  void TearDown() override { LogFile.reset(); }

  // A desk with its own Client.mdb in its own directory, on the server at `url`.
  std::unique_ptr<TDoorlockRecordManager> Desk(const std::string& name, const std::string& url) {
    const std::string path = Dir.File(name + ".mdb");
    if (!Dir.Exists(name + ".mdb")) {
      CreateDoorlockDatabase(path);
    }
    auto desk = std::make_unique<TDoorlockRecordManager>();
    desk->DbFileName = path;
    desk->DeskName = name;
    desk->RecordStoreUrl = url;
    try {
      desk->Open();
    } catch (const std::exception& error) {
      // As at start-up: logged, and the operations try again.
      WriteLog(error.what());
    }
    return desk;
  }

  // The texts of the log's entries, without their time stamps.
  std::vector<std::string> LogTexts() const { return LogEntries(Dir.File("20240503.LOG")); }

  void Issue(TDoorlockRecordManager& desk, const std::string& registerId, const std::string& room,
             TDateTime start) {
    desk.UpdateLastCheckInTime(room, start);
    const std::string id = desk.AddPendingIssueCardRecord(registerId, room, 1, start, start,
                                                          start + 2, false, "", start);
    desk.CompleteIssueCardRecord(id, true, "1", start);
  }

  TTempDir Dir;
};

TEST_F(PgRecordStoreTest, TwoDesksStoringTheSameRoomsAtOnceLeaveOneRowPerRoomAndEveryRecord) {
  const TPgTestDatabase server;
  auto first = Desk("desk-1", server.DeskUrl());
  auto second = Desk("desk-2", server.DeskUrl());
  constexpr int Rounds = 40;
  const auto work = [&](TDoorlockRecordManager* desk, const std::string& name) {
    for (int round = 0; round < Rounds; ++round) {
      const std::string room = "010" + std::to_string(round % 4);
      // First cards add the room when it is new, duplicates look it up: both at once.
      if (desk->GetLastCheckInTime(room) == 0) {
        desk->AddRoom(room, At(2024, 5, 3, 12, 0));
      }
      Issue(*desk, name + "-" + std::to_string(round), room, At(2024, 5, 3, 14, round));
    }
  };
  {
    std::jthread one(work, first.get(), "desk-1");
    std::jthread two(work, second.get(), "desk-2");
  }

  const TRows rooms =
      server.Query("select RoomNo, count(*) from T_Room group by RoomNo order by 1");
  EXPECT_EQ(rooms, (TRows{{"0100", "1"}, {"0101", "1"}, {"0102", "1"}, {"0103", "1"}}));
  // Each room holds the start of a card that was issued for it last by one desk or the other.
  for (const auto& row :
       server.Query("select RoomNo, " + ServerTimeColumn("LastCheckInTime") + " from T_Room")) {
    const int lastRound = 36 + (row[0].back() - '0');
    EXPECT_EQ(row[1], DateTimeToDbText(At(2024, 5, 3, 14, lastRound))) << row[0];
  }
  EXPECT_EQ(server.Query("select DeskName, count(*), count(distinct RecordId) from"
                         " T_IssueCardRecord where RecordState = 'written' group by 1 order by 1"),
            (TRows{{"desk-1", "40", "40"}, {"desk-2", "40", "40"}}));
  // Each desk's records arrive in the order it wrote them.
  for (const std::string desk : {"desk-1", "desk-2"}) {
    const TRows ids = server.Query("select RegisterId from T_IssueCardRecord where DeskName = '" +
                                   desk + "' order by RecordSeq");
    ASSERT_EQ(ids.size(), 40u);
    for (int round = 0; round < Rounds; ++round) {
      EXPECT_EQ(ids[round][0], desk + "-" + std::to_string(round));
    }
  }
  for (const std::string& line : LogTexts()) {
    EXPECT_TRUE(line.starts_with("新建房间")) << line;
  }
}

// The server stopped while cards are issued: issuing goes on, the records and room times wait in
// Client.mdb, duplicates use the times this desk knew, and once the server is back everything is
// forwarded once, in order, by the next operation.
TEST_F(PgRecordStoreTest, RecordsKeptWhileTheServerIsAwayAreForwardedOnceInOrder) {
  const auto cluster = TPgCluster::StartPrivate();
  const TPgTestDatabase server(*cluster);
  auto desk = Desk("desk-1", server.DeskUrl());
  Issue(*desk, "R0", "0100", At(2024, 5, 3, 10, 0));
  // A record written ahead while the server is up, completed while it is away.
  const std::string crossing =
      desk->AddPendingIssueCardRecord("R1", "0101", 1, 0, 0, 0, false, "", At(2024, 5, 3, 10, 30));

  const std::size_t before = LogTexts().size();
  cluster->Pause();
  desk->CompleteIssueCardRecord(crossing, true, "11", At(2024, 5, 3, 10, 31));
  Issue(*desk, "R2", "0102", At(2024, 5, 3, 11, 0));
  Issue(*desk, "R3", "0100", At(2024, 5, 3, 12, 0));
  EXPECT_EQ(desk->GetLastCheckInTime("0100"), At(2024, 5, 3, 12, 0));
  EXPECT_EQ(desk->RecordsWaiting(), 3u);
  const std::vector<std::string> all = LogTexts();
  const std::vector<std::string> away(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  ASSERT_FALSE(away.empty());
  EXPECT_TRUE(away.front().starts_with("record server unavailable: ")) << away.front();
  EXPECT_EQ(away.back(), "kept on this desk until the record server is back: 3 records waiting");

  cluster->Resume();
  // The first try after a failure waits a moment; the operations in between stay on the desk.
  ASSERT_TRUE([&] {
    for (int attempt = 0; attempt < 200; ++attempt) {
      desk->GetLastCheckInTime("0100");
      if (desk->RecordsWaiting() == 0) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }());
  EXPECT_EQ(LogTexts().back(),
            "forwarded 3 records kept on this desk to the record server; none waiting");
  EXPECT_EQ(server.Query("select RegisterId, CardNo, RecordState from T_IssueCardRecord"
                         " order by RecordSeq"),
            (TRows{{"R0", "1", "written"},
                   {"R1", "11", "written"},
                   {"R2", "1", "written"},
                   {"R3", "1", "written"}}));
  // The room times set while away reached the server; an older one never replaces a newer one.
  EXPECT_EQ(server.Query("select RoomNo, " + ServerTimeColumn("LastCheckInTime") +
                         " from T_Room order by 1"),
            (TRows{{"0100", "2024-05-03 12:00:00.000"}, {"0102", "2024-05-03 11:00:00.000"}}));

  // Started again on the same Client.mdb: nothing is forwarded twice.
  desk.reset();
  desk = Desk("desk-1", server.DeskUrl());
  Issue(*desk, "R4", "0103", At(2024, 5, 3, 13, 0));
  EXPECT_EQ(server.Query("select count(*), count(distinct RecordId) from T_IssueCardRecord"),
            (TRows{{"5", "5"}}));
}

TEST_F(PgRecordStoreTest, ConnectionFailuresAreLoggedWithoutTheirSecretAndTheRecordWaits) {
  const TPgTestDatabase server;
  const TPgCluster& cluster = TPgCluster::Shared();
  const std::string secret = "S3cret-Never-Logged";
  Dir.Write("wrong.pgpass",
            "127.0.0.1:" + cluster.Port() + ":*:" + cluster.DeskRole() + ":" + secret + "\n");
  std::filesystem::permissions(Dir.File("wrong.pgpass"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
  const struct {
    const char* Name;
    std::string Url;
    std::string Expected;
  } cases[] = {
      {"wrong password",
       "postgresql://" + cluster.DeskRole() + "@127.0.0.1:" + cluster.Port() + "/" + server.Name() +
           "?sslmode=disable&passfile=" + Dir.File("wrong.pgpass"),
       "password authentication failed for user \"" + cluster.DeskRole() + "\""},
      {"password in the URI",
       "postgresql://" + cluster.DeskRole() + ":" + secret + "@127.0.0.1:" + cluster.Port() + "/" +
           server.Name(),
       "the connection URI carries a password: it is refused; give the password in libpq's "
       "password file or service file instead"},
      {"password as a parameter",
       "postgresql://127.0.0.1:" + cluster.Port() + "/" + server.Name() + "?password=" + secret,
       "the connection URI carries a password"},
      // Port 1 on the loopback: nothing listens there.
      {"no server there", "postgresql://127.0.0.1:1/" + server.Name() + "?sslmode=disable",
       "Connection refused"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto desk = Desk("desk-" + std::to_string(++n), c.Url);
    desk->AddIssueCardRecord("R1", "1", "0101", 1, 0, 0, 0, false, "", 0);
    EXPECT_EQ(desk->RecordsWaiting(), 1u);
    const std::string log = AnsiToUtf8(Dir.Read("20240503.LOG"));
    EXPECT_NE(log.find(" record server unavailable: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.Expected), std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
  EXPECT_EQ(server.Query("select count(*) from T_IssueCardRecord"), (TRows{{"0"}}));
}

}  // namespace
