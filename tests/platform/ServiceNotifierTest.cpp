#include "platform/ServiceNotifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/NotifySocket.h"

using namespace std::chrono_literals;

namespace {

// The notifier reads its environment when it is made; each test sets what a manager would.
class ServiceNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
  }
  void TearDown() override { SetUp(); }

  TNotifySocket Manager;
};

}  // namespace

TEST_F(ServiceNotifierTest, SendsEachStateToTheManagersSocket) {
  setenv("NOTIFY_SOCKET", Manager.Path().c_str(), 1);
  TServiceNotifier notifier;
  ASSERT_TRUE(notifier.Enabled());

  notifier.Ready("listening on port 8886");
  EXPECT_EQ(Manager.Receive(5s), "READY=1\nSTATUS=listening on port 8886");
  // A status is one line whatever the text held.
  notifier.Status("last error: a\nb\tc");
  EXPECT_EQ(Manager.Receive(5s), "STATUS=last error: a\\nb\tc");
  notifier.Watchdog();
  EXPECT_EQ(Manager.Receive(5s), "WATCHDOG=1");
  notifier.Stopping();
  EXPECT_EQ(Manager.Receive(5s), "STOPPING=1");
}

TEST_F(ServiceNotifierTest, WithoutAManagerSendsNothingAndWantsNoWatchdog) {
  TServiceNotifier notifier;
  EXPECT_FALSE(notifier.Enabled());
  EXPECT_EQ(notifier.WatchdogInterval().count(), 0);

  // A manager that appears later is not told: the choice is made once, at the start. The socket
  // keeps the order of its messages, so the first one it holds is the later notifier's.
  setenv("NOTIFY_SOCKET", Manager.Path().c_str(), 1);
  notifier.Ready("listening on port 8886");
  notifier.Stopping();
  TServiceNotifier().Status("later");
  EXPECT_EQ(Manager.Receive(5s), "STATUS=later");
}

TEST_F(ServiceNotifierTest, KeepAliveAtHalfTheManagersWatchdogTime) {
  setenv("NOTIFY_SOCKET", Manager.Path().c_str(), 1);
  setenv("WATCHDOG_USEC", "30000000", 1);
  EXPECT_EQ(TServiceNotifier().WatchdogInterval(), 15s);

  // A watchdog meant for another process is not this one's.
  setenv("WATCHDOG_PID", "1", 1);
  EXPECT_EQ(TServiceNotifier().WatchdogInterval().count(), 0);
}

namespace {

TEST(ServiceNotifierStatusLine, ControlCharactersAreShownOnOneLine) {
  EXPECT_EQ(TServiceNotifier::StatusLine("failed:\r\n\tIs the server running?\x1B[2J"),
            "failed:\\r\\n\tIs the server running?\\x1B[2J");
}

}  // namespace
