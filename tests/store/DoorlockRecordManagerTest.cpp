/*
 * Checks TDoorlockRecordManager against real SQLite files. The fixture creates a new database,
 * sets DbFileName and opens the store; a test then calls the store and looks at the outcome from
 * outside, with queries that go to the file by its path and with the entries of the day's log.
 * Open reports trouble by throwing, while the room and card operations log it and return, so the
 * log is where their failures show. Card records can take a longer way: added as pending,
 * completed, held in memory while the file cannot be written, and stored along with a later card.
 */
#include "store/DoorlockRecordManagerUnit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/AnsiText.h"
#include "store/DoorlockDbSchema.h"
#include "store/LogFileUnit.h"
#include "tests/support/DbRows.h"
#include "tests/support/LogEntries.h"
#include "tests/support/ProgramFixture.h"

namespace {

using TRows = std::vector<std::vector<std::string>>;

// TDateTime is a double that counts days, with 0 at 1899-12-30, so the tests add 1 for a day and
// 1/86400000 for a millisecond.
TDateTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  return EncodeDateTime({year, month, day, hour, minute, second, ms});
}

// The program fixture with a store of the test's own over a new Client.mdb; the global store is
// left unset.
class DoorlockRecordManagerTest : public TProgramFixture {
 protected:
  // The log name given here has to be the one LogTexts reads back.
  DoorlockRecordManagerTest() : TProgramFixture("20240503.LOG") {}

  void SetUp() override {
    TProgramFixture::SetUp();
    // The file has to exist before Open, which throws for a missing one instead of creating it.
    CreateDoorlockDatabase(DbPath());
    Store.DbFileName = DbPath();
    Store.Open();
  }

  // The texts of the log's entries, without their time stamps.
  std::vector<std::string> LogTexts() const { return LogEntries(Dir.File("20240503.LOG")); }

  // The query asks for no order, yet the tests compare rows by position and so count on getting
  // them in the order of insertion.
  TRows Rooms() const { return Rows("select RoomNo, LastCheckInTime from T_Room"); }

  TDoorlockRecordManager Store;
};

TEST_F(DoorlockRecordManagerTest, LookupOfRoomWithoutRowIsZero) {
  // Zero is the plain answer for a room that was never stored, not an error, so nothing is logged.
  EXPECT_EQ(Store.GetLastCheckInTime("0101"), 0);
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(DoorlockRecordManagerTest, EmptyOrNullCheckInTimeReadsAsZero) {
  DbRows(DbPath(), "insert into T_Room values('A', ''), ('B', NULL)");
  EXPECT_EQ(Store.GetLastCheckInTime("A"), 0);
  EXPECT_EQ(Store.GetLastCheckInTime("B"), 0);
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(DoorlockRecordManagerTest, UpdateOfMissingRoomInsertsItAndLogsNewRoom) {
  Store.UpdateLastCheckInTime("0101", At(2024, 5, 3, 14, 30, 15, 123));
  EXPECT_EQ(Rooms(), (TRows{{"0101", "2024-05-03 14:30:15.123"}}));
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"新建房间0101"});
}

