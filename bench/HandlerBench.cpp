// HandleMessage from decoded text to the reply bytes, log lines included (written to a temporary
// directory), with a driver that answers at once: the program's own time for one request.
// BM_IssueCardRecords/Postgresql needs DOORLOCK_BENCH_PG_URL, the RecordStoreUrl of a server with
// the program's tables (bench/run.sh starts one).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doorlock/BaseDoorlockUnit.h"
#include "platform/DateTime.h"
#include "platform/TcpServer.h"
#include "service/DoorlockMessageHandlerUnit.h"
#include "store/DoorlockDbSchema.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"
#include "store/PgConnectionUnit.h"
#include "store/PgRecordStoreUnit.h"
#include "store/SysOptionUnit.h"

namespace {

class TInstantDoorlock : public TBaseDoorlock {
 public:
  bool ReadCard(std::int64_t& CardNo) override {
    CardNo = 12345678;
    return true;
  }
  bool WriteCard(std::string, std::string, std::string, std::string, std::string, TDateTime,
                 TDateTime, TDateTime, TDateTime, bool, std::int64_t& CardNo) override {
    CardNo = 12345679;
    return true;
  }
};

class TCountingPeer : public TPeer {
 public:
  void Write(std::string_view bytes) override { Bytes += bytes.size(); }
  std::size_t Bytes = 0;
};

// The process-wide objects a request uses, in a temporary program directory; both record-store
// switches off, so the store is not involved.
class TBenchEnvironment {
 public:
  TBenchEnvironment() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "doorlock-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary directory");
    }
    Dir_ = pattern;
    ApplyFormatSettings(TFormatSettings());
    Option = std::make_unique<TOption>(Dir_ + "/Option.ini");
    Option->Load();
    SysOption = std::make_unique<TSysOption>(Dir_ + "/Option.ini");
    SysOption->Load();
    SysOption->UseNativeDoorlockDb = false;
    SysOption->SaveDoorlockRecord = false;
    LogFile = std::make_unique<TLogFile>(Dir_ + "/20240503.LOG");
    Doorlock = &Driver_;
  }

  // Both record switches on, the records in a new Client.mdb or, with `url`, on that server.
  void UseRecords(const std::string& url) {
    CreateDoorlockDatabase(Dir_ + "/Client.mdb");
    DoorlockRecordManager = std::make_unique<TDoorlockRecordManager>();
    DoorlockRecordManager->DbFileName = Dir_ + "/Client.mdb";
    DoorlockRecordManager->RecordStoreUrl = url;
    DoorlockRecordManager->DeskName = "bench";
    DoorlockRecordManager->Open();
    SysOption->UseNativeDoorlockDb = true;
    SysOption->SaveDoorlockRecord = true;
  }

  ~TBenchEnvironment() {
    DoorlockRecordManager.reset();
    Doorlock = nullptr;
    LogFile.reset();
    SysOption.reset();
    Option.reset();
    std::error_code ignored;
    std::filesystem::remove_all(Dir_, ignored);
  }

 private:
  std::string Dir_;
  TInstantDoorlock Driver_;
};

void RunRequests(benchmark::State& state, const std::u16string& request,
                 const char* recordsUrl = nullptr) {
  TBenchEnvironment environment;
  if (recordsUrl != nullptr) {
    environment.UseRecords(recordsUrl);
  }
  TCountingPeer peer;
  for (auto _ : state) {
    TDoorlockMessageHandler handler;
    handler.HandleMessage(peer, request);
  }
  benchmark::DoNotOptimize(peer.Bytes);
  state.SetItemsProcessed(state.iterations());
}

// The floor under every request: an unknown type costs three of these (received, executing,
// done), each opening, appending to and closing the day's log.
void BM_LogLine(benchmark::State& state) {
  TBenchEnvironment environment;
  for (auto _ : state) {
    WriteLog("执行操作->");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UnknownType(benchmark::State& state) {
  RunRequests(state, u"<DoorRequest type=\"QueryCard\"></DoorRequest>");
}

void BM_ReadCard(benchmark::State& state) {
  RunRequests(state, u"<DoorRequest type=\"ReadCard\"></DoorRequest>");
}

const std::u16string IssueRequest =
    u"<DoorRequest type=\"IssueCard\"><RequestID></RequestID><RegisterId>R-1</RegisterId>"
    u"<BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomNo>08</RoomNo>"
    u"<GuestName>张三</GuestName><CheckInDate>2024-05-03</CheckInDate>"
    u"<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2024-05-05</CheckOutDate>"
    u"<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>";

void BM_IssueCard(benchmark::State& state) {
  RunRequests(state, IssueRequest);
}

// A first card with both record switches on: the room's time and the issue record stored, on each
// back end. What the driver and the encoder add is left out.
void BM_IssueCardRecords(benchmark::State& state, bool server) {
  const char* url = server ? std::getenv("DOORLOCK_BENCH_PG_URL") : "";
  if (server && (url == nullptr || *url == '\0')) {
    state.SkipWithError("DOORLOCK_BENCH_PG_URL is not set");
    return;
  }
  RunRequests(state, IssueRequest, url);
}

// A card while its store is held: BM_IssueCardHeld/ClientMdbLocked with another connection holding
// Client.mdb in a transaction (BEGIN EXCLUSIVE) for the whole run; BM_IssueCardHeld/ServerStopped
// with RecordStoreUrl naming a server that takes the connection and never answers (a listening
// socket nobody accepts from: as a stopped postmaster). Each card's own time is measured; the
// counters give the mean and the longest, against BM_IssueCardRecords/Sqlite of the same run.
void BM_IssueCardHeld(benchmark::State& state, bool server) {
  TBenchEnvironment environment;
  int listener = -1;
  std::string url;
  if (server) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener, 64);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    url = "postgresql://desk@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
          "/hotel?sslmode=disable";
  }
  environment.UseRecords(url);
  // The start's one try at the server, as the program makes it before it serves.
  DoorlockRecordManager->ResolveEarlierRuns();
  sqlite3* holder = nullptr;
  if (!server) {
    sqlite3_open(DoorlockRecordManager->DbFileName.c_str(), &holder);
    sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  }
  TCountingPeer peer;
  std::chrono::steady_clock::duration longest{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TDoorlockMessageHandler handler;
    handler.HandleMessage(peer, IssueRequest);
    const auto took = std::chrono::steady_clock::now() - start;
    longest = std::max(longest, took);
    // Between two cards the upkeep takes its step, as it does between requests.
    state.PauseTiming();
    DoorlockRecordManager->ConnectServer();
    DoorlockRecordManager->Upkeep();
    state.ResumeTiming();
  }
  state.counters["longest_ms"] = std::chrono::duration<double, std::milli>(longest).count();
  if (holder != nullptr) {
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
  }
  if (listener >= 0) {
    ::close(listener);
  }
}

