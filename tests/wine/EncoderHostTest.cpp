// The maker's Windows DLL as a site runs it: through the encoder host under Wine (64-bit here),
// with DLLs that behave, crash, hang, print, lack a function or are no DLL at all.
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

// The DLL's name as the host's command line carries it (a Windows path).
std::string HostArgument(const std::string& dll) {
  return dll.substr(dll.rfind('/') + 1);
}

// Processes of this site's encoder host for `dll`: the command line names the host beside the
// site's program and the DLL. Hosts of other sites with the same DLL, of this run or of another
// build on the machine, do not count.
int SiteHosts(const TDoorlockSite& site, const std::string& dll) {
  int count = 0;
  DIR* proc = opendir("/proc");
  for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
    std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)), {});
    count += line.find(site.Dir().Path()) != std::string::npos &&
                     line.find(HostArgument(dll)) != std::string::npos
                 ? 1
                 : 0;
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  return count;
}

// Reads until the host answers one (no card on the encoder): a host that is still starting, which
// under Wine may take longer than a request's budget, refuses reads meanwhile. False when none is
// answered within the site's guard.
bool HostAnswersARead(TDoorlockSite& site) {
  const auto answered = [&] {
    const TLines log = site.LogEntries();
    return std::count_if(log.begin(), log.end(), [](const std::string& line) {
      return line.find("读卡失败没有找到可用的卡片！") != std::string::npos;
    });
  };
  const auto before = answered();
  return TDoorlockSite::WaitUntil([&] {
    site.Client({"read"});
    return answered() > before;
  });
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
  // A host killed with the program may still be on its way out when the program has exited.
  EXPECT_TRUE(TDoorlockSite::WaitUntil([&] { return SiteHosts(site, dll) == 0; }));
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
  EXPECT_TRUE(HostAnswersARead(site)) << ::testing::PrintToString(site.LogEntries());
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  // A host killed with the program may still be on its way out when the program has exited.
  EXPECT_TRUE(TDoorlockSite::WaitUntil([&] { return SiteHosts(site, dll) == 0; }));
}

TEST(EncoderHostTest, DllThatHangsIsBoundedByTheDeadlineAndLeavesNothingRunning) {
  const std::string dll = DllDir + "/Hang64.dll";
  TDoorlockSite site(HostSite(dll, {"EncoderCallTimeoutSeconds=5"}));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  // The card's whole budget goes to the hanging call, none to the host's start.
  ASSERT_TRUE(HostAnswersARead(site)) << ::testing::PrintToString(site.LogEntries());

  EXPECT_EQ(site.IssueCard("08").ExitCode, 2);

  EXPECT_TRUE(ContainsPart(site.LogEntries(), "编码器库的调用超过了 5 秒的时限"))
      << ::testing::PrintToString(site.LogEntries());
  EXPECT_EQ(site.Query("SELECT RecordState FROM T_IssueCardRecord"), (TRows{{"unknown"}}));
  // The server was never held: a read is answered by the next host, the only one left.
  EXPECT_TRUE(HostAnswersARead(site)) << ::testing::PrintToString(site.LogEntries());
  EXPECT_EQ(SiteHosts(site, dll), 1);
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  // A host killed with the program may still be on its way out when the program has exited.
  EXPECT_TRUE(TDoorlockSite::WaitUntil([&] { return SiteHosts(site, dll) == 0; }));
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

namespace {

// Process ids of the hosts serving a DLL in `dir` (its Windows path names the directory).
std::vector<int> HostProcesses(const std::string& dir) {
  std::string windowsDir = "Z:" + dir;
  std::replace(windowsDir.begin(), windowsDir.end(), '/', '\\');
  std::vector<int> ids;
  DIR* proc = opendir("/proc");
  for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
    std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)), {});
    if (line.find("v9rf-host") != std::string::npos && line.find(windowsDir) != std::string::npos) {
      ids.push_back(std::atoi(entry->d_name));
    }
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  return ids;
}

void LinkSimulatorDll(const TDoorlockSite& site) {
  std::filesystem::create_hard_link(std::string(DOORLOCK_BIN_DIR) + "/sim64/V9rf.dll",
                                    site.Dir().File("V9rf.dll"));
}

}  // namespace