TEST_F(DoorlockRecordManagerTest, UpdateOfRoomWithTwoRowsUpdatesBothAndInsertsNothing) {
  DbRows(DbPath(),
         "insert into T_Room values('0101', '2020-01-01 00:00:00.000'),"
         " ('0101', '2021-01-01 00:00:00.000'), ('0102', '2022-01-01 00:00:00.000')");
  Store.UpdateLastCheckInTime("0101", At(2024, 5, 3, 12, 0, 0, 0));
  // The update reaches both rows of the room. Had the store inserted as well, a third row for 0101
  // and a new-room entry in the log would show it.
  EXPECT_EQ(Rooms(), (TRows{{"0101", "2024-05-03 12:00:00.000"},
                            {"0101", "2024-05-03 12:00:00.000"},
                            {"0102", "2022-01-01 00:00:00.000"}}));
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(DoorlockRecordManagerTest, LookupTakesFirstRowOfTheRoom) {
  DbRows(DbPath(),
         "insert into T_Room values('0101', '2020-01-01 08:00:00.000'),"
         " ('0101', '2021-01-01 09:00:00.000')");
  // The first row counts, not the latest time: 2020 is returned although 2021 stands behind it.
  EXPECT_EQ(Store.GetLastCheckInTime("0101"), At(2020, 1, 1, 8, 0, 0, 0));
}

TEST_F(DoorlockRecordManagerTest, TimesAreStoredToTheMillisecondAndReadBackUnchanged) {
  const double Ms = 1.0 / 86400000;
  // Times round to the nearest millisecond. 0.4 ms past .123 stays .123, while 0.6 ms past
  // 23:59:59.999 on 31 December carries through all the fields into 2025.
  const struct {
    TDateTime Value;
    const char* Text;
  } cases[] = {
      {At(2024, 5, 3, 14, 30, 15, 123), "2024-05-03 14:30:15.123"},
      {At(2024, 5, 3, 14, 30, 15, 123) + 0.4 * Ms, "2024-05-03 14:30:15.123"},
      {At(2024, 12, 31, 23, 59, 59, 999) + 0.6 * Ms, "2025-01-01 00:00:00.000"},
      {At(2000, 2, 29, 0, 0, 0, 0), "2000-02-29 00:00:00.000"},
      {0, "1899-12-30 00:00:00.000"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string key = "R" + std::to_string(++n);
    Store.UpdateLastCheckInTime(key, c.Value);
    const auto stored =
        DbRows(DbPath(), "select LastCheckInTime from T_Room where RoomNo='" + key + "'");
    EXPECT_EQ(stored, (TRows{{c.Text}}));
    const TDateTime read = Store.GetLastCheckInTime(key);
    // Rounding moves a time by up to half a millisecond, so the value read back is compared with
    // that tolerance and not for equality.
    EXPECT_NEAR(read, c.Value, 0.5 * Ms);
    // Stored once more, the text does not move.
    Store.UpdateLastCheckInTime(key, read);
    EXPECT_EQ(DbRows(DbPath(), "select LastCheckInTime from T_Room where RoomNo='" + key + "'"),
              stored);
  }
}

TEST_F(DoorlockRecordManagerTest, ReadsTheShorterTimeFormsTheShellWrites) {
  // Parts left out count as zero, and the digits behind the point are a decimal fraction: ".5" is
  // 500 ms, not 5.
  const struct {
    const char* Text;
    TDateTime Expected;
  } cases[] = {
      {"2024-05-03", At(2024, 5, 3, 0, 0, 0, 0)},
      {"2024-05-03 14:30", At(2024, 5, 3, 14, 30, 0, 0)},
      {"2024-05-03 14:30:15", At(2024, 5, 3, 14, 30, 15, 0)},
      {"2024-05-03 14:30:15.5", At(2024, 5, 3, 14, 30, 15, 500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    DbRows(DbPath(), std::string("insert into T_Room values('X', '") + c.Text + "')");
    EXPECT_EQ(Store.GetLastCheckInTime("X"), c.Expected);
    // A lookup takes the first row of a room, so this case's row has to go before the next one is
    // inserted.
    DbRows(DbPath(), "delete from T_Room");
  }
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(DoorlockRecordManagerTest, UnreadableTimeIsLoggedAsZeroAndTheNextCallWorks) {
  // The texts fail for different reasons: no date at all, month and day without a leading zero, a
  // day that February 2024 lacks, a T in place of the blank, and hour 24.
  const char* texts[] = {"garbage", "2024-5-3 14:30:00", "2024-02-30 00:00:00.000",
                         "2024-05-03T14:30:00", "2024-05-03 24:00:00.000"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    DbRows(DbPath(),
           std::string("delete from T_Room; insert into T_Room values('0101', '") + text + "')");
    EXPECT_EQ(Store.GetLastCheckInTime("0101"), 0);
    ASSERT_FALSE(LogTexts().empty());
    // This check has to come before the update below. The delete above removes room 0102 on each
    // pass, so that update logs a new room again and would become the last entry.
    EXPECT_EQ(LogTexts().back(),
              std::string("'") + text + "'不是日期时间 (T_Room.LastCheckInTime): " + DbPath());
    // The half-read lookup leaves nothing open: the next operations run.
    Store.UpdateLastCheckInTime("0102", At(2024, 5, 3, 12, 0, 0, 0));
    EXPECT_EQ(Store.GetLastCheckInTime("0102"), At(2024, 5, 3, 12, 0, 0, 0));
  }
}

TEST_F(DoorlockRecordManagerTest, KeysWithQuotesAndSqlCharactersAreStoredAsText) {
  // These keys would change the statement or match other rows if they were pasted into the SQL or
  // compared as patterns: quotes, a comment mark, LIKE and GLOB wildcards, something shaped like a
  // parameter name. The empty string is a room number like the others.
  const std::string keys[] = {
      "O'Brien", "1'; drop table T_Room; --", "\"A\"", "%_\\*?", "a:RoomNo", "房间101", "",
      "1 or 1=1"};
  const TDateTime time = At(2024, 5, 3, 14, 30, 0, 0);
  std::vector<std::string> expectedLog;
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    // Zero shows that the new key matches none of the rows stored before it; "1 or 1=1", coming
    // last, would find them all if it were taken as a condition.
    EXPECT_EQ(Store.GetLastCheckInTime(key), 0);
    Store.UpdateLastCheckInTime(key, time);
    expectedLog.push_back("新建房间" + key);
    EXPECT_EQ(Store.GetLastCheckInTime(key), time);
    // The second update, one day later, has to find the row by the same key. If it inserted
    // instead, the room count and the expected log would both be exceeded.
    Store.UpdateLastCheckInTime(key, time + 1);
    EXPECT_EQ(Store.GetLastCheckInTime(key), time + 1);
  }
  const auto rooms = Rooms();
  ASSERT_EQ(rooms.size(), std::size(keys));
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    EXPECT_EQ(rooms[i][0], keys[i]);
  }
  EXPECT_EQ(LogTexts(), expectedLog);
}

TEST_F(DoorlockRecordManagerTest, IssueRecordHoldsWhatTheCallerPassed) {
  // The four times differ, so two swapped columns would show. The card number lies one above the
  // lowest 64-bit value and has to come back digit for digit.
  Store.AddIssueCardRecord("R2024'01", "-9223372036854775807", "0101", 1,
                           At(2024, 5, 1, 12, 0, 0, 0), At(2024, 5, 3, 14, 30, 0, 0),
                           At(2024, 5, 4, 12, 0, 0, 0), true, "张三 O'Neil",
                           At(2001, 2, 3, 4, 5, 6, 7));
  Store.AddIssueCardRecord("", "123", "0102", -7, 0, 0, 0, false, "Test", 0);
  // DbRows hands back text whatever the column holds, so typeof is asked to tell a stored integer
  // from digits stored as text.
  EXPECT_EQ(DbRows(DbPath(),
                   "select RegisterId, CardNo, RoomNo, typeof(CardType), CardType, LastCheckInTime,"
                   " CheckInTime, CheckOutTime, typeof(IsCopy), IsCopy, GuestName, OpratingTime"
                   " from T_IssueCardRecord"),
            (TRows{{"R2024'01", "-9223372036854775807", "0101", "integer", "1",
                    "2024-05-01 12:00:00.000", "2024-05-03 14:30:00.000", "2024-05-04 12:00:00.000",
                    "integer", "1", "张三 O'Neil", "2001-02-03 04:05:06.007"},
                   {"", "123", "0102", "integer", "-7", "1899-12-30 00:00:00.000",
                    "1899-12-30 00:00:00.000", "1899-12-30 00:00:00.000", "integer", "0", "Test",
                    "1899-12-30 00:00:00.000"}}));
  EXPECT_EQ(DbRows(DbPath(), "select typeof(CardNo), typeof(RegisterId) from T_IssueCardRecord"),
            (TRows{{"text", "text"}, {"text", "text"}}));
  EXPECT_TRUE(LogTexts().empty());
}

// A failing statement is logged alone; UpdateLastCheckInTime adds no room after its own failure,
// and AddRoom writes "新建房间" only after its insert succeeded.
TEST_F(DoorlockRecordManagerTest, StatementFailuresAreLoggedAndAbsorbed) {
  // The trigger leaves T_Room readable and refuses inserts, so an update of an unknown room gets
  // past its update step and fails when it adds the row.
  DbRows(DbPath(),
         "create trigger NoNewRooms before insert on T_Room begin select raise(abort, 'no new"
         " rooms'); end");
  Store.UpdateLastCheckInTime("0101", 1);
  Store.AddRoom("0102", 1);
  DbRows(DbPath(), "drop table T_Room; drop table T_IssueCardRecord");
  Store.UpdateLastCheckInTime("0103", 1);
  EXPECT_EQ(Store.GetLastCheckInTime("0103"), 0);
  Store.AddIssueCardRecord("", "1", "0103", 1, 1, 1, 1, false, "", 1);
  // Five calls give five lines. A second line for 0103 would mean that an insert was tried after
  // the update had failed. The text of the trigger stands where SQLite's own message would.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "no new rooms: " + DbPath(),
                            "no new rooms: " + DbPath(),
                            "no such table: T_Room: " + DbPath(),
                            "no such table: T_Room: " + DbPath(),
                            "no such table: T_IssueCardRecord: " + DbPath(),
                        }));
}

