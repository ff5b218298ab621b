// The record store on a PostgreSQL server shared by the desks of a property: desks at once, the
// server away and back, and connection failures in the log without their secrets.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/AnsiText.h"
#include "store/DbDateTimeText.h"
#include "store/DoorlockDbSchema.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "store/PgConnectionUnit.h"
#include "store/PgRecordStoreUnit.h"
#include "store/ServerSchema.h"
#include "tests/support/DbRows.h"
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

  // Runs `operation` on a thread of its own and waits for it at most `limit`: a store that never
  // answers fails the test instead of hanging it.
  static bool Within(std::chrono::seconds limit, const std::function<void()>& operation) {
    auto done = std::async(std::launch::async, operation);
    const bool ready = done.wait_for(limit) == std::future_status::ready;
    if (ready) {
      done.get();
    }
    return ready;
  }

  TTempDir Dir;
};

// The desks' backends on a database, as the server lists them.
std::vector<int> DeskBackends(const TPgTestDatabase& server) {
  std::vector<int> pids;
  for (const auto& row :
       server.Query("select pid from pg_stat_activity where datname = '" + server.Name() +
                    "' and application_name = 'doorlock'" + " and usename <> current_user")) {
    pids.push_back(std::stoi(row.at(0)));
  }
  return pids;
}

// Backends stopped as a hung server's would be, and let go again whatever the test's outcome.
class TStoppedBackends {
 public:
  explicit TStoppedBackends(std::vector<int> pids) : Pids_(std::move(pids)) {
    for (const int pid : Pids_) {
      ::kill(pid, SIGSTOP);
    }
  }
  ~TStoppedBackends() {
    for (const int pid : Pids_) {
      ::kill(pid, SIGCONT);
    }
  }
  TStoppedBackends(const TStoppedBackends&) = delete;
  TStoppedBackends& operator=(const TStoppedBackends&) = delete;

 private:
  std::vector<int> Pids_;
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
  EXPECT_TRUE(away.front().starts_with("记录服务器不可用: ")) << away.front();
  EXPECT_EQ(away.back(), "记录暂存本机, 待记录服务器恢复后转发: 等待3条");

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
  EXPECT_EQ(LogTexts().back(), "已将本机暂存的3条记录转发到记录服务器, 再无等待");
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
    EXPECT_NE(log.find(" 记录服务器不可用: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.Expected), std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
  EXPECT_EQ(server.Query("select count(*) from T_IssueCardRecord"), (TRows{{"0"}}));
}

// A backend that stops answering (its connection stays up, so no TCP time-out fires) and a table
// locked by another session: each operation is bounded, the record waits on the desk as when the
// server is away, and the desk serves the next request; once the server answers, it is forwarded.
TEST_F(PgRecordStoreTest, AHungBackendOrALockedTableBoundsTheOperationAndTheRecordWaits) {
  const TPgTestDatabase server;
  auto desk = Desk("desk-1", server.DeskUrl());
  Issue(*desk, "R0", "0100", At(2024, 5, 3, 10, 0));
  ASSERT_EQ(DeskBackends(server).size(), 1u);
  {
    const TStoppedBackends stopped(DeskBackends(server));
    ASSERT_TRUE(Within(std::chrono::seconds(20), [&] {
      desk->AddIssueCardRecord("R1", "11", "0101", 1, 0, 0, 0, false, "", 0);
    }));
    EXPECT_EQ(desk->RecordsWaiting(), 1u);
    EXPECT_EQ(LogTexts().at(LogTexts().size() - 2),
              "记录服务器不可用: 记录服务器在4000毫秒内没有应答");
    // The next request is served from this desk at once: the server waits out its retry.
    EXPECT_TRUE(Within(std::chrono::seconds(2), [&] { desk->GetLastCheckInTime("0100"); }));
  }

  TPgConnection locker(server.AdminUrl());
  locker.Exec("BEGIN");
  locker.Exec("LOCK TABLE T_IssueCardRecord IN ACCESS EXCLUSIVE MODE");
  std::this_thread::sleep_for(TPgRecordStore::FirstRetry + std::chrono::milliseconds(200));
  ASSERT_TRUE(Within(std::chrono::seconds(20), [&] {
    desk->AddIssueCardRecord("R2", "12", "0102", 1, 0, 0, 0, false, "", 0);
  }));
  EXPECT_EQ(desk->RecordsWaiting(), 2u);
  const std::string lockLine = LogTexts().at(LogTexts().size() - 2);
  // Whichever of the server's two bounds fires first.
  EXPECT_TRUE(lockLine.starts_with("记录服务器不可用: ERROR:  canceling statement due to "))
      << lockLine;
  locker.Exec("COMMIT");

  // The first try after a failure waits a moment; the operations in between stay on the desk.
  for (int attempt = 0; attempt < 100 && desk->RecordsWaiting() > 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    desk->GetLastCheckInTime("0100");
  }
  EXPECT_EQ(desk->RecordsWaiting(), 0u);
  EXPECT_EQ(server.Query("select RegisterId, CardNo from T_IssueCardRecord order by RecordSeq"),
            (TRows{{"R0", "1"}, {"R1", "11"}, {"R2", "12"}}));
}

// Records that waited on the desk reach a database in another encoding with their Chinese names;
// a row the server refuses, and a row of the file that does not read, are set aside on the desk
// with a line each, and the rows after them are forwarded.
TEST_F(PgRecordStoreTest, ARefusedRowIsSetAsideAndTheRowsAfterItAreForwarded) {
  const TPgTestDatabase server(TPgCluster::Shared(), true, "EUC_CN");
  {
    // Written while the server could not be reached.
    auto away = Desk("desk-1", "postgresql://127.0.0.1:1/" + server.Name() + "?sslmode=disable");
    for (const char* name : {"张三", "Zoë 😀", "李四", "王五"}) {
      away->AddIssueCardRecord(std::string("R-") + name, "1", "0101", 1, 0, 0, 0, false, name,
                               At(2024, 5, 3, 10, 0));
    }
    EXPECT_EQ(away->RecordsWaiting(), 4u);
  }
  DbRows(Dir.File("desk-1.mdb"),
         "update T_IssueCardRecord set OpratingTime='not a time' where GuestName='王五'");
  const std::size_t before = LogTexts().size();

  auto desk = Desk("desk-1", server.DeskUrl());
  desk->ResolveEarlierRuns();

  EXPECT_EQ(server.Query("select GuestName, octet_length(GuestName) from T_IssueCardRecord"
                         " order by RecordSeq"),
            (TRows{{"张三", "4"}, {"李四", "4"}}));
  EXPECT_EQ(desk->RecordsWaiting(), 0u);
  EXPECT_EQ(desk->RecordsSetAside(), 2u);
  EXPECT_EQ(DbRows(Dir.File("desk-1.mdb"),
                   "select GuestName, Forwarding from T_IssueCardRecord order by rowid"),
            (TDbRows{{"Zoë 😀", "rejected"}, {"王五", "rejected"}}));
  const std::vector<std::string> all = LogTexts();
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].find(")无法转发, 已另存本机: 'not a time'不是日期时间") != std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[1].find(")无法转发, 已另存本机: ERROR:  character with byte sequence 0xc3 0xab "
                            "in encoding \"UTF8\" has no equivalent in encoding "
                            "\"EUC_CN\"") != std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2], "已将本机暂存的2条记录转发到记录服务器, 再无等待");
}

