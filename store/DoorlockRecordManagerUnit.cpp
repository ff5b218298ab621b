#include "store/DoorlockRecordManagerUnit.h"

#include <exception>
#include <stdexcept>

#include "store/LogFileUnit.h"
#include "store/PgRecordStoreUnit.h"
#include "store/SqliteRecordStoreUnit.h"

std::unique_ptr<TDoorlockRecordManager> DoorlockRecordManager;

namespace {

std::string_view OutcomeOf(bool written) {
  return written ? RecordWritten : RecordFailed;
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager() = default;

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

void TDoorlockRecordManager::Open() {
  Store_.reset();
  if (RecordStoreUrl.empty()) {
    Store_ = std::make_unique<TSqliteRecordStore>(DbFileName);
  } else {
    // A URI the server part refuses still gets its records kept here; the refusal is logged.
    Store_ = std::make_unique<TPgRecordStore>(RecordStoreUrl, DbFileName, DeskName);
  }
  Store_->Open();
  Resolve();
}

void TDoorlockRecordManager::Resolve() {
  if (Resolved_) {
    return;
  }
  const auto resolved = Store_->ResolvePendingRecords(DeskName);
  Resolved_ = true;
  for (const TIssueCardRecord& record : resolved) {
    WriteLog(UnknownOutcomeLine(record));
  }
}

bool TDoorlockRecordManager::Connected() const {
  return Store_ && Store_->Connected();
}

std::size_t TDoorlockRecordManager::RecordsWaiting() const {
  return Store_ ? Store_->RecordsWaiting() : 0;
}

template <typename TOperation>
bool TDoorlockRecordManager::Trap(TOperation&& operation) {
  try {
    if (!Store_) {
      Open();
    } else if (!Resolved_) {
      try {
        Resolve();
      } catch (const std::exception&) {
        // The store is still not there: the operation below says why.
      }
    }
    operation(*Store_);
    return true;
  } catch (const std::exception& error) {
    WriteLog(error.what());
    return false;
  }
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(std::string_view RoomNo) {
  TDateTime stored = 0;
  Trap([&](TRecordStore& store) { stored = store.GetLastCheckInTime(RoomNo); });
  return stored;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(std::string_view RoomNo,
                                                   TDateTime LastCheckInTime) {
  bool added = false;
  if (Trap([&](TRecordStore& store) {
        added = store.UpdateLastCheckInTime(RoomNo, LastCheckInTime);
      }) &&
      added) {
    WriteLog("新建房间" + std::string(RoomNo));
  }
}

void TDoorlockRecordManager::AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) {
  bool added = false;
  if (Trap([&](TRecordStore& store) { added = store.AddRoom(RoomNo, LastCheckInTime); }) && added) {
    WriteLog("新建房间" + std::string(RoomNo));
  }
}

void TDoorlockRecordManager::Save(const TIssueCardRecord& record) {
  Trap([&](TRecordStore& store) { store.SaveIssueCardRecord(record); });
}

void TDoorlockRecordManager::AddIssueCardRecord(std::string_view RegisterId,
                                                std::string_view CardNo, std::string_view RoomNo,
                                                std::int32_t CardType, TDateTime LastCheckInTime,
                                                TDateTime CheckInTime, TDateTime CheckOutTime,
                                                bool IsCopy, std::string_view GuestName,
                                                TDateTime OpratingTime) {
  Save({std::string(RegisterId), std::string(CardNo), std::string(RoomNo), CardType,
        LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, std::string(GuestName), OpratingTime,
        NewRecordId(), DeskName, std::string(OutcomeOf(CardNo != "0"))});
}

std::string TDoorlockRecordManager::AddPendingIssueCardRecord(
    std::string_view RegisterId, std::string_view RoomNo, std::int32_t CardType,
    TDateTime LastCheckInTime, TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
    std::string_view GuestName, TDateTime OpratingTime) {
  Pending_ = {std::string(RegisterId),   "0",          std::string(RoomNo), CardType,
              LastCheckInTime,           CheckInTime,  CheckOutTime,        IsCopy,
              std::string(GuestName),    OpratingTime, NewRecordId(),       DeskName,
              std::string(RecordPending)};
  Save(Pending_);
  return Pending_.RecordId;
}

void TDoorlockRecordManager::CompleteIssueCardRecord(const std::string& RecordId, bool Written,
                                                     std::string_view CardNo,
                                                     TDateTime OpratingTime) {
  if (Pending_.RecordId != RecordId || RecordId.empty()) {
    WriteLog("no pending issue record " + RecordId + " to complete");
    return;
  }
  TIssueCardRecord record = Pending_;
  record.CardNo = std::string(CardNo);
  record.OpratingTime = OpratingTime;
  record.RecordState = std::string(OutcomeOf(Written));
  Pending_ = {};
  Save(record);
}

void TDoorlockRecordManager::AbandonIssueCardRecord(const std::string& RecordId) {
  if (Pending_.RecordId != RecordId || RecordId.empty()) {
    WriteLog("no pending issue record " + RecordId + " to complete");
    return;
  }
  TIssueCardRecord record = Pending_;
  record.RecordState = std::string(RecordUnknown);
  Pending_ = {};
  Save(record);
  WriteLog("issue record " + record.RecordId + " of room " + record.RoomNo +
           " completed as outcome unknown: the encoder's driver failed during the write");
}

std::string MakeConnectionString(const std::string& dbFileName) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + dbFileName +
         " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}