TEST_F(DoorlockRecordManagerTest, TimeOutsideTheCalendarIsLoggedAndNothingStored) {
  // 1e9 days is about 2.7 million years. One log line and no row show that the store stops at the
  // refused time instead of going on to an insert.
  Store.UpdateLastCheckInTime("0101", 1e9);
  EXPECT_TRUE(Rooms().empty());
  ASSERT_EQ(LogTexts().size(), 1u);
  EXPECT_TRUE(LogTexts()[0].starts_with("日期时间超出范围: ")) << LogTexts()[0];
}

TEST_F(DoorlockRecordManagerTest, MissingFileIsLoggedByEveryOperationUntilItIsThere) {
  TDoorlockRecordManager store;
  store.DbFileName = Dir.File("Missing.mdb");
  const std::string error = "unable to open database file: " + store.DbFileName;
  try {
    store.Open();
    FAIL() << "opened a missing file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), error);
  }
  // SQLite's plain open call creates a missing file. The store must not, or a wrong path would
  // leave a new empty file behind instead of just an error.
  EXPECT_FALSE(Dir.Exists("Missing.mdb"));
  // The start's next step does not repeat what the start logged of its open a moment ago.
  store.ResolveEarlierRuns();
  EXPECT_TRUE(LogTexts().empty());

  EXPECT_EQ(store.GetLastCheckInTime("0101"), 0);
  store.UpdateLastCheckInTime("0101", 1);
  store.AddRoom("0101", 1);
  store.AddIssueCardRecord("", "1", "0101", 1, 1, 1, 1, false, "", 1);
  // The four calls each try the file again and log one line of their own; the failed open is not
  // remembered as final.
  EXPECT_EQ(LogTexts(), std::vector<std::string>(4, error));
  EXPECT_FALSE(Dir.Exists("Missing.mdb"));

  // Open is not called a second time: the next operation finds the new file by itself.
  CreateDoorlockDatabase(store.DbFileName);
  store.UpdateLastCheckInTime("0101", At(2024, 5, 3, 0, 0, 0, 0));
  EXPECT_EQ(DbRows(store.DbFileName, "select RoomNo, LastCheckInTime from T_Room"),
            (TRows{{"0101", "2024-05-03 00:00:00.000"}}));
  EXPECT_EQ(LogTexts().back(), "新建房间0101");
}