// The runs that used this data place before come from Client.mdb, which an operator may have
// edited: their ids reach the server as values, whatever characters they hold.
TEST_F(PgRecordStoreTest, EarlierRunIdsWithQuotesOrBracesStillResolveTheDesksPendingRecords) {
  const TPgTestDatabase server;
  Desk("desk-1", server.DeskUrl())
      ->AddPendingIssueCardRecord("R1", "0101", 1, 0, 0, 0, false, "", At(2024, 5, 3, 14, 0));
  DbRows(Dir.File("desk-1.mdb"),
         "insert into T_Run(RunId) values ('a\",\"b'), ('{c}'), ('d\\'), ('e''f')");

  auto desk = Desk("desk-1", server.DeskUrl());
  desk->AloneHere = true;
  desk->ResolveEarlierRuns();

  EXPECT_EQ(server.Query("select RoomNo, RecordState from T_IssueCardRecord"),
            (TRows{{"0101", "unknown"}}));
}

// A desk that switches to the server with a long history: a start or a request forwards one batch
// at most, the rest goes a batch at a time between requests, in order, counted once.
TEST_F(PgRecordStoreTest, ALongHistoryIsForwardedABatchAtATimeInOrder) {
  const TPgTestDatabase server;
  CreateDoorlockDatabase(Dir.File("desk-1.mdb"));
  constexpr int Records = 1234;
  std::string sql = "begin;";
  for (int i = 0; i < Records; ++i) {
    sql +=
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, OpratingTime,"
        " RecordId, DeskName, RecordState) values('R" +
        std::to_string(i) + "', '1', '0101', 1, '2024-05-03 10:00:00.000', 'id-" +
        std::to_string(i) + "', 'desk-1', 'written');";
  }
  DbRows(Dir.File("desk-1.mdb"), sql + "commit;");

  auto desk = Desk("desk-1", server.DeskUrl());
  desk->ResolveEarlierRuns();
  EXPECT_EQ(desk->RecordsWaiting(), Records - TPgRecordStore::BatchSize);
  // A request forwards nothing more: it is served at once; the rest goes between requests.
  desk->AddIssueCardRecord("R-new", "1", "0101", 1, 0, 0, 0, false, "", 0);
  EXPECT_EQ(desk->RecordsWaiting(), Records - TPgRecordStore::BatchSize + 1);
  while (desk->Upkeep()) {
  }
  EXPECT_EQ(desk->RecordsWaiting(), 0u);
  const TRows rows = server.Query("select RegisterId from T_IssueCardRecord order by RecordSeq");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(Records + 1));
  for (int i = 0; i < Records; ++i) {
    ASSERT_EQ(rows[i][0], "R" + std::to_string(i));
  }
  EXPECT_EQ(rows.back()[0], "R-new");
  EXPECT_EQ(LogTexts().back(),
            "已将本机暂存的" + std::to_string(Records + 1) + "条记录转发到记录服务器, 再无等待");
  EXPECT_EQ(DbRows(Dir.File("desk-1.mdb"), "select count(*) from T_IssueCardRecord"),
            (TDbRows{{"0"}}));
}

}  // namespace
