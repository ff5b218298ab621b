#include "store/DoorlockRecordManagerUnit.h"

#include <sqlite3.h>

#include <stdexcept>

#include "platform/FileSystem.h"
#include "store/DoorlockDbSchema.h"
#include "store/LogFileUnit.h"

std::unique_ptr<TDoorlockRecordManager> DoorlockRecordManager;

namespace {

// Long enough for an operator's read or a short write by another program to finish.
constexpr int BusyTimeoutMs = 5000;

std::runtime_error DbError(sqlite3* db, const std::string& path) {
  return std::runtime_error(std::string(db != nullptr ? sqlite3_errmsg(db) : "out of memory") +
                            ": " + path);
}

struct TSqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// One prepared statement, finalized whatever happens, so a failure half-way leaves nothing open
// for the next operation.
class TStatement {
 public:
  TStatement(sqlite3* db, const std::string& path, const char* sql) : Db_(db), Path_(path) {
    if (sqlite3_prepare_v2(Db_, sql, -1, &Stmt_, nullptr) != SQLITE_OK) {
      throw DbError(Db_, Path_);
    }
  }
  ~TStatement() { sqlite3_finalize(Stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  void BindText(const char* name, std::string_view value) {
    // A null pointer would bind NULL: an empty text stays an empty text.
    const char* data = value.data() != nullptr ? value.data() : "";
    Check(sqlite3_bind_text(Stmt_, Index(name), data, static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
  }
  void BindInt(const char* name, int value) { Check(sqlite3_bind_int(Stmt_, Index(name), value)); }
  void BindDateTime(const char* name, TDateTime value) { BindText(name, DateTimeToDbText(value)); }

  // True while a row is at hand.
  bool Step() {
    const int result = sqlite3_step(Stmt_);
    if (result == SQLITE_ROW) {
      return true;
    }
    if (result != SQLITE_DONE) {
      throw DbError(Db_, Path_);
    }
    return false;
  }

  sqlite3_stmt* Handle() const { return Stmt_; }

 private:
  int Index(const char* name) const {
    const int index = sqlite3_bind_parameter_index(Stmt_, name);
    if (index == 0) {
      throw std::runtime_error(std::string("no parameter ") + name + ": " + Path_);
    }
    return index;
  }
  void Check(int result) const {
    if (result != SQLITE_OK) {
      throw DbError(Db_, Path_);
    }
  }

  sqlite3* Db_;
  const std::string& Path_;
  sqlite3_stmt* Stmt_ = nullptr;
};

void RequireTable(sqlite3* db, const std::string& path, std::string_view table) {
  TStatement statement(db, path,
                       "select 1 from sqlite_master where type='table' and name=:Name "
                       "collate nocase");
  statement.BindText(":Name", table);
  if (!statement.Step()) {
    throw std::runtime_error("no such table: " + std::string(table) + ": " + path);
  }
}

void Exec(sqlite3* db, const std::string& path, const char* sql) {
  TStatement statement(db, path, sql);
  while (statement.Step()) {
  }
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager() = default;

TDoorlockRecordManager::~TDoorlockRecordManager() {
  Disconnect();
}

void TDoorlockRecordManager::Open() {
  Disconnect();
  if (DbFileName.empty()) {
    throw std::runtime_error("unable to open database file: no file name set");
  }
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(DbOpenName(DbFileName).c_str(), &opened,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  std::unique_ptr<sqlite3, TSqliteCloser> db(opened);
  if (result != SQLITE_OK) {
    throw DbError(db.get(), DbFileName);
  }
  const auto file = IdentifyFile(DbFileName);
  if (!file) {
    throw std::runtime_error(file.Status.Message() + ": " + DbFileName);
  }
  sqlite3_busy_timeout(db.get(), BusyTimeoutMs);
  // Reading the schema is also where a file that is not a database shows itself.
  RequireTable(db.get(), DbFileName, RoomTable);
  RequireTable(db.get(), DbFileName, IssueCardRecordTable);
  Exec(db.get(), DbFileName, "PRAGMA journal_mode=WAL");
  Db_ = db.release();
  Identity_ = file.Value;
}

bool TDoorlockRecordManager::Connected() const {
  return Db_ != nullptr;
}

bool TDoorlockRecordManager::StillSameFile() const {
  const auto file = IdentifyFile(DbFileName);
  return file && file.Value == Identity_;
}

void TDoorlockRecordManager::EnsureOpen() {
  if (Db_ != nullptr && StillSameFile()) {
    return;
  }
  Open();
}

void TDoorlockRecordManager::Disconnect() {
  if (Db_ == nullptr) {
    return;
  }
  if (!StillSameFile()) {
    // The log and shared-memory files beside the path may now belong to a database put back in
    // place of ours: closing must neither checkpoint through them nor delete them.
    sqlite3_db_config(Db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  sqlite3_close_v2(Db_);
  Db_ = nullptr;
}

void TDoorlockRecordManager::ResetWal() {
  // Best effort and without waiting: a reader holding the log only postpones the reset.
  sqlite3_busy_timeout(Db_, 0);
  sqlite3_wal_checkpoint_v2(Db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(Db_, BusyTimeoutMs);
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(std::string_view RoomNo) {
  try {
    EnsureOpen();
    TStatement query(Db_, DbFileName, "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
    query.BindText(":RoomNo", RoomNo);
    if (!query.Step() || sqlite3_column_type(query.Handle(), 0) == SQLITE_NULL) {
      return 0;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.Handle(), 0));
    const std::string_view value(text != nullptr ? text : "",
                                 static_cast<std::size_t>(sqlite3_column_bytes(query.Handle(), 0)));
    if (value.empty()) {
      return 0;
    }
    try {
      return DbTextToDateTime(value);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(std::string(error.what()) +
                               " (T_Room.LastCheckInTime): " + DbFileName);
    }
  } catch (const std::exception& error) {
    WriteLog(error.what());
    return 0;
  }
}

void TDoorlockRecordManager::UpdateLastCheckInTime(std::string_view RoomNo,
                                                   TDateTime LastCheckInTime) {
  int updated = 0;
  try {
    EnsureOpen();
    TStatement query(Db_, DbFileName,
                     "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
    query.BindDateTime(":LastCheckInTime", LastCheckInTime);
    query.BindText(":RoomNo", RoomNo);
    query.Step();
    updated = sqlite3_changes(Db_);
  } catch (const std::exception& error) {
    WriteLog(error.what());
    return;
  }
  if (updated == 0) {
    AddRoom(RoomNo, LastCheckInTime);
  } else {
    ResetWal();
  }
}

void TDoorlockRecordManager::AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) {
  try {
    EnsureOpen();
    TStatement query(
        Db_, DbFileName,
        "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
    query.BindText(":RoomNo", RoomNo);
    query.BindDateTime(":LastCheckInTime", LastCheckInTime);
    query.Step();
  } catch (const std::exception& error) {
    WriteLog(error.what());
    return;
  }
  ResetWal();
  WriteLog("新建房间" + std::string(RoomNo));
}

void TDoorlockRecordManager::AddIssueCardRecord(std::string_view RegisterId,
                                                std::string_view CardNo, std::string_view RoomNo,
                                                std::int32_t CardType, TDateTime LastCheckInTime,
                                                TDateTime CheckInTime, TDateTime CheckOutTime,
                                                bool IsCopy, std::string_view GuestName,
                                                TDateTime OpratingTime) {
  try {
    EnsureOpen();
    TStatement query(
        Db_, DbFileName,
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
        "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
        " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, "
        ":CheckInTime, :CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
    query.BindText(":RegisterId", RegisterId);
    query.BindText(":CardNo", CardNo);
    query.BindText(":RoomNo", RoomNo);
    query.BindInt(":CardType", CardType);
    query.BindDateTime(":LastCheckInTime", LastCheckInTime);
    query.BindDateTime(":CheckInTime", CheckInTime);
    query.BindDateTime(":CheckOutTime", CheckOutTime);
    query.BindInt(":IsCopy", IsCopy ? 1 : 0);
    query.BindText(":GuestName", GuestName);
    query.BindDateTime(":OpratingTime", OpratingTime);
    query.Step();
  } catch (const std::exception& error) {
    WriteLog(error.what());
    return;
  }
  ResetWal();
}

std::string MakeConnectionString(const std::string& dbFileName) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + dbFileName +
         " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}