TEST_F(DoorlockRecordManagerTest, FileRemovedWhileOpenIsFoundAgainOnceRecreated) {
  // The passes differ in whether the store is used while the file is gone. In the second, the file
  // is replaced between two store calls that read or write rooms, so the path then names another
  // file than the one the store had open.
  for (const bool callWhileMissing : {true, false}) {
    SCOPED_TRACE(callWhileMissing);
    Store.UpdateLastCheckInTime("Old", At(2024, 5, 3, 0, 0, 0, 0));
    std::filesystem::remove(DbPath());
    // The program's next quiet moment empties the removed file's log through its own handles.
    Store.Upkeep();
    if (callWhileMissing) {
      EXPECT_EQ(Store.GetLastCheckInTime("Old"), 0);
      EXPECT_EQ(LogTexts().back(), "unable to open database file: " + DbPath());
    }
    CreateDoorlockDatabase(DbPath());
    // A removed file stays readable through open handles on Linux, so a store that kept its old
    // connection would still find Old here.
    EXPECT_EQ(Store.GetLastCheckInTime("Old"), 0);
    Store.UpdateLastCheckInTime("New", At(2024, 5, 4, 0, 0, 0, 0));
    EXPECT_EQ(Rooms(), (TRows{{"New", "2024-05-04 00:00:00.000"}}));
    // Pages from the removed file's log must not end up in the new database; the integrity check
    // would show such a mix.
    EXPECT_EQ(DbRows(DbPath(), "pragma integrity_check"), (TRows{{"ok"}}));
    // Leaves an empty database for the second pass, without the New row of this one.
    std::filesystem::remove(DbPath());
    Store.Upkeep();
    CreateDoorlockDatabase(DbPath());
  }
}

