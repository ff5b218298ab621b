#include "store/PgRecordStoreUnit.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "store/DoorlockDbSchema.h"
#include "store/LogFileUnit.h"
#include "store/PgConnectionUnit.h"

namespace {

// A time column read back: NULL or empty is 0, like the file's.
TDateTime ServerTime(const std::optional<std::string>& value) {
  return value && !value->empty() ? DbTextToDateTime(*value) : 0;
}

std::string ForwardedLine(std::size_t records) {
  return "forwarded " + std::to_string(records) + (records == 1 ? " record" : " records") +
         " kept on this desk to the record server; none waiting";
}

}  // namespace

TPgRecordStore::TPgRecordStore(std::string url, std::string localFileName, std::string deskName)
    : Url_(std::move(url)), DeskName_(std::move(deskName)), Local_(std::move(localFileName)) {}

TPgRecordStore::~TPgRecordStore() = default;

void TPgRecordStore::Open() {
  RetryAt_ = {};
  Local_.Open();
  CountWaiting();
  RoomsQueued_ = !Local_.QueuedRoomUpdates().empty();
}

bool TPgRecordStore::Connected() const {
  return Server_ && Server_->Good();
}

bool TPgRecordStore::ServerReady() {
  if (Server_ && !Server_->Good()) {
    Server_.reset();
  }
  if (!Server_ && std::chrono::steady_clock::now() < RetryAt_) {
    return false;
  }
  try {
    if (!Server_) {
      Server_ = std::make_unique<TPgConnection>(Url_);
      CheckServerSchema(*Server_);
    }
    // Forwarding comes first: an outcome that waited here must not be taken for a lost one.
    Forward();
    if (!ResolvedOnServer_) {
      ResolveOnServer();
      ResolvedOnServer_ = true;
    }
    Backoff_ = std::chrono::milliseconds(0);
    return true;
  } catch (const std::exception& error) {
    ServerFailed(error);
    return false;
  }
}

void TPgRecordStore::ServerFailed(const std::exception& error) {
  WriteLog(std::string("record server unavailable: ") + error.what());
  Server_.reset();
  Backoff_ = std::clamp(Backoff_ * 2, FirstRetry, LongestRetry);
  RetryAt_ = std::chrono::steady_clock::now() + Backoff_;
}

void TPgRecordStore::Forward() {
  if (Waiting_.load() == 0 && !RoomsQueued_) {
    return;
  }
  std::size_t forwarded = 0;
  for (const TIssueCardRecord& record : Local_.AllRecords()) {
    UpsertRecord(record);
    // A pending record stays until its outcome is known, and is then forwarded once more.
    if (record.RecordState != RecordPending) {
      Local_.DeleteRecord(record.RecordId);
      ++forwarded;
    }
    CountWaiting();
  }
  for (const TQueuedRoomUpdate& update : Local_.QueuedRoomUpdates()) {
    // A time kept here never replaces a later one another desk stored meanwhile.
    const std::string conflict = update.AddOnly
                                     ? "DO NOTHING"
                                     : "DO UPDATE SET LastCheckInTime = EXCLUDED.LastCheckInTime"
                                       " WHERE T_Room.LastCheckInTime IS NULL"
                                       " OR T_Room.LastCheckInTime < EXCLUDED.LastCheckInTime";
    Server_->Exec(
        "INSERT INTO T_Room(RoomNo, LastCheckInTime) VALUES($1, $2)"
        " ON CONFLICT (RoomNo) " +
            conflict,
        {update.RoomNo, DateTimeToDbText(update.LastCheckInTime)});
    Local_.DeleteRoomUpdate(update.Seq);
  }
  RoomsQueued_ = false;
  if (forwarded > 0) {
    WriteLog(ForwardedLine(forwarded));
  }
}

void TPgRecordStore::UpsertRecord(const TIssueCardRecord& record) {
  Server_->Exec(
      "INSERT INTO T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,"
      " CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime, RecordId, DeskName,"
      " RecordState) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)"
      " ON CONFLICT (RecordId) DO UPDATE SET CardNo = EXCLUDED.CardNo,"
      " OpratingTime = EXCLUDED.OpratingTime, RecordState = EXCLUDED.RecordState"
      " WHERE T_IssueCardRecord.RecordState = 'pending'",
      {record.RegisterId, record.CardNo, record.RoomNo, std::to_string(record.CardType),
       DateTimeToDbText(record.LastCheckInTime), DateTimeToDbText(record.CheckInTime),
       DateTimeToDbText(record.CheckOutTime), std::string(record.IsCopy ? "t" : "f"),
       record.GuestName, DateTimeToDbText(record.OpratingTime), record.RecordId, record.DeskName,
       record.RecordState});
}

