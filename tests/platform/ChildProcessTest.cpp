#include "platform/ChildProcess.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using TClock = TChildProcess::TClock;
using std::chrono::milliseconds;
using std::chrono::seconds;

}  // namespace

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
