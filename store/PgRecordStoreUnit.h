#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/RecordStoreUnit.h"
#include "store/SqliteRecordStoreUnit.h"

class TPgConnection;

// The record store on a PostgreSQL server that the desks of a property share. Client.mdb stays
// beside the program as this desk's outbox and its last known room times: what the server cannot
// take now is kept there, and forwarded in the order it was written, exactly once, by the next
// operation that finds the server back. While the server is away, lookups answer from the room
// times this desk last knew.
class TPgRecordStore : public TRecordStore {
 public:
  // The first retry after a failure, and the longest wait between two.
  static constexpr std::chrono::milliseconds FirstRetry{1000};
  static constexpr std::chrono::milliseconds LongestRetry{16000};

  // `url` must pass CheckServerUrl; `localFileName` is Client.mdb. Connects to nothing.
  TPgRecordStore(std::string url, std::string localFileName, std::string deskName);
  ~TPgRecordStore() override;

  // Opens Client.mdb; throws when it cannot. The server is first tried by the next operation.
  void Open() override;
  // True while the server connection is up.
  bool Connected() const override;

  TDateTime GetLastCheckInTime(std::string_view RoomNo) override;
  bool UpdateLastCheckInTime(std::string_view RoomNo, TDateTime LastCheckInTime) override;
  bool AddRoom(std::string_view RoomNo, TDateTime LastCheckInTime) override;
  void SaveIssueCardRecord(const TIssueCardRecord& record) override;
  // The desk's pending records in Client.mdb now; those on the server when it is first reached
  // (logged then). Then tries the server, and logs when it cannot be reached.
  std::vector<TIssueCardRecord> ResolvePendingRecords(std::string_view DeskName) override;
  // Safe to call from any thread.
  std::size_t RecordsWaiting() const override { return Waiting_.load(); }

 private:
  // True when the server is connected, this desk's pending records from an earlier run are
  // resolved there, and everything Client.mdb keeps for it has been forwarded.
  bool ServerReady();
  // Logs the failure, drops the connection and waits longer before the next try.
  void ServerFailed(const std::exception& error);
  void Forward();
  void UpsertRecord(const TIssueCardRecord& record);
  void ResolveOnServer();
  // Keeps the room time the server gave as this desk's last known one; a failure only costs that.
  void RememberRoom(std::string_view RoomNo, TDateTime LastCheckInTime);
  void CountWaiting();
  void LogKept();

  const std::string Url_;
  const std::string DeskName_;
  TSqliteRecordStore Local_;
  std::unique_ptr<TPgConnection> Server_;
  bool ResolvedOnServer_ = false;
  bool RoomsQueued_ = false;
  // Records of this run still pending: never resolved as left over from an earlier run.
  std::set<std::string> RunPending_;
  std::chrono::steady_clock::time_point RetryAt_{};
  std::chrono::milliseconds Backoff_{0};
  std::atomic<std::size_t> Waiting_{0};
};
