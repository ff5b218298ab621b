// doorlock-db: creates the record database Client.mdb and lists what it holds.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/InstanceLock.h"
#include "store/DoorlockDbSchema.h"
#include "store/PgConnectionUnit.h"
#include "store/PgRecordStoreUnit.h"
#include "store/ServerSchema.h"
#include "tools/doorlock-db/DbListing.h"

namespace {

// The Help text repeats these numbers, so the two change together. A script can tell a wrong call
// (2) from a command that was understood and then failed (1).
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// Besides the commands it states the exit statuses and the two minutes after which a desk counts
// as silent; the query takes that limit from TPgRecordStore::SilentAfter, so a change there needs
// one here.
constexpr const char* Help =
    "Usage: doorlock-db create PATH|URL\n"
    "       doorlock-db rooms PATH|URL\n"
    "       doorlock-db records PATH|URL [--csv]\n"
    "       doorlock-db desks PATH|URL\n"
    "\n"
    "Creates and lists the record database of the door-lock interface: Client.mdb, kept in\n"
    "/var/lib/doorlock/ where the package is installed and in the directory of the doorlock\n"
    "program for a build (build/bin/), or a PostgreSQL database that the desks of a property\n"
    "share (a postgresql:// URI, as RecordStoreUrl in Option.ini names it). The program itself\n"
    "never creates either; the package creates /var/lib/doorlock/Client.mdb at install.\n"
    "\n"
    "Commands:\n"
    "  create PATH           create a new database file with its two tables; an existing file\n"
    "                        is never overwritten\n"
    "  create URL            create the tables in that server database (T_Room,\n"
    "                        T_IssueCardRecord, T_Desk); tables already there with the\n"
    "                        program's columns are kept, what an earlier version lacks is\n"
    "                        added, a table with other columns is refused\n"
    "  rooms PATH|URL        list the rooms (T_Room) and the check-in time each keeps\n"
    "  records PATH|URL      list the card-issue records (T_IssueCardRecord), newest last,\n"
    "                        with the desk that wrote each and its outcome\n"
    "                        (in a desk's Client.mdb, Forwarding \"rejected\" marks a record\n"
    "                        the server refused, set aside on the desk)\n"
    "    --csv               write them as CSV for a spreadsheet instead: UTF-8 with a\n"
    "                        byte-order mark, a header row, CR LF line ends\n"
    "  desks URL             list the desks that share the server: each desk's latest run\n"
    "                        and every run seen in the last two minutes, those not seen\n"
    "                        for two minutes marked silent\n"
    "  desks PATH            the one desk of a Client.mdb: whether a program runs on it, its\n"
    "                        records and those waiting for a server\n"
    "  --help, -h            show this help\n"
    "\n"
    "rooms, records and desks only read, so they are safe while doorlock runs. A URI never carries "
    "a\n"
    "password: libpq takes it from its password file (~/.pgpass) or service file.\n"
    "\n"
    "Examples:\n"
    "  doorlock-db create build/bin/Client.mdb\n"
    "  doorlock-db rooms build/bin/Client.mdb\n"
    "  doorlock-db records build/bin/Client.mdb\n"
    "  doorlock-db records build/bin/Client.mdb --csv > issued-cards.csv\n"
    "  doorlock-db records /var/lib/doorlock/Client.mdb\n"
    "  doorlock-db create postgresql:///hotel\n"
    "  doorlock-db records postgresql://frontdesk@db.hotel.lan/hotel --csv > issued-cards.csv\n"
    "  doorlock-db desks postgresql://frontdesk@db.hotel.lan/hotel\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason is printed), 2 wrong usage.\n";

// In SQLite the rowid settles the order of rows that share a RoomNo, so repeated runs list them
// alike.
constexpr const char* RoomsSql =
    "select RoomNo, LastCheckInTime from T_Room order by RoomNo, rowid";
constexpr const char* RecordsSql =
    "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime,"
    " IsCopy, GuestName, OpratingTime, DeskName, RecordState, RecordId from T_IssueCardRecord"
    " order by rowid";
// A desk's outbox marks the records a server refused.
constexpr const char* MarkedRecordsSql =
    "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime,"
    " IsCopy, GuestName, OpratingTime, DeskName, RecordState, RecordId, Forwarding"
    " from T_IssueCardRecord order by rowid";
// A file the program has not opened since its update has no desk, state or id yet.
constexpr const char* EarlierRecordsSql =
    "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime,"
    " IsCopy, GuestName, OpratingTime, NULL as DeskName, NULL as RecordState, NULL as RecordId"
    " from T_IssueCardRecord order by rowid";

// PostgreSQL folds unquoted names to lower case; the quoted aliases keep the header spelled as it
// is for a Client.mdb.
std::string ServerRoomsSql() {
  return "select RoomNo as \"RoomNo\", " + ServerTimeColumn("LastCheckInTime") +
         " as \"LastCheckInTime\" from T_Room order by RoomNo";
}

// Gives the same columns in the same order as RecordsSql, so a listing or CSV has one layout
// whichever database it came from.
std::string ServerRecordsSql() {
  std::string sql =
      "select RegisterId as \"RegisterId\", CardNo as \"CardNo\", RoomNo as"
      " \"RoomNo\", CardType as \"CardType\", ";
  for (const char* column : {"LastCheckInTime", "CheckInTime", "CheckOutTime"}) {
    sql += ServerTimeColumn(column) + " as \"" + column + "\", ";
  }
  // The cast turns PostgreSQL's boolean into 1 or 0 instead of t or f.
  return sql + "IsCopy::int as \"IsCopy\", GuestName as \"GuestName\", " +
         ServerTimeColumn("OpratingTime") +
         " as \"OpratingTime\", DeskName as \"DeskName\", RecordState as \"RecordState\","
         " RecordId as \"RecordId\" from T_IssueCardRecord order by RecordSeq";
}

// Path holds the second positional argument, a file path or a server URL; Run decides which. When
// Help is set, Command and Path stay empty and must not be used.
struct TArguments {
  std::string Command;
  std::string Path;
  bool Csv = false;
  bool Help = false;
};

// A type of its own lets main answer a wrong command line with the hint and ExitUsage, apart from
// failures while a command runs.
class TUsageError : public std::exception {
 public:
  explicit TUsageError(std::string message) : Message_(std::move(message)) {}
  const char* what() const noexcept override { return Message_.c_str(); }

