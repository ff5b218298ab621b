#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "store/PgConnectorUnit.h"
#include "store/RecordStoreUnit.h"

// The room and card-issue record store: the one face the handler and the lock test dialog use.
// Behind it, the embedded Client.mdb (SQLite) or, with RecordStoreUrl set, a PostgreSQL server
// shared by the desks of a property. Every failure is trapped, its message written to the daily
// log, and the operation returns normally.
class TDoorlockRecordManager {
 public:
  TDoorlockRecordManager();  // opens nothing
  ~TDoorlockRecordManager();
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  // The connection text handed to the database layer by the original; kept for the record. The
  // SQLite layer itself takes the path from DbFileName.
  std::string ConnectionString;
  std::string DbFileName;
  // Empty: the records live in DbFileName. A postgresql:// URI: they live on that server, and
  // DbFileName keeps what waits to be forwarded and this desk's last known room times.
  std::string RecordStoreUrl;
  // Written into every issue record; a desk's pending records are its own to resolve.
  std::string DeskName;
  // This run of the program: every record it writes carries the id, and a start resolves only
  // records of runs that are over. What a shared store shows of the run is set by start-up.
  TDeskRun Run;
  // No other run of the program holds the data place (start-up's instance lock): every other run
  // that wrote into Client.mdb is over.
  bool AloneHere = false;

  // Records that cannot be written wait in memory, in order, up to this many; past it a record
  // goes to the daily log at once.
  static constexpr std::size_t UnsavedLimit = 1000;

  // Sets up the store RecordStoreUrl names and opens it, closing any earlier one. Throws
  // std::runtime_error with the reason (never the URI itself); the store then stays set up and
  // its operations try again.
  void Open();

  // Once this run owns its port: completes the desk's pending records of runs that are over as of
  // unknown outcome and logs each. Returns the other live runs with this desk's name (a warning
  // for the caller to give), which this run leaves alone.
  std::vector<std::string> ResolveEarlierRuns();
  // Between requests: writes the records waiting in memory once the store takes them, and lets
  // the store forward one batch. True when more work waits.
  bool Upkeep();
  // Between two steps of the upkeep, on its thread and without the device lock: makes the
  // connection to the record server that the store asked for, if it did. Safe from any thread.
  void ConnectServer();
  // At the stop: every record still waiting in memory goes to the daily log, a line each.
  void LogUnsaved();

  TDateTime GetLastCheckInTime(std::string_view RoomNo);
  void UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime);
  void AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime);
  // A record of an attempt that is over; its outcome is read from the card number ("0": none).
  void AddIssueCardRecord(std::string_view RegisterId, std::string_view CardNo,
                          std::string_view RoomNo, std::int32_t CardType, TDateTime LastCheckInTime,
                          TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                          std::string_view GuestName, TDateTime OpratingTime);

  // Write-ahead: stores the record as pending with card number "0" before the encoder is called,
  // and returns its id. A failure to store it is logged; completing it then adds it whole.
  std::string AddPendingIssueCardRecord(std::string_view RegisterId, std::string_view RoomNo,
                                        std::int32_t CardType, TDateTime LastCheckInTime,
                                        TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                                        std::string_view GuestName, TDateTime OpratingTime);
  // Completes the pending record with the outcome, the card number and the operating time.
  void CompleteIssueCardRecord(const std::string& RecordId, bool Written, std::string_view CardNo,
                               TDateTime OpratingTime);
  // Completes the pending record as of unknown outcome (the driver failed half-way), and logs it.
  void AbandonIssueCardRecord(const std::string& RecordId);

  // Issue records this desk keeps that the shared server does not have yet. Safe from any thread.
  std::size_t RecordsWaiting() const;
  // Records the shared server refused, set aside on this desk. Safe from any thread.
  std::size_t RecordsSetAside() const;
  // Records waiting in memory, and why the store did not take them. Safe from any thread.
  std::size_t RecordsUnsaved(std::string& reason) const;
  // The last failure of the store, "" when none. Safe from any thread.
  std::string LastError() const;

 private:
  // Runs `operation` on the store, opening it first when it is not; a failure is logged.
  template <typename TOperation>
  bool Trap(TOperation&& operation);
  // Stores the record, or keeps it in memory when the store fails; `quiet` leaves the failure
  // unlogged (the record written ahead: its completion says it once).
  void Save(const TIssueCardRecord& record, bool quiet = false);
  void KeepUnsaved(const TIssueCardRecord& record, const std::string& reason);
  // Writes the records waiting in memory, in order, and logs how many went in. False, with the
  // store's reason, when one of them still cannot be written.
  bool WriteUnsaved(std::string& failure);
  void NoteError(const std::string& error);

  // Set by Open: start-up calls it before any other thread exists, and an operation only where no
  // start-up did. Every operation runs under the device lock, so the store is never replaced while
  // another thread uses it; a store that fails to open stays set, and its operations try again.
  std::unique_ptr<TRecordStore> Store_;
  // Why the last Open failed, which its caller logged; cleared by the next operation.
  std::string OpenFailure_;
  // The record written ahead, until it is completed.
  TIssueCardRecord Pending_;
  std::int64_t CardsDay_ = 0;  // the day Run.CardsToday counts
  struct TUnsaved {
    TIssueCardRecord Record;
    std::chrono::steady_clock::time_point Since;
  };
  // Guards what other threads read: the queue's size, its reason and the last error.
  mutable std::mutex Mutex_;
  std::deque<TUnsaved> Unsaved_;
  // The server store's connection maker, shared with the upkeep thread's ConnectServer.
  std::shared_ptr<TPgConnector> Connector_;
  std::string UnsavedReason_;
  std::string LastError_;
};

extern std::unique_ptr<TDoorlockRecordManager> DoorlockRecordManager;

// The connection text for a database path: the Jet provider text the original hands its
// database layer, with the path unquoted and followed directly by " ;Persist ...".
std::string MakeConnectionString(const std::string& dbFileName);
