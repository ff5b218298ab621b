// The record store on a PostgreSQL server shared by the desks of a property: desks at once, the
// server away and back, and connection failures in the log without their secrets.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/AnsiText.h"
#include "store/DbDateTimeText.h"
#include "store/DoorlockDbSchema.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "store/PgConnectionUnit.h"
#include "store/PgRecordStoreUnit.h"
#include "store/ServerSchema.h"
#include "tests/support/DbRows.h"
#include "tests/support/LogEntries.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TempDir.h"

namespace {

using TRows = std::vector<std::vector<std::string>>;

TDateTime At(int year, int month, int day, int hour, int minute) {
  return EncodeDateTime({year, month, day, hour, minute, 0, 0});
}

class PgRecordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { LogFile = std::make_unique<TLogFile>(Dir.File("20240503.LOG")); }
  void TearDown() override { LogFile.reset(); }

  // A desk with its own Client.mdb in its own directory, on the server at `url`. `aloneHere`: no
  // other run holds the data place, as the start's instance lock tells it.
  std::unique_ptr<TDoorlockRecordManager> Desk(const std::string& name, const std::string& url,
                                               bool aloneHere = false) {
    const std::string path = Dir.File(name + ".mdb");
    if (!Dir.Exists(name + ".mdb")) {
      CreateDoorlockDatabase(path);
    }
    auto desk = std::make_unique<TDoorlockRecordManager>();
    desk->DbFileName = path;
    desk->DeskName = name;
    desk->RecordStoreUrl = url;
    desk->AloneHere = aloneHere;
    try {
      desk->Open();
    } catch (const std::exception& error) {
      // As at start-up: logged, and the operations try again.
      WriteLog(error.what());
    }
    // As at start-up, once the port is the program's: the server is tried once.
    desk->ResolveEarlierRuns();
    return desk;
  }

  // The upkeep thread's rounds, until nothing waits for the server (false if it never gets there):
  // a connection made between steps, then a step.
  static bool Forward(TDoorlockRecordManager& desk) {
    for (int round = 0; round < 300; ++round) {
      desk.ConnectServer();
      const bool more = desk.Upkeep();
      if (!more && desk.RecordsWaiting() == 0) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(more ? 1 : 100));
    }
    return false;
  }

  // The texts of the log's entries, without their time stamps.
  std::vector<std::string> LogTexts() const { return LogEntries(Dir.File("20240503.LOG")); }

  void Issue(TDoorlockRecordManager& desk, const std::string& registerId, const std::string& room,
             TDateTime start) {
    desk.UpdateLastCheckInTime(room, start);
    const std::string id = desk.AddPendingIssueCardRecord(registerId, room, 1, start, start,
                                                          start + 2, false, "", start);
    desk.CompleteIssueCardRecord(id, true, "1", start);
  }

  // Runs `operation` on a thread of its own and waits for it at most `limit`: a store that never
  // answers fails the test instead of hanging it.
  static bool Within(std::chrono::seconds limit, const std::function<void()>& operation) {
    auto done = std::async(std::launch::async, operation);
    const bool ready = done.wait_for(limit) == std::future_status::ready;
    if (ready) {
      done.get();
    }
    return ready;
  }

  TTempDir Dir;
};

// The desks' backends on a database, as the server lists them.
std::vector<int> DeskBackends(const TPgTestDatabase& server) {
  std::vector<int> pids;
  for (const auto& row :
       server.Query("select pid from pg_stat_activity where datname = '" + server.Name() +
                    "' and application_name = 'doorlock'" + " and usename <> current_user")) {
    pids.push_back(std::stoi(row.at(0)));
  }
  return pids;
}

// Backends stopped as a hung server's would be, and let go again whatever the test's outcome.
class TStoppedBackends {
 public:
  explicit TStoppedBackends(std::vector<int> pids) : Pids_(std::move(pids)) {
    for (const int pid : Pids_) {
      ::kill(pid, SIGSTOP);
    }
  }
  ~TStoppedBackends() {
    for (const int pid : Pids_) {
      ::kill(pid, SIGCONT);
    }
  }
  TStoppedBackends(const TStoppedBackends&) = delete;
  TStoppedBackends& operator=(const TStoppedBackends&) = delete;

