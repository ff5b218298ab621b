#include "platform/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

using TClock = TChildProcess::TClock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The descriptors process `pid` holds, by number.
std::set<std::string> Descriptors(pid_t pid) {
  std::set<std::string> names;
  DIR* directory = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  for (dirent* entry; directory != nullptr && (entry = readdir(directory)) != nullptr;) {
    if (entry->d_name[0] != '.') {
      names.insert(entry->d_name);
    }
  }
  if (directory != nullptr) {
    closedir(directory);
  }
  return names;
}

// A process that has ended and been reaped, or ended and waits for a reaper it no longer has.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return true;
  }
  return line.find(") Z ") != std::string::npos || line.find(") X ") != std::string::npos;
}

bool WaitUntilEnded(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    if (Ended(pid)) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// Descriptors opened the way libraries open them, without close-on-exec.
class TInheritable {
 public:
  TInheritable() : File_(open("/dev/null", O_RDONLY)), Socket_(socket(AF_INET, SOCK_STREAM, 0)) {}
  ~TInheritable() {
    close(File_);
    close(Socket_);
  }
  int File() const { return File_; }
  int Socket() const { return Socket_; }

 private:
  int File_;
  int Socket_;
};

}  // namespace

TEST(ChildProcessTest, ChildrenHoldNoDescriptorOfTheProgramBeyondTheStandardThree) {
  const TInheritable leaked;
  ASSERT_GE(leaked.File(), 3);
  ASSERT_GE(leaked.Socket(), 3);

  TChildProcess child({"/bin/cat"}, {});
  // Right after the exec the dynamic loader briefly holds the libraries it maps; what the program
  // leaked would stay for the child's whole life.
  const std::set<std::string> standard{"0", "1", "2"};
  std::set<std::string> held;
  for (int i = 0; i < 6000 && (held = Descriptors(child.Pid())) != standard; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(held, standard);

  // The shell's test is a built-in: it looks at the shell's own descriptors.
  for (const int fd : {leaked.File(), leaked.Socket()}) {
    const std::string script = "[ ! -e /proc/self/fd/" + std::to_string(fd) + " ]";
    EXPECT_EQ(RunQuietly({"/bin/sh", "-c", script}, {}, seconds(60)), 0) << fd;
  }
}

// Run by the next test as a program of its own: starts a sleeper from a thread that then ends,
// tells its pid through a file and waits to be killed.
TEST(ChildProcessTest, HelperStartingASleeper) {
  const char* pidFile = std::getenv("CHILD_PROCESS_TEST_PID_FILE");
  if (pidFile == nullptr) {
    GTEST_SKIP() << "run by ChildDiesWithTheProgramNotWithTheThreadThatStartedIt";
  }
  std::unique_ptr<TChildProcess> sleeper;
  std::thread([&] {
    sleeper = std::make_unique<TChildProcess>(std::vector<std::string>{"/bin/sleep", "600"},
                                              std::vector<std::string>{});
  }).join();
  { std::ofstream(std::string(pidFile) + ".part") << sleeper->Pid(); }
  std::rename((std::string(pidFile) + ".part").c_str(), pidFile);
  std::this_thread::sleep_for(seconds(600));
}

TEST(ChildProcessTest, ChildDiesWithTheProgramNotWithTheThreadThatStartedIt) {
  const TTempDir dir;
  const std::string pidFile = dir.File("sleeper.pid");
  TChildProcess helper({"/proc/self/exe", "--gtest_filter=ChildProcessTest.HelperStartingASleeper"},
                       {"CHILD_PROCESS_TEST_PID_FILE=" + pidFile});
  for (int i = 0; i < 6000 && !dir.Exists("sleeper.pid"); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(dir.Exists("sleeper.pid"));
  const pid_t sleeper = std::stoi(dir.Read("sleeper.pid"));
  // The thread that started it has ended; the sleeper runs on.
  EXPECT_FALSE(Ended(sleeper));

  // Its own process group: killing the helper's group does not reach it, its parent's death does.
  helper.Kill();
  EXPECT_TRUE(WaitUntilEnded(sleeper));
}

TEST(ChildProcessTest, ChildReadsItsInputAndWritesItsOutputThroughThePipes) {
  TChildProcess child({"/bin/cat"}, {});
  const std::string bytes("frame\0with a NUL", 16);

  ASSERT_EQ(child.Write(bytes, TClock::now() + seconds(10)), TChildProcess::TResult::Done);
  std::string echoed(bytes.size(), '\0');
  ASSERT_EQ(child.Read(echoed.data(), echoed.size(), TClock::now() + seconds(10)),
            TChildProcess::TResult::Done);
  EXPECT_EQ(echoed, bytes);

  // Closing its input is the orderly end; its output then closes.
  child.CloseInput();
  char more = 0;
  EXPECT_EQ(child.Read(&more, 1, TClock::now() + seconds(10)), TChildProcess::TResult::Closed);
  int status = -1;
  EXPECT_TRUE(child.WaitExit(TClock::now() + seconds(10), status));
  EXPECT_EQ(status, 0);
}

TEST(ChildProcessTest, SilentChildTimesOutAndIsKilledWithItsWholeGroup) {
  // The shell's background child stands for what a child starts of its own.
  TChildProcess child({"/bin/sh", "-c", "sleep 60 & echo started; wait"}, {});
  char line[8] = {};
  ASSERT_EQ(child.Read(line, 8, TClock::now() + seconds(10)), TChildProcess::TResult::Done);
  const pid_t group = child.Pid();

  char next = 0;
  const auto start = TClock::now();
  EXPECT_EQ(child.Read(&next, 1, TClock::now() + milliseconds(200)),
            TChildProcess::TResult::TimedOut);
  EXPECT_GE(TClock::now() - start, milliseconds(200));

  child.Kill();
  EXPECT_FALSE(child.Running());
  // The group's last member may take a moment to be reaped by init.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = kill(-group, 0) != 0 && errno == ESRCH;
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(ChildProcessTest, WriteToAChildThatHasEndedIsClosedNotASignal) {
  TChildProcess child({"/bin/true"}, {});
  int status = -1;
  ASSERT_TRUE(child.WaitExit(TClock::now() + seconds(10), status));

  EXPECT_EQ(child.Write(std::string(1 << 20, 'x'), TClock::now() + seconds(10)),
            TChildProcess::TResult::Closed);
}

TEST(ChildProcessTest, QuietRunGivesTheExitStatusAndEndsAChildPastItsTimeOrCancelled) {
  EXPECT_EQ(RunQuietly({"/bin/sh", "-c", "exit 3"}, {}, seconds(10)), 3);
  EXPECT_EQ(RunQuietly({"/bin/sh", "-c", "[ \"$MARK\" = set ]"}, {"MARK=set"}, seconds(10)), 0);
  EXPECT_EQ(RunQuietly({"/nonexistent/program"}, {}, seconds(10)), -1);
  EXPECT_EQ(RunQuietly({"/bin/sleep", "60"}, {}, milliseconds(200)), -1);
  const std::atomic<bool> cancel = true;
  const auto start = TClock::now();
  EXPECT_EQ(RunQuietly({"/bin/sleep", "60"}, {}, seconds(60), &cancel), -1);
  EXPECT_LT(TClock::now() - start, seconds(30));
}
