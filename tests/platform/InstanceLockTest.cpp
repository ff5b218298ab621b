/*
 * Checks that a TInstanceLock on one path has a single holder, whether the rivals are objects in
 * one process or separate processes, and that a failure to open the file is reported.
 */
#include "platform/InstanceLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/TempDir.h"

TEST(InstanceLock, OneHolderAtATimeAcrossObjectsAndProcesses) {
  const TTempDir dir;
  const std::string path = dir.Path() + "doorlock.lock";
  EXPECT_FALSE(TInstanceLock::HeldByAnyone(path));

  TInstanceLock first(path);
  ASSERT_TRUE(first.TryAcquire()) << first.Error();
  EXPECT_TRUE(TInstanceLock::HeldByAnyone(path));

  TInstanceLock second(path);
  EXPECT_FALSE(second.TryAcquire());
  // An empty error means the lock is simply held by another; a real failure, as in the next test,
  // carries the system's message.
  EXPECT_EQ(second.Error(), "");

  // Another process sees the lock held and cannot take it.
  const pid_t child = ::fork();
  if (child == 0) {
    TInstanceLock other(path);
    ::_exit(TInstanceLock::HeldByAnyone(path) && !other.TryAcquire() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.Release();
  EXPECT_FALSE(TInstanceLock::HeldByAnyone(path));
  EXPECT_TRUE(second.TryAcquire());
}

TEST(InstanceLock, AFileThatCannotBeOpenedSaysWhy) {
  TInstanceLock lock("/nonexistent-dir/doorlock.lock");
  EXPECT_FALSE(lock.TryAcquire());
  EXPECT_EQ(lock.Error(), "No such file or directory");
}
