#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/DateTime.h"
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

  // Sets up the store RecordStoreUrl names and opens it, closing any earlier one; on the first
  // open that succeeds, completes this desk's pending records of an earlier run as of unknown
  // outcome and logs each. Throws std::runtime_error with the reason (never the URI itself); the
  // store then stays set up and its operations try again.
  void Open();
  bool Connected() const;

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

 private:
  // Runs `operation` on the store, opening it first when it is not; a failure is logged.
  template <typename TOperation>
  bool Trap(TOperation&& operation);
  void Save(const TIssueCardRecord& record);
  // Once per run, on the first store that opens: this desk's pending records of an earlier run.
  void Resolve();

  // Replaced only by Open, which start-up calls before any other thread exists.
  std::unique_ptr<TRecordStore> Store_;
  bool Resolved_ = false;
  // The record written ahead, until it is completed.
  TIssueCardRecord Pending_;
};

extern std::unique_ptr<TDoorlockRecordManager> DoorlockRecordManager;

// The connection text for a database path: the Jet provider text the original hands its
// database layer, with the path unquoted and followed directly by " ;Persist ...".
std::string MakeConnectionString(const std::string& dbFileName);