 private:
  std::string Message_;
};

// Sorts options from positional arguments first and checks the combination afterwards, so options
// may stand anywhere: "--csv records X" equals "records X --csv". What it returns without Help has
// one of the four commands and exactly one path, which Run relies on.
TArguments ParseArguments(const std::vector<std::string_view>& args) {
  TArguments parsed;
  std::vector<std::string_view> positional;
  for (const auto arg : args) {
    if (arg == "--help" || arg == "-h") {
      parsed.Help = true;
    } else if (arg == "--csv") {
      // A lone "-" is too short to count as an option and goes on as a positional argument.
      parsed.Csv = true;
    } else if (arg.starts_with("-") && arg.size() > 1) {
      throw TUsageError("unknown option '" + std::string(arg) + "'");
    } else {
      positional.push_back(arg);
    }
  }
  // Help is answered before the checks below, so "--help" needs no command. An unknown option
  // still wins over it, because the loop has already thrown.
  if (parsed.Help) {
    return parsed;
  }
  if (positional.empty()) {
    throw TUsageError("no command given");
  }
  parsed.Command = positional[0];
  if (parsed.Command != "create" && parsed.Command != "rooms" && parsed.Command != "records" &&
      parsed.Command != "desks") {
    throw TUsageError("unknown command '" + parsed.Command + "'");
  }
  // The command itself is counted, so 2 refuses both a missing path and a surplus argument.
  if (positional.size() != 2) {
    throw TUsageError(parsed.Command + " takes one PATH or URL");
  }
  parsed.Path = positional[1];
  if (parsed.Csv && parsed.Command != "records") {
    throw TUsageError("--csv goes with records only");
  }
  return parsed;
}

// Zero takes the plural: 0 gives "(0 rooms)", 1 gives "(1 room)".
std::string Plural(std::size_t count, const char* one, const char* many) {
  return "(" + std::to_string(count) + " " + (count == 1 ? one : many) + ")\n";
}

std::string CreateOnServer(const std::string& url) {
  TPgConnection server(url);
  const std::vector<std::string> created = CreateServerSchema(server);
  if (created.empty()) {
    return "T_Room, T_IssueCardRecord and T_Desk are already there: nothing to do\n";
  }
  std::string names;
  for (std::size_t i = 0; i < created.size(); ++i) {
    // The separator goes before each name: nothing before the first, " and " before the last, a
    // comma otherwise. Three names give "A, B and C", two give "A and B", one stands alone.
    names += (i == 0 ? "" : i + 1 == created.size() ? " and " : ", ") + created[i];
  }
  return "created " + names + "\n";
}

// Recognises SQLite's message for a column the table lacks. It depends on ReadDbListing putting
// the database's message first in its text; a prefix there would stop the fallback to the older
// queries.
bool NoSuchColumn(const std::runtime_error& error) {
  return std::string_view(error.what()).starts_with("no such column: ");
}

// Tries the query with the most columns first and steps down when a column is missing. The order
// matters: RecordsSql would also succeed on a desk's outbox, and the Forwarding marks would be
// lost from the listing.
TDbListing ReadRecords(const std::string& path) {
  for (const char* sql : {MarkedRecordsSql, RecordsSql}) {
    try {
      return ReadDbListing(path, sql);
    } catch (const std::runtime_error& error) {
      if (!NoSuchColumn(error)) {
        // Another query cannot help with any other failure, so it goes to the caller at once.
        throw;
      }
    }
  }
  // Outside the try, so a failure of the last query reaches the caller too.
  return ReadDbListing(path, EarlierRecordsSql);
}

// The lock file a running doorlock holds in the folder of its Client.mdb.
constexpr const char* ProgramLockName = "doorlock.lock";

// T_Desk has a row per run. A run is listed when it was seen within SilentAfter or is the latest
// of its desk: a desk with two runs seen just now shows both, one whose runs all ended yesterday
// shows only the last, as silent. The time compared with is the server's, not this machine's.
std::string ServerDesksSql() {
  const std::string silent = "localtimestamp - interval '" +
                             std::to_string(TPgRecordStore::SilentAfter.count()) + " seconds'";
  return "select DeskName as \"DeskName\", case when LastSeen > " + silent +
         " then 'live' else 'silent' end as \"Seen\", Host as \"Host\", Port as \"Port\","
         " Version as \"Version\", EncoderKind as \"Encoder\", " +
         ServerTimeColumn("Started") + " as \"Started\", " + ServerTimeColumn("LastSeen") +
         " as \"LastSeen\", CardsToday as \"CardsIssued\", RecordsWaiting as"
         " \"RecordsWaiting\", LastError as \"LastError\", RunId as \"RunId\" from T_Desk d"
         " where LastSeen > " +
         silent +
         " or RunId = (select e.RunId from T_Desk e where e.DeskName = d.DeskName"
         " order by e.LastSeen desc limit 1) order by DeskName, Started";
}

// The one desk of a Client.mdb, as far as the file and its folder tell.
TDbListing LocalDesk(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "build/bin/Client.mdb" gives "build/bin/"; a bare "Client.mdb" gives an empty folder, so the
  // lock file is looked for in the current directory.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const bool running = TInstanceLock::HeldByAnyone(folder + ProgramLockName);
  TDbListing desk;
  // From the newest table layout to the oldest. Each query returns five values, with NULL where
  // the layout cannot tell, so the columns set below fit them all. Summing a comparison counts the
  // rows where it holds, since SQLite yields 1 or 0.
  for (const char* sql :
       {"select DeskName, count(*), sum(Forwarding is null), sum(Forwarding = 'rejected'),"
        " max(OpratingTime) from T_IssueCardRecord group by DeskName order by DeskName",
        "select DeskName, count(*), NULL, NULL, max(OpratingTime) from T_IssueCardRecord"
        " group by DeskName order by DeskName",
        "select NULL, count(*), NULL, NULL, max(OpratingTime) from T_IssueCardRecord"}) {
    try {
      desk = ReadDbListing(path, sql);
      break;
    } catch (const std::runtime_error& error) {
      if (!NoSuchColumn(error)) {
        throw;
      }
    }
  }
  // Replaces the names SQLite gave the expressions. Program is already named here, though its
  // value joins the rows only in the loop below.
  desk.Columns = {"DeskName", "Program", "Records", "WaitingForServer", "SetAside", "LastRecord"};
  // The grouped queries return no row for an empty table; the ungrouped one always returns one.
  if (desk.Rows.empty()) {
    // A desk on a shared server keeps no record once all went there: it is still the file's desk.
    desk.Rows.push_back({std::nullopt, "0", "0", "0", std::nullopt});
  }
  for (auto& row : desk.Rows) {
    // Goes in second place, after DeskName, to match Columns. The lock covers the folder, so every
    // row gets the same answer.
    row.insert(row.begin() + 1, std::string(running ? "running" : "not running"));
  }
  return desk;
}

// Returns the whole output as text, so a query that fails throws before anything is printed and a
// redirected file gets no partial listing.
std::string Run(const TArguments& args) {
  const bool server = IsServerUrl(args.Path);
  if (args.Command == "create") {
    if (server) {
      return CreateOnServer(args.Path);
    }
    CreateDoorlockDatabase(args.Path);
    return "created " + args.Path + "\n";
  }
  if (args.Command == "desks") {
    const TDbListing desks =
        server ? ReadServerListing(args.Path, ServerDesksSql()) : LocalDesk(args.Path);
    return DbListingToTable(desks) + Plural(desks.Rows.size(), "desk", "desks");
  }
  if (args.Command == "rooms") {
    const TDbListing rooms = server ? ReadServerListing(args.Path, ServerRoomsSql())
                                    : ReadDbListing(args.Path, RoomsSql);
    return DbListingToTable(rooms) + Plural(rooms.Rows.size(), "room", "rooms");
  }
  // Only "records" is left here, as ParseArguments lets no other command through.
  const TDbListing records =
      server ? ReadServerListing(args.Path, ServerRecordsSql()) : ReadRecords(args.Path);
  if (args.Csv) {
    // No count line follows the CSV, as a spreadsheet would take it for a row.
    return DbListingToCsv(records);
  }
  return DbListingToTable(records) + Plural(records.Rows.size(), "record", "records");
}

// The flush is part of the check: standard output is buffered, so a full disk may show only then,
// and the program would otherwise report success.
bool WriteOut(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  TArguments args;
  try {
    args = ParseArguments(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const TUsageError& error) {
    std::fprintf(stderr, "doorlock-db: %s\nTry 'doorlock-db --help'.\n", error.what());
    return ExitUsage;
  }
  if (args.Help) {
    return WriteOut(Help) ? ExitOk : ExitFailure;
  }
  try {
    if (!WriteOut(Run(args))) {
      std::fprintf(stderr, "doorlock-db: cannot write the output\n");
      return ExitFailure;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "doorlock-db: %s\n", error.what());
    return ExitFailure;
  }
  return ExitOk;
}
