#include "store/PgRecordStoreUnit.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "store/DbDateTimeText.h"
#include "store/LogFileUnit.h"
#include "store/PgConnectionUnit.h"
#include "store/ServerSchema.h"

namespace {

// A time column read back: NULL or empty is 0, like the file's.
TDateTime ServerTime(const std::optional<std::string>& value) {
  return value && !value->empty() ? DbTextToDateTime(*value) : 0;
}

constexpr std::size_t RecordFields = 14;

std::vector<std::optional<std::string>> RecordValues(const TIssueCardRecord& record, bool runIds) {
  std::vector<std::optional<std::string>> values = {record.RegisterId,
                                                    record.CardNo,
                                                    record.RoomNo,
                                                    std::to_string(record.CardType),
                                                    DateTimeToDbText(record.LastCheckInTime),
                                                    DateTimeToDbText(record.CheckInTime),
                                                    DateTimeToDbText(record.CheckOutTime),
                                                    std::string(record.IsCopy ? "t" : "f"),
                                                    record.GuestName,
                                                    DateTimeToDbText(record.OpratingTime),
                                                    record.RecordId,
                                                    record.DeskName,
                                                    record.RecordState};
  if (runIds) {
    values.emplace_back(record.RunId.empty() ? std::nullopt
                                             : std::optional<std::string>(record.RunId));
  }
  return values;
}

// One statement for many records: a record already there is a pending one being completed (or
// one resolved as unknown that completes after all), and only its outcome changes.
std::string UpsertSql(std::size_t count, bool runIds) {
  const std::size_t fields = runIds ? RecordFields : RecordFields - 1;
  std::string sql =
      "INSERT INTO T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,"
      " CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime, RecordId, DeskName,"
      " RecordState" +
      std::string(runIds ? ", RunId" : "") + ") VALUES";
  std::size_t parameter = 0;
  for (std::size_t row = 0; row < count; ++row) {
    sql += row == 0 ? "(" : ",(";
    for (std::size_t field = 0; field < fields; ++field) {
      sql += (field == 0 ? "$" : ",$") + std::to_string(++parameter);
    }
    sql += ")";
  }
  return sql +
         " ON CONFLICT (RecordId) DO UPDATE SET CardNo = EXCLUDED.CardNo,"
         " OpratingTime = EXCLUDED.OpratingTime, RecordState = EXCLUDED.RecordState"
         " WHERE T_IssueCardRecord.RecordState IN ('pending', 'unknown')";
}

std::string ForwardedLine(std::size_t records) {
  return "已将本机暂存的" + std::to_string(records) + "条记录转发到记录服务器, 再无等待";
}

std::string RoomConflict(bool addOnly) {
  // A time kept here never replaces a later one another desk stored meanwhile.
  return addOnly ? "DO NOTHING"
                 : "DO UPDATE SET LastCheckInTime = EXCLUDED.LastCheckInTime"
                   " WHERE T_Room.LastCheckInTime IS NULL"
                   " OR T_Room.LastCheckInTime < EXCLUDED.LastCheckInTime";
}

}  // namespace

TPgRecordStore::TPgRecordStore(std::string url, std::string localFileName, TDeskRun run,
                               std::shared_ptr<TPgConnector> connector)
    : Url_(std::move(url)),
      Connector_(std::move(connector)),
      Run_(std::move(run)),
      Local_(std::move(localFileName)) {
  Local_.OwnDeskName = Run_.DeskName;
}

TPgRecordStore::~TPgRecordStore() = default;

void TPgRecordStore::Open() {
  RetryAt_ = {};
  Local_.Open();
  Local_.PrepareOutbox();
  Local_.NoteRun(Run_.RunId);
  CountWaiting();
  RoomsQueued_ = !Local_.QueuedRoomUpdates(1).empty();
}

template <typename TOnServer, typename TElseHere>
auto TPgRecordStore::OnServerElseHere(TOnServer&& onServer, TElseHere&& elseHere) {
  std::string rejected;
  if (ServerReady()) {
    try {
      return onServer(*Server_);
    } catch (const EPgError& error) {
      if (error.Rejected() && Server_->Good()) {
        rejected = error.what();
      } else {
        ServerFailed(error);
      }
    } catch (const std::exception& error) {
      ServerFailed(error);
    }
  }
  return elseHere(std::string_view(rejected));
}

