// HandleMessage from decoded text to the reply bytes, log lines included (written to a temporary
// directory), with a driver that answers at once: the program's own time for one request.
// BM_IssueCardRecords/Postgresql needs DOORLOCK_BENCH_PG_URL, the RecordStoreUrl of a server with
// the program's tables (bench/run.sh starts one).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "doorlock/BaseDoorlockUnit.h"
#include "platform/DateTime.h"
#include "platform/TcpServer.h"
#include "service/DoorlockMessageHandlerUnit.h"
#include "store/DoorlockDbSchema.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"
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

}  // namespace

BENCHMARK(BM_LogLine);
BENCHMARK(BM_UnknownType);
BENCHMARK(BM_ReadCard);
BENCHMARK(BM_IssueCard);
BENCHMARK_CAPTURE(BM_IssueCardRecords, Sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IssueCardRecords, Postgresql, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