 private:
  std::vector<int> Pids_;
};

TEST_F(PgRecordStoreTest, TwoDesksStoringTheSameRoomsAtOnceLeaveOneRowPerRoomAndEveryRecord) {
  const TPgTestDatabase server;
  auto first = Desk("desk-1", server.DeskUrl());
  auto second = Desk("desk-2", server.DeskUrl());
  constexpr int Rounds = 40;
  const auto work = [&](TDoorlockRecordManager* desk, const std::string& name) {
    for (int round = 0; round < Rounds; ++round) {
      const std::string room = "010" + std::to_string(round % 4);
      // First cards add the room when it is new, duplicates look it up: both at once.
      if (desk->GetLastCheckInTime(room) == 0) {
        desk->AddRoom(room, At(2024, 5, 3, 12, 0));
      }
      Issue(*desk, name + "-" + std::to_string(round), room, At(2024, 5, 3, 14, round));
    }
  };
  {
    std::jthread one(work, first.get(), "desk-1");
    std::jthread two(work, second.get(), "desk-2");
  }

  const TRows rooms =
      server.Query("select RoomNo, count(*) from T_Room group by RoomNo order by 1");
  EXPECT_EQ(rooms, (TRows{{"0100", "1"}, {"0101", "1"}, {"0102", "1"}, {"0103", "1"}}));
  // Each room holds the start of a card that was issued for it last by one desk or the other.
  for (const auto& row :
       server.Query("select RoomNo, " + ServerTimeColumn("LastCheckInTime") + " from T_Room")) {
    const int lastRound = 36 + (row[0].back() - '0');
    EXPECT_EQ(row[1], DateTimeToDbText(At(2024, 5, 3, 14, lastRound))) << row[0];
  }
  EXPECT_EQ(server.Query("select DeskName, count(*), count(distinct RecordId) from"
                         " T_IssueCardRecord where RecordState = 'written' group by 1 order by 1"),
            (TRows{{"desk-1", "40", "40"}, {"desk-2", "40", "40"}}));
  // Each desk's records arrive in the order it wrote them.
  for (const std::string desk : {"desk-1", "desk-2"}) {
    const TRows ids = server.Query("select RegisterId from T_IssueCardRecord where DeskName = '" +
                                   desk + "' order by RecordSeq");
    ASSERT_EQ(ids.size(), 40u);
    for (int round = 0; round < Rounds; ++round) {
      EXPECT_EQ(ids[round][0], desk + "-" + std::to_string(round));
    }
  }
  for (const std::string& line : LogTexts()) {
    EXPECT_TRUE(line.starts_with("新建房间")) << line;
  }
}