bool TPgRecordStore::ServerReady() {
  if (Server_ && !Server_->Good()) {
    Server_.reset();
  }
  return Server_ != nullptr;
}

bool TPgRecordStore::TakeConnection() {
  std::unique_ptr<TPgConnection> made;
  std::string failure;
  if (!Connector_->Take(made, failure)) {
    return false;
  }
  try {
    if (!made) {
      throw std::runtime_error(failure);
    }
    Adopt(std::move(made));
    return true;
  } catch (const std::exception& error) {
    ServerFailed(error);
    return false;
  }
}

void TPgRecordStore::Adopt(std::unique_ptr<TPgConnection> connection) {
  Server_ = std::move(connection);
  Schema_ = CheckServerSchema(*Server_);
  if (!Schema_.Desks || !Schema_.RunIds) {
    WriteLog(
        "记录服务器缺少T_Desk表或RunId列(用doorlock-db create补全): "
        "本机不在服务器上登记, 也不处理先前运行留下的待定记录");
  }
  Renew(true);
  Backoff_ = std::chrono::milliseconds(0);
  LastFailure_.clear();
}

bool TPgRecordStore::Step(std::chrono::steady_clock::time_point deadline) {
  Renew(false);
  // Forwarding comes first: an outcome that waited here must not be taken for a lost one.
  const bool more = ForwardBatch(deadline);
  const auto now = std::chrono::steady_clock::now();
  if (ResolveWanted_ && Waiting_.load() == 0 && now < deadline && now - ResolvedAt_ >= RenewEvery) {
    ResolvedAt_ = now;
    ResolveOnServer();
  }
  return more;
}

void TPgRecordStore::ServerFailed(const std::exception& error) {
  // Once per outage, and again only when the reason changes: a server away for hours does not
  // fill the log; the status line counts what waits meanwhile.
  if (error.what() != LastFailure_) {
    WriteLog(std::string("记录服务器不可用: ") + error.what());
    LastFailure_ = error.what();
  }
  Server_.reset();
  Backoff_ = std::clamp(Backoff_ * 2, FirstRetry, LongestRetry);
  RetryAt_ = std::chrono::steady_clock::now() + Backoff_;
}

namespace {

// Sends the items [begin, end) in order, each try one statement that commits on its own; a
// statement the server refuses is tried again as two halves, down to the single item, which is
// then `refused`. Starts nothing once `deadline` has passed. Returns the end of what is settled:
// `end` when all of it is.
template <typename TSend, typename TRefused>
std::size_t SendInHalves(std::size_t begin, std::size_t end, const TSend& send,
                         const TRefused& refused, std::chrono::steady_clock::time_point deadline) {
  if (begin == end) {
    return end;
  }
  if (std::chrono::steady_clock::now() >= deadline) {
    return begin;
  }
  try {
    send(begin, end);
    return end;
  } catch (const EPgError& error) {
    if (!error.Rejected()) {
      throw;
    }
    if (end - begin == 1) {
      refused(begin, error.what());
      return end;
    }
  }
  const std::size_t middle = begin + (end - begin) / 2;
  const std::size_t settled = SendInHalves(begin, middle, send, refused, deadline);
  return settled < middle ? settled : SendInHalves(middle, end, send, refused, deadline);
}

// One row per room: what the queue asks of it, taken together. A room only ever added keeps the
// first time; a room updated gets the latest time of the queue, which the server takes only when
// it is later than its own.
std::vector<TQueuedRoomUpdate> RoomsOnce(const std::vector<TQueuedRoomUpdate>& updates) {
  std::vector<TQueuedRoomUpdate> rooms;
  for (const TQueuedRoomUpdate& update : updates) {
    if (update.LastCheckInTime == 0) {
      continue;
    }
    auto room = std::find_if(rooms.begin(), rooms.end(), [&](const TQueuedRoomUpdate& known) {
      return known.RoomNo == update.RoomNo;
    });
    if (room == rooms.end()) {
      rooms.push_back(update);
    } else if (!update.AddOnly) {
      room->LastCheckInTime = room->AddOnly
                                  ? update.LastCheckInTime
                                  : std::max(room->LastCheckInTime, update.LastCheckInTime);
      room->AddOnly = false;
    }
  }
  return rooms;
}

}  // namespace