void TPgRecordStore::ResolveOnServer() {
  std::string ownIds = "{";
  for (const std::string& id : RunPending_) {
    ownIds += (ownIds.size() > 1 ? "," : "") + ("\"" + id + "\"");
  }
  ownIds += "}";
  const TPgResult resolved = Server_->Exec(
      "UPDATE T_IssueCardRecord SET RecordState = 'unknown' WHERE RecordState = 'pending'"
      " AND DeskName = $1 AND NOT (RecordId = ANY($2::text[]))"
      " RETURNING RecordId, RoomNo, " +
          ServerTimeColumn("OpratingTime"),
      {DeskName_, ownIds});
  for (const auto& row : resolved.Rows) {
    TIssueCardRecord record;
    record.RecordId = row.at(0).value_or("");
    record.RoomNo = row.at(1).value_or("");
    record.OpratingTime = ServerTime(row.at(2));
    WriteLog(UnknownOutcomeLine(record));
  }
}

void TPgRecordStore::CountWaiting() {
  Waiting_.store(Local_.CountRecords());
}

void TPgRecordStore::LogKept() {
  const std::size_t waiting = Waiting_.load();
  WriteLog("kept on this desk until the record server is back: " + std::to_string(waiting) +
           (waiting == 1 ? " record" : " records") + " waiting");
}

void TPgRecordStore::RememberRoom(std::string_view RoomNo, TDateTime LastCheckInTime) {
  try {
    if (Local_.GetLastCheckInTime(RoomNo) != LastCheckInTime) {
      Local_.UpdateLastCheckInTime(RoomNo, LastCheckInTime);
    }
  } catch (const std::exception&) {
    // Client.mdb's own trouble shows when the desk needs it, with the server away.
  }
}

TDateTime TPgRecordStore::GetLastCheckInTime(std::string_view RoomNo) {
  if (ServerReady()) {
    try {
      const TPgResult result = Server_->Exec(
          "SELECT " + ServerTimeColumn("LastCheckInTime") + " FROM T_Room WHERE RoomNo = $1",
          {std::string(RoomNo)});
      if (result.Rows.empty()) {
        return 0;
      }
      const TDateTime stored = ServerTime(result.Rows.front().at(0));
      if (stored != 0) {
        RememberRoom(RoomNo, stored);
      }
      return stored;
    } catch (const std::exception& error) {
      ServerFailed(error);
    }
  }
  return Local_.GetLastCheckInTime(RoomNo);
}

bool TPgRecordStore::UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime) {
  const std::string time = DateTimeToDbText(LastCheckInTime);
  if (ServerReady()) {
    try {
      // One statement: two desks storing the same room at once leave one row.
      const TPgResult result = Server_->Exec(
          "INSERT INTO T_Room(RoomNo, LastCheckInTime) VALUES($1, $2) ON CONFLICT (RoomNo)"
          " DO UPDATE SET LastCheckInTime = EXCLUDED.LastCheckInTime RETURNING (xmax = 0)",
          {std::string(RoomNo), time});
      RememberRoom(RoomNo, LastCheckInTime);
      return !result.Rows.empty() && result.Rows.front().at(0) == "t";
    } catch (const std::exception& error) {
      ServerFailed(error);
    }
  }
  const bool added = Local_.UpdateLastCheckInTime(RoomNo, LastCheckInTime);
  Local_.QueueRoomUpdate(RoomNo, LastCheckInTime, false);
  RoomsQueued_ = true;
  return added;
}

bool TPgRecordStore::AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) {
  const std::string time = DateTimeToDbText(LastCheckInTime);
  if (ServerReady()) {
    try {
      const TPgResult result = Server_->Exec(
          "INSERT INTO T_Room(RoomNo, LastCheckInTime) VALUES($1, $2)"
          " ON CONFLICT (RoomNo) DO NOTHING",
          {std::string(RoomNo), time});
      RememberRoom(RoomNo, LastCheckInTime);
      return result.Affected == 1;
    } catch (const std::exception& error) {
      ServerFailed(error);
    }
  }
  Local_.UpdateLastCheckInTime(RoomNo, LastCheckInTime);
  Local_.QueueRoomUpdate(RoomNo, LastCheckInTime, true);
  RoomsQueued_ = true;
  return true;
}

void TPgRecordStore::SaveIssueCardRecord(const TIssueCardRecord& record) {
  if (record.RecordState == RecordPending) {
    RunPending_.insert(record.RecordId);
  } else {
    RunPending_.erase(record.RecordId);
  }
  bool keptHere = false;
  try {
    keptHere = Local_.HasRecord(record.RecordId);
  } catch (const std::exception&) {
    // Without Client.mdb the server is the only place; its failure below is the one logged.
  }
  if (keptHere) {
    // Its pending form waits here: the outcome takes its place in the queue.
    Local_.SaveIssueCardRecord(record);
    CountWaiting();
    if (!ServerReady()) {
      LogKept();
    }
    return;
  }
  if (ServerReady()) {
    try {
      UpsertRecord(record);
      return;
    } catch (const std::exception& error) {
      ServerFailed(error);
    }
  }
  Local_.SaveIssueCardRecord(record);
  CountWaiting();
  LogKept();
}

std::vector<TIssueCardRecord> TPgRecordStore::ResolvePendingRecords(std::string_view DeskName) {
  std::vector<TIssueCardRecord> resolved = Local_.ResolvePendingRecords(DeskName);
  // The server's are resolved when it is first reached, after what waits here is forwarded.
  ServerReady();
  return resolved;
}