TEST_F(DoorlockRecordManagerTest, OpenRefusesFilesThatAreNotRecordDatabases) {
  Dir.Write("Text.mdb", "this is not a database, just some text of some length......\n");
  Dir.Write("Empty.mdb", "");
  Dir.Write("Rooms.mdb", "");
  DbRows(Dir.File("Rooms.mdb"), "create table T_Room(RoomNo TEXT, LastCheckInTime TEXT)");
  // SQLite takes a file of zero bytes for a valid empty database, so Empty.mdb fails at the first
  // missing table and not as a foreign file. Rooms.mdb has that table and fails at the second, so
  // both have to be there.
  const struct {
    const char* Name;
    const char* Error;
  } cases[] = {
      {"Text.mdb", "file is not a database"},
      {"Empty.mdb", "no such table: T_Room"},
      {"Rooms.mdb", "no such table: T_IssueCardRecord"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDoorlockRecordManager store;
    store.DbFileName = Dir.File(c.Name);
    // The inner catch checks the message and throws on, so EXPECT_THROW still sees the type. With
    // a bare catch, an Open that did not throw would pass unnoticed.
    EXPECT_THROW(
        {
          try {
            store.Open();
          } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), std::string(c.Error) + ": " + store.DbFileName);
            throw;
          }
        },
        std::runtime_error);
  }
}

TEST_F(DoorlockRecordManagerTest, ConnectionTextAndStoreForPathWithBlanksAndChinese) {
  const std::string dir = Dir.File("酒店 前台/");
  std::filesystem::create_directory(dir);
  const std::string path = dir + "Client.mdb";
  // The blank between the file name and the semicolon belongs to the expected text. The store
  // below is given the bare path, not this string.
  EXPECT_EQ(MakeConnectionString(path),
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + Dir.Path() +
                "酒店 前台/Client.mdb ;Persist Security Info=False;Jet OLEDB:Database Password=");

  CreateDoorlockDatabase(path);
  TDoorlockRecordManager store;
  store.DbFileName = path;
  store.Open();
  store.UpdateLastCheckInTime("0101", At(2024, 5, 3, 0, 0, 0, 0));
  EXPECT_EQ(store.GetLastCheckInTime("0101"), At(2024, 5, 3, 0, 0, 0, 0));
}

// A Client.mdb of an earlier version: no WAL, no record id, desk or state. It opens, keeps its
// rows, each of which gets an id, and gains the columns and the unique index on the id.
// A file of the first version is left as it is while the program only keeps rooms; the first
// record it writes adds the record columns, and the rows already there become complete records of
// this desk.
TEST_F(DoorlockRecordManagerTest, EarlierVersionFileGainsTheRecordColumnsOnlyWithItsFirstRecord) {
  const std::string plain = Dir.File("Plain.mdb");
  Dir.Write("Plain.mdb", "");
  DbRows(plain,
         "create table T_Room(RoomNo TEXT, LastCheckInTime TEXT);"
         " create table T_IssueCardRecord(RegisterId TEXT, CardNo TEXT, RoomNo TEXT,"
         " CardType INTEGER, LastCheckInTime TEXT, CheckInTime TEXT, CheckOutTime TEXT,"
         " IsCopy INTEGER, GuestName TEXT, OpratingTime TEXT);"
         " insert into T_IssueCardRecord(RegisterId, CardNo) values('Old', '5');"
         " insert into T_IssueCardRecord(RegisterId, CardNo) values('None', '0')");
  // Takes the create statements of all tables and indexes. Comparing them again further down shows
  // that opening the file and keeping rooms altered none of them.
  const std::string schema = "select sql from sqlite_master order by name";
  const TRows before = DbRows(plain, schema);
  TDoorlockRecordManager store;
  store.DbFileName = plain;
  store.DeskName = "desk-1";
  store.Open();
  store.AloneHere = true;
  store.ResolveEarlierRuns();
  store.UpdateLastCheckInTime("0101", 1);
  EXPECT_EQ(store.GetLastCheckInTime("0101"), 1);
  EXPECT_EQ(DbRows(plain, schema), before);
  // The journal mode is kept in the file but outside sqlite_master, so Open can switch it to WAL
  // while the schema still compares equal.
  EXPECT_EQ(DbRows(plain, "pragma journal_mode"), (TRows{{"wal"}}));

  store.AddIssueCardRecord("New", "7", "0101", 1, 0, 0, 0, false, "", 0);
  const TRows rows = DbRows(plain,
                            "select RegisterId, CardNo, DeskName, RecordState, RecordId like"
                            " '________-____-4___-____-____________' from T_IssueCardRecord"
                            " order by rowid");
  // An old row with card number 5 becomes "written", the one with card number 0 "failed". The 1 at
  // the end is the result of LIKE, where an underscore stands for any one character: the id has
  // the 8-4-4-4-12 grouping and the 4 of a version 4 UUID, in the old rows too.
  EXPECT_EQ(rows, (TRows{{"Old", "5", "desk-1", "written", "1"},
                         {"None", "0", "desk-1", "failed", "1"},
                         {"New", "7", "desk-1", "written", "1"}}));
  // The column name is quoted because UNIQUE is an SQL keyword. A single row holding 1 means that
  // the table has one index and that it is unique.
  EXPECT_EQ(DbRows(plain, "select \"unique\" from pragma_index_list('T_IssueCardRecord')"),
            (TRows{{"1"}}));
  // A program that writes the first version's ten columns still can.
  DbRows(plain,
         "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,"
         " CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) values('Other', '9',"
         " '0102', 1, '', '', '', 0, '', '')");
  // The four are Old, None, New and Other. An insert that names its columns is not disturbed by
  // the added ones.
  EXPECT_EQ(DbRows(plain, "select count(*) from T_IssueCardRecord"), (TRows{{"4"}}));
}