// The server stopped while cards are issued: issuing goes on, the records and room times wait in
// Client.mdb, duplicates use the times this desk knew, and once the server is back everything is
// forwarded once, in order, by the next operation.
TEST_F(PgRecordStoreTest, RecordsKeptWhileTheServerIsAwayAreForwardedOnceInOrder) {
  const auto cluster = TPgCluster::StartPrivate();
  const TPgTestDatabase server(*cluster);
  auto desk = Desk("desk-1", server.DeskUrl());
  Issue(*desk, "R0", "0100", At(2024, 5, 3, 10, 0));
  // A record written ahead while the server is up, completed while it is away.
  const std::string crossing =
      desk->AddPendingIssueCardRecord("R1", "0101", 1, 0, 0, 0, false, "", At(2024, 5, 3, 10, 30));

  const std::size_t before = LogTexts().size();
  cluster->Pause();
  desk->CompleteIssueCardRecord(crossing, true, "11", At(2024, 5, 3, 10, 31));
  Issue(*desk, "R2", "0102", At(2024, 5, 3, 11, 0));
  Issue(*desk, "R3", "0100", At(2024, 5, 3, 12, 0));
  EXPECT_EQ(desk->GetLastCheckInTime("0100"), At(2024, 5, 3, 12, 0));
  EXPECT_EQ(desk->RecordsWaiting(), 3u);
  const std::vector<std::string> all = LogTexts();
  const std::vector<std::string> away(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  ASSERT_FALSE(away.empty());
  EXPECT_TRUE(away.front().starts_with("记录服务器不可用: ")) << away.front();
  EXPECT_EQ(away.back(), "记录暂存本机, 待记录服务器恢复后转发: 等待3条");

  // A card never reaches for the server: it is the upkeep's, between requests.
  EXPECT_EQ(desk->GetLastCheckInTime("0102"), At(2024, 5, 3, 11, 0));
  cluster->Resume();
  EXPECT_EQ(desk->GetLastCheckInTime("0100"), At(2024, 5, 3, 12, 0));
  EXPECT_EQ(desk->RecordsWaiting(), 3u);
  ASSERT_TRUE(Forward(*desk));
  EXPECT_EQ(LogTexts().back(), "已将本机暂存的3条记录转发到记录服务器, 再无等待");
  EXPECT_EQ(server.Query("select RegisterId, CardNo, RecordState from T_IssueCardRecord"
                         " order by RecordSeq"),
            (TRows{{"R0", "1", "written"},
                   {"R1", "11", "written"},
                   {"R2", "1", "written"},
                   {"R3", "1", "written"}}));
  // The room times set while away reached the server; an older one never replaces a newer one.
  EXPECT_EQ(server.Query("select RoomNo, " + ServerTimeColumn("LastCheckInTime") +
                         " from T_Room order by 1"),
            (TRows{{"0100", "2024-05-03 12:00:00.000"}, {"0102", "2024-05-03 11:00:00.000"}}));

  // Started again on the same Client.mdb: nothing is forwarded twice.
  desk.reset();
  desk = Desk("desk-1", server.DeskUrl());
  Issue(*desk, "R4", "0103", At(2024, 5, 3, 13, 0));
  EXPECT_EQ(server.Query("select count(*), count(distinct RecordId) from T_IssueCardRecord"),
            (TRows{{"5", "5"}}));
}

TEST_F(PgRecordStoreTest, ConnectionFailuresAreLoggedWithoutTheirSecretAndTheRecordWaits) {
  const TPgTestDatabase server;
  const TPgCluster& cluster = TPgCluster::Shared();
  const std::string secret = "S3cret-Never-Logged";
  Dir.Write("wrong.pgpass",
            "127.0.0.1:" + cluster.Port() + ":*:" + cluster.DeskRole() + ":" + secret + "\n");
  std::filesystem::permissions(Dir.File("wrong.pgpass"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
  // A server that takes the connection and never answers, as a stopped postmaster does.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const struct {
    const char* Name;
    std::string Url;
    std::string Expected;
  } cases[] = {
      {"wrong password",
       "postgresql://" + cluster.DeskRole() + "@127.0.0.1:" + cluster.Port() + "/" + server.Name() +
           "?sslmode=disable&passfile=" + Dir.File("wrong.pgpass"),
       "password authentication failed for user \"" + cluster.DeskRole() + "\""},
      {"password in the URI",
       "postgresql://" + cluster.DeskRole() + ":" + secret + "@127.0.0.1:" + cluster.Port() + "/" +
           server.Name(),
       "the connection URI carries a password: it is refused; give the password in libpq's "
       "password file or service file instead"},
      {"password as a parameter",
       "postgresql://127.0.0.1:" + cluster.Port() + "/" + server.Name() + "?password=" + secret,
       "the connection URI carries a password"},
      // Port 1 on the loopback: nothing listens there.
      {"no server there", "postgresql://127.0.0.1:1/" + server.Name() + "?sslmode=disable",
       "Connection refused"},
      // connect_timeout=0 asks libpq to wait for ever: the program's own bound holds.
      {"a server that never answers",
       "postgresql://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/" + server.Name() +
           "?sslmode=disable&connect_timeout=0",
       "记录服务器在" + std::to_string(TPgConnection::ConnectBound.count()) + "毫秒内没有接受连接"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TDoorlockRecordManager> desk;
    ASSERT_TRUE(Within(std::chrono::seconds(30),
                       [&] { desk = Desk("desk-" + std::to_string(++n), c.Url); }));
    desk->AddIssueCardRecord("R1", "1", "0101", 1, 0, 0, 0, false, "", 0);
    EXPECT_EQ(desk->RecordsWaiting(), 1u);
    const std::string log = AnsiToUtf8(Dir.Read("20240503.LOG"));
    EXPECT_NE(log.find(" 记录服务器不可用: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.Expected), std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
  EXPECT_EQ(server.Query("select count(*) from T_IssueCardRecord"), (TRows{{"0"}}));
  ::close(silent);
}

// The server's DETAIL and HINT quote data, which may hold line breaks: they stay on the log's one
// line, written as "\r" and "\n".
TEST_F(PgRecordStoreTest, TheServersDetailKeepsItsLineBreaksVisible) {
  const TPgTestDatabase server;
  TPgConnection connection(server.DeskUrl());
  try {
    connection.Exec(
        "DO $$ BEGIN RAISE EXCEPTION 'refused' USING DETAIL = E'room 01\\r\\n02',"
        " HINT = E'a\\nb'; END $$");
    FAIL() << "not refused";
  } catch (const EPgError& error) {
    EXPECT_STREQ(error.what(), "ERROR:  refused DETAIL:  room 01\\r\\n02 HINT:  a\\nb");
  }
}

// A backend that stops answering (its connection stays up, so no TCP time-out fires) and a table
// locked by another session: a card's statement is bounded by the card's own bound, the record
// waits on the desk as when the server is away, and the desk serves the next request from
// Client.mdb at once; once the server answers, the upkeep forwards it.
TEST_F(PgRecordStoreTest, AHungBackendOrALockedTableBoundsTheOperationAndTheRecordWaits) {
  const TPgTestDatabase server;
  auto desk = Desk("desk-1", server.DeskUrl());
  Issue(*desk, "R0", "0100", At(2024, 5, 3, 10, 0));
  ASSERT_EQ(DeskBackends(server).size(), 1u);
  const std::string late = "记录服务器不可用: 记录服务器在" +
                           std::to_string(TPgRecordStore::CardStatementBound.count()) +
                           "毫秒内没有应答";
  {
    const TStoppedBackends stopped(DeskBackends(server));
    ASSERT_TRUE(Within(std::chrono::seconds(20), [&] {
      desk->AddIssueCardRecord("R1", "11", "0101", 1, 0, 0, 0, false, "", 0);
    }));
    EXPECT_EQ(desk->RecordsWaiting(), 1u);
    EXPECT_EQ(LogTexts().at(LogTexts().size() - 2), late);
    // The next request is served from this desk at once: the server waits out its retry.
    EXPECT_TRUE(Within(std::chrono::seconds(2), [&] { desk->GetLastCheckInTime("0100"); }));
  }
  ASSERT_TRUE(Forward(*desk));

  TPgConnection locker(server.AdminUrl());
  locker.Exec("BEGIN");
  locker.Exec("LOCK TABLE T_IssueCardRecord IN ACCESS EXCLUSIVE MODE");
  ASSERT_TRUE(Within(std::chrono::seconds(20), [&] {
    desk->AddIssueCardRecord("R2", "12", "0102", 1, 0, 0, 0, false, "", 0);
  }));
  EXPECT_EQ(desk->RecordsWaiting(), 1u);
  EXPECT_EQ(LogTexts().at(LogTexts().size() - 2), late);
  locker.Exec("COMMIT");

  ASSERT_TRUE(Forward(*desk));
  EXPECT_EQ(server.Query("select RegisterId, CardNo from T_IssueCardRecord order by RecordSeq"),
            (TRows{{"R0", "1"}, {"R1", "11"}, {"R2", "12"}}));
}

// Records that waited on the desk reach a database in another encoding with their Chinese names;
// a row the server refuses, and a row of the file that does not read, are set aside on the desk
// with a line each, and the rows after them are forwarded.
TEST_F(PgRecordStoreTest, ARefusedRowIsSetAsideAndTheRowsAfterItAreForwarded) {
  const TPgTestDatabase server(TPgCluster::Shared(), true, "EUC_CN");
  {
    // Written while the server could not be reached.
    auto away = Desk("desk-1", "postgresql://127.0.0.1:1/" + server.Name() + "?sslmode=disable");
    for (const char* name : {"张三", "Zoë 😀", "李四", "王五"}) {
      away->AddIssueCardRecord(std::string("R-") + name, "1", "0101", 1, 0, 0, 0, false, name,
                               At(2024, 5, 3, 10, 0));
    }
    EXPECT_EQ(away->RecordsWaiting(), 4u);
  }
  DbRows(Dir.File("desk-1.mdb"),
         "update T_IssueCardRecord set OpratingTime='not a time' where GuestName='王五'");
  const std::size_t before = LogTexts().size();

  auto desk = Desk("desk-1", server.DeskUrl());

  EXPECT_EQ(server.Query("select GuestName, octet_length(GuestName) from T_IssueCardRecord"
                         " order by RecordSeq"),
            (TRows{{"张三", "4"}, {"李四", "4"}}));
  EXPECT_EQ(desk->RecordsWaiting(), 0u);
  EXPECT_EQ(desk->RecordsSetAside(), 2u);
  EXPECT_EQ(DbRows(Dir.File("desk-1.mdb"),
                   "select GuestName, Forwarding from T_IssueCardRecord order by rowid"),
            (TDbRows{{"Zoë 😀", "rejected"}, {"王五", "rejected"}}));
  const std::vector<std::string> all = LogTexts();
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].find(")无法转发, 已另存本机: 'not a time'不是日期时间") != std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[1].find(")无法转发, 已另存本机: ERROR:  character with byte sequence 0xc3 0xab "
                            "in encoding \"UTF8\" has no equivalent in encoding "
                            "\"EUC_CN\"") != std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2], "已将本机暂存的2条记录转发到记录服务器, 再无等待");
}

// The runs that used this data place before come from Client.mdb, which an operator may have
// edited: their ids reach the server as values, whatever characters they hold.
TEST_F(PgRecordStoreTest, EarlierRunIdsWithQuotesOrBracesStillResolveTheDesksPendingRecords) {
  const TPgTestDatabase server;
  Desk("desk-1", server.DeskUrl())
      ->AddPendingIssueCardRecord("R1", "0101", 1, 0, 0, 0, false, "", At(2024, 5, 3, 14, 0));
  DbRows(Dir.File("desk-1.mdb"),
         "insert into T_Run(RunId) values ('a\",\"b'), ('{c}'), ('d\\'), ('e''f')");

  Desk("desk-1", server.DeskUrl(), true);

  EXPECT_EQ(server.Query("select RoomNo, RecordState from T_IssueCardRecord"),
            (TRows{{"0101", "unknown"}}));
}

// A desk that switches to the server with a long history: a start or a request forwards one batch
// at most, the rest goes a batch at a time between requests, in order, counted once.
TEST_F(PgRecordStoreTest, ALongHistoryIsForwardedABatchAtATimeInOrder) {
  const TPgTestDatabase server;
  CreateDoorlockDatabase(Dir.File("desk-1.mdb"));
  constexpr int Records = 1234;
  std::string sql = "begin;";
  for (int i = 0; i < Records; ++i) {
    sql +=
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, OpratingTime,"
        " RecordId, DeskName, RecordState) values('R" +
        std::to_string(i) + "', '1', '0101', 1, '2024-05-03 10:00:00.000', 'id-" +
        std::to_string(i) + "', 'desk-1', 'written');";
  }
  DbRows(Dir.File("desk-1.mdb"), sql + "commit;");

  auto desk = Desk("desk-1", server.DeskUrl());
  EXPECT_EQ(desk->RecordsWaiting(), Records - TPgRecordStore::BatchSize);
  // A request forwards nothing more: it is served at once; the rest goes between requests.
  desk->AddIssueCardRecord("R-new", "1", "0101", 1, 0, 0, 0, false, "", 0);
  EXPECT_EQ(desk->RecordsWaiting(), Records - TPgRecordStore::BatchSize + 1);
  while (desk->Upkeep()) {
  }
  EXPECT_EQ(desk->RecordsWaiting(), 0u);
  const TRows rows = server.Query("select RegisterId from T_IssueCardRecord order by RecordSeq");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(Records + 1));
  for (int i = 0; i < Records; ++i) {
    ASSERT_EQ(rows[i][0], "R" + std::to_string(i));
  }
  EXPECT_EQ(rows.back()[0], "R-new");
  EXPECT_EQ(LogTexts().back(),
            "已将本机暂存的" + std::to_string(Records + 1) + "条记录转发到记录服务器, 再无等待");
  EXPECT_EQ(DbRows(Dir.File("desk-1.mdb"), "select count(*) from T_IssueCardRecord"),
            (TDbRows{{"0"}}));
}

// A TCP relay to a server on 127.0.0.1 that holds each answer of the server back for `delay`, as a
// slow link between the desk and the server would: every round trip takes that much longer.
class TSlowLink {
 public:
  TSlowLink(int serverPort, std::chrono::milliseconds delay)
      : ServerPort_(serverPort), Delay_(delay) {
    Listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (Listener_ < 0 || ::bind(Listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(Listener_, 16) != 0 ||
        ::getsockname(Listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("the relay cannot listen");
    }
    Port_ = ntohs(address.sin_port);
    Acceptor_ = std::jthread([this](std::stop_token stop) { Accept(stop); });
  }
  ~TSlowLink() {
    Acceptor_.request_stop();
    Acceptor_.join();
    for (const int socket : Sockets_) {
      ::shutdown(socket, SHUT_RDWR);
    }
    Pumps_.clear();
    for (const int socket : Sockets_) {
      ::close(socket);
    }
    ::close(Listener_);
  }
  TSlowLink(const TSlowLink&) = delete;
  TSlowLink& operator=(const TSlowLink&) = delete;

  int Port() const { return Port_; }

 private:
  void Accept(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd ready{Listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) {
        continue;
      }
      const int client = ::accept(Listener_, nullptr, nullptr);
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(ServerPort_));
      Sockets_.push_back(client);
      Sockets_.push_back(server);
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::shutdown(client, SHUT_RDWR);
        continue;
      }
      Pumps_.emplace_back([=] { Pump(client, server, {}); });
      Pumps_.emplace_back([=, this] { Pump(server, client, Delay_); });
    }
  }

  static void Pump(int from, int to, std::chrono::milliseconds delay) {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(from, buffer, sizeof buffer);
      if (got <= 0) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      std::this_thread::sleep_for(delay);
      for (ssize_t sent = 0; sent < got;) {
        const ssize_t wrote = ::write(to, buffer + sent, static_cast<std::size_t>(got - sent));
        if (wrote <= 0) {
          return;
        }
        sent += wrote;
      }
    }
  }

  const int ServerPort_;
  const std::chrono::milliseconds Delay_;
  int Listener_ = -1;
  int Port_ = 0;
  // The acceptor's own until it is joined.
  std::vector<int> Sockets_;
  std::vector<std::jthread> Pumps_;
  std::jthread Acceptor_;
};

