#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "store/RecordStoreUnit.h"

struct sqlite3;

// A room time written while the shared store was away, waiting to be forwarded.
struct TQueuedRoomUpdate {
  std::int64_t Seq = 0;
  std::string RoomNo;
  TDateTime LastCheckInTime = 0;
  bool AddOnly = false;  // from AddRoom: never replaces a time the shared store has
};

// The record store in Client.mdb (SQLite). It opens an existing file only, never creates the file
// or its tables; a file of an earlier version gains the record's id, desk and state columns. The
// same file serves a desk on a shared store as its outbox and its last known room times.
class TSqliteRecordStore : public TRecordStore {
 public:
  explicit TSqliteRecordStore(std::string dbFileName);  // opens nothing
  ~TSqliteRecordStore() override;
  TSqliteRecordStore(const TSqliteRecordStore&) = delete;
  TSqliteRecordStore& operator=(const TSqliteRecordStore&) = delete;

  // Opens DbFileName (existing file only, both tables required), closing any earlier connection.
  void Open() override;
  bool Connected() const override;

  TDateTime GetLastCheckInTime(std::string_view RoomNo) override;
  bool UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime) override;
  bool AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) override;
  void SaveIssueCardRecord(const TIssueCardRecord& record) override;
  std::vector<TIssueCardRecord> ResolvePendingRecords(std::string_view DeskName) override;
  std::size_t RecordsWaiting() const override { return 0; }

  // As an outbox. The queue of room times lives in T_RoomOutbox, made when first needed.
  std::vector<TIssueCardRecord> AllRecords();
  bool HasRecord(std::string_view RecordId);
  std::size_t CountRecords();
  void DeleteRecord(std::string_view RecordId);
  void QueueRoomUpdate(std::string_view RoomNo, TDateTime LastCheckInTime, bool AddOnly);
  std::vector<TQueuedRoomUpdate> QueuedRoomUpdates();
  void DeleteRoomUpdate(std::int64_t Seq);

  const std::string DbFileName;

 private:
  // Opens again when there is no connection or when the file at DbFileName is no longer the one
  // that was opened (removed, or removed and put back).
  void EnsureOpen();
  bool StillSameFile() const;
  void Disconnect();
  // Adds what earlier versions of the file lack. Runs at every open, so a file put back is checked.
  void Upgrade();
  // Keeps the write-ahead log empty between writes, so that a database put in place of a removed
  // one never finds the old one's pages in it.
  void ResetWal();

  sqlite3* Db_ = nullptr;
  TFileIdentity Identity_;  // of the file that Db_ opened
  bool RoomOutboxReady_ = false;
};
