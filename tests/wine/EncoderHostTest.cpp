// The maker's Windows DLL as a site runs it: through the encoder host under Wine (64-bit here),
// with DLLs that behave, crash, hang, print, lack a function or are no DLL at all.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/DoorlockSite.h"
#include "tests/support/NotifySocket.h"

namespace {

using TLines = std::vector<std::string>;
using TRows = std::vector<std::vector<std::string>>;

const std::string DllDir = DOORLOCK_TEST_DLL_DIR;
const std::string Prefix = DOORLOCK_WINE_PREFIX;

TSiteLayout HostSite(const std::string& dll, const TLines& extra = {}) {
  TLines lines{"SaveDoorlockRecord=1", "EncoderLibrary=" + dll, "WinePrefix=" + Prefix};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return {.EncoderLibrary = false, .DoorlockOptionLines = lines};
}

bool ContainsPart(const TLines& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Processes whose command line names `text` (a host serving that DLL).
int ProcessesNaming(const std::string& text) {
  int count = 0;
  DIR* proc = opendir("/proc");
  for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
    std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)), {});
    count += line.find(text) != std::string::npos ? 1 : 0;
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  return count;
}

// Waits until no process names `text`: a host killed a moment ago (its Wine processes with it)
// may still be on its way out when the program has exited. False when one is still there after
// the hang guard.
bool NothingLeftNaming(const std::string& text) {
  return TDoorlockSite::WaitUntil([&text] { return ProcessesNaming(text) == 0; });
}

// Waits until the site's encoder host has said its hello, however long Wine takes to come up: the
// status the program sends the service manager after each request names the host's phase, and a
// request of no known type renews it without reaching the encoder.
bool HostReady(const TDoorlockSite& site, TNotifySocket& manager) {
  return TDoorlockSite::WaitUntil([&] {
    (void)ExchangeRequest(site.Port(), std::string("<DoorRequest type=\"None\"/>") + '\0',
                          TDoorlockSite::HangGuard);
    bool ready = false;
    while (const auto message = manager.Receive(std::chrono::milliseconds(100))) {
      ready = ready || TNotifySocket::Field(*message, "STATUS").find("encoder host ready") !=
                           std::string::npos;
    }
    return ready;
  });
}

// The DLL's name as the host's command line carries it (a Windows path).
std::string HostArgument(const std::string& dll) {
  return dll.substr(dll.rfind('/') + 1);
}

}  // namespace

TEST(EncoderHostTest, CardsAreIssuedReadAndErasedThroughTheHost) {
  const std::string dll = DllDir + "/Ok64.dll";
  TDoorlockSite site(HostSite(dll));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  const TToolRun issued = site.IssueCard("08");
  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
  EXPECT_NE(issued.Output.find("CardNo:        43981\n"), std::string::npos) << issued.Output;
  const TToolRun read = site.Client({"read"});
  EXPECT_NE(read.Output.find("CardNo:        43981\n"), std::string::npos) << read.Output;
  EXPECT_EQ(site.Client({"erase"}).ExitCode, 0);
  EXPECT_EQ(site.Client({"read"}).ExitCode, 1);

  const TLines log = site.LogEntries();
  for (const char* line : {"发卡成功,卡号为:43981", "房间(08)发卡成功", "读卡成功,卡号为:43981",
                           "注销卡成功", "读卡失败没有找到可用的卡片！"}) {
    EXPECT_TRUE(ContainsPart(log, line)) << line << ::testing::PrintToString(log);
  }
  EXPECT_EQ(site.Query("SELECT RoomNo, CardNo, RecordState FROM T_IssueCardRecord"),
            (TRows{{"000108", "43981", "written"}}));
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  EXPECT_TRUE(NothingLeftNaming(HostArgument(dll)));
}