bool TPgRecordStore::ForwardBatch(std::chrono::steady_clock::time_point deadline) {
  if (Waiting_.load() == 0 && !RoomsQueued_) {
    return false;
  }
  const std::vector<TWaitingRecord> batch = Local_.WaitingRecords(BatchSize);
  std::vector<std::int64_t> rejected;
  std::vector<const TWaitingRecord*> readable;
  for (const TWaitingRecord& waiting : batch) {
    if (waiting.Readable) {
      readable.push_back(&waiting);
    } else {
      rejected.push_back(waiting.Row);
      SetAsideLine(waiting.Record, waiting.Error);
    }
  }
  const std::size_t settled = ForwardRecords(readable, rejected, deadline);
  std::vector<std::int64_t> forwarded;
  std::vector<std::int64_t> sent;
  for (std::size_t i = 0; i < settled; ++i) {
    const TWaitingRecord& waiting = *readable[i];
    if (std::find(rejected.begin(), rejected.end(), waiting.Row) != rejected.end()) {
      continue;
    }
    // A pending record stays until its outcome is known, and is then forwarded once more.
    (waiting.Record.RecordState == RecordPending ? sent : forwarded).push_back(waiting.Row);
  }
  // Settled here only after the server committed them: a failure before leaves them queued, and
  // a record the server has twice is still one row.
  Local_.SettleForwarded(forwarded, sent, rejected);
  bool more = batch.size() == BatchSize || settled < readable.size();
  if (RoomsQueued_ && settled == readable.size()) {
    const auto updates = Local_.QueuedRoomUpdates(BatchSize);
    if (ForwardRooms(updates, deadline)) {
      std::vector<std::int64_t> seqs;
      for (const TQueuedRoomUpdate& update : updates) {
        seqs.push_back(update.Seq);
      }
      Local_.DeleteRoomUpdates(seqs);
      RoomsQueued_ = updates.size() == BatchSize;
    }
  }
  more = more || RoomsQueued_;
  CountWaiting();
  // Counted once, when nothing waits any more: one line however many batches it took.
  Forwarded_ += forwarded.size();
  if (Forwarded_ > 0 && Waiting_.load() == 0) {
    WriteLog(ForwardedLine(Forwarded_));
    Forwarded_ = 0;
  }
  return more;
}

std::size_t TPgRecordStore::ForwardRecords(const std::vector<const TWaitingRecord*>& readable,
                                           std::vector<std::int64_t>& rejected,
                                           std::chrono::steady_clock::time_point deadline) {
  return SendInHalves(
      0, readable.size(),
      [&](std::size_t begin, std::size_t end) {
        std::vector<const TIssueCardRecord*> records;
        for (std::size_t i = begin; i < end; ++i) {
          records.push_back(&readable[i]->Record);
        }
        UpsertRecords(records);
      },
      [&](std::size_t i, const std::string& reason) {
        rejected.push_back(readable[i]->Row);
        SetAsideLine(readable[i]->Record, reason);
      },
      deadline);
}

bool TPgRecordStore::ForwardRooms(const std::vector<TQueuedRoomUpdate>& updates,
                                  std::chrono::steady_clock::time_point deadline) {
  const std::vector<TQueuedRoomUpdate> rooms = RoomsOnce(updates);
  for (const bool addOnly : {true, false}) {
    std::vector<const TQueuedRoomUpdate*> kind;
    for (const TQueuedRoomUpdate& room : rooms) {
      if (room.AddOnly == addOnly) {
        kind.push_back(&room);
      }
    }
    const std::size_t settled = SendInHalves(
        0, kind.size(),
        [&](std::size_t begin, std::size_t end) {
          std::string sql = "INSERT INTO T_Room(RoomNo, LastCheckInTime) VALUES";
          std::vector<std::optional<std::string>> values;
          for (std::size_t i = begin; i < end; ++i) {
            sql += (i == begin ? "($" : ",($") + std::to_string(values.size() + 1) + ",$" +
                   std::to_string(values.size() + 2) + ")";
            values.emplace_back(kind[i]->RoomNo);
            values.emplace_back(DateTimeToDbText(kind[i]->LastCheckInTime));
          }
          Server_->Exec(sql + " ON CONFLICT (RoomNo) " + RoomConflict(addOnly), values);
        },
        [&](std::size_t i, const std::string& reason) {
          WriteLog("记录服务器拒收房间" + kind[i]->RoomNo + "的入住时间, 只留在本机: " + reason);
        },
        deadline);
    if (settled < kind.size()) {
      return false;
    }
  }
  return true;
}