TEST_F(DoorlockRecordManagerTest, OpenSetsWalSoAnOperatorCanReadWhileItWrites) {
  // A reader in the middle of a read does not hold up a write.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(DbPath().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // BEGIN alone takes no lock; the select starts the read, which then lasts until the commit
  // below. In rollback journal mode its shared lock would keep the store from committing.
  ASSERT_EQ(sqlite3_exec(reader, "begin; select count(*) from T_Room", nullptr, nullptr, nullptr),
            SQLITE_OK);
  Store.UpdateLastCheckInTime("0101", 1);
  sqlite3_exec(reader, "commit", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(Rooms().size(), 1u);
  // The new-room entry stands alone, so the write met no "database is locked" on its way.
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"新建房间0101"});
}

}  // namespace

namespace {

// Cards issued while another program holds Client.mdb (a transaction of its own), then while it
// is moved away: each record waits in memory with one error line, goes in behind the one before
// it, and the quiet moments in between write nothing; the first card once the file works again
// writes them and its own in order, with no error line; one still waiting at the stop goes to the
// daily log.
TEST_F(DoorlockRecordManagerTest, RecordsThatCannotBeWrittenWaitInMemoryAndAreWrittenInOrderLater) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &other), SQLITE_OK);
  // EXCLUSIVE takes the write lock at once and not at a first change, so the store is shut out
  // although this transaction writes nothing.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The returned key ties the completion to its pending record. Neither step can reach the file
  // here, and the completion fills in the record already in memory, so one record waits and not
  // two.
  const std::string first = Store.AddPendingIssueCardRecord("R1", "0101", 1, 0, 0, 0, false, "张三",
                                                            At(2024, 5, 3, 10, 0, 0, 0));
  Store.CompleteIssueCardRecord(first, true, "11", At(2024, 5, 3, 10, 0, 2, 0));
  std::string reason;
  EXPECT_EQ(Store.RecordsUnsaved(reason), 1u);
  EXPECT_EQ(reason, "database is locked: " + DbPath());
  // The write ahead said nothing; the completion says it once.
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"database is locked: " + DbPath()});
  // Repeated quiet moments neither store the waiting record nor log the same trouble again.
  for (int quiet = 0; quiet < 3; ++quiet) {
    EXPECT_FALSE(Store.Upkeep());
  }
  EXPECT_EQ(LogTexts().size(), 1u);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The lock is gone, yet the record is still not in the file: it takes the next card to write it.
  EXPECT_TRUE(Rows("select RegisterId from T_IssueCardRecord").empty());

  std::filesystem::rename(DbPath(), Dir.File("away.mdb"));
  Store.AddIssueCardRecord("R2", "12", "0102", 1, 0, 0, 0, false, "", 0);
  EXPECT_EQ(Store.RecordsUnsaved(reason), 2u);
  // With a record already waiting, the second failure logs a line that gives the length of the
  // queue, here 2.
  EXPECT_EQ(LogTexts().back(), "记录库仍无法写入, 发卡记录在内存中等待: 2条");
  EXPECT_FALSE(Store.Upkeep());

  std::filesystem::rename(Dir.File("away.mdb"), DbPath());
  const std::size_t before = LogTexts().size();
  Store.AddIssueCardRecord("R3", "13", "0103", 1, 0, 0, 0, false, "", 0);
  EXPECT_EQ(Store.RecordsUnsaved(reason), 0u);
  // R1 has the card number and state of its completion although its pending form never reached the
  // file. The rowids follow the order of issue, so the waiting records went in ahead of R3.
  EXPECT_EQ(Rows("select RegisterId, CardNo, RecordState from T_IssueCardRecord order by rowid"),
            (TRows{{"R1", "11", "written"}, {"R2", "12", "written"}, {"R3", "13", "written"}}));
  // One line covers the whole catch-up. It counts the two that waited and not R3, and the
  // comparison stops at the bracket because the longest wait depends on the run.
  ASSERT_EQ(LogTexts().size(), before + 1);
  EXPECT_TRUE(LogTexts().back().starts_with("2条发卡记录曾因记录库无法写入而在内存中等待(最长"))
      << LogTexts().back();

  std::filesystem::remove(DbPath());
  Store.AddIssueCardRecord("R4", "14", "0104", 1, 0, 0, 0, true, "李四",
                           At(2024, 5, 3, 11, 0, 0, 0));
  // Hands the waiting record to the daily log and empties the queue, which is why the count below
  // is 0 although the database file is gone. The copy flag passed as true appears as 副卡.
  Store.LogUnsaved();
  const std::string last = LogTexts().back();
  EXPECT_TRUE(last.starts_with("发卡记录未能写入记录库, 记入日志: 记录")) << last;
  EXPECT_NE(last.find("房间0104 登记号R4 卡号14 "), std::string::npos) << last;
  EXPECT_NE(last.find(" 副卡 客人李四 操作时间2024-05-03 11:00:00.000 "), std::string::npos)
      << last;
  EXPECT_EQ(Store.RecordsUnsaved(reason), 0u);
}

