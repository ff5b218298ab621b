// Many front desks issuing cards at the same moment: the encoder is one device, so the program
// serves them one after another (about two seconds each) and loses nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "tests/e2e/DoorlockSite.h"

namespace {

using TLines = std::vector<std::string>;
using TRows = std::vector<std::vector<std::string>>;

constexpr int Clients = 20;

std::string RoomOf(int client) {
  return (client < 9 ? "0" : "") + std::to_string(client + 1);
}

// The room number a request entry names, from its <RoomNo> element.
std::string RequestedRoom(const std::string& requestEntry) {
  const std::size_t from = requestEntry.find("<RoomNo>");
  const std::size_t to = requestEntry.find("</RoomNo>");
  if (from == std::string::npos || to == std::string::npos) {
    return "";
  }
  return requestEntry.substr(from + 8, to - from - 8);
}

}  // namespace

TEST(ConcurrentIssueTest, TwentyClientsAtOnceAreAllServedWithNothingLostOrInterleaved) {
  TDoorlockSite site({.DoorlockOptionLines = {"SaveDoorlockRecord=1"}});
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  std::vector<TToolRun> runs(Clients);
  {
    std::vector<std::jthread> desks;
    for (int client = 0; client < Clients; ++client) {
      desks.emplace_back([&, client] { runs[client] = site.IssueCard(RoomOf(client)); });
    }
  }

  for (int client = 0; client < Clients; ++client) {
    EXPECT_EQ(runs[client].ExitCode, 0) << RoomOf(client) << ": " << runs[client].Output;
    EXPECT_NE(runs[client].Output.find("ResultCode:    200\n"), std::string::npos);
  }
  // Two counter steps per card, each card with a sequence value of its own counter.
  EXPECT_EQ(site.CurrentCardNo(), 1 + 2 * Clients);
  std::multiset<std::string> sequences;
  for (const std::string& line : site.Journal()) {
    if (line.starts_with("WriteGuestCardA ")) {
      sequences.insert(line.substr(line.find("seq="), line.find(" arg3=") - line.find("seq=")));
    }
  }
  std::multiset<std::string> expectedSequences;
  for (int card = 1; card <= Clients; ++card) {
    expectedSequences.insert("seq=" + std::to_string((1 + 2 * card) % 16));
  }
  EXPECT_EQ(sequences, expectedSequences);

  const TRows records = site.Query("SELECT RoomNo, CardNo FROM T_IssueCardRecord ORDER BY RoomNo");
  ASSERT_EQ(records.size(), static_cast<std::size_t>(Clients));
  for (int client = 0; client < Clients; ++client) {
    EXPECT_EQ(records[client], (TLines{"0001" + RoomOf(client), "1"}));
  }

  // Each block runs whole from its request to "完成一次操作", naming its own room.
  const TLines log = site.LogEntries();
  std::set<std::string> roomsServed;
  std::size_t at =
      std::find_if(log.begin(), log.end(),
                   [](const std::string& entry) { return entry.starts_with("收到消息: "); }) -
      log.begin();
  ASSERT_EQ(log.size() - at, static_cast<std::size_t>(5 * Clients))
      << ::testing::PrintToString(log);
  for (; at + 5 <= log.size(); at += 5) {
    const std::string room = RequestedRoom(log[at]);
    SCOPED_TRACE(room);
    EXPECT_TRUE(log[at].starts_with("收到消息: \r\n<DoorRequest type=\"IssueCard\">"));
    EXPECT_EQ(
        TLines(log.begin() + static_cast<std::ptrdiff_t>(at + 1),
               log.begin() + static_cast<std::ptrdiff_t>(at + 5)),
        (TLines{"执行操作->", "发卡成功,卡号为:1", "房间(" + room + ")发卡成功", "完成一次操作"}));
    roomsServed.insert(room);
  }
  EXPECT_EQ(roomsServed.size(), static_cast<std::size_t>(Clients));
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

// Other processes saving Option.ini (a second options dialog, --set-admin-password) while the
// program saves its card counter: every save holds the lock beside the file, so no one replaces
// it with a text read before another's change. Each writer adds keys of its own, so that any
// change undone would be missing at the end.
TEST(ConcurrentIssueTest, OtherWritersOfOptionIniAndTheCardCounterLoseNothing) {
  constexpr int Writes = 1000;
  TDoorlockSite site;
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  const std::string options = site.Dir().File("Option.ini");

  std::vector<pid_t> writers;
  for (const char* name : {"A", "B"}) {
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        TIniFile ini(options);
        for (int i = 1; i <= Writes; ++i) {
          ini.WriteInteger("Writers", std::string(name) + std::to_string(i), i);
        }
        ::_exit(0);
      } catch (...) {
        ::_exit(1);
      }
    }
    ASSERT_GT(child, 0);
    writers.push_back(child);
  }
  std::atomic<bool> writersDone = false;
  std::vector<int> statuses(writers.size(), -1);
  std::jthread reaper([&] {
    for (std::size_t w = 0; w < writers.size(); ++w) {
      ::waitpid(writers[w], &statuses[w], 0);
    }
    writersDone = true;
  });

  // Cards for as long as the writers run, two at least.
  int cards = 0;
  while (cards < 2 || !writersDone) {
    const TToolRun run = site.IssueCard(RoomOf(cards % Clients));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    ++cards;
  }
  reaper.join();

  for (const int status : statuses) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(site.CurrentCardNo(), 1 + 2 * cards);
  const TIniFile ini(options);
  int missing = 0;
  for (const char* name : {"A", "B"}) {
    for (int i = 1; i <= Writes; ++i) {
      missing += ini.ReadInteger("Writers", std::string(name) + std::to_string(i), 0) == i ? 0 : 1;
    }
  }
  EXPECT_EQ(missing, 0);
}