void TPgRecordStore::UpsertRecords(const std::vector<const TIssueCardRecord*>& records) {
  std::vector<std::optional<std::string>> values;
  values.reserve(records.size() * RecordFields);
  for (const TIssueCardRecord* record : records) {
    auto row = RecordValues(*record, Schema_.RunIds);
    values.insert(values.end(), std::make_move_iterator(row.begin()),
                  std::make_move_iterator(row.end()));
  }
  Server_->Exec(UpsertSql(records.size(), Schema_.RunIds), values);
}

void TPgRecordStore::SetAsideLine(const TIssueCardRecord& record, std::string_view reason) {
  WriteLog("发卡记录" + record.RecordId + "(房间" + record.RoomNo +
           ")无法转发, 已另存本机: " + std::string(reason));
}

void TPgRecordStore::ResolveOnServer() {
  // Without run ids and desk rows, no run can be told alive: nothing is touched.
  if (!Schema_.RunIds || !Schema_.Desks) {
    ResolveWanted_ = false;
    return;
  }
  // Runs that used this data place are over for certain while this one holds it; any other run
  // is over once it has gone silent.
  std::vector<std::optional<std::string>> parameters{Run_.DeskName, Run_.RunId,
                                                     std::to_string(SilentAfter.count())};
  // Each ended run's id is a parameter of its own: only placeholders enter the statement.
  std::string endedIds;
  for (const std::string& id : EndedRuns_) {
    parameters.emplace_back(id);
    endedIds += (endedIds.empty() ? "$" : ", $") + std::to_string(parameters.size());
  }
  const TPgResult resolved = Server_->Exec(
      "UPDATE T_IssueCardRecord r SET RecordState = 'unknown' WHERE r.RecordState = 'pending'"
      " AND r.DeskName = $1 AND r.RunId IS DISTINCT FROM $2 AND (r.RunId = ANY(ARRAY[" +
          endedIds +
          "]::text[])"
          " OR NOT EXISTS (SELECT 1 FROM T_Desk d WHERE d.DeskName = $1 AND d.RunId <> $2"
          " AND d.LastSeen > localtimestamp - make_interval(secs => $3)"
          " AND (r.RunId IS NULL OR d.RunId = r.RunId)))"
          " RETURNING r.RecordId, r.RoomNo, " +
          ServerTimeColumn("r.OpratingTime"),
      parameters);
  for (const auto& row : resolved.Rows) {
    TIssueCardRecord record;
    record.RecordId = row.at(0).value_or("");
    record.RoomNo = row.at(1).value_or("");
    record.OpratingTime = ServerTime(row.at(2));
    WriteLog(UnknownOutcomeLine(record));
  }
  // A run still alive may leave pending records when it ends: looked at again later.
  const TPgResult left = Server_->Exec(
      "SELECT count(*) FROM T_IssueCardRecord WHERE RecordState = 'pending' AND DeskName = $1"
      " AND RunId IS DISTINCT FROM $2",
      {Run_.DeskName, Run_.RunId});
  ResolveWanted_ = !left.Rows.empty() && left.Rows.front().at(0) != "0";
}

void TPgRecordStore::Renew(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!Schema_.Desks || (!force && now - RenewedAt_ < RenewEvery)) {
    return;
  }
  RenewedAt_ = now;
  try {
    RenewOnServer();
  } catch (const EPgError& error) {
    // A desk role not granted T_Desk still issues and records cards; it only goes unseen.
    if (error.SqlState != "42501" || !Server_->Good()) {
      throw;
    }
    WriteLog(std::string("本机无法在记录服务器上登记(T_Desk无权限, 见OPERATIONS.md的授权): ") +
             error.what());
    Schema_.Desks = false;
  }
}

