#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store/PgConnectorUnit.h"
#include "store/RecordStoreUnit.h"
#include "store/ServerSchema.h"
#include "store/SqliteRecordStoreUnit.h"

// The record store on a PostgreSQL server that the desks of a property share. Client.mdb stays
// beside the program as this desk's outbox and its last known room times: what the server cannot
// take now is kept there, and forwarded in the order it was written, exactly once, a batch at a
// time, by the upkeep once the server is back. A row the server refuses (bad data, a broken
// constraint) is set aside in Client.mdb and the rest goes on. While the server is away, lookups
// answer from the room times this desk last knew.
//
// A card never waits for the server to be reached: its operations use the connection there is,
// each statement under CardStatementBound, and Client.mdb when there is none. The connection is
// made by the upkeep thread (TPgConnector), and once at the start, before the first request.
class TPgRecordStore : public TRecordStore {
 public:
  // The first retry after a failure, and the longest wait between two.
  static constexpr std::chrono::milliseconds FirstRetry{1000};
  static constexpr std::chrono::milliseconds LongestRetry{16000};
  // Records (and room times) read from Client.mdb for one step of the upkeep, each kind sent as
  // one statement; a statement the server refuses is sent again in halves until the refused
  // rows are found. Each statement commits on its own.
  static constexpr std::size_t BatchSize = 500;
  // One step of the upkeep starts no statement after this; what it did is kept, the rest waits
  // for the next step.
  static constexpr std::chrono::milliseconds StepBudget{2000};
  // A statement of a card: a server slower than this is taken for away, and the card's record
  // waits in Client.mdb.
  static constexpr std::chrono::milliseconds CardStatementBound{250};
  // What one step of the upkeep takes at most: its budget, the two statements begun just before
  // the budget ran out (resolving this desk's earlier runs), and Client.mdb's work around them (a
  // few busy times). Taking a new connection is a step of two statements.
  static constexpr std::chrono::milliseconds StepBound() {
    return StepBudget + 2 * TPgConnection::StatementBound + 4 * TSqliteRecordStore::BusyTime;
  }
  // A desk run not seen for this long is over.
  static constexpr std::chrono::seconds SilentAfter{120};
  // How often a running desk renews its row in T_Desk.
  static constexpr std::chrono::seconds RenewEvery{30};

  // `url` must pass CheckServerUrl; `localFileName` is Client.mdb; `connector` makes the
  // connections to `url`. Connects to nothing.
  TPgRecordStore(std::string url, std::string localFileName, TDeskRun run,
                 std::shared_ptr<TPgConnector> connector);
  ~TPgRecordStore() override;

  // Opens Client.mdb; throws when it cannot. The server is first tried at the start's
  // ResolveEarlierRuns or by the upkeep.
  void Open() override;

  TDateTime GetLastCheckInTime(std::string_view RoomNo) override;
  bool UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime) override;
  bool AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) override;
  bool SaveIssueCardRecord(const TIssueCardRecord& record) override;
  // The desk's pending records of earlier runs in Client.mdb now; those on the server of runs not
  // seen for SilentAfter when it is first reached (logged then). Tries the server once, within
  // its connection bound, so that the start knows the other runs of this desk's name.
  std::vector<TIssueCardRecord> ResolveEarlierRuns(std::string_view DeskName,
                                                   std::string_view RunId, bool AloneHere) override;
  // One step: takes the connection the upkeep thread made (or asks for one when the server is
  // due), then forwards what waits, within StepBudget.
  bool Upkeep() override;
  // Safe to call from any thread.
  std::size_t RecordsWaiting() const override { return Waiting_.load(); }
  std::size_t RecordsSetAside() const override { return SetAside_.load(); }
  std::vector<std::string> OtherLiveRuns() override;
  void UpdateRun(const TDeskRun& run) override;

 private:
  // The one path of every operation: on the server when it is there, else here. `elseHere` gets
  // the server's reason when the server refused the data itself, "" when it was unavailable.
  template <typename TOnServer, typename TElseHere>
  auto OnServerElseHere(TOnServer&& onServer, TElseHere&& elseHere);
  // True while there is a working connection; never connects.
  bool ServerReady();
  // Takes the connection the connector made, if any; false when there is none (a failure is
  // logged as the server's).
  bool TakeConnection();
  void Adopt(std::unique_ptr<TPgConnection> connection);
  // Logs the failure, drops the connection and waits longer before the next try.
  void ServerFailed(const std::exception& error);
  // What the upkeep does on the server in one step, within the budget. True when more waits.
  bool Step(std::chrono::steady_clock::time_point deadline);
  // One batch of the records and room times that wait here, as far as the budget goes. True when
  // more wait.
  bool ForwardBatch(std::chrono::steady_clock::time_point deadline);
  // Sends the readable records of the batch in order; returns how many of them are settled
  // (sent, or refused and set aside), the refused ones added to `rejected`.
  std::size_t ForwardRecords(const std::vector<const TWaitingRecord*>& readable,
                             std::vector<std::int64_t>& rejected,
                             std::chrono::steady_clock::time_point deadline);
  // The queued room times, one statement per kind; true when all of them are settled.
  bool ForwardRooms(const std::vector<TQueuedRoomUpdate>& updates,
                    std::chrono::steady_clock::time_point deadline);
  void UpsertRecords(const std::vector<const TIssueCardRecord*>& records);
  void ResolveOnServer();
  // Renews this run's row in T_Desk when RenewEvery has passed (or `force`).
  void Renew(bool force);
  void RenewOnServer();
  void SetAsideLine(const TIssueCardRecord& record, std::string_view reason);
  // Keeps the room time the server gave as this desk's last known one; a failure only costs that.
  void RememberRoom(std::string_view RoomNo, TDateTime LastCheckInTime);
  void CountWaiting();
  void LogKept();

  const std::string Url_;
  std::shared_ptr<TPgConnector> Connector_;
  TDeskRun Run_;
  TSqliteRecordStore Local_;
  std::unique_ptr<TPgConnection> Server_;
  TServerSchema Schema_;
  bool ResolveWanted_ = false;
  // Runs that used this data place before this one, over while this run holds it.
  std::vector<std::string> EndedRuns_;
  std::size_t Forwarded_ = 0;
  std::chrono::steady_clock::time_point ResolvedAt_{};
  bool RoomsQueued_ = false;
  std::chrono::steady_clock::time_point RetryAt_{};
  std::chrono::steady_clock::time_point RenewedAt_{};
  std::chrono::milliseconds Backoff_{0};
  // The reason of the failure last logged; empty once the server answers again.
  std::string LastFailure_;
  std::atomic<std::size_t> Waiting_{0};
  std::atomic<std::size_t> SetAside_{0};
};