// A desk behind a slow link (20 ms more per round trip) with 500 room times and 500 records
// waiting, one room and one record of which the server refuses: every step of the upkeep stays
// within the bound the watchdog is given for it, what each step did is kept, and everything else
// arrives once, in order.
TEST_F(PgRecordStoreTest, ASlowLinkKeepsEveryUpkeepStepWithinItsBound) {
  const TPgTestDatabase server(TPgCluster::Shared(), true, "EUC_CN");
  const TPgCluster& cluster = TPgCluster::Shared();
  constexpr int Waiting = 500;
  constexpr int Refused = 123;
  {
    // The desk's tables for what waits, made while no server could be reached.
    Desk("desk-1", "postgresql://127.0.0.1:1/" + server.Name() + "?sslmode=disable");
  }
  std::string sql = "begin;";
  for (int i = 0; i < Waiting; ++i) {
    const std::string n = std::to_string(i);
    const std::string odd = i == Refused ? "😀" : "";
    sql += "insert into T_RoomOutbox(RoomNo, LastCheckInTime, AddOnly) values('" + n + odd +
           "', '2024-05-03 10:00:00.000', " + std::to_string(i % 2) + ");";
    sql +=
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, OpratingTime,"
        " GuestName, RecordId, DeskName, RecordState) values('R" +
        n + "', '1', '" + n + "', 1, '2024-05-03 10:00:00.000', '" + odd + "', 'id-" + n +
        "', 'desk-1', 'written');";
  }
  DbRows(Dir.File("desk-1.mdb"), sql + "commit;");

  const TSlowLink link(std::stoi(cluster.Port()), std::chrono::milliseconds(20));
  const std::string passfile = Dir.File("link.pgpass");
  std::ifstream deskPassfile(cluster.Value("DESK_PASSFILE"));
  std::string password;
  std::getline(deskPassfile, password);
  password = password.substr(password.rfind(':') + 1);
  Dir.Write("link.pgpass", "127.0.0.1:" + std::to_string(link.Port()) + ":*:" + cluster.DeskRole() +
                               ":" + password + "\n");
  std::filesystem::permissions(
      passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string url = "postgresql://" + cluster.DeskRole() +
                          "@127.0.0.1:" + std::to_string(link.Port()) + "/" + server.Name() +
                          "?passfile=" + passfile + "&sslmode=disable";
  const std::size_t before = LogTexts().size();
  auto desk = Desk("desk-1", url);

  int steps = 0;
  for (bool more = true; more || desk->RecordsWaiting() > 0; ++steps) {
    ASSERT_LT(steps, 100) << ::testing::PrintToString(LogTexts());
    desk->ConnectServer();
    const auto start = std::chrono::steady_clock::now();
    more = desk->Upkeep();
    EXPECT_LT(std::chrono::steady_clock::now() - start, TPgRecordStore::StepBound());
  }
  EXPECT_EQ(desk->RecordsSetAside(), 1u);
  const TRows records = server.Query("select RegisterId from T_IssueCardRecord order by RecordSeq");
  ASSERT_EQ(records.size(), static_cast<std::size_t>(Waiting - 1));
  for (int i = 0, row = 0; i < Waiting; ++i) {
    if (i != Refused) {
      ASSERT_EQ(records[row++][0], "R" + std::to_string(i));
    }
  }
  EXPECT_EQ(server.Query("select count(*) from T_Room"), (TRows{{std::to_string(Waiting - 1)}}));
  EXPECT_EQ(DbRows(Dir.File("desk-1.mdb"), "select count(*) from T_RoomOutbox"), (TDbRows{{"0"}}));
  std::size_t refusedLines = 0;
  const std::vector<std::string> all = LogTexts();
  for (std::size_t i = before; i < all.size(); ++i) {
    refusedLines += all[i].find("无法转发, 已另存本机: ") != std::string::npos ||
                    all[i].starts_with("记录服务器拒收房间" + std::to_string(Refused));
  }
  EXPECT_EQ(refusedLines, 2u) << ::testing::PrintToString(all);
}

}  // namespace
