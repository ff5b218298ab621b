#include "store/DoorlockDbSchema.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "platform/FileSystem.h"
#include "platform/VisibleText.h"
#include "store/PgConnectionUnit.h"

namespace {

// WAL lets an operator read the file while the program writes to it; the mode is kept in the file.
constexpr const char* JournalSql = "PRAGMA journal_mode=WAL";

constexpr const char* SchemaSql =
    "BEGIN;"
    "CREATE TABLE T_Room(RoomNo TEXT, LastCheckInTime TEXT);"
    "CREATE INDEX IX_Room_RoomNo ON T_Room(RoomNo);"
    "CREATE TABLE T_IssueCardRecord(RegisterId TEXT, CardNo TEXT, RoomNo TEXT, CardType INTEGER,"
    " LastCheckInTime TEXT, CheckInTime TEXT, CheckOutTime TEXT, IsCopy INTEGER, GuestName TEXT,"
    " OpratingTime TEXT, RecordId TEXT, DeskName TEXT, RecordState TEXT);"
    "CREATE UNIQUE INDEX IX_IssueCardRecord_RecordId ON T_IssueCardRecord(RecordId);"
    "COMMIT;";

void Exec(sqlite3* db, const char* sql, const std::string& path) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw std::runtime_error(message + ": " + path);
  }
}

