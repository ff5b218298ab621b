#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "tests/support/DbRows.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

struct TRunResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs the built doorlock-db with its output caught in files of `dir`.
TRunResult RunTool(const TTempDir& dir, std::vector<std::string> args) {
  const std::string program = DOORLOCK_BIN_DIR "/doorlock-db";
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, dir.File("tool.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, dir.File("tool.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.Read("tool.out"), dir.Read("tool.err")};
}

TDateTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  return EncodeDateTime({year, month, day, hour, minute, second, ms});
}

class DoorlockDbToolTest : public ::testing::Test {
 protected:
  std::string DbPath() const { return Dir.File("Client.mdb"); }

  // A database filled through the record store, as the program fills it.
  void CreateFilled() {
    ASSERT_EQ(RunTool(Dir, {"create", DbPath()}).ExitCode, 0);
    Fill(DbPath(), "");
    // Ids are random; these stand for them.
    DbRows(DbPath(), "update T_IssueCardRecord set RecordId = 'id-' || rowid");
  }

  // Two rooms and two records through the desk's store: the file at `path`, or the server at `url`.
  void Fill(const std::string& path, const std::string& url) {
    TDoorlockRecordManager store;
    store.DbFileName = path;
    store.DeskName = "desk-1";
    store.RecordStoreUrl = url;
    store.Open();
    // As the start does once its port is the program's: the server is reached here.
    store.ResolveEarlierRuns();
    store.UpdateLastCheckInTime("0102", At(2024, 5, 3, 14, 30, 15, 123));
    store.UpdateLastCheckInTime("房间1", At(2024, 5, 2, 9, 0, 0, 0));
    store.AddIssueCardRecord("R1", "1001", "0102", 1, At(2024, 5, 3, 14, 30, 15, 123),
                             At(2024, 5, 3, 14, 30, 15, 123), At(2024, 5, 4, 12, 0, 0, 0), false,
                             "张三", At(2024, 5, 3, 14, 31, 0, 0));
    store.AddIssueCardRecord("R2, \"B\"", "-5", "0102", 1, At(2024, 5, 3, 14, 30, 15, 123),
                             At(2024, 5, 3, 16, 0, 0, 0), At(2024, 5, 4, 12, 0, 0, 0), true,
                             "=HYPERLINK(\"x\")\nLi", At(2024, 5, 3, 16, 1, 0, 0));
  }

  TTempDir Dir;
};

TEST_F(DoorlockDbToolTest, CreateMakesBothTablesInWalMode) {
  const TRunResult run = RunTool(Dir, {"create", DbPath()});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "created " + DbPath() + "\n");
  EXPECT_EQ(DbRows(DbPath(), "pragma journal_mode"), (TDbRows{{"wal"}}));
  EXPECT_EQ(DbRows(DbPath(), "select name, type from pragma_table_info('T_Room')"),
            (TDbRows{{"RoomNo", "TEXT"}, {"LastCheckInTime", "TEXT"}}));
  EXPECT_EQ(DbRows(DbPath(), "select name, type from pragma_table_info('T_IssueCardRecord')"),
            (TDbRows{{"RegisterId", "TEXT"},
                     {"CardNo", "TEXT"},
                     {"RoomNo", "TEXT"},
                     {"CardType", "INTEGER"},
                     {"LastCheckInTime", "TEXT"},
                     {"CheckInTime", "TEXT"},
                     {"CheckOutTime", "TEXT"},
                     {"IsCopy", "INTEGER"},
                     {"GuestName", "TEXT"},
                     {"OpratingTime", "TEXT"},
                     {"RecordId", "TEXT"},
                     {"DeskName", "TEXT"},
                     {"RecordState", "TEXT"},
                     {"RunId", "TEXT"}}));
  // RoomNo is indexed, and one key may have several rows.
  EXPECT_EQ(DbRows(DbPath(),
                   "select \"unique\", (select name from pragma_index_info(il.name))"
                   " from pragma_index_list('T_Room') il"),
            (TDbRows{{"0", "RoomNo"}}));
}