void TPgRecordStore::RenewOnServer() {
  Server_->Exec(
      "INSERT INTO T_Desk(RunId, DeskName, Host, Version, Port, EncoderKind, Started, LastSeen,"
      " CardsToday, RecordsWaiting, LastError) VALUES($1, $2, $3, $4, $5, $6, $7,"
      " localtimestamp, $8, $9, $10) ON CONFLICT (RunId) DO UPDATE SET Port = EXCLUDED.Port,"
      " EncoderKind = EXCLUDED.EncoderKind, LastSeen = EXCLUDED.LastSeen,"
      " CardsToday = EXCLUDED.CardsToday, RecordsWaiting = EXCLUDED.RecordsWaiting,"
      " LastError = EXCLUDED.LastError",
      {Run_.RunId, Run_.DeskName, Run_.Host, Run_.Version, std::to_string(Run_.Port),
       Run_.EncoderKind, DateTimeToDbText(Run_.Started), std::to_string(Run_.CardsToday),
       std::to_string(Waiting_.load()),
       Run_.LastError.empty() ? std::nullopt : std::optional<std::string>(Run_.LastError)});
}

void TPgRecordStore::UpdateRun(const TDeskRun& run) {
  Run_ = run;
}

std::vector<std::string> TPgRecordStore::OtherLiveRuns() {
  return OnServerElseHere(
      [&](TPgConnection& server) {
        std::vector<std::string> runs;
        if (!Schema_.Desks) {
          return runs;
        }
        Renew(true);
        const TPgResult found = server.Exec(
            "SELECT RunId, Host FROM T_Desk WHERE DeskName = $1 AND RunId <> $2"
            " AND LastSeen > localtimestamp - make_interval(secs => $3) ORDER BY Started",
            {Run_.DeskName, Run_.RunId, std::to_string(SilentAfter.count())});
        for (const auto& row : found.Rows) {
          const std::string id = row.at(0).value_or("");
          // A run that used this data place is over, whatever its row says.
          if (std::find(EndedRuns_.begin(), EndedRuns_.end(), id) == EndedRuns_.end()) {
            runs.push_back(id + "@" + row.at(1).value_or(""));
          }
        }
        return runs;
      },
      [](std::string_view) { return std::vector<std::string>(); });
}

void TPgRecordStore::CountWaiting() {
  Waiting_.store(Local_.CountWaiting());
  SetAside_.store(Local_.CountSetAside());
}

void TPgRecordStore::LogKept() {
  WriteLog("记录暂存本机, 待记录服务器恢复后转发: 等待" + std::to_string(Waiting_.load()) + "条");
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
  return OnServerElseHere(
      [&](TPgConnection& server) {
        const TPgResult result = server.Exec(
            "SELECT " + ServerTimeColumn("LastCheckInTime") + " FROM T_Room WHERE RoomNo = $1",
            {std::string(RoomNo)}, CardStatementBound);
        const TDateTime stored = result.Rows.empty() ? 0 : ServerTime(result.Rows.front().at(0));
        if (stored != 0) {
          RememberRoom(RoomNo, stored);
        }
        return stored;
      },
      [&](std::string_view) { return Local_.GetLastCheckInTime(RoomNo); });
}

bool TPgRecordStore::UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime) {
  const std::string time = DateTimeToDbText(LastCheckInTime);
  return OnServerElseHere(
      [&](TPgConnection& server) {
        // One statement: two desks storing the same room at once leave one row.
        const TPgResult result = server.Exec(
            "INSERT INTO T_Room(RoomNo, LastCheckInTime) VALUES($1, $2) ON CONFLICT (RoomNo)"
            " DO UPDATE SET LastCheckInTime = EXCLUDED.LastCheckInTime RETURNING (xmax = 0)",
            {std::string(RoomNo), time}, CardStatementBound);
        RememberRoom(RoomNo, LastCheckInTime);
        return !result.Rows.empty() && result.Rows.front().at(0) == "t";
      },
      [&](std::string_view rejected) {
        const bool added = Local_.UpdateLastCheckInTime(RoomNo, LastCheckInTime);
        if (!rejected.empty()) {
          WriteLog("记录服务器拒收房间" + std::string(RoomNo) +
                   "的入住时间, 只留在本机: " + std::string(rejected));
        } else {
          Local_.QueueRoomUpdate(RoomNo, LastCheckInTime, false);
          RoomsQueued_ = true;
        }
        return added;
      });
}