// A desk switched to the server with a long history: 10,000 records waiting in Client.mdb,
// forwarded from the start until none waits (the first batch at the start, the rest between
// requests). The floor: the same rows sent straight to the server, 500 to a statement, in one
// transaction.
constexpr int WaitingRecords = 10000;

std::string BenchUrl(benchmark::State& state) {
  const char* url = std::getenv("DOORLOCK_BENCH_PG_URL");
  if (url == nullptr || *url == '\0') {
    state.SkipWithError("DOORLOCK_BENCH_PG_URL is not set");
    return "";
  }
  return url;
}

void FillClientMdb(const std::string& path, const std::string& prefix) {
  CreateDoorlockDatabase(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  std::string sql = "begin;";
  for (int i = 0; i < WaitingRecords; ++i) {
    sql +=
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,"
        " CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime, RecordId, DeskName,"
        " RecordState) values('R" +
        std::to_string(i) +
        "', '305419896', '010208', 1, '2024-05-03 14:00:00.000', '2024-05-03 14:00:00.000',"
        " '2024-05-05 12:00:00.000', 0, '张三', '2024-05-03 14:00:01.000', '" +
        prefix + std::to_string(i) + "', 'bench', 'written');";
  }
  sqlite3_exec(db, (sql + "commit;").c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_ForwardWaitingRecords(benchmark::State& state) {
  const std::string url = BenchUrl(state);
  if (url.empty()) {
    return;
  }
  TBenchEnvironment environment;
  int run = 0;
  const std::string dir = std::filesystem::temp_directory_path() / "doorlock-bench-forward-";
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = dir + std::to_string(::getpid()) + "-" + std::to_string(run) + ".mdb";
    FillClientMdb(path, "fwd-" + std::to_string(::getpid()) + "-" + std::to_string(run++) + "-");
    state.ResumeTiming();
    TDoorlockRecordManager desk;
    desk.DbFileName = path;
    desk.RecordStoreUrl = url;
    desk.DeskName = "bench";
    desk.AloneHere = true;
    desk.Open();
    desk.ResolveEarlierRuns();
    while (desk.Upkeep()) {
    }
    if (desk.RecordsWaiting() != 0) {
      state.SkipWithError("records still waiting");
    }
    state.PauseTiming();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(path + suffix);
    }
    state.ResumeTiming();
  }
}

void BM_ForwardFloor(benchmark::State& state) {
  const std::string url = BenchUrl(state);
  if (url.empty()) {
    return;
  }
  int run = 0;
  for (auto _ : state) {
    const std::string prefix =
        "floor-" + std::to_string(::getpid()) + "-" + std::to_string(run++) + "-";
    TPgConnection server(url);
    server.Exec("BEGIN");
    for (int first = 0; first < WaitingRecords; first += 500) {
      std::string sql =
          "INSERT INTO T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,"
          " CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime, RecordId, DeskName,"
          " RecordState) VALUES";
      std::vector<std::optional<std::string>> values;
      for (int i = first; i < first + 500; ++i) {
        const std::size_t n = values.size();
        sql += std::string(i == first ? "" : ",") + "(";
        for (std::size_t k = 1; k <= 13; ++k) {
          sql += (k == 1 ? "$" : ",$") + std::to_string(n + k);
        }
        sql += ")";
        for (const std::string& value :
             {"R" + std::to_string(i), std::string("305419896"), std::string("010208"),
              std::string("1"), std::string("2024-05-03 14:00:00.000"),
              std::string("2024-05-03 14:00:00.000"), std::string("2024-05-05 12:00:00.000"),
              std::string("f"), std::string("张三"), std::string("2024-05-03 14:00:01.000"),
              prefix + std::to_string(i), std::string("bench"), std::string("written")}) {
          values.emplace_back(value);
        }
      }
      server.Exec(sql, values);
    }
    server.Exec("COMMIT");
  }
}

}  // namespace

BENCHMARK(BM_LogLine);
BENCHMARK(BM_UnknownType);
BENCHMARK(BM_ReadCard);
BENCHMARK(BM_IssueCard);
BENCHMARK_CAPTURE(BM_IssueCardRecords, Sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IssueCardRecords, Postgresql, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IssueCardHeld, ClientMdbLocked, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK_CAPTURE(BM_IssueCardHeld, ServerStopped, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK(BM_ForwardWaitingRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ForwardFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