// As the docs have it, root recreates Client.mdb in the package's data place (group-owned, setgid,
// group-writable): the new file is the place's group's to write, never others'.
TEST_F(DoorlockDbToolTest, CreateAsRootGivesTheFileTheGroupAndModeOfTheDataPlace) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, as the package's administrator";
  }
  const group* place = ::getgrnam("nogroup");
  ASSERT_NE(place, nullptr) << "no group 'nogroup' on this machine";
  const std::string dir = Dir.File("state");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.c_str(), 0, place->gr_gid), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
  for (const bool setgid : {true, false}) {
    SCOPED_TRACE(setgid);
    ASSERT_EQ(::chmod(dir.c_str(), setgid ? 02775 : 0775), 0);
    const std::string path = dir + (setgid ? "/Client.mdb" : "/Other.mdb");
    const mode_t before = ::umask(022);
    const TRunResult run = RunTool(Dir, {"create", path});
    ::umask(before);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    EXPECT_EQ(file.st_gid, place->gr_gid);
    EXPECT_EQ(file.st_mode & 0777, 0664u);
  }
}

TEST_F(DoorlockDbToolTest, CreateNeverTouchesAnExistingFile) {
  Dir.Write("Client.mdb", "keep me");
  const TRunResult run = RunTool(Dir, {"create", DbPath()});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err, "doorlock-db: refusing to overwrite existing file: " + DbPath() + "\n");
  EXPECT_EQ(Dir.Read("Client.mdb"), "keep me");
}

TEST_F(DoorlockDbToolTest, UsageErrorsExitTwoAndHelpShowsExamples) {
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"create"},
      {"drop", "x.mdb"},
      {"rooms", "a.mdb", "b.mdb"},
      {"rooms", "a.mdb", "--csv"},
      {"records", "a.mdb", "--tsv"},
  };
  for (const auto& args : wrong) {
    SCOPED_TRACE(testing::PrintToString(args));
    const TRunResult run = RunTool(Dir, args);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(run.Err.starts_with("doorlock-db: ")) << run.Err;
    EXPECT_TRUE(run.Err.ends_with("\nTry 'doorlock-db --help'.\n")) << run.Err;
    EXPECT_EQ(run.Out, "");
  }
  const TRunResult help = RunTool(Dir, {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("Examples:\n  doorlock-db create build/bin/Client.mdb\n"),
            std::string::npos)
      << help.Out;
  EXPECT_FALSE(Dir.Exists("a.mdb"));
}

TEST_F(DoorlockDbToolTest, ListingAMissingDatabaseFailsAndCreatesNothing) {
  for (const char* command : {"rooms", "records"}) {
    SCOPED_TRACE(command);
    const TRunResult run = RunTool(Dir, {command, DbPath()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Err, "doorlock-db: unable to open database file: " + DbPath() + "\n");
    EXPECT_FALSE(Dir.Exists("Client.mdb"));
  }
  Dir.Write("Other.db", "");
  const TRunResult run = RunTool(Dir, {"rooms", Dir.File("Other.db")});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err, "doorlock-db: no such table: T_Room: " + Dir.File("Other.db") + "\n");
}

TEST_F(DoorlockDbToolTest, RoomsShowsAReadableTable) {
  CreateFilled();
  DbRows(DbPath(), "insert into T_Room values('0101', NULL)");
  const TRunResult run = RunTool(Dir, {"rooms", DbPath()});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "RoomNo  LastCheckInTime\n"
            "------  -----------------------\n"
            "0101\n"
            "0102    2024-05-03 14:30:15.123\n"
            "房间1   2024-05-02 09:00:00.000\n"
            "(3 rooms)\n");
}

