/*
 * Takes a desk's room times and card-issue records to one store, a local file or a shared server,
 * and keeps store failures from stopping the card work. Room operations go through Trap, which
 * turns an exception into a log line. Issue records go through Save, which first drains the memory
 * queue and then writes the new one; what fails joins the queue, and Upkeep or the next Save tries
 * it again. A card written ahead sits in Pending_ until it is completed or abandoned under the
 * same id. LogUnsaved comes last and empties the queue into the log.
 */
#include "store/DoorlockRecordManagerUnit.h"

#include <exception>
#include <stdexcept>

#include "store/DbDateTimeText.h"
#include "store/LogFileUnit.h"
#include "store/PgRecordStoreUnit.h"
#include "store/SqliteRecordStoreUnit.h"

std::unique_ptr<TDoorlockRecordManager> DoorlockRecordManager;

namespace {

std::string_view OutcomeOf(bool written) {
  return written ? RecordWritten : RecordFailed;
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager() {
  // Drawn once per object and not in Open, so opening the store again keeps the id that earlier
  // records carry.
  Run.RunId = NewRecordId();
}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

void TDoorlockRecordManager::Open() {
  // The earlier store is destroyed before its successor is built, so the two never hold DbFileName
  // at the same time.
  Store_.reset();
  {
    const std::lock_guard lock(Mutex_);
    Connector_.reset();
  }
  // Must come before the server store is built, which is handed Run in its constructor.
  Run.DeskName = DeskName;
  if (RecordStoreUrl.empty()) {
    auto file = std::make_unique<TSqliteRecordStore>(DbFileName);
    file->OwnDeskName = DeskName;
    Store_ = std::move(file);
  } else {
    // A URI the server part refuses still gets its records kept here; the refusal is logged.
    auto connector = std::make_shared<TPgConnector>(RecordStoreUrl);
    // Store and manager share one connector. It is passed on here before the move below leaves the
    // local pointer empty.
    Store_ = std::make_unique<TPgRecordStore>(RecordStoreUrl, DbFileName, Run, connector);
    const std::lock_guard lock(Mutex_);
    Connector_ = std::move(connector);
  }
  OpenFailure_.clear();
  try {
    Store_->Open();
  } catch (const std::exception& error) {
    // The caller logs it; the start's next step does not say it again.
    OpenFailure_ = error.what();
    // Store_ stays set when its Open throws, so the null checks elsewhere do not call Open again
    // and later operations go straight to the store, which tries by itself.
    throw;
  }
}

std::vector<std::string> TDoorlockRecordManager::ResolveEarlierRuns() {
  std::vector<std::string> others;
  std::vector<TIssueCardRecord> resolved;
  try {
    if (!Store_) {
      Open();
    }
    Store_->UpdateRun(Run);
    resolved = Store_->ResolveEarlierRuns(DeskName, Run.RunId, AloneHere);
    others = Store_->OtherLiveRuns();
  } catch (const std::exception& error) {
    // Noted even when the log line is left out, so LastError still shows it.
    NoteError(error.what());
    // The failure of the start's own open was logged by the start a moment ago.
    if (error.what() != OpenFailure_) {
      WriteLog(error.what());
    }
  }
  OpenFailure_.clear();
  // Both lists live outside the try block: if OtherLiveRuns throws, the records already resolved
  // still get their log lines.
  for (const TIssueCardRecord& record : resolved) {
    WriteLog(UnknownOutcomeLine(record));
  }
  for (const std::string& other : others) {
    WriteLog("警告: 另一个同名(" + DeskName + ")的前台正在运行(" + other +
             "), 两者互不处理对方的待定记录");
  }
  return others;
}

void TDoorlockRecordManager::ConnectServer() {
  std::shared_ptr<TPgConnector> connector;
  {
    const std::lock_guard lock(Mutex_);
    // Only the pointer is copied under the lock. Connecting may take long and would otherwise hold
    // up LastError and RecordsUnsaved, and the copy keeps the connector alive if Open drops it
    // meanwhile.
    connector = Connector_;
  }
  if (connector) {
    connector->Connect();
  }
}

std::size_t TDoorlockRecordManager::RecordsWaiting() const {
  // Counts what the store reports; records in Unsaved_ are not part of it.
  return Store_ ? Store_->RecordsWaiting() : 0;
}

std::size_t TDoorlockRecordManager::RecordsSetAside() const {
  return Store_ ? Store_->RecordsSetAside() : 0;
}

std::size_t TDoorlockRecordManager::RecordsUnsaved(std::string& reason) const {
  const std::lock_guard lock(Mutex_);
  // Reason and count are read under one lock so that they belong together. The reason is not
  // cleared when the queue empties, so it means something only with a count above 0.
  reason = UnsavedReason_;
  return Unsaved_.size();
}

std::string TDoorlockRecordManager::LastError() const {
  const std::lock_guard lock(Mutex_);
  return LastError_;
}

void TDoorlockRecordManager::NoteError(const std::string& error) {
  const std::lock_guard lock(Mutex_);
  // A later success does not clear this: it is the last failure, not the present state.
  LastError_ = error;
}

template <typename TOperation>
bool TDoorlockRecordManager::Trap(TOperation&& operation) {
  try {
    if (!Store_) {
      Open();
    }
    operation(*Store_);
    return true;
  } catch (const std::exception& error) {
    NoteError(error.what());
    WriteLog(error.what());
    return false;
  }
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(std::string_view RoomNo) {
  TDateTime stored = 0;
  Trap([&](TRecordStore& store) { stored = store.GetLastCheckInTime(RoomNo); });
  // Still 0 when the read failed, since Trap swallows the exception.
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

namespace {

// A record that could not be stored, whole, as one line of the daily log.
std::string RecordLine(const TIssueCardRecord& record) {
  // Uses DateTimeToLogText because DateTimeToDbText throws on a value out of range, which would
  // lose the record's last trace.
  return "发卡记录未能写入记录库, 记入日志: 记录" + record.RecordId + " 房间" + record.RoomNo +
         " 登记号" + record.RegisterId + " 卡号" + record.CardNo + " 卡类型" +
         std::to_string(record.CardType) + " 入住" + DateTimeToLogText(record.CheckInTime) +
         " 离店" + DateTimeToLogText(record.CheckOutTime) + " 开始" +
         DateTimeToLogText(record.LastCheckInTime) + (record.IsCopy ? " 副卡" : " 主卡") + " 客人" +
         record.GuestName + " 操作时间" + DateTimeToLogText(record.OpratingTime) + " 前台" +
         record.DeskName + " 状态" + record.RecordState;
}

}  // namespace

void TDoorlockRecordManager::KeepUnsaved(const TIssueCardRecord& record,
                                         const std::string& reason) {
  const std::lock_guard lock(Mutex_);
  UnsavedReason_ = reason;
  // This search comes before the limit check, so with 1000 waiting a completion still replaces its
  // pending record, while a new one goes to the log. Place and Since stay those of the first
  // attempt.
  for (TUnsaved& unsaved : Unsaved_) {
    if (unsaved.Record.RecordId == record.RecordId) {
      // The outcome of a record written ahead that waits too: it takes the pending one's place.
      unsaved.Record = record;
      return;
    }
  }
  if (Unsaved_.size() >= UnsavedLimit) {
    // Runs with Mutex_ held, which is not recursive: WriteLog must not call back into anything
    // here that locks it.
    WriteLog(RecordLine(record));
    return;
  }
  Unsaved_.push_back({record, std::chrono::steady_clock::now()});
}

void TDoorlockRecordManager::Save(const TIssueCardRecord& record, bool quiet) {
  // Records reach the store in the order they were made: those that wait go first, and this one
  // only when every one of them went in.
  std::string failure;
  bool late = false;
  if (WriteUnsaved(failure)) {
    try {
      if (!Store_) {
        Open();
      }
      late = Store_->SaveIssueCardRecord(record);
    } catch (const std::exception& error) {
      NoteError(error.what());
      failure = error.what();
    }
  }
  if (!failure.empty()) {
    KeepUnsaved(record, failure);
    if (!quiet) {
      // A record that waits alone says why; behind others, how many wait.
      std::string reason;
      // RecordsUnsaved locks Mutex_ itself, so KeepUnsaved must have returned first. A completion
      // that replaces the only waiting record leaves the count at 1, so the reason its quiet
      // write-ahead kept back is logged now.
      const std::size_t count = RecordsUnsaved(reason);
      WriteLog(count == 1
                   ? failure
                   : "记录库仍无法写入, 发卡记录在内存中等待: " + std::to_string(count) + "条");
    }
    return;
  }
  if (late) {
    WriteLog(LateOutcomeLine(record));
  }
}

// The caller passes `failure` empty, as the result is read from it.
bool TDoorlockRecordManager::WriteUnsaved(std::string& failure) {
  std::size_t written = 0;
  std::chrono::steady_clock::duration longest{};
  for (;;) {
    TUnsaved next;
    {
      const std::lock_guard lock(Mutex_);
      if (Unsaved_.empty()) {
        break;
      }
      // Copied, not removed: the store is called without the lock, and a record that fails is
      // still at the front for the next try.
      next = Unsaved_.front();
    }
    try {
      if (!Store_) {
        Open();
      }
      if (Store_->SaveIssueCardRecord(next.Record)) {
        WriteLog(LateOutcomeLine(next.Record));
      }
    } catch (const std::exception& error) {
      NoteError(error.what());
      failure = error.what();
      break;
    }
    const std::lock_guard lock(Mutex_);
    // A completion may replace the front only under the device lock, which the caller holds: the
    // front is still the record just written.
    Unsaved_.pop_front();
    ++written;
    longest = std::max(longest, std::chrono::steady_clock::now() - next.Since);
  }
  // Partial progress is logged too: if three of five go in and the fourth fails, the line says 3
  // and the result is false. The wait is cut to whole seconds, 1999 ms giving 1.
  if (written > 0) {
    WriteLog(std::to_string(written) + "条发卡记录曾因记录库无法写入而在内存中等待(最长" +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(longest).count()) +
             "秒), 现已按顺序写入");
  }
  return failure.empty();
}

bool TDoorlockRecordManager::Upkeep() {
  // What still fails is tried again at the next quiet moment, not at once.
  std::string failure;
  WriteUnsaved(failure);
  bool more = false;
  try {
    if (Store_) {
      // A copy takes the error text, so Run itself stays as start-up and the card count left it.
      TDeskRun run = Run;
      run.LastError = LastError();
      Store_->UpdateRun(run);
    }
    more = Store_ && Store_->Upkeep();
  } catch (const std::exception& error) {
    // Noted but not logged, or a lasting outage would add a line at every quiet moment.
    NoteError(error.what());
  }
  return more;
}

void TDoorlockRecordManager::LogUnsaved() {
  const std::lock_guard lock(Mutex_);
  for (const TUnsaved& unsaved : Unsaved_) {
    WriteLog(RecordLine(unsaved.Record));
  }
  // Emptied so that a second call does not log the same records again.
  Unsaved_.clear();
}

void TDoorlockRecordManager::AddIssueCardRecord(std::string_view RegisterId,
                                                std::string_view CardNo, std::string_view RoomNo,
                                                std::int32_t CardType, TDateTime LastCheckInTime,
                                                TDateTime CheckInTime, TDateTime CheckOutTime,
                                                bool IsCopy, std::string_view GuestName,
                                                TDateTime OpratingTime) {
  // The values are positional and must follow the member order of TIssueCardRecord. A card number
  // of "0" gives RecordFailed, any other text RecordWritten.
  Save({std::string(RegisterId), std::string(CardNo), std::string(RoomNo), CardType,
        LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, std::string(GuestName), OpratingTime,
        NewRecordId(), DeskName, std::string(OutcomeOf(CardNo != "0")), Run.RunId});
}

std::string TDoorlockRecordManager::AddPendingIssueCardRecord(
    std::string_view RegisterId, std::string_view RoomNo, std::int32_t CardType,
    TDateTime LastCheckInTime, TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
    std::string_view GuestName, TDateTime OpratingTime) {
  // There is room for one pending record: complete or abandon it before the next, or its id is no
  // longer recognised.
  Pending_ = {std::string(RegisterId),
              "0",
              std::string(RoomNo),
              CardType,
              LastCheckInTime,
              CheckInTime,
              CheckOutTime,
              IsCopy,
              std::string(GuestName),
              OpratingTime,
              NewRecordId(),
              DeskName,
              std::string(RecordPending),
              Run.RunId};
  // Writing ahead adds no line to the card's own: a failure here is told by the completion.
  Save(Pending_, true);
  return Pending_.RecordId;
}

void TDoorlockRecordManager::CompleteIssueCardRecord(const std::string& RecordId, bool Written,
                                                     std::string_view CardNo,
                                                     TDateTime OpratingTime) {
  // Without the test for an empty id, "" would match the cleared Pending_ and store a blank
  // record.
  if (Pending_.RecordId != RecordId || RecordId.empty()) {
    WriteLog("没有待完成的发卡记录" + RecordId);
    return;
  }
  TIssueCardRecord record = Pending_;
  record.CardNo = std::string(CardNo);
  record.OpratingTime = OpratingTime;
  record.RecordState = std::string(OutcomeOf(Written));
  // Cleared before saving, so completing the same id twice is refused. The copy keeps its
  // RecordId, which lets it replace the pending record.
  Pending_ = {};
  if (Written) {
    // The day's count starts again with the first card of a new day.
    const auto day = static_cast<std::int64_t>(OpratingTime);
    // The cast drops the time of day: 45000.25 and 45000.9 are both day 45000, so a count of 7
    // becomes 8, while 45001.1 starts again at 1. Failed cards are not counted.
    Run.CardsToday = day == CardsDay_ ? Run.CardsToday + 1 : 1;
    CardsDay_ = day;
  }
  Save(record);
}

void TDoorlockRecordManager::AbandonIssueCardRecord(const std::string& RecordId) {
  if (Pending_.RecordId != RecordId || RecordId.empty()) {
    WriteLog("没有待完成的发卡记录" + RecordId);
    return;
  }
  TIssueCardRecord record = Pending_;
  // Only the state changes: the card number stays "0" and the operating time stays that of the
  // write-ahead, as no outcome came back.
  record.RecordState = std::string(RecordUnknown);
  Pending_ = {};
  Save(record);
  WriteLog("发卡记录" + record.RecordId + "(房间" + record.RoomNo +
           ")结果未知: 发卡器驱动在写卡时出错");
}

std::string MakeConnectionString(const std::string& dbFileName) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + dbFileName +
         " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}
