#include "store/DoorlockDbSchema.h"

#include <sqlite3.h>

#include <stdexcept>

#include "platform/FileSystem.h"

namespace {

// WAL lets an operator read the file while the program writes to it; the mode is kept in the file.
constexpr const char* JournalSql = "PRAGMA journal_mode=WAL";

constexpr const char* SchemaSql =
    "BEGIN;"
    "CREATE TABLE T_Room(RoomNo TEXT, LastCheckInTime TEXT);"
    "CREATE INDEX IX_Room_RoomNo ON T_Room(RoomNo);"
    "CREATE TABLE T_IssueCardRecord(RegisterId TEXT, CardNo TEXT, RoomNo TEXT, CardType INTEGER,"
    " LastCheckInTime TEXT, CheckInTime TEXT, CheckOutTime TEXT, IsCopy INTEGER, GuestName TEXT,"
    " OpratingTime TEXT, RecordId TEXT, DeskName TEXT, RecordState TEXT, RunId TEXT);"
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

}  // namespace

void CreateDoorlockDatabase(const std::string& path) {
  if (path.empty()) {
    throw std::runtime_error("no database path given");
  }
  RefuseStaleWal(path);
  CreateEmptyFile(path);
  try {
    // The data place's group and mode, so that the service may write a file made by root.
    if (const TFileStatus shared = TakeFolderGroupAndMode(path); !shared) {
      throw std::runtime_error(shared.Message() + ": " + path);
    }
    WriteSchema(path);
  } catch (...) {
    (void)RemoveFile(path);
    throw;
  }
}

std::string DbOpenName(const std::string& path) {
  if (path.starts_with("file:")) {
    return "./" + path;
  }
  return path;
}