TEST_F(DoorlockDbToolTest, RecordsShowsATableNewestLast) {
  CreateFilled();
  const TRunResult run = RunTool(Dir, {"records", DbPath()});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  const std::string dashes23(23, '-');
  const std::string expected[] = {
      "RegisterId  CardNo  RoomNo  CardType  LastCheckInTime          CheckInTime              "
      "CheckOutTime             IsCopy  GuestName           OpratingTime             DeskName  "
      "RecordState  RecordId",
      "----------  ------  ------  --------  " + dashes23 + "  " + dashes23 + "  " + dashes23 +
          "  ------  ------------------  " + dashes23 + "  --------  -----------  --------",
      "R1          1001    0102    1         2024-05-03 14:30:15.123  2024-05-03 14:30:15.123  "
      "2024-05-04 12:00:00.000  0       张三                2024-05-03 14:31:00.000  desk-1    "
      "written      id-1",
      "R2, \"B\"     -5      0102    1         2024-05-03 14:30:15.123  2024-05-03 16:00:00.000  "
      "2024-05-04 12:00:00.000  1       =HYPERLINK(\"x\")?Li  2024-05-03 16:01:00.000  desk-1    "
      "written      id-2",
      "(2 records)",
  };
  std::string text;
  for (const auto& line : expected) {
    text += line + "\n";
  }
  EXPECT_EQ(run.Out, text);
}

TEST_F(DoorlockDbToolTest, RecordsCsvIsWhatASpreadsheetOpens) {
  CreateFilled();
  const TRunResult run = RunTool(Dir, {"records", "--csv", DbPath()});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "\xEF\xBB\xBF"
            "RegisterId,CardNo,RoomNo,CardType,LastCheckInTime,CheckInTime,CheckOutTime,IsCopy,"
            "GuestName,OpratingTime,DeskName,RecordState,RecordId\r\n"
            "R1,1001,0102,1,2024-05-03 14:30:15.123,2024-05-03 14:30:15.123,"
            "2024-05-04 12:00:00.000,0,张三,2024-05-03 14:31:00.000,desk-1,written,id-1\r\n"
            "\"R2, \"\"B\"\"\",-5,0102,1,2024-05-03 14:30:15.123,2024-05-03 16:00:00.000,"
            "2024-05-04 12:00:00.000,1,\"'=HYPERLINK(\"\"x\"\")\nLi\",2024-05-03 16:01:00.000,"
            "desk-1,written,id-2\r\n");
}

TEST_F(DoorlockDbToolTest, EmptyDatabaseListsHeadersOnly) {
  ASSERT_EQ(RunTool(Dir, {"create", DbPath()}).ExitCode, 0);
  EXPECT_EQ(RunTool(Dir, {"rooms", DbPath()}).Out,
            "RoomNo  LastCheckInTime\n------  ---------------\n(0 rooms)\n");
  EXPECT_EQ(RunTool(Dir, {"records", DbPath(), "--csv"}).Out,
            "\xEF\xBB\xBF"
            "RegisterId,CardNo,RoomNo,CardType,LastCheckInTime,CheckInTime,CheckOutTime,IsCopy,"
            "GuestName,OpratingTime,DeskName,RecordState,RecordId\r\n");
}

// A desk's file with no record in it (every one went to the shared server): the desk is still
// shown, with nothing waiting.
TEST_F(DoorlockDbToolTest, DesksOnAFileWithoutRecordsShowsTheDesk) {
  ASSERT_EQ(RunTool(Dir, {"create", DbPath()}).ExitCode, 0);
  const TRunResult desks = RunTool(Dir, {"desks", DbPath()});
  EXPECT_EQ(desks.ExitCode, 0) << desks.Err;
  EXPECT_EQ(desks.Out,
            "DeskName  Program      Records  WaitingForServer  SetAside  LastRecord\n"
            "--------  -----------  -------  ----------------  --------  ----------\n"
            "          not running  0        0                 0\n"
            "(1 desk)\n");
}

// ---- A PostgreSQL database shared by the desks ------------------------------------------------