// Client.mdb put in place while the program runs: the next card writes what waited and its own,
// in order, and says nothing of a store that cannot be written.
TEST_F(DoorlockRecordManagerTest, AFileCreatedWhileRunningTakesTheWaitingRecordsWithTheNextCard) {
  TDoorlockRecordManager store;
  store.DbFileName = Dir.File("Later.mdb");
  // The store stays usable after the failed Open: DbFileName is set, and the records that follow
  // collect in memory.
  EXPECT_THROW(store.Open(), std::runtime_error);
  for (const char* id : {"R1", "R2"}) {
    const std::string pending = store.AddPendingIssueCardRecord(id, "0101", 1, 0, 0, 0, false, "",
                                                                At(2024, 5, 3, 10, 0, 0, 0));
    store.CompleteIssueCardRecord(pending, true, "1", At(2024, 5, 3, 10, 0, 2, 0));
  }
  CreateDoorlockDatabase(store.DbFileName);
  const std::size_t before = LogTexts().size();
  // The file exists by now, so the two steps of R3 are the first chance to store R1 and R2, and
  // the older ones have to go in first.
  const std::string pending = store.AddPendingIssueCardRecord("R3", "0101", 1, 0, 0, 0, false, "",
                                                              At(2024, 5, 3, 11, 0, 0, 0));
  store.CompleteIssueCardRecord(pending, true, "3", At(2024, 5, 3, 11, 0, 2, 0));
  EXPECT_EQ(DbRows(store.DbFileName,
                   "select RegisterId, CardNo, RecordState from"
                   " T_IssueCardRecord order by rowid"),
            (TRows{{"R1", "1", "written"}, {"R2", "1", "written"}, {"R3", "3", "written"}}));
  const std::vector<std::string> all = LogTexts();
  // Both steps of R3 together add a single entry, the summary of the two that waited. A step that
  // still took the file for missing would add an error line.
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_TRUE(all.back().starts_with("2条发卡记录曾因记录库无法写入而在内存中等待(最长"))
      << all.back();
}

}  // namespace