TEST(EncoderHostTest, DllThatCrashesDuringTheWriteCostsOnlyThatCard) {
  const std::string dll = DllDir + "/Crash64.dll";
  TDoorlockSite site(HostSite(dll));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  // The write's outcome went with the host: no reply, and the record says so.
  EXPECT_EQ(site.IssueCard("08").ExitCode, 2);
  EXPECT_EQ(site.Query("SELECT RoomNo, RecordState FROM T_IssueCardRecord"),
            (TRows{{"000108", "unknown"}}));
  EXPECT_TRUE(
      ContainsPart(site.LogEntries(), "编码器宿主进程已被结束：编码器库崩溃（异常代码 0xC0000005"))
      << ::testing::PrintToString(site.LogEntries());

  // A new host serves the next request; nothing was written.
  const TToolRun read = site.Client({"read"});
  EXPECT_EQ(read.ExitCode, 1) << read.Output;
  EXPECT_TRUE(ContainsPart(site.LogEntries(), "读卡失败没有找到可用的卡片！"));
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  EXPECT_TRUE(NothingLeftNaming(HostArgument(dll)));
}

TEST(EncoderHostTest, DllThatHangsIsBoundedByTheDeadlineAndLeavesNothingRunning) {
  const std::string dll = DllDir + "/Hang64.dll";
  TDoorlockSite site(HostSite(dll, {"EncoderCallTimeoutSeconds=3"}));
  TNotifySocket manager;
  ASSERT_TRUE(site.Start({manager.EnvironmentEntry()})) << site.ProgramOutput();
  // The card's three seconds are for the DLL's call, not for Wine's start on a busy machine.
  ASSERT_TRUE(HostReady(site, manager)) << ::testing::PrintToString(manager.Received());

  EXPECT_EQ(site.IssueCard("08").ExitCode, 2);

  EXPECT_TRUE(ContainsPart(site.LogEntries(), "编码器库的调用超过了 3 秒的时限"))
      << ::testing::PrintToString(site.LogEntries());
  EXPECT_EQ(site.Query("SELECT RecordState FROM T_IssueCardRecord"), (TRows{{"unknown"}}));
  // The server was never held: a read is answered by the next host.
  const TToolRun read = site.Client({"read"});
  EXPECT_EQ(read.ExitCode, 1) << read.Output;
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  EXPECT_TRUE(NothingLeftNaming(HostArgument(dll)));
}

TEST(EncoderHostTest, WhatTheDllPrintsNeverReachesTheChannel) {
  TDoorlockSite site(HostSite(DllDir + "/Prints64.dll"));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  const TToolRun issued = site.IssueCard("08");

  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
  EXPECT_NE(issued.Output.find("CardNo:        43981\n"), std::string::npos) << issued.Output;
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  EXPECT_NE(site.ProgramOutput().find("test dll says: write"), std::string::npos);
}

TEST(EncoderHostTest, DllThatCannotServeIsAStartMessageAndEveryCardFails) {
  struct TCase {
    std::string Dll;
    std::string Message;
  };
  for (const TCase& c :
       {TCase{DllDir + "/Missing64.dll", "文件不存在"},
        TCase{DllDir + "/NoBuzzer64.dll", "缺少函数 Buzzer"},
        TCase{"NotADll.dll", "不是 Windows DLL"}, TCase{DllDir + "/Ok32.dll", "wine32"}}) {
    SCOPED_TRACE(c.Dll);
    TDoorlockSite site(HostSite(c.Dll));
    site.Dir().Write("NotADll.dll", "MZ but nothing more");
    ASSERT_TRUE(site.Start()) << site.ProgramOutput();

    const TToolRun issued = site.IssueCard("08");

    EXPECT_EQ(issued.ExitCode, 1) << issued.Output;
    EXPECT_TRUE(ContainsPart(site.LogEntries(), c.Message))
        << ::testing::PrintToString(site.LogEntries());
    EXPECT_TRUE(ContainsPart(site.LogEntries(), "发卡失败发卡器没有连接！"));
    EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
    EXPECT_NE(site.ProgramOutput().find(c.Message), std::string::npos) << site.ProgramOutput();
  }
}

namespace {

// One front desk's morning on a site: a card issued, read, erased and read again.
struct TMorning {
  std::vector<std::string> Replies;
  TLines Log;
  TLines Journal;
};

TMorning RunMorning(TDoorlockSite& site) {
  TMorning morning;
  EXPECT_EQ(site.Sim({"insert", "0000ABCD"}).ExitCode, 0);
  EXPECT_TRUE(site.Start()) << site.ProgramOutput();
  for (const TToolRun& run : {site.IssueCard("08", "李四"), site.Client({"read"}),
                              site.Client({"erase"}), site.Client({"read"})}) {
    morning.Replies.push_back(run.Output);
  }
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  morning.Log = site.LogEntries();
  morning.Journal = site.Journal();
  return morning;
}

}  // namespace