TEST_F(DoorlockDbToolTest, CreateOnAServerMakesTheTablesOnceAndRefusesOtherColumns) {
  const TPgTestDatabase empty(TPgCluster::Shared(), false);
  TRunResult run = RunTool(Dir, {"create", empty.AdminUrl()});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "created T_Room, T_IssueCardRecord and T_Desk\n");
  EXPECT_EQ(empty.Query("select table_name, string_agg(column_name || ' ' || data_type, ', '"
                        " order by ordinal_position) from information_schema.columns"
                        " where table_schema = 'public' group by 1 order by 1"),
            (std::vector<std::vector<std::string>>{
                {"t_desk",
                 "runid text, deskname text, host text, version text, port integer, encoderkind "
                 "text, started timestamp without time zone, lastseen timestamp without time "
                 "zone, cardstoday integer, recordswaiting integer, lasterror text"},
                {"t_issuecardrecord",
                 "registerid text, cardno text, roomno text, cardtype integer, lastcheckintime "
                 "timestamp without time zone, checkintime timestamp without time zone, "
                 "checkouttime timestamp without time zone, iscopy boolean, guestname text, "
                 "opratingtime timestamp without time zone, recordid text, deskname text, "
                 "recordstate text, recordseq bigint, runid text"},
                {"t_room", "roomno text, lastcheckintime timestamp without time zone"}}));
  run = RunTool(Dir, {"create", empty.AdminUrl()});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "T_Room, T_IssueCardRecord and T_Desk are already there: nothing to do\n");

  // A server set up by the version before desks had run ids: what it lacks is added.
  const TPgTestDatabase earlier(TPgCluster::Shared(), false);
  earlier.Query("create table T_Room(RoomNo text PRIMARY KEY, LastCheckInTime timestamp(3))");
  earlier.Query(
      "create table T_IssueCardRecord(RegisterId text, CardNo text, RoomNo text,"
      " CardType integer, LastCheckInTime timestamp(3), CheckInTime timestamp(3),"
      " CheckOutTime timestamp(3), IsCopy boolean, GuestName text, OpratingTime timestamp(3),"
      " RecordId text PRIMARY KEY, DeskName text, RecordState text,"
      " RecordSeq bigint GENERATED ALWAYS AS IDENTITY)");
  run = RunTool(Dir, {"create", earlier.AdminUrl()});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "created column RunId of T_IssueCardRecord and T_Desk\n");

  // A table of another program under the same name: refused, and nothing else is made.
  const TPgTestDatabase other(TPgCluster::Shared(), false);
  other.Query("create table T_Room(RoomNo text, Guest text)");
  run = RunTool(Dir, {"create", other.AdminUrl()});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err,
            "doorlock-db: refusing to use T_Room: it exists with other columns (roomno, guest)\n");
  EXPECT_EQ(other.Query("select count(*) from information_schema.tables"
                        " where table_schema = 'public'"),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(DoorlockDbToolTest, ServerListingsMatchTheFilesWithTheDeskOfEachRecord) {
  CreateFilled();
  const std::string fileRooms = RunTool(Dir, {"rooms", DbPath()}).Out;
  const std::string fileRecords = RunTool(Dir, {"records", DbPath()}).Out;
  const std::string fileCsv = RunTool(Dir, {"records", DbPath(), "--csv"}).Out;

  const TPgTestDatabase server;
  ASSERT_EQ(RunTool(Dir, {"create", Dir.File("Outbox.mdb")}).ExitCode, 0);
  Fill(Dir.File("Outbox.mdb"), server.DeskUrl());
  server.Query("update T_IssueCardRecord set RecordId = 'id-' || RecordSeq returning RecordSeq");
  for (const auto& [arguments, expected] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"rooms", server.DeskUrl()}, fileRooms},
           {{"records", server.DeskUrl()}, fileRecords},
           {{"records", "--csv", server.DeskUrl()}, fileCsv}}) {
    SCOPED_TRACE(arguments.front());
    const TRunResult run = RunTool(Dir, arguments);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, expected);
  }
}

TEST_F(DoorlockDbToolTest, UriWithAPasswordIsRefusedWithoutShowingIt) {
  const TRunResult run =
      RunTool(Dir, {"records", "postgresql://desk:Hidden-Secret-1@127.0.0.1:1/hotel"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err,
            "doorlock-db: the connection URI carries a password: it is refused; give the password "
            "in libpq's password file or service file instead\n");
  EXPECT_EQ(run.Out, "");
}

}  // namespace
