#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "doorlock/BaseDoorlockUnit.h"
#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "platform/TcpServer.h"
#include "platform/WireUtf8.h"
#include "service/DoorlockMessageHandlerUnit.h"
#include "store/DbDateTimeText.h"
#include "store/DoorlockDbSchema.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"
#include "store/ServerSchema.h"
#include "store/SysOptionUnit.h"
#include "tests/support/LogEntries.h"
#include "tests/support/PgCluster.h"
#include "tests/support/ProgramFixture.h"
#include "tests/support/WriteCardCall.h"

// A driver that records every call, answers what the test says and, like a real one, leaves the
// card number alone on failure. It writes one log line per call so the log's order can be checked.
class TScriptedDoorlock : public TBaseDoorlock {
 public:
  bool Result = true;
  std::int64_t NewCardNo = 0;
  bool Throws = false;
  // A careless driver's leftover in the card number after a failure; 0 leaves it alone.
  std::int64_t FailureCardNo = 0;

  std::vector<TWriteCardCall> WriteCalls;
  // Runs while the card is being written, before the driver answers.
  std::function<void()> DuringWrite;
  int ReadCalls = 0;
  int EraseCalls = 0;

  int Calls() const { return static_cast<int>(WriteCalls.size()) + ReadCalls + EraseCalls; }

  bool WriteCard(std::string RegisterId, std::string RoomBuildingCode, std::string RoomFloorCode,
                 std::string RoomNo, std::string GuestName, TDateTime CheckInDate,
                 TDateTime CheckInTime, TDateTime CheckOutDate, TDateTime CheckOutTime, bool IsCopy,
                 std::int64_t& CardNo) override {
    WriteCalls.push_back({RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName,
                          CheckInDate, CheckInTime, CheckOutDate, CheckOutTime, IsCopy});
    if (DuringWrite) {
      DuringWrite();
    }
    return Answer("WriteCard", CardNo);
  }
  bool ReadCard(std::int64_t& CardNo) override {
    ++ReadCalls;
    return Answer("ReadCard", CardNo);
  }
  bool EraseCard() override {
    ++EraseCalls;
    std::int64_t unused = 0;
    return Answer("EraseCard", unused);
  }

 private:
  bool Answer(const std::string& operation, std::int64_t& CardNo) {
    WriteLog("driver " + operation);
    if (Throws) {
      throw std::runtime_error("encoder gone");
    }
    if (Result) {
      CardNo = NewCardNo;
    } else if (FailureCardNo != 0) {
      CardNo = FailureCardNo;
    }
    return Result;
  }
};

// A connection that keeps what the handler writes; optionally every write fails, and its client
// may have left.
class TFakePeer : public TPeer {
 public:
  bool FailWrites = false;
  bool Left = false;  // what HasLeft says
  int HasLeftAsked = 0;
  std::string Written;
  int Writes = 0;

  bool HasLeft() override {
    ++HasLeftAsked;
    return Left;
  }

  void Write(std::string_view bytes) override {
    ++Writes;
    if (FailWrites) {
      throw std::runtime_error("connection reset by peer");
    }
    Written.append(bytes);
  }
};

// Where the record store keeps its rows.
enum class TStoreBackend { Sqlite, Postgresql };

// The program fixture with both store switches off and no delays, the scripted driver as Doorlock,
// and a handler and a peer for its requests.
class THandlerFixture : public TProgramFixture {
 protected:
  THandlerFixture() : TProgramFixture("20240503.LOG") {}

  void SetUp() override {
    TProgramFixture::SetUp();
    SysOption->UseNativeDoorlockDb = false;
    SysOption->SaveDoorlockRecord = false;
    SysOption->DelayMinutes = 0;
    SysOption->DelayMinutes2 = 0;
    Doorlock = &Driver;
  }

  void TearDown() override {
    TProgramFixture::TearDown();
    Server.reset();
  }

  using TProgramFixture::UseDatabase;
  // The global store on the back end named: for Postgresql, a database of the test's own on the
  // run's server holds the tables, and a new Client.mdb is the desk's outbox. As at a start, the
  // server is tried once before the first request; later connections are the upkeep thread's.
  void UseDatabase(TStoreBackend backend) {
    if (backend == TStoreBackend::Sqlite) {
      UseDatabase();
      DoorlockRecordManager->DeskName = "desk-1";
      return;
    }
    Server = std::make_unique<TPgTestDatabase>();
    CreateDoorlockDatabase(DbPath());
    DoorlockRecordManager = std::make_unique<TDoorlockRecordManager>();
    DoorlockRecordManager->DbFileName = DbPath();
    DoorlockRecordManager->DeskName = "desk-1";
    DoorlockRecordManager->RecordStoreUrl = Server->DeskUrl();
    DoorlockRecordManager->Open();
    DoorlockRecordManager->ResolveEarlierRuns();
  }

  void Handle(std::string_view utf8) { Handler.HandleMessage(Peer, DecodeWireUtf8(utf8)); }

  // The log's entries without their time stamps; an entry keeps the line breaks of its text.
  std::vector<std::string> LogEntries() const { return ::LogEntries(Dir.File(LogName())); }

  // The rooms and records where the store keeps them, in one text form for both back ends.
  std::vector<std::vector<std::string>> RoomRows() const {
    if (Server) {
      return Server->Query("select RoomNo, " + ServerTimeColumn("LastCheckInTime") +
                           " from T_Room order by RoomNo");
    }
    return Rows("select RoomNo, LastCheckInTime from T_Room order by rowid");
  }

  std::vector<std::vector<std::string>> RecordRows() const {
    if (Server) {
      return Server->Query(
          "select RegisterId, CardNo, RoomNo, CardType, " + ServerTimeColumn("LastCheckInTime") +
          ", " + ServerTimeColumn("CheckInTime") + ", " + ServerTimeColumn("CheckOutTime") +
          ", IsCopy::int, GuestName, " + ServerTimeColumn("OpratingTime") +
          " from T_IssueCardRecord order by RecordSeq");
    }
    return Rows(
        "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
        "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord order by rowid");
  }

  // Each record's card number, outcome and desk.
  std::vector<std::vector<std::string>> RecordOutcomes() const {
    const std::string sql = "select CardNo, RecordState, DeskName from T_IssueCardRecord order by ";
    return Server ? Server->Query(sql + "RecordSeq") : Rows(sql + "rowid");
  }

  std::unique_ptr<TPgTestDatabase> Server;
  TScriptedDoorlock Driver;
  TFakePeer Peer;
  TDoorlockMessageHandler Handler;
};

// A date-time as the database writes it: "YYYY-MM-DD HH:MM:SS.mmm".
inline std::string DbText(TDateTime value) {
  return DateTimeToDbText(value);
}

inline TDateTime At(int year, int month, int day, int hour, int minute) {
  return EncodeDateTime({year, month, day, hour, minute, 0, 0});
}
