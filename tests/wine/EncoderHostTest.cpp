// The maker's Windows DLL as a site runs it: through the encoder host under Wine (64-bit here),
// with DLLs that behave, crash, hang, print, lack a function or are no DLL at all.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/DoorlockSite.h"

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
  EXPECT_EQ(ProcessesNaming(HostArgument(dll)), 0);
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
  EXPECT_EQ(ProcessesNaming(HostArgument(dll)), 0);
}

TEST(EncoderHostTest, DllThatHangsIsBoundedByTheDeadlineAndLeavesNothingRunning) {
  const std::string dll = DllDir + "/Hang64.dll";
  TDoorlockSite site(HostSite(dll, {"EncoderCallTimeoutSeconds=3"}));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  EXPECT_EQ(site.IssueCard("08").ExitCode, 2);

  EXPECT_TRUE(ContainsPart(site.LogEntries(), "编码器库的调用超过了 3 秒的时限"))
      << ::testing::PrintToString(site.LogEntries());
  EXPECT_EQ(site.Query("SELECT RecordState FROM T_IssueCardRecord"), (TRows{{"unknown"}}));
  // The server was never held: a read is answered by the next host.
  const TToolRun read = site.Client({"read"});
  EXPECT_EQ(read.ExitCode, 1) << read.Output;
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  EXPECT_EQ(ProcessesNaming(HostArgument(dll)), 0);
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