void WriteSchema(const std::string& path) {
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(DbOpenName(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  try {
    if (opened != SQLITE_OK) {
      throw std::runtime_error(std::string(db != nullptr ? sqlite3_errmsg(db) : "out of memory") +
                               ": " + path);
    }
    Exec(db, JournalSql, path);
    Exec(db, SchemaSql, path);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  if (sqlite3_close(db) != SQLITE_OK) {
    throw std::runtime_error(std::string(sqlite3_errmsg(db)) + ": " + path);
  }
}

// A write-ahead log left by a removed database would be read into the new file as if it were its
// own. An empty one (a running program keeps it empty between writes) is harmless.
void RefuseStaleWal(const std::string& path) {
  const auto wal = FileSize(path + "-wal");
  if (wal && wal.Value > 0) {
    throw std::runtime_error("refusing to create " + path + ": " + path +
                             "-wal still holds data of an earlier database");
  }
}

// The empty file is created first, so that an existing one is never opened, let alone changed. The
// umask decides who else may write it; SQLite gives the -wal and -shm files the database's mode.
void CreateEmptyFile(const std::string& path) {
  const TFileStatus created = CreateExclusive(path, 0666);
  if (created.AlreadyExists()) {
    throw std::runtime_error("refusing to overwrite existing file: " + path);
  }
  if (!created) {
    throw std::runtime_error(created.Message() + ": " + path);
  }
}

class TDigitReader {
 public:
  explicit TDigitReader(std::string_view text) : Text_(text) {}

  std::optional<int> Digits(std::size_t count) {
    if (Text_.size() - Pos_ < count) {
      return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = Text_[Pos_ + i];
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      value = value * 10 + (c - '0');
    }
    Pos_ += count;
    return value;
  }

  bool Char(char expected) {
    if (Pos_ < Text_.size() && Text_[Pos_] == expected) {
      ++Pos_;
      return true;
    }
    return false;
  }

  // One to three digits of a fraction of a second, as milliseconds.
  std::optional<int> Milliseconds() {
    int value = 0;
    std::size_t count = 0;
    while (count < 3 && Pos_ < Text_.size() && Text_[Pos_] >= '0' && Text_[Pos_] <= '9') {
      value = value * 10 + (Text_[Pos_] - '0');
      ++Pos_;
      ++count;
    }
    if (count == 0) {
      return std::nullopt;
    }
    for (; count < 3; ++count) {
      value *= 10;
    }
    return value;
  }

  bool AtEnd() const { return Pos_ == Text_.size(); }

 private:
  std::string_view Text_;
  std::size_t Pos_ = 0;
};

std::optional<TDateTimeFields> ReadFields(std::string_view text) {
  TDigitReader reader(text);
  TDateTimeFields fields;
  const auto year = reader.Digits(4);
  if (!year || !reader.Char('-')) {
    return std::nullopt;
  }
  const auto month = reader.Digits(2);
  if (!month || !reader.Char('-')) {
    return std::nullopt;
  }
  const auto day = reader.Digits(2);
  if (!day) {
    return std::nullopt;
  }
  fields.Year = *year;
  fields.Month = *month;
  fields.Day = *day;
  if (reader.AtEnd()) {
    return fields;
  }
  if (!reader.Char(' ')) {
    return std::nullopt;
  }
  const auto hour = reader.Digits(2);
  if (!hour || !reader.Char(':')) {
    return std::nullopt;
  }
  const auto minute = reader.Digits(2);
  if (!minute) {
    return std::nullopt;
  }
  fields.Hour = *hour;
  fields.Minute = *minute;
  if (reader.Char(':')) {
    const auto second = reader.Digits(2);
    if (!second) {
      return std::nullopt;
    }
    fields.Second = *second;
    if (reader.Char('.')) {
      const auto millisecond = reader.Milliseconds();
      if (!millisecond) {
        return std::nullopt;
      }
      fields.Millisecond = *millisecond;
    }
  }
  if (!reader.AtEnd()) {
    return std::nullopt;
  }
  return fields;
}

}  // namespace

void CreateDoorlockDatabase(const std::string& path) {
  if (path.empty()) {
    throw std::runtime_error("no database path given");
  }
  RefuseStaleWal(path);
  CreateEmptyFile(path);
  try {
    WriteSchema(path);
  } catch (...) {
    (void)RemoveFile(path);
    throw;
  }
}

std::string DateTimeToDbText(TDateTime value) {
  TDateTimeFields f;
  try {
    f = DecodeDateTime(value);
  } catch (const EConvertError&) {
    throw std::runtime_error("date-time out of range: " + std::to_string(value));
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.Year, f.Month, f.Day,
                f.Hour, f.Minute, f.Second, f.Millisecond);
  return text;
}

TDateTime DbTextToDateTime(std::string_view text) {
  const auto fields = ReadFields(text);
  TDateTime value = 0;
  if (!fields || !TryEncodeDateTime(*fields, value)) {
    // The text goes into a one-line log entry: control characters would break the line.
    throw std::runtime_error("'" + VisibleText(text) + "' is not a date-time");
  }
  return value;
}

std::string DbOpenName(const std::string& path) {
  if (path.starts_with("file:")) {
    return "./" + path;
  }
  return path;
}

namespace {

struct TServerTable {
  const char* Name;
  const char* CreateSql;
  std::vector<std::string> Columns;  // as the server reports them: unquoted names fold to lower
};

// Times are local wall-clock times to the millisecond, like the file's text. RoomNo is the key of
// a room: desks updating one room at once leave one row. RecordSeq numbers the records as they
// arrive, so a listing shows each desk's records in the order it wrote them.
const std::vector<TServerTable>& ServerTables() {
  static const std::vector<TServerTable> tables = {
      {"T_Room",
       "CREATE TABLE T_Room(RoomNo text PRIMARY KEY, LastCheckInTime timestamp(3))",
       {"roomno", "lastcheckintime"}},
      {"T_IssueCardRecord",
       "CREATE TABLE T_IssueCardRecord(RegisterId text, CardNo text, RoomNo text,"
       " CardType integer, LastCheckInTime timestamp(3), CheckInTime timestamp(3),"
       " CheckOutTime timestamp(3), IsCopy boolean, GuestName text, OpratingTime timestamp(3),"
       " RecordId text PRIMARY KEY, DeskName text, RecordState text,"
       " RecordSeq bigint GENERATED ALWAYS AS IDENTITY)",
       {"registerid", "cardno", "roomno", "cardtype", "lastcheckintime", "checkintime",
        "checkouttime", "iscopy", "guestname", "opratingtime", "recordid", "deskname",
        "recordstate", "recordseq"}},
  };
  return tables;
}

// The columns of a table in the connection's search path, in their order; empty when it is not
// there.
std::vector<std::string> ServerColumns(TPgConnection& server, const char* table) {
  const TPgResult result = server.Exec(
      "SELECT a.attname FROM pg_attribute a WHERE a.attrelid = to_regclass($1)"
      " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
      {std::string(table)});
  std::vector<std::string> columns;
  for (const auto& row : result.Rows) {
    columns.push_back(row.at(0).value_or(""));
  }
  return columns;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

}  // namespace

std::vector<std::string> CreateServerSchema(TPgConnection& server) {
  std::vector<std::string> created;
  server.Exec("BEGIN");
  try {
    for (const TServerTable& table : ServerTables()) {
      const std::vector<std::string> columns = ServerColumns(server, table.Name);
      if (columns.empty()) {
        server.Exec(table.CreateSql);
        created.emplace_back(table.Name);
      } else if (columns != table.Columns) {
        throw std::runtime_error("refusing to use " + std::string(table.Name) +
                                 ": it exists with other columns (" + Joined(columns) + ")");
      }
    }
    server.Exec("COMMIT");
  } catch (...) {
    if (server.Good()) {
      server.Exec("ROLLBACK");
    }
    throw;
  }
  return created;
}

void CheckServerSchema(TPgConnection& server) {
  for (const TServerTable& table : ServerTables()) {
    const std::vector<std::string> columns = ServerColumns(server, table.Name);
    if (columns.empty()) {
      throw std::runtime_error("no such table: " + std::string(table.Name));
    }
    for (const std::string& column : table.Columns) {
      if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
        throw std::runtime_error("no column " + column + " in " + table.Name);
      }
    }
  }
}

std::string ServerTimeColumn(std::string_view column) {
  const std::string name(column);
  return "to_char(" + name + ", 'YYYY-MM-DD HH24:MI:SS.MS')";
}
