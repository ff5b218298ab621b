// The record store's operations on each back end, read back as an operator would read the tables:
// the same calls must leave the same rows in Client.mdb and on a PostgreSQL server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/AnsiText.h"
#include "store/DoorlockDbSchema.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "store/ServerSchema.h"
#include "tests/support/LogEntries.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TempDir.h"

namespace {

using TRows = std::vector<std::vector<std::string>>;

TRows SqliteRows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  TRows rows;
  char* error = nullptr;
  const auto collect = [](void* out, int count, char** values, char**) {
    auto& result = *static_cast<TRows*>(out);
    result.emplace_back();
    for (int i = 0; i < count; ++i) {
      result.back().emplace_back(values[i] != nullptr ? values[i] : "<NULL>");
    }
    return 0;
  };
  const int result = sqlite3_exec(db, sql.c_str(), collect, &rows, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (result != SQLITE_OK) {
    throw std::runtime_error(message);
  }
  return rows;
}

TDateTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  return EncodeDateTime({year, month, day, hour, minute, second, ms});
}

enum class TBackend { Sqlite, Postgresql };

class RecordStoreBackendTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    LogFile = std::make_unique<TLogFile>(Dir.File("20240503.LOG"));
    CreateDoorlockDatabase(Dir.File("Client.mdb"));
    if (GetParam() == TBackend::Postgresql) {
      Server = std::make_unique<TPgTestDatabase>();
    }
    Store = NewDesk("desk-1");
  }
  void TearDown() override {
    Store.reset();
    LogFile.reset();
  }

  // A desk's record manager, opened as start-up opens it, and past its listening port: alone on
  // the data place, or beside another run of the program that holds it.
  std::unique_ptr<TDoorlockRecordManager> NewDesk(const std::string& deskName,
                                                  bool aloneHere = true) {
    auto store = std::make_unique<TDoorlockRecordManager>();
    store->DbFileName = Dir.File("Client.mdb");
    store->DeskName = deskName;
    store->AloneHere = aloneHere;
    if (Server) {
      store->RecordStoreUrl = Server->DeskUrl();
    }
    store->Open();
    store->ResolveEarlierRuns();
    return store;
  }

  // Rows in the store the program writes to, in one text form for both back ends.
  TRows Rows(const std::string& table) const {
    if (table == "T_Room") {
      return Server ? Server->Query("select RoomNo, " + ServerTimeColumn("LastCheckInTime") +
                                    " from T_Room order by RoomNo")
                    : SqliteRows(Dir.File("Client.mdb"),
                                 "select RoomNo, LastCheckInTime from T_Room order by RoomNo");
    }
    if (Server) {
      return Server->Query(
          "select RegisterId, CardNo, RoomNo, CardType, " + ServerTimeColumn("LastCheckInTime") +
          ", " + ServerTimeColumn("CheckInTime") + ", " + ServerTimeColumn("CheckOutTime") +
          ", IsCopy::int, GuestName, " + ServerTimeColumn("OpratingTime") +
          ", DeskName, RecordState, length(RecordId) from T_IssueCardRecord order by RecordSeq");
    }
    return SqliteRows(Dir.File("Client.mdb"),
                      "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime,"
                      " CheckOutTime, IsCopy, GuestName, OpratingTime, DeskName, RecordState,"
                      " length(RecordId) from T_IssueCardRecord order by rowid");
  }

  // The texts of the log's entries, without their time stamps.
  std::vector<std::string> LogTexts() const { return LogEntries(Dir.File("20240503.LOG")); }

  TTempDir Dir;
  std::unique_ptr<TPgTestDatabase> Server;
  std::unique_ptr<TDoorlockRecordManager> Store;
};