bool TPgRecordStore::AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) {
  const std::string time = DateTimeToDbText(LastCheckInTime);
  return OnServerElseHere(
      [&](TPgConnection& server) {
        const TPgResult result = server.Exec(
            "INSERT INTO T_Room(RoomNo, LastCheckInTime) VALUES($1, $2)"
            " ON CONFLICT (RoomNo) DO NOTHING",
            {std::string(RoomNo), time}, CardStatementBound);
        RememberRoom(RoomNo, LastCheckInTime);
        return result.Affected == 1;
      },
      [&](std::string_view rejected) {
        Local_.UpdateLastCheckInTime(RoomNo, LastCheckInTime);
        if (!rejected.empty()) {
          WriteLog("记录服务器拒收房间" + std::string(RoomNo) +
                   "的入住时间, 只留在本机: " + std::string(rejected));
        } else {
          Local_.QueueRoomUpdate(RoomNo, LastCheckInTime, true);
          RoomsQueued_ = true;
        }
        return true;
      });
}

bool TPgRecordStore::SaveIssueCardRecord(const TIssueCardRecord& record) {
  bool keptHere = false;
  try {
    keptHere = Local_.HasRecord(record.RecordId);
  } catch (const std::exception&) {
    // Without Client.mdb the server is the only place; its failure below is the one logged.
  }
  if (keptHere) {
    // Its pending form waits here (or was sent and is marked so): the outcome takes its place in
    // the queue, and goes with the next batch.
    const bool late = Local_.SaveIssueCardRecord(record);
    CountWaiting();
    if (!ServerReady()) {
      LogKept();
    }
    return late;
  }
  if (ServerReady() && Waiting_.load() > 0) {
    // The server is back but records still wait here: this one goes behind them, in order.
    const bool late = Local_.SaveIssueCardRecord(record);
    CountWaiting();
    return late;
  }
  return OnServerElseHere(
      [&](TPgConnection& server) {
        const TPgResult result = server.Exec(
            "WITH before AS (SELECT RecordState FROM T_IssueCardRecord WHERE RecordId = $11) " +
                UpsertSql(1, Schema_.RunIds) + " RETURNING (SELECT RecordState FROM before)",
            RecordValues(record, Schema_.RunIds), CardStatementBound);
        return record.RecordState != RecordPending && !result.Rows.empty() &&
               result.Rows.front().at(0) == std::string(RecordUnknown);
      },
      [&](std::string_view rejected) {
        const bool late = Local_.SaveIssueCardRecord(record);
        if (!rejected.empty()) {
          Local_.SetAside(record.RecordId);
          SetAsideLine(record, rejected);
        }
        CountWaiting();
        if (rejected.empty()) {
          LogKept();
        }
        return late;
      });
}

std::vector<TIssueCardRecord> TPgRecordStore::ResolveEarlierRuns(std::string_view DeskName,
                                                                 std::string_view RunId,
                                                                 bool AloneHere) {
  std::vector<TIssueCardRecord> resolved = Local_.ResolveEarlierRuns(DeskName, RunId, AloneHere);
  CountWaiting();
  // The server's are resolved when it is first reached, after what waits here is forwarded.
  EndedRuns_ = AloneHere ? Local_.OtherRuns(RunId) : std::vector<std::string>();
  ResolveWanted_ = true;
  ResolvedAt_ = {};
  // The start's one try, before the first request: the other runs of this desk's name are known
  // before it serves. Later connections are the upkeep thread's.
  if (!ServerReady()) {
    Connector_->Want();
    Connector_->Connect();
    if (TakeConnection()) {
      try {
        Step(std::chrono::steady_clock::now() + StepBudget);
      } catch (const std::exception& error) {
        ServerFailed(error);
      }
    }
  }
  return resolved;
}

bool TPgRecordStore::Upkeep() {
  Local_.Upkeep();
  const auto now = std::chrono::steady_clock::now();
  if (!ServerReady()) {
    if (TakeConnection()) {
      // A step of its own: what waits goes with the next one.
      return true;
    }
    // An idle desk without a connection tries the server only when it has something for it, and
    // after a failure only once its wait is over.
    const bool due = now - RenewedAt_ >= RenewEvery;
    if ((Waiting_.load() == 0 && !RoomsQueued_ && !ResolveWanted_ && !due) || now < RetryAt_) {
      return false;
    }
    // The upkeep thread connects before its next step, without the device lock.
    Connector_->Want();
    return true;
  }
  try {
    return Step(now + StepBudget);
  } catch (const std::exception& error) {
    ServerFailed(error);
    return false;
  }
}