TEST(EncoderHostTest, SimulatorDllThroughTheHostAnswersAsTheSimulatorInProcess) {
  TDoorlockSite inProcess({.DoorlockOptionLines = {"SaveDoorlockRecord=1"}});
  TDoorlockSite throughHost(HostSite("V9rf.dll"));
  std::filesystem::create_hard_link(std::string(DOORLOCK_BIN_DIR) + "/sim64/V9rf.dll",
                                    throughHost.Dir().File("V9rf.dll"));

  const TMorning expected = RunMorning(inProcess);
  const TMorning got = RunMorning(throughHost);

  EXPECT_EQ(got.Replies, expected.Replies);
  EXPECT_EQ(got.Journal, expected.Journal);
  // Both say that the cards are simulated; the host says it once its hello has come.
  const std::string notice = "注意：编码器库是模拟器，发出的卡是模拟的，不能开门";
  TLines gotLog = got.Log;
  TLines expectedLog = expected.Log;
  for (TLines* log : {&gotLog, &expectedLog}) {
    EXPECT_EQ(std::count(log->begin(), log->end(), notice), 1);
    log->erase(std::remove(log->begin(), log->end(), notice), log->end());
    // The run's start and stop lines name its process.
    std::erase_if(*log, [](const std::string& entry) { return entry.starts_with("门锁接口"); });
  }
  EXPECT_EQ(gotLog, expectedLog);
}

TEST(EncoderHostTest, WriteRefusedOverAnEarlierCardFailsThroughTheHostToo) {
  TDoorlockSite site(HostSite("V9rf.dll"));
  std::filesystem::create_hard_link(std::string(DOORLOCK_BIN_DIR) + "/sim64/V9rf.dll",
                                    site.Dir().File("V9rf.dll"));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  ASSERT_EQ(site.IssueCard("08").ExitCode, 0);
  // v9rf-sim and the DLL in its Wine host share the state file and its lock.
  ASSERT_EQ(site.Sim({"protect"}).ExitCode, 0);

  const TToolRun refused = site.IssueCard("09");

  EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
  EXPECT_TRUE(ContainsPart(site.LogEntries(), "发卡失败未知错误-4"));
  EXPECT_EQ(site.Query("SELECT RoomNo, RecordState FROM T_IssueCardRecord ORDER BY RoomNo"),
            (TRows{{"000108", "written"}, {"000109", "failed"}}));
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

TEST(EncoderHostTest, CheckEncoderReadsTheCardThroughTheHostOnlyWhileNoProgramRuns) {
  TDoorlockSite site(HostSite("V9rf.dll"));
  std::filesystem::create_hard_link(std::string(DOORLOCK_BIN_DIR) + "/sim64/V9rf.dll",
                                    site.Dir().File("V9rf.dll"));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  ASSERT_EQ(site.IssueCard("08").ExitCode, 0);

  const TToolRun refused = site.CheckEncoder();
  EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
  EXPECT_NE(refused.Output.find("a running doorlock holds"), std::string::npos) << refused.Output;

  ASSERT_EQ(site.Stop(), 0) << site.ProgramOutput();
  const TToolRun checked = site.CheckEncoder();
  EXPECT_EQ(checked.ExitCode, 0) << checked.Output;
  for (const char* line : {"Library: Windows DLL through the encoder host under Wine: ",
                           "Library loaded: yes\n", "Simulated: yes (cards are simulated)\n",
                           "Encoder connected: yes\n", "Card present: yes\n", "Card number: 1\n"}) {
    EXPECT_NE(checked.Output.find(line), std::string::npos) << line << checked.Output;
  }

  ASSERT_EQ(site.Sim({"unplug"}).ExitCode, 0);
  const TToolRun unplugged = site.CheckEncoder();
  EXPECT_EQ(unplugged.ExitCode, 1) << unplugged.Output;
  EXPECT_NE(unplugged.Output.find("Encoder connected: no\n"), std::string::npos)
      << unplugged.Output;
}