TEST_P(RecordStoreBackendTest, RoomTimesAreLookedUpStoredAndAddedWithTheNewRoomLine) {
  const TDateTime first = At(2024, 5, 3, 14, 30, 15, 123);
  const std::string keys[] = {"0101", "O'Brien", "1'; drop table T_Room; --", "房间101", ""};
  std::vector<std::string> expectedLog;
  TRows expectedRooms;
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Store->GetLastCheckInTime(key), 0);
    Store->UpdateLastCheckInTime(key, first);
    expectedLog.push_back("新建房间" + key);
    EXPECT_EQ(Store->GetLastCheckInTime(key), first);
    // An existing room changes its time and logs nothing.
    Store->UpdateLastCheckInTime(key, first + 1);
    EXPECT_EQ(Store->GetLastCheckInTime(key), first + 1);
  }
  Store->AddRoom("0202", At(2024, 5, 1, 8, 0, 0, 0));
  expectedLog.push_back("新建房间0202");

  EXPECT_EQ(Rows("T_Room"), (TRows{{"", "2024-05-04 14:30:15.123"},
                                   {"0101", "2024-05-04 14:30:15.123"},
                                   {"0202", "2024-05-01 08:00:00.000"},
                                   {"1'; drop table T_Room; --", "2024-05-04 14:30:15.123"},
                                   {"O'Brien", "2024-05-04 14:30:15.123"},
                                   {"房间101", "2024-05-04 14:30:15.123"}}));
  EXPECT_EQ(LogTexts(), expectedLog);
}

TEST_P(RecordStoreBackendTest, TimesKeepTheirMillisecondsAcrossTheCalendar) {
  const struct {
    TDateTime Value;
    const char* Text;
  } cases[] = {
      {At(2024, 12, 31, 23, 59, 59, 999), "2024-12-31 23:59:59.999"},
      {At(2000, 2, 29, 0, 0, 0, 1), "2000-02-29 00:00:00.001"},
      {0, "1899-12-30 00:00:00.000"},
      {At(9999, 12, 31, 0, 0, 0, 0), "9999-12-31 00:00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    Store->UpdateLastCheckInTime(c.Text, c.Value);
    EXPECT_EQ(Store->GetLastCheckInTime(c.Text), c.Value);
  }
  const TRows rooms = Rows("T_Room");
  ASSERT_EQ(rooms.size(), std::size(cases));
  for (const auto& room : rooms) {
    EXPECT_EQ(room[0], room[1]);
  }
}

TEST_P(RecordStoreBackendTest, IssueRecordHoldsWhatTheCallerPassedWithDeskAndOutcome) {
  Store->AddIssueCardRecord("R2024'01", "-9223372036854775807", "0101", 1,
                            At(2024, 5, 1, 12, 0, 0, 0), At(2024, 5, 3, 14, 30, 0, 0),
                            At(2024, 5, 4, 12, 0, 0, 0), true, "张三 O'Neil",
                            At(2001, 2, 3, 4, 5, 6, 7));
  Store->AddIssueCardRecord("", "0", "0102", -7, 0, 0, 0, false, "Test", 0);
  EXPECT_EQ(Rows("T_IssueCardRecord"),
            (TRows{{"R2024'01", "-9223372036854775807", "0101", "1", "2024-05-01 12:00:00.000",
                    "2024-05-03 14:30:00.000", "2024-05-04 12:00:00.000", "1", "张三 O'Neil",
                    "2001-02-03 04:05:06.007", "desk-1", "written", "36"},
                   {"", "0", "0102", "-7", "1899-12-30 00:00:00.000", "1899-12-30 00:00:00.000",
                    "1899-12-30 00:00:00.000", "0", "Test", "1899-12-30 00:00:00.000", "desk-1",
                    "failed", "36"}}));
  EXPECT_TRUE(LogTexts().empty());
}

TEST_P(RecordStoreBackendTest, RecordWrittenAheadIsPendingUntilItsOutcomeCompletesIt) {
  const std::string written = Store->AddPendingIssueCardRecord(
      "R1", "0101", 1, At(2024, 5, 3, 14, 0, 0, 0), At(2024, 5, 3, 14, 0, 0, 0),
      At(2024, 5, 5, 12, 0, 0, 0), false, "张三", At(2024, 5, 3, 14, 0, 1, 0));
  EXPECT_EQ(written.size(), 36u);
  EXPECT_EQ(Rows("T_IssueCardRecord"),
            (TRows{{"R1", "0", "0101", "1", "2024-05-03 14:00:00.000", "2024-05-03 14:00:00.000",
                    "2024-05-05 12:00:00.000", "0", "张三", "2024-05-03 14:00:01.000", "desk-1",
                    "pending", "36"}}));

  Store->CompleteIssueCardRecord(written, true, "305419896", At(2024, 5, 3, 14, 0, 3, 500));
  const std::string failed = Store->AddPendingIssueCardRecord("R2", "0102", 1, 0, 0, 0, true,
                                                              "李四", At(2024, 5, 3, 15, 0, 0, 0));
  Store->CompleteIssueCardRecord(failed, false, "0", At(2024, 5, 3, 15, 0, 2, 0));

  const TRows rows = Rows("T_IssueCardRecord");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "305419896");
  EXPECT_EQ(rows[0][9], "2024-05-03 14:00:03.500");
  EXPECT_EQ(rows[0][11], "written");
  EXPECT_EQ(rows[1][1], "0");
  EXPECT_EQ(rows[1][11], "failed");
  EXPECT_TRUE(LogTexts().empty());
}

