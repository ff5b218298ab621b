#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "store/RecordStoreUnit.h"

struct sqlite3;

// A record waiting to be forwarded, as read from the file: Record is empty when the row cannot be
// read (Error says why), so that it can be set aside by its row.
struct TWaitingRecord {
  std::int64_t Row = 0;
  bool Readable = true;
  TIssueCardRecord Record;
  std::string Error;
};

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
  // What one operation waits at most for a lock another program holds on the file: an operator's
  // read or a short write finishes within it, and a card never waits longer. Once a wait was in
  // vain, operations only try without waiting until the next retry, a little later each time
  // (FirstRetry, doubling up to LongestRetry), and wait again after that; a write that commits
  // ends the back-off.
  static constexpr std::chrono::milliseconds BusyTime{100};
  static constexpr std::chrono::milliseconds FirstRetry{1000};
  static constexpr std::chrono::milliseconds LongestRetry{16000};

  explicit TSqliteRecordStore(std::string dbFileName);  // opens nothing
  ~TSqliteRecordStore() override;
  TSqliteRecordStore(const TSqliteRecordStore&) = delete;
  TSqliteRecordStore& operator=(const TSqliteRecordStore&) = delete;

  // Opens DbFileName (existing file only, both tables required), closing any earlier connection.
  void Open() override;

  TDateTime GetLastCheckInTime(std::string_view RoomNo) override;
  bool UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime) override;
  bool AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) override;
  bool SaveIssueCardRecord(const TIssueCardRecord& record) override;
  // At a quiet moment: a file moved or removed since the last write gets what its log holds.
  bool Upkeep() override;
  std::vector<TIssueCardRecord> ResolveEarlierRuns(std::string_view DeskName,
                                                   std::string_view RunId, bool AloneHere) override;
  std::size_t RecordsWaiting() const override { return 0; }

  // As the outbox of a desk on a shared store. A record's Forwarding mark says where it is: none
  // while it waits, "sent" for a pending record the server already has, "rejected" for one the
  // server refused (set aside, never sent again). Room times wait in T_RoomOutbox.
  void PrepareOutbox();
  // The first `limit` records that wait, in the order they were written.
  std::vector<TWaitingRecord> WaitingRecords(std::size_t limit);
  bool HasRecord(std::string_view RecordId);
  std::size_t CountWaiting();
  std::size_t CountSetAside();
  // After a batch reached the server, in one transaction: completed records leave the file,
  // pending ones are marked sent, refused ones are set aside.
  void SettleForwarded(const std::vector<std::int64_t>& forwarded,
                       const std::vector<std::int64_t>& sent,
                       const std::vector<std::int64_t>& rejected);
  // The runs of the program that used this file as their outbox, this one included: while this
  // run holds the data place, every other one is over.
  void NoteRun(std::string_view RunId);
  std::vector<std::string> OtherRuns(std::string_view RunId);
  // Sets one record aside: the server refused it.
  void SetAside(std::string_view RecordId);
  void QueueRoomUpdate(std::string_view RoomNo, TDateTime LastCheckInTime, bool AddOnly);
  std::vector<TQueuedRoomUpdate> QueuedRoomUpdates(std::size_t limit);
  void DeleteRoomUpdates(const std::vector<std::int64_t>& Seqs);

  const std::string DbFileName;
  // Given to the rows of an earlier version when the file gains the record columns.
  std::string OwnDeskName;

 private:
  // Opens again when there is no connection or when the file at DbFileName is no longer the one
  // that was opened (removed, or removed and put back).
  void EnsureOpen();
  bool StillSameFile() const;
  void Disconnect();
  // Adds the record columns an earlier version of the file lacks and completes its rows, the first
  // time a record is written after an open: a file whose records are off is never altered.
  void EnsureRecordColumns();
  // Empties the write-ahead log into the file, so that a database put in place of a removed one
  // never finds the old one's pages in it: when the file is found moved or removed (at the next
  // write or quiet moment) and after the rare bulk changes. A card's own writes only commit.
  void ResetWal();
  // The busy handler: waits while the operation's busy time lasts, then starts the back-off.
  static int WaitWhileBusy(void* self, int count);
  static constexpr int BusyPoll = 5;  // milliseconds between two looks at the lock
  void BackOff();
  // At the start of each operation: whether it may wait for the lock, and until when.
  void StartOperation();
  // After a committed write: the file takes writes again.
  void Wrote();

  using TClock = std::chrono::steady_clock;
  sqlite3* Db_ = nullptr;
  TClock::time_point BusyUntil_{};
  TClock::time_point RetryAt_{};
  std::chrono::milliseconds Backoff_{0};
  bool NoWaitNow_ = false;     // a best-effort step that neither waits nor backs off
  bool WalHoldsData_ = false;  // a write committed since the log was last emptied
  TFileIdentity Identity_;     // of the file that Db_ opened
  bool OutboxReady_ = false;
  bool RecordColumnsReady_ = false;
};
