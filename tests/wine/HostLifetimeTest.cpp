// Nothing of the program outlives it: the encoder host, Wine's server and the processes of the
// prefix, and the listening port, whether the program stops, is killed, or Wine's server dies.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/DoorlockSite.h"

namespace {

using TLines = std::vector<std::string>;

const std::string DllDir = DOORLOCK_TEST_DLL_DIR;
const std::string Prefix = DOORLOCK_WINE_PREFIX;

TSiteLayout HostSite(const std::string& dll, const std::string& prefix, const TLines& extra = {}) {
  TLines lines{"SaveDoorlockRecord=1", "EncoderLibrary=" + dll, "WinePrefix=" + prefix};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return {.EncoderLibrary = false, .DoorlockOptionLines = lines};
}

std::string ReadProc(const std::string& pid, const char* name) {
  std::ifstream file("/proc/" + pid + "/" + name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

struct TProcess {
  pid_t Pid;
  std::string CommandLine;
};

// Every live process whose environment names `prefix` as its Wine prefix.
std::vector<TProcess> PrefixProcesses(const std::string& prefix) {
  std::vector<TProcess> found;
  DIR* proc = opendir("/proc");
  for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        ReadProc(pid, "stat").find(") Z ") != std::string::npos) {
      continue;
    }
    if ((" " + ReadProc(pid, "environ")).find(" WINEPREFIX=" + prefix + " ") != std::string::npos) {
      found.push_back({std::stoi(pid), ReadProc(pid, "cmdline")});
    }
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  return found;
}

std::vector<TProcess> Naming(const std::vector<TProcess>& processes, const std::string& text) {
  std::vector<TProcess> named;
  std::copy_if(processes.begin(), processes.end(), std::back_inserter(named),
               [&](const TProcess& p) { return p.CommandLine.find(text) != std::string::npos; });
  return named;
}

bool Alive(pid_t pid) {
  const std::string stat = ReadProc(std::to_string(pid), "stat");
  return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

// A copy of the booted shared prefix for one test: a test that kills the prefix's server, or
// counts the prefix's processes, must not meet the other wine tests running at the same time.
class TPrivatePrefix {
 public:
  TPrivatePrefix() {
    const std::string copy = "cp -a '" + Prefix + ".' '" + Path + "'";
    EXPECT_EQ(std::system(copy.c_str()), 0) << copy;
  }
  TPrivatePrefix(const TPrivatePrefix&) = delete;
  TPrivatePrefix& operator=(const TPrivatePrefix&) = delete;
  ~TPrivatePrefix() {
    const std::string end = "WINEPREFIX='" + Path + "' /usr/lib/wine/wineserver -k 2>/dev/null";
    if (std::system(end.c_str()) != 0) {
      // No server was left to end.
    }
  }

 private:
  const TTempDir Place;

 public:
  const std::string Path = Place.File("prefix/");
};

bool ContainsPart(const TLines& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

}  // namespace

TEST(HostLifetimeTest, ProgramKilledDuringAHangingCallLeavesNoHostAndThePortFree) {
  const TPrivatePrefix prefix;
  TDoorlockSite site(
      HostSite(DllDir + "/Hang64.dll", prefix.Path, {"EncoderCallTimeoutSeconds=600"}));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  std::thread desk([&] { site.IssueCard("08"); });
  ASSERT_TRUE(TDoorlockSite::WaitUntil([&] {
    return site.ProgramOutput().find("test dll hangs") != std::string::npos;
  })) << site.ProgramOutput();

  site.Kill();
  desk.join();

  EXPECT_TRUE(TDoorlockSite::WaitUntil(
      [&] { return Naming(PrefixProcesses(prefix.Path), "Hang64.dll").empty(); }));
  // The next start gets the port (a connection of the killed run may still linger in TIME_WAIT,
  // which the program's listener allows).
  EXPECT_TRUE(site.Start()) << site.ProgramOutput();
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

TEST(HostLifetimeTest, DllReadingStandardInputReadsNothingAndTheCardIsWritten) {
  TDoorlockSite site(HostSite(DllDir + "/ReadsInput64.dll", Prefix));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();

  const TToolRun issued = site.IssueCard("08");
  const TToolRun read = site.Client({"read"});

  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
  EXPECT_EQ(read.ExitCode, 0) << read.Output;
  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
}

TEST(HostLifetimeTest, WineServerKilledUnderTheProgramIsReplacedAndNothingIsLeftAtStop) {
  const TPrivatePrefix prefix;
  TDoorlockSite site(HostSite(DllDir + "/Ok64.dll", prefix.Path));
  ASSERT_TRUE(site.Start()) << site.ProgramOutput();
  ASSERT_EQ(site.IssueCard("08").ExitCode, 0);
  const std::vector<TProcess> before = PrefixProcesses(prefix.Path);
  const std::vector<TProcess> servers = Naming(before, "wineserver");
  const std::vector<TProcess> hosts = Naming(before, "Ok64.dll");
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_EQ(hosts.size(), 1u);

  // The server and the host die, as when the machine's memory runs short.
  kill(servers[0].Pid, SIGKILL);
  kill(hosts[0].Pid, SIGKILL);
  EXPECT_EQ(site.Client({"read"}).ExitCode, 1);

  // The next host start ended what the dead server left and started a persistent server again.
  EXPECT_TRUE(TDoorlockSite::WaitUntil([&] {
    const std::vector<TProcess> now = PrefixProcesses(prefix.Path);
    return std::none_of(before.begin(), before.end(),
                        [](const TProcess& p) { return Alive(p.Pid); }) &&
           Naming(Naming(now, "wineserver"), " -p").size() == 1 &&
           Naming(now, "Ok64.dll").size() == 1;
  })) << ::testing::PrintToString(PrefixProcesses(prefix.Path).size());
  const TToolRun issued = site.IssueCard("09");
  EXPECT_EQ(issued.ExitCode, 0) << issued.Output;

  EXPECT_EQ(site.Stop(), 0) << site.ProgramOutput();
  EXPECT_TRUE(TDoorlockSite::WaitUntil([&] { return PrefixProcesses(prefix.Path).empty(); }));
}

TEST(HostLifetimeTest, ProgramStoppedWhileWineBootsItsPrefixLogsNoWineFailure) {
  // A prefix of its own, never booted: booting it takes far longer than the test waits.
  const TTempDir place;
  const std::string prefix = place.File("fresh-prefix/");
  TDoorlockSite booting(HostSite(DllDir + "/Ok64.dll", prefix));
  ASSERT_TRUE(booting.Start()) << booting.ProgramOutput();
  ASSERT_TRUE(TDoorlockSite::WaitUntil(
      [&] { return !Naming(PrefixProcesses(prefix), "wineboot").empty(); }));

  EXPECT_EQ(booting.Stop(), 0) << booting.ProgramOutput();

  EXPECT_FALSE(ContainsPart(booting.LogEntries(), "无法初始化"))
      << ::testing::PrintToString(booting.LogEntries());
  EXPECT_EQ(booting.ProgramOutput().find("wineboot"), std::string::npos) << booting.ProgramOutput();
  EXPECT_TRUE(TDoorlockSite::WaitUntil([&] { return PrefixProcesses(prefix).empty(); }));
}
