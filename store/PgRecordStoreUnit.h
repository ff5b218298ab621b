#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store/RecordStoreUnit.h"
#include "store/ServerSchema.h"
#include "store/SqliteRecordStoreUnit.h"

class TPgConnection;

// The record store on a PostgreSQL server that the desks of a property share. Client.mdb stays
// beside the program as this desk's outbox and its last known room times: what the server cannot
// take now is kept there, and forwarded in the order it was written, exactly once, a batch at a
// time, by the operations and the upkeep that find the server back. A row the server refuses
// (bad data, a broken constraint) is set aside in Client.mdb and the rest goes on. While the
// server is away, lookups answer from the room times this desk last knew.
class TPgRecordStore : public TRecordStore {
 public:
  // The first retry after a failure, and the longest wait between two.
  static constexpr std::chrono::milliseconds FirstRetry{1000};
  static constexpr std::chrono::milliseconds LongestRetry{16000};
  // Records forwarded in one transaction: what one operation may wait for at most.
  static constexpr std::size_t BatchSize = 500;
  // A desk run not seen for this long is over.
  static constexpr std::chrono::seconds SilentAfter{120};
  // How often a running desk renews its row in T_Desk.
  static constexpr std::chrono::seconds RenewEvery{30};

  // `url` must pass CheckServerUrl; `localFileName` is Client.mdb. Connects to nothing.
  TPgRecordStore(std::string url, std::string localFileName, TDeskRun run);
  ~TPgRecordStore() override;

  // Opens Client.mdb; throws when it cannot. The server is first tried by the next operation.
  void Open() override;

  TDateTime GetLastCheckInTime(std::string_view RoomNo) override;
  bool UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime) override;
  bool AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) override;
  bool SaveIssueCardRecord(const TIssueCardRecord& record) override;
  // The desk's pending records of earlier runs in Client.mdb now; those on the server of runs not
  // seen for SilentAfter when it is first reached (logged then).
  std::vector<TIssueCardRecord> ResolveEarlierRuns(std::string_view DeskName,
                                                   std::string_view RunId, bool AloneHere) override;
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
  // True when the server is connected, this desk's pending records from earlier runs are
  // resolved there, and a batch of what Client.mdb keeps for it has been forwarded.
  bool ServerReady();
  // Logs the failure, drops the connection and waits longer before the next try.
  void ServerFailed(const std::exception& error);
  // One batch of the records and room times that wait here. True when more wait.
  bool ForwardBatch();
  void ForwardRecords(const std::vector<TWaitingRecord>& batch,
                      std::vector<std::int64_t>& rejected);
  // The room times of the batch; returns those done (sent, or refused and logged).
  std::vector<std::int64_t> ForwardRooms();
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