// A program killed between the record and the card: its next start completes the record as of
// unknown outcome and says so, and leaves another desk's pending record alone.
TEST_P(RecordStoreBackendTest, NextStartResolvesOnlyThisDesksPendingRecords) {
  const std::string mine = Store->AddPendingIssueCardRecord("R1", "0101", 1, 0, 0, 0, false, "",
                                                            At(2024, 5, 3, 14, 0, 0, 0));
  const auto otherDesk = NewDesk("desk-2");
  otherDesk->AddPendingIssueCardRecord("R2", "0102", 1, 0, 0, 0, false, "", 0);
  Store.reset();

  Store = NewDesk("desk-1");

  const TRows rows = Rows("T_IssueCardRecord");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ((std::vector<std::string>{rows[0][0], rows[0][10], rows[0][11]}),
            (std::vector<std::string>{"R1", "desk-1", "unknown"}));
  EXPECT_EQ((std::vector<std::string>{rows[1][0], rows[1][10], rows[1][11]}),
            (std::vector<std::string>{"R2", "desk-2", "pending"}));
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"发卡记录" + mine +
                                                 "(房间0101, 2024-05-03 14:00:00.000)结果未知: "
                                                 "程序在写卡结果确定前停止"});
  // Only once: a later open in the same run resolves nothing more.
  Store->Open();
  EXPECT_EQ(LogTexts().size(), 1u);
  EXPECT_EQ(Store->RecordsWaiting(), 0u);
}

// A second instance started while the first writes a card (its port is taken, or it runs beside
// the first by mistake) never takes the first one's card for lost; and should a record be resolved
// as unknown all the same, the card's completion still records it with its number.
TEST_P(RecordStoreBackendTest, ALiveRunKeepsItsRecordAndALateCompletionKeepsTheCardNumber) {
  const std::string card = Store->AddPendingIssueCardRecord("R1", "0101", 1, 0, 0, 0, false, "",
                                                            At(2024, 5, 3, 14, 0, 0, 0));
  const auto second = NewDesk("desk-1", false);
  EXPECT_EQ(Rows("T_IssueCardRecord").at(0).at(11), "pending");
  for (const std::string& line : LogTexts()) {
    // On the server the second run is warned of the first; nothing is resolved.
    EXPECT_TRUE(line.starts_with("警告: 另一个同名(desk-1)的前台正在运行(")) << line;
  }

  // A run that wrongly believed itself alone: the record reads unknown for a moment.
  NewDesk("desk-1", true);
  EXPECT_EQ(Rows("T_IssueCardRecord").at(0).at(11), "unknown");
  Store->CompleteIssueCardRecord(card, true, "77", At(2024, 5, 3, 14, 0, 3, 0));
  const TRows rows = Rows("T_IssueCardRecord");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ((std::vector<std::string>{rows[0][1], rows[0][11]}),
            (std::vector<std::string>{"77", "written"}));
  EXPECT_EQ(LogTexts().back(),
            "发卡记录" + card + "(房间0101)先前记为结果未知, 现补记为写卡成功, 卡号为:77");
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordStoreBackendTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::Postgresql),
                         [](const auto& param) {
                           return param.param == TBackend::Sqlite ? "Sqlite" : "Postgresql";
                         });

}  // namespace