// A host that died while idle costs the next card, which fails; it never reports the card already
// on the encoder as the new one.
TEST(EncoderHostTest, HostKilledWhileIdleFailsTheNextCardAndLeavesTheEarlierOne) {
  TDoorlockSite site(HostSite("V9rf.dll"));
  LinkSimulatorDll(site);
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  ASSERT_EQ(site.IssueCard("101").ExitCode, 0);
  const std::vector<int> hosts = HostProcesses(site.Dir().Path());
  ASSERT_EQ(hosts.size(), 1U);
  ASSERT_EQ(kill(hosts[0], SIGKILL), 0);
  ASSERT_TRUE(TDoorlockSite::WaitUntil([&] { return HostProcesses(site.Dir().Path()).empty(); }));

  const TToolRun issued = site.IssueCard("909");

  EXPECT_EQ(issued.ExitCode, 1) << issued.Output;
  EXPECT_TRUE(ContainsPart(site.LogEntries(), "发卡失败发卡器没有连接！"))
      << ::testing::PrintToString(site.LogEntries());
  EXPECT_EQ(site.Query("SELECT RoomNo, RecordState FROM T_IssueCardRecord ORDER BY RoomNo"),
            (TRows{{"0001101", "written"}, {"0001909", "failed"}}));
  EXPECT_FALSE(ContainsPart(site.Journal(), "room=909"));
  EXPECT_NE(site.Sim({"status"}).Output.find("Room: 101\n"), std::string::npos);
  // The host started again meanwhile serves the next card.
  EXPECT_EQ(site.IssueCard("909").ExitCode, 0);
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

// Past the write, a host that fails leaves the card unknown, never failed.
TEST(EncoderHostTest, HostFailingInTheReadBackLeavesTheCardUnknown) {
  TDoorlockSite site(HostSite(DllDir + "/CrashRead64.dll"));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  EXPECT_EQ(site.IssueCard("08").ExitCode, 2);

  EXPECT_EQ(site.Query("SELECT RoomNo, RecordState FROM T_IssueCardRecord"),
            (TRows{{"000108", "unknown"}}));
  EXPECT_FALSE(ContainsPart(site.LogEntries(), "发卡失败"))
      << ::testing::PrintToString(site.LogEntries());
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

// The deadline bounds the library's calls, not the driver's wait before the read-back: a write
// that takes most of it is still read back and reported written.
TEST(EncoderHostTest, SlowWriteWithinTheDeadlineIsReadBackAsWritten) {
  TDoorlockSite site(HostSite(DllDir + "/Slow64.dll", {"EncoderCallTimeoutSeconds=8"}));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  // A first request waits for the host's start within its budget; this one has it all.
  ASSERT_EQ(site.Client({"read"}).ExitCode, 1);

  const TToolRun issued = site.IssueCard("08");

  EXPECT_EQ(issued.ExitCode, 0) << issued.Output << ::testing::PrintToString(site.LogEntries());
  EXPECT_EQ(site.Query("SELECT RoomNo, CardNo, RecordState FROM T_IssueCardRecord"),
            (TRows{{"000108", "43981", "written"}}));
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

// A library writing kilobytes past its buffer is reported, and its card still counts.
TEST(EncoderHostTest, OverrunOfAFewKilobytesIsReportedAndTheCardKept) {
  TDoorlockSite site(HostSite(DllDir + "/Overrun64.dll"));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  const TToolRun issued = site.IssueCard("08");

  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
  const TLines log = site.LogEntries();
  EXPECT_TRUE(ContainsPart(log, "编码器库写出了输出缓冲区的范围")) << ::testing::PrintToString(log);
  EXPECT_FALSE(ContainsPart(log, "编码器宿主进程已被结束")) << ::testing::PrintToString(log);
  EXPECT_EQ(site.Query("SELECT CardNo, RecordState FROM T_IssueCardRecord"),
            (TRows{{"43981", "written"}}));
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

// A room text over the limit never reaches the host: the card fails and the host keeps serving.
TEST(EncoderHostTest, RoomTextOverTheLimitFailsTheCardAndTheHostServesOn) {
  TDoorlockSite site(HostSite(DllDir + "/Ok64.dll"));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  EXPECT_EQ(site.IssueCard(std::string(5000, '9')).ExitCode, 1);
  EXPECT_EQ(site.IssueCard("08").ExitCode, 0);

  const TLines log = site.LogEntries();
  EXPECT_TRUE(ContainsPart(log, "房号过长：RoomNo 有 5000 字节")) << ::testing::PrintToString(log);
  EXPECT_FALSE(ContainsPart(log, "编码器宿主进程已被结束")) << ::testing::PrintToString(log);
  EXPECT_EQ(site.Query("SELECT length(RoomNo), RecordState FROM T_IssueCardRecord ORDER BY 1"),
            (TRows{{"6", "written"}, {"5004", "failed"}}));
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}
