// doorlock-db: creates the record database Client.mdb and lists what it holds.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "store/DoorlockDbSchema.h"
#include "tools/doorlock-db/DbListing.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

constexpr const char* Help =
    "Usage: doorlock-db create PATH\n"
    "       doorlock-db rooms PATH\n"
    "       doorlock-db records PATH [--csv]\n"
    "\n"
    "Creates and lists the record database of the door-lock interface (Client.mdb, kept in the\n"
    "directory of the doorlock program). The program itself never creates it.\n"
    "\n"
    "Commands:\n"
    "  create PATH           create a new database with its two tables; an existing file is\n"
    "                        never overwritten\n"
    "  rooms PATH            list the rooms (T_Room) and the check-in time each keeps\n"
    "  records PATH          list the card-issue records (T_IssueCardRecord), newest last\n"
    "    --csv               write them as CSV for a spreadsheet instead: UTF-8 with a\n"
    "                        byte-order mark, a header row, CR LF line ends\n"
    "  --help, -h            show this help\n"
    "\n"
    "rooms and records open the database read-only, so they are safe while doorlock runs.\n"
    "\n"
    "Examples:\n"
    "  doorlock-db create build/bin/Client.mdb\n"
    "  doorlock-db rooms build/bin/Client.mdb\n"
    "  doorlock-db records build/bin/Client.mdb\n"
    "  doorlock-db records build/bin/Client.mdb --csv > issued-cards.csv\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason is printed), 2 wrong usage.\n";

constexpr const char* RoomsSql =
    "select RoomNo, LastCheckInTime from T_Room order by RoomNo, rowid";
constexpr const char* RecordsSql =
    "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime,"
    " IsCopy, GuestName, OpratingTime from T_IssueCardRecord order by rowid";

struct TArguments {
  std::string Command;
  std::string Path;
  bool Csv = false;
  bool Help = false;
};

class TUsageError : public std::exception {
 public:
  explicit TUsageError(std::string message) : Message_(std::move(message)) {}
  const char* what() const noexcept override { return Message_.c_str(); }

 private:
  std::string Message_;
};

TArguments ParseArguments(const std::vector<std::string_view>& args) {
  TArguments parsed;
  std::vector<std::string_view> positional;
  for (const auto arg : args) {
    if (arg == "--help" || arg == "-h") {
      parsed.Help = true;
    } else if (arg == "--csv") {
      parsed.Csv = true;
    } else if (arg.starts_with("-") && arg.size() > 1) {
      throw TUsageError("unknown option '" + std::string(arg) + "'");
    } else {
      positional.push_back(arg);
    }
  }
  if (parsed.Help) {
    return parsed;
  }
  if (positional.empty()) {
    throw TUsageError("no command given");
  }
  parsed.Command = positional[0];
  if (parsed.Command != "create" && parsed.Command != "rooms" && parsed.Command != "records") {
    throw TUsageError("unknown command '" + parsed.Command + "'");
  }
  if (positional.size() != 2) {
    throw TUsageError(parsed.Command + " takes one PATH");
  }
  parsed.Path = positional[1];
  if (parsed.Csv && parsed.Command != "records") {
    throw TUsageError("--csv goes with records only");
  }
  return parsed;
}

std::string Plural(std::size_t count, const char* one, const char* many) {
  return "(" + std::to_string(count) + " " + (count == 1 ? one : many) + ")\n";
}

std::string Run(const TArguments& args) {
  if (args.Command == "create") {
    CreateDoorlockDatabase(args.Path);
    return "created " + args.Path + "\n";
  }
  if (args.Command == "rooms") {
    const TDbListing rooms = ReadDbListing(args.Path, RoomsSql);
    return DbListingToTable(rooms) + Plural(rooms.Rows.size(), "room", "rooms");
  }
  const TDbListing records = ReadDbListing(args.Path, RecordsSql);
  if (args.Csv) {
    return DbListingToCsv(records);
  }
  return DbListingToTable(records) + Plural(records.Rows.size(), "record", "records");
}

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
