/*
 * Keeps room check-in times and card records in an SQLite file, and lets the same file queue what
 * still has to reach a shared server. Public calls pass through EnsureOpen, directly or by way of
 * PrepareOutbox, which sets the lock-wait deadline and reopens when the path holds another file.
 * Record writes then need EnsureRecordColumns, and queue work needs PrepareOutbox; their ready
 * flags last until the next Open. Statements are short-lived objects that turn SQLite errors into
 * exceptions. The busy handler, BackOff and Wrote share the timing fields, while ResetWal and
 * Disconnect look after the write-ahead log.
 */
#include "store/SqliteRecordStoreUnit.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/FileSystem.h"
#include "store/DbDateTimeText.h"
#include "store/DoorlockDbSchema.h"

namespace {

// Builds the exception without throwing it. The message belongs to the connection, so it has to be
// taken before db is closed; db is null when SQLite could not even allocate the connection.
std::runtime_error DbError(sqlite3* db, const std::string& path) {
  return std::runtime_error(std::string(db != nullptr ? sqlite3_errmsg(db) : "out of memory") +
                            ": " + path);
}

// sqlite3_close_v2 accepts null, so this also serves an open that gave no connection.
struct TSqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// One prepared statement, finalized whatever happens, so a failure half-way leaves nothing open
// for the next operation.
class TStatement {
 public:
  // SQLite leaves Stmt_ null when preparing fails, so nothing leaks although the destructor does
  // not run after this throw. Only the first statement in sql is compiled: several statements need
  // several calls.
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
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's string may be gone
    // before Step. The length is passed because a string_view need not end in a zero byte.
    Check(sqlite3_bind_text(Stmt_, Index(name), data, static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
  }
  void BindInt(const char* name, std::int64_t value) {
    Check(sqlite3_bind_int64(Stmt_, Index(name), value));
  }
  // The text made here is a temporary that dies with this call; it relies on the copy BindText
  // asks for.
  void BindDateTime(const char* name, TDateTime value) { BindText(name, DateTimeToDbText(value)); }

  // True while a row is at hand.
  bool Step() {
    // Anything but a row or a regular end throws, a lock that outlasted the busy handler included,
    // so false means that the statement has finished.
    const int result = sqlite3_step(Stmt_);
    if (result == SQLITE_ROW) {
      return true;
    }
    if (result != SQLITE_DONE) {
      throw DbError(Db_, Path_);
    }
    return false;
  }

  bool IsNull(int column) const { return sqlite3_column_type(Stmt_, column) == SQLITE_NULL; }
  std::string Text(int column) const {
    // The text is fetched before its length: sqlite3_column_text may convert the value to UTF-8,
    // and the byte count must be that of the converted text. A NULL gives a null pointer and a
    // length of 0, so it reads as an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Stmt_, column));
    return std::string(text != nullptr ? text : "",
                       static_cast<std::size_t>(sqlite3_column_bytes(Stmt_, column)));
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(Stmt_, column); }

 private:
  int Index(const char* name) const {
    // Parameters count from 1, and 0 means the name is not in the SQL. The name has to include its
    // colon, as in ":RoomNo".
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
  // A reference, not a copy: the string has to outlive the statement. The store passes its own
  // DbFileName.
  const std::string& Path_;
  sqlite3_stmt* Stmt_ = nullptr;
};

// The comparison ignores case because SQLite's table names do, so a table created as t_room is
// found as T_Room.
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

// An empty or NULL time reads as 0; any other text must be a date-time.
TDateTime ReadTime(const TStatement& query, int column, const char* what, const std::string& path) {
  if (query.IsNull(column)) {
    return 0;
  }
  const std::string value = query.Text(column);
  if (value.empty()) {
    return 0;
  }
  try {
    return DbTextToDateTime(value);
  } catch (const std::runtime_error& error) {
    // The converter knows only the text, so the column and the file are added here to let an
    // operator find the row.
    throw std::runtime_error(std::string(error.what()) + " (" + what + "): " + path);
  }
}

// ReadRecord takes these columns by position, 0 to 13, so a change of order or number has to be
// made in both. WaitingRecords appends rowid behind them and reads it as column 14.
constexpr const char* RecordColumns =
    "RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, "
    "GuestName, OpratingTime, RecordId, DeskName, RecordState, RunId";

// Columns that are NULL, such as RunId in rows of an earlier version, come back as empty text or
// 0. A time that is neither empty nor readable throws, and the whole record is lost to the caller.
TIssueCardRecord ReadRecord(const TStatement& query, const std::string& path) {
  TIssueCardRecord record;
  record.RegisterId = query.Text(0);
  record.CardNo = query.Text(1);
  record.RoomNo = query.Text(2);
  record.CardType = static_cast<std::int32_t>(query.Int(3));
  record.LastCheckInTime = ReadTime(query, 4, "T_IssueCardRecord.LastCheckInTime", path);
  record.CheckInTime = ReadTime(query, 5, "T_IssueCardRecord.CheckInTime", path);
  record.CheckOutTime = ReadTime(query, 6, "T_IssueCardRecord.CheckOutTime", path);
  record.IsCopy = query.Int(7) != 0;
  record.GuestName = query.Text(8);
  record.OpratingTime = ReadTime(query, 9, "T_IssueCardRecord.OpratingTime", path);
  record.RecordId = query.Text(10);
  record.DeskName = query.Text(11);
  record.RecordState = query.Text(12);
  record.RunId = query.Text(13);
  return record;
}

// The rows of a list as an SQL list of numbers (they are row numbers this program read).
std::string RowList(const std::vector<std::int64_t>& rows) {
  // The rows 3, 7 and 9 give "3,7,9". An empty list gives an empty text; callers test for that
  // first and skip the statement.
  std::string text;
  for (const std::int64_t row : rows) {
    text += (text.empty() ? "" : ",") + std::to_string(row);
  }
  return text;
}

}  // namespace

TSqliteRecordStore::TSqliteRecordStore(std::string dbFileName)
    : DbFileName(std::move(dbFileName)) {}

TSqliteRecordStore::~TSqliteRecordStore() {
  Disconnect();
}

// The members are set only after all checks have passed. Until then the unique_ptr owns the
// connection, so a failure closes it and leaves Db_ null, and the next operation tries to open
// again.
void TSqliteRecordStore::Open() {
  Disconnect();
  StartOperation();
  if (DbFileName.empty()) {
    throw std::runtime_error("unable to open database file: no file name set");
  }
  sqlite3* opened = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new, empty database.
  const int result = sqlite3_open_v2(DbOpenName(DbFileName).c_str(), &opened,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Taken over before the result is looked at, because SQLite usually hands out a connection even
  // when opening fails, and that one has to be closed too.
  std::unique_ptr<sqlite3, TSqliteCloser> db(opened);
  if (result != SQLITE_OK) {
    throw DbError(db.get(), DbFileName);
  }
  // Remembered so that StillSameFile can later tell this file from another one put at the same
  // path.
  const auto file = IdentifyFile(DbFileName);
  if (!file) {
    throw std::runtime_error(file.Status.Message() + ": " + DbFileName);
  }
  // Set before the first read, which may already meet a lock. SQLite keeps the pointer to this
  // store; the class cannot be copied, so the pointer holds as long as the connection does.
  sqlite3_busy_handler(db.get(), &TSqliteRecordStore::WaitWhileBusy, this);
  // Reading the schema is also where a file that is not a database shows itself.
  RequireTable(db.get(), DbFileName, RoomTable);
  RequireTable(db.get(), DbFileName, IssueCardRecordTable);
  Exec(db.get(), DbFileName, "PRAGMA journal_mode=WAL");
  Db_ = db.release();
  Identity_ = file.Value;
  // The file may be a different one from before, so its columns and outbox tables have to be
  // looked at again.
  OutboxReady_ = false;
  RecordColumnsReady_ = false;
}

namespace {

// A record id in the one format new records get, for rows written without one.
void NewRecordIdFunction(sqlite3_context* context, int, sqlite3_value**) {
  // SQLite calls this for each row being updated, as the function is not registered as
  // deterministic; that gives the rows separate ids.
  const std::string id = NewRecordId();
  sqlite3_result_text(context, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
}

}  // namespace

// Finds out which of the newer columns are absent, adds those, and then fills in the rows that
// have no RecordId. Later calls return at once until the file is opened again.
void TSqliteRecordStore::EnsureRecordColumns() {
  if (RecordColumnsReady_) {
    return;
  }
  bool missing[std::size(IssueCardRecordNewColumns)];
  std::fill(std::begin(missing), std::end(missing), true);
  {
    // The block ends this statement before the table it describes is altered.
    TStatement columns(Db_, DbFileName, "select name from pragma_table_info('T_IssueCardRecord')");
    while (columns.Step()) {
      const std::string name = columns.Text(0);
      for (std::size_t i = 0; i < std::size(IssueCardRecordNewColumns); ++i) {
        // SQLite treats column names that differ only in case as the same, so adding "RecordId"
        // beside "recordid" would fail.
        if (sqlite3_stricmp(name.c_str(), IssueCardRecordNewColumns[i]) == 0) {
          missing[i] = false;
        }
      }
    }
  }
  // Nullable, so that a program inserting the ten columns of the first version still can.
  for (std::size_t i = 0; i < std::size(IssueCardRecordNewColumns); ++i) {
    if (missing[i]) {
      const std::string sql = std::string("ALTER TABLE T_IssueCardRecord ADD COLUMN ") +
                              IssueCardRecordNewColumns[i] + " TEXT";
      Exec(Db_, DbFileName, sql.c_str());
    }
  }
  // SaveIssueCardRecord's "on conflict(RecordId)" is accepted by SQLite only when a unique index
  // or key covers that column.
  Exec(Db_, DbFileName, RecordIdIndexSql);
  // Rows of an earlier version, or of a program that writes the first version's columns, become
  // complete records of this desk, so that they reach a shared server whole and once.
  sqlite3_create_function(Db_, "doorlock_record_id", 0, SQLITE_UTF8, nullptr, NewRecordIdFunction,
                          nullptr, nullptr);
  // A desk name or state already present is kept by coalesce. For a row without a state, CardNo
  // '0' gives 'failed', while '1234' or a NULL CardNo gives 'written'. Rows that have an id are
  // not touched, so running this again changes nothing in them.
  TStatement complete(Db_, DbFileName,
                      "update T_IssueCardRecord set RecordId=doorlock_record_id(),"
                      " DeskName=coalesce(DeskName, :DeskName),"
                      " RecordState=coalesce(RecordState,"
                      " case when CardNo='0' then 'failed' else 'written' end)"
                      " where RecordId is null");
  complete.BindText(":DeskName", OwnDeskName);
  complete.Step();
  // Set last: if a step above throws, the next call starts over and finds the columns already
  // added.
  RecordColumnsReady_ = true;
}

// A file that cannot be identified, for instance because it was removed, counts as changed.
bool TSqliteRecordStore::StillSameFile() const {
  const auto file = IdentifyFile(DbFileName);
  return file && file.Value == Identity_;
}

// The deadline is renewed even when the connection is kept, because each operation has its own
// waiting time.
void TSqliteRecordStore::EnsureOpen() {
  StartOperation();
  if (Db_ != nullptr && StillSameFile()) {
    return;
  }
  Open();
}

void TSqliteRecordStore::Disconnect() {
  if (Db_ == nullptr) {
    return;
  }
  if (!StillSameFile()) {
    // Our file was moved or removed: what its log still holds goes into it through the files this
    // connection has open, wherever the file now is, so that a moved Client.mdb holds every record.
    ResetWal();
    // The log and shared-memory files beside the path may now belong to a database put back in
    // place of ours: closing must neither checkpoint through them nor delete them.
    sqlite3_db_config(Db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  // When the file is still ours and this is its last connection, SQLite moves the log into the
  // file here and removes it. If a statement is still alive, close_v2 puts off the real close
  // until that one is finalized.
  sqlite3_close_v2(Db_);
  Db_ = nullptr;
}

void TSqliteRecordStore::ResetWal() {
  // Best effort and without waiting: a reader holding the log only postpones the reset.
  const TClock::time_point busyUntil = BusyUntil_;
  // The timing fields are put back afterwards, so this extra step neither uses up the running
  // operation's wait nor changes the back-off.
  const TClock::time_point retryAt = RetryAt_;
  BusyUntil_ = TClock::time_point{};
  NoWaitNow_ = true;
  // TRUNCATE copies the logged pages into the file and cuts the log to zero length. If that fails,
  // WalHoldsData_ stays set, and Upkeep keeps watching the file.
  if (sqlite3_wal_checkpoint_v2(Db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
      SQLITE_OK) {
    WalHoldsData_ = false;
  }
  NoWaitNow_ = false;
  BusyUntil_ = busyUntil;
  RetryAt_ = retryAt;
}

// SQLite calls this when it meets a lock: 1 makes it try again, 0 makes the statement fail as
// busy. With BusyTime at 100 ms and a sleep of 5 ms, that is about 20 tries at most.
int TSqliteRecordStore::WaitWhileBusy(void* self, int) {
  auto* store = static_cast<TSqliteRecordStore*>(self);
  if (!store->NoWaitNow_ && TClock::now() < store->BusyUntil_) {
    sqlite3_sleep(BusyPoll);
    return 1;
  }
  if (!store->NoWaitNow_) {
    store->BackOff();
  }
  return 0;
}

void TSqliteRecordStore::BackOff() {
  // From 0 the clamp gives 1000 ms, then 2000, 4000, 8000 and 16000, where it stays.
  Backoff_ = std::clamp(Backoff_ * 2, FirstRetry, LongestRetry);
  RetryAt_ = TClock::now() + Backoff_;
  // The rest of this operation does not wait again either.
  BusyUntil_ = TClock::time_point{};
}

void TSqliteRecordStore::StartOperation() {
  const auto now = TClock::now();
  // A default time point has already passed, so the busy handler gives up at its first call. Once
  // RetryAt_ is reached, the operation may wait BusyTime again; Backoff_ is kept, so another vain
  // wait doubles it.
  BusyUntil_ = now < RetryAt_ ? TClock::time_point{} : now + BusyTime;
}

void TSqliteRecordStore::Wrote() {
  WalHoldsData_ = true;
  Backoff_ = std::chrono::milliseconds(0);
  RetryAt_ = TClock::time_point{};
}

// The file is looked up last, so a quiet moment with nothing in the log costs no file access.
// After the disconnect, the next operation opens whatever is at the path by then.
bool TSqliteRecordStore::Upkeep() {
  // A card's writes only commit, and SQLite empties the log into the file as it normally does.
  // A file moved or removed meanwhile gets what its log holds through this connection's own
  // handles at once, so that nothing of it is left beside the path for a file put there.
  if (Db_ != nullptr && WalHoldsData_ && !StillSameFile()) {
    Disconnect();
  }
  return false;
}

TDateTime TSqliteRecordStore::GetLastCheckInTime(std::string_view RoomNo) {
  EnsureOpen();
  TStatement query(Db_, DbFileName, "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
  query.BindText(":RoomNo", RoomNo);
  // An unknown room reads as 0, just like a room whose time is empty; callers cannot tell the two
  // apart.
  if (!query.Step()) {
    return 0;
  }
  return ReadTime(query, 0, "T_Room.LastCheckInTime", DbFileName);
}

bool TSqliteRecordStore::UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime) {
  EnsureOpen();
  TStatement query(Db_, DbFileName,
                   "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
  query.BindDateTime(":LastCheckInTime", LastCheckInTime);
  query.BindText(":RoomNo", RoomNo);
  query.Step();
  // SQLite counts the rows the update matched, even if the time was the same, so 0 means that the
  // room does not exist. The result is therefore true when a room was added and false when one was
  // updated.
  if (sqlite3_changes(Db_) == 0) {
    return AddRoom(RoomNo, LastCheckInTime);
  }
  Wrote();
  return false;
}

bool TSqliteRecordStore::AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) {
  EnsureOpen();
  TStatement query(Db_, DbFileName,
                   "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
  query.BindText(":RoomNo", RoomNo);
  query.BindDateTime(":LastCheckInTime", LastCheckInTime);
  query.Step();
  Wrote();
  return true;
}

// Stores a new record or completes one saved earlier under the same RecordId. The result is true
// when the stored state was 'unknown' and a final outcome now arrives: a record saved as pending
// and then as written gives false, unless ResolveEarlierRuns marked it unknown in between.
bool TSqliteRecordStore::SaveIssueCardRecord(const TIssueCardRecord& record) {
  EnsureOpen();
  EnsureRecordColumns();
  bool wasUnknown = false;
  // Has to be read before the insert below, which overwrites the state.
  if (record.RecordState != RecordPending) {
    TStatement state(Db_, DbFileName,
                     "select RecordState from T_IssueCardRecord where RecordId=:RecordId");
    state.BindText(":RecordId", record.RecordId);
    wasUnknown = state.Step() && state.Text(0) == RecordUnknown;
  }
  // A record already here is a pending one being completed (or one resolved as unknown that
  // completes after all): only its outcome changes, and it waits to be forwarded again.
  TStatement query(
      Db_, DbFileName,
      "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
      "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime, RecordId, "
      "DeskName, RecordState, RunId)\n"
      " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, "
      ":CheckInTime, :CheckOutTime, :IsCopy, :GuestName, :OpratingTime, :RecordId, :DeskName, "
      ":RecordState, :RunId)\n"
      " on conflict(RecordId) do update set CardNo=excluded.CardNo, "
      "OpratingTime=excluded.OpratingTime, RecordState=excluded.RecordState"
      " where RecordState in ('pending', 'unknown')");
  query.BindText(":RegisterId", record.RegisterId);
  query.BindText(":CardNo", record.CardNo);
  query.BindText(":RoomNo", record.RoomNo);
  query.BindInt(":CardType", record.CardType);
  query.BindDateTime(":LastCheckInTime", record.LastCheckInTime);
  query.BindDateTime(":CheckInTime", record.CheckInTime);
  query.BindDateTime(":CheckOutTime", record.CheckOutTime);
  query.BindInt(":IsCopy", record.IsCopy ? 1 : 0);
  query.BindText(":GuestName", record.GuestName);
  query.BindDateTime(":OpratingTime", record.OpratingTime);
  query.BindText(":RecordId", record.RecordId);
  query.BindText(":DeskName", record.DeskName);
  query.BindText(":RecordState", record.RecordState);
  query.BindText(":RunId", record.RunId);
  query.Step();
  // A record that already has a final state is left alone by the "where" of the upsert and counts
  // as 0 changes, so its mark stays. Forwarding is touched only once PrepareOutbox has made sure
  // that the column exists.
  if (OutboxReady_ && sqlite3_changes(Db_) > 0) {
    // Clearing 'sent' puts the completed record back among the waiting ones; a 'rejected' mark is
    // kept.
    TStatement again(Db_, DbFileName,
                     "update T_IssueCardRecord set Forwarding=null where RecordId=:RecordId"
                     " and Forwarding='sent'");
    again.BindText(":RecordId", record.RecordId);
    again.Step();
  }
  Wrote();
  return wasUnknown;
}

// Turns this desk's pending records of other runs, or of no known run, into unknown ones and
// returns them as they now stand. The run given as RunId keeps its own pending records.
std::vector<TIssueCardRecord> TSqliteRecordStore::ResolveEarlierRuns(std::string_view DeskName,
                                                                     std::string_view RunId,
                                                                     bool AloneHere) {
  // Another run of the program over this file may be writing a card right now.
  if (!AloneHere) {
    return {};
  }
  EnsureOpen();
  // A file without record states has no pending record, and stays as it is.
  {
    TStatement states(Db_, DbFileName,
                      "select 1 from pragma_table_info('T_IssueCardRecord')"
                      " where name='RecordState' collate nocase");
    if (!states.Step()) {
      return {};
    }
  }
  EnsureRecordColumns();
  // Clearing the mark makes the new state wait for forwarding, even if the server already has the
  // record as pending.
  const std::string sql = std::string("update T_IssueCardRecord set RecordState='unknown'") +
                          (OutboxReady_ ? ", Forwarding=null" : "") +
                          " where RecordState='pending' and DeskName=:DeskName"
                          " and (RunId is null or RunId<>:RunId) returning " +
                          RecordColumns;
  TStatement query(Db_, DbFileName, sql.c_str());
  query.BindText(":DeskName", DeskName);
  query.BindText(":RunId", RunId);
  std::vector<TIssueCardRecord> resolved;
  while (query.Step()) {
    resolved.push_back(ReadRecord(query, DbFileName));
  }
  if (!resolved.empty()) {
    // The loop has stepped the update to its end, so this connection no longer holds a transaction
    // that would block emptying the log.
    ResetWal();
  }
  return resolved;
}

// Creates what forwarding needs in the file: the room queue, the list of runs and the Forwarding
// column. The record columns come first because WaitingRecords selects them.
void TSqliteRecordStore::PrepareOutbox() {
  EnsureOpen();
  if (OutboxReady_) {
    return;
  }
  EnsureRecordColumns();
  Exec(Db_, DbFileName, RoomOutboxSql);
  Exec(Db_, DbFileName, "CREATE TABLE IF NOT EXISTS T_Run(RunId TEXT PRIMARY KEY)");
  bool hasMark = false;
  {
    TStatement columns(Db_, DbFileName, "select name from pragma_table_info('T_IssueCardRecord')");
    while (columns.Step()) {
      hasMark = hasMark || sqlite3_stricmp(columns.Text(0).c_str(), "Forwarding") == 0;
    }
  }
  // ALTER TABLE has no "if not exists", hence the look at the columns. Existing rows get NULL in
  // the new column, which means waiting, so records from before the outbox are forwarded too.
  if (!hasMark) {
    Exec(Db_, DbFileName, "ALTER TABLE T_IssueCardRecord ADD COLUMN Forwarding TEXT");
  }
  OutboxReady_ = true;
}

std::vector<TWaitingRecord> TSqliteRecordStore::WaitingRecords(std::size_t limit) {
  PrepareOutbox();
  const std::string sql = std::string("select ") + RecordColumns +
                          ", rowid from T_IssueCardRecord where Forwarding is null"
                          " order by rowid limit " +
                          std::to_string(limit);
  TStatement query(Db_, DbFileName, sql.c_str());
  std::vector<TWaitingRecord> records;
  while (query.Step()) {
    TWaitingRecord& waiting = records.emplace_back();
    waiting.Row = query.Int(14);
    // One unreadable time must not hold up the records behind it. The record is assigned only when
    // fully read, so after a failure it carries just the id and room number set below, and Row
    // still identifies it.
    try {
      waiting.Record = ReadRecord(query, DbFileName);
    } catch (const std::runtime_error& error) {
      waiting.Readable = false;
      waiting.Record.RecordId = query.Text(10);
      waiting.Record.RoomNo = query.Text(2);
      waiting.Error = error.what();
    }
  }
  return records;
}

// True whatever the record's state or mark, so one that was set aside is found too.
bool TSqliteRecordStore::HasRecord(std::string_view RecordId) {
  EnsureOpen();
  TStatement query(Db_, DbFileName, "select 1 from T_IssueCardRecord where RecordId=:RecordId");
  query.BindText(":RecordId", RecordId);
  return query.Step();
}

std::size_t TSqliteRecordStore::CountWaiting() {
  PrepareOutbox();
  TStatement query(Db_, DbFileName,
                   "select count(*) from T_IssueCardRecord where Forwarding is null");
  // A count gives one row even for an empty table, so the result of Step needs no test.
  query.Step();
  return static_cast<std::size_t>(query.Int(0));
}

std::size_t TSqliteRecordStore::CountSetAside() {
  PrepareOutbox();
  TStatement query(Db_, DbFileName,
                   "select count(*) from T_IssueCardRecord where Forwarding='rejected'");
  query.Step();
  return static_cast<std::size_t>(query.Int(0));
}

void TSqliteRecordStore::SettleForwarded(const std::vector<std::int64_t>& forwarded,
                                         const std::vector<std::int64_t>& sent,
                                         const std::vector<std::int64_t>& rejected) {
  PrepareOutbox();
  // IMMEDIATE takes the write lock at once, so a busy file fails here, before anything has changed
  // and outside the try, where there is nothing to roll back.
  Exec(Db_, DbFileName, "BEGIN IMMEDIATE");
  try {
    if (!forwarded.empty()) {
      Exec(Db_, DbFileName,
           ("delete from T_IssueCardRecord where rowid in (" + RowList(forwarded) + ")").c_str());
    }
    if (!sent.empty()) {
      Exec(Db_, DbFileName,
           ("update T_IssueCardRecord set Forwarding='sent' where rowid in (" + RowList(sent) + ")")
               .c_str());
    }
    if (!rejected.empty()) {
      Exec(Db_, DbFileName,
           ("update T_IssueCardRecord set Forwarding='rejected' where rowid in (" +
            RowList(rejected) + ")")
               .c_str());
    }
    Exec(Db_, DbFileName, "COMMIT");
  } catch (...) {
    // Calls SQLite directly because Exec would throw if the rollback failed, and that would hide
    // the error being passed on.
    sqlite3_exec(Db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  ResetWal();
}

void TSqliteRecordStore::NoteRun(std::string_view RunId) {
  PrepareOutbox();
  // RunId is the table's primary key, so noting the same run again is ignored instead of failing.
  TStatement query(Db_, DbFileName, "insert or ignore into T_Run(RunId) Values(:RunId)");
  query.BindText(":RunId", RunId);
  query.Step();
}

std::vector<std::string> TSqliteRecordStore::OtherRuns(std::string_view RunId) {
  PrepareOutbox();
  TStatement query(Db_, DbFileName, "select RunId from T_Run where RunId<>:RunId");
  query.BindText(":RunId", RunId);
  std::vector<std::string> runs;
  while (query.Step()) {
    runs.push_back(query.Text(0));
  }
  return runs;
}

// Finds the record by its id, while SettleForwarded works by row number and so also reaches rows
// whose id is missing or unreadable.
void TSqliteRecordStore::SetAside(std::string_view RecordId) {
  PrepareOutbox();
  TStatement query(Db_, DbFileName,
                   "update T_IssueCardRecord set Forwarding='rejected' where RecordId=:RecordId");
  query.BindText(":RecordId", RecordId);
  query.Step();
}

// Adds a row of its own and does not look for an earlier one of the same room; QueuedRoomUpdates
// hands them out in the order of Seq.
void TSqliteRecordStore::QueueRoomUpdate(std::string_view RoomNo, TDateTime LastCheckInTime,
                                         bool AddOnly) {
  PrepareOutbox();
  TStatement query(Db_, DbFileName,
                   "insert into T_RoomOutbox(RoomNo, LastCheckInTime, AddOnly)"
                   " Values(:RoomNo, :LastCheckInTime, :AddOnly)");
  query.BindText(":RoomNo", RoomNo);
  query.BindDateTime(":LastCheckInTime", LastCheckInTime);
  query.BindInt(":AddOnly", AddOnly ? 1 : 0);
  query.Step();
}

std::vector<TQueuedRoomUpdate> TSqliteRecordStore::QueuedRoomUpdates(std::size_t limit) {
  PrepareOutbox();
  const std::string sql =
      "select Seq, RoomNo, LastCheckInTime, AddOnly from T_RoomOutbox order by Seq limit " +
      std::to_string(limit);
  TStatement query(Db_, DbFileName, sql.c_str());
  std::vector<TQueuedRoomUpdate> updates;
  while (query.Step()) {
    // Declared inside the loop so that an unreadable time gives 0 and not the time of the row
    // before. The entry is still returned, with its Seq, so that DeleteRoomUpdates can remove it.
    TDateTime time = 0;
    try {
      time = ReadTime(query, 2, "T_RoomOutbox.LastCheckInTime", DbFileName);
    } catch (const std::runtime_error&) {
      // A time that cannot be read is no time to give the server: it stays at 0 and is skipped.
    }
    updates.push_back({query.Int(0), query.Text(1), time, query.Int(3) != 0});
  }
  return updates;
}

void TSqliteRecordStore::DeleteRoomUpdates(const std::vector<std::int64_t>& Seqs) {
  // With nothing to delete, the file is neither opened nor prepared.
  if (Seqs.empty()) {
    return;
  }
  PrepareOutbox();
  Exec(Db_, DbFileName, ("delete from T_RoomOutbox where Seq in (" + RowList(Seqs) + ")").c_str());
}
