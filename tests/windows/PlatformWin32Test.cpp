#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/AnsiText.h"
#include "platform/InstanceLock.h"
#include "platform/ProgramDir.h"
#include "platform/ServiceNotifier.h"
#include "tests/windows/WinTestHelpers.h"

namespace {

// Whether another process finds the lock held and cannot take it (exit status 0).
DWORD TryLockInAnotherProcess(const std::string& path) {
  return ExitStatus(StartSelf({"--try-lock", path}));
}

}  // namespace

TEST(InstanceLockWin32, OneHolderAtATimeAcrossObjectsAndProcesses) {
  const TWinTempDir dir;
  const std::string path = dir.File("doorlock.lock");
  EXPECT_FALSE(TInstanceLock::HeldByAnyone(path));

  TInstanceLock first(path);
  ASSERT_TRUE(first.TryAcquire()) << first.Error();
  EXPECT_TRUE(TInstanceLock::HeldByAnyone(path));
  // Looking did not take it away.
  EXPECT_TRUE(first.Held());

  TInstanceLock second(path);
  EXPECT_FALSE(second.TryAcquire());
  EXPECT_EQ(second.Error(), "");
  EXPECT_EQ(TryLockInAnotherProcess(path), 0u);

  first.Release();
  EXPECT_FALSE(TInstanceLock::HeldByAnyone(path));
  EXPECT_NE(TryLockInAnotherProcess(path), 0u);
  EXPECT_TRUE(second.TryAcquire());
}

TEST(InstanceLockWin32, AFileThatCannotBeOpenedSaysWhy) {
  const TWinTempDir dir;
  TInstanceLock lock(dir.File("missing-folder/doorlock.lock"));
  EXPECT_FALSE(lock.TryAcquire());
  // The system's own text, which differs between Windows versions.
  EXPECT_NE(lock.Error(), "");
  EXPECT_FALSE(lock.Held());
}

TEST(ProgramDirWin32, TheExecutablesFolderWithForwardSlashes) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring expected(self);
  expected.resize(expected.rfind(L'\\') + 1);
  for (wchar_t& c : expected) {
    c = c == L'\\' ? L'/' : c;
  }
  const std::string directory = ProgramDirectory();
  EXPECT_EQ(Wide(directory), expected);
  EXPECT_EQ(directory.find('\\'), std::string::npos);
}

TEST(ProgramDirWin32, PlacesOnADriveKeepTheDriveAndUtf8) {
  EXPECT_EQ(PlaceDirectory("C:/门锁/doorlock/", "../data"), "C:/门锁/data/");
  EXPECT_EQ(PlaceDirectory("C:/门锁/doorlock/", "D:/hotel/"), "D:/hotel/");
  EXPECT_EQ(PlaceDirectory("C:/Program Files/doorlock/", ""), "C:/Program Files/doorlock/");
}

TEST(ServiceNotifierWin32, NoManagerToTell) {
  TServiceNotifier notifier;
  EXPECT_FALSE(notifier.Enabled());
  EXPECT_EQ(notifier.WatchdogInterval().count(), 0);
  notifier.Ready("就绪\n");
  EXPECT_EQ(TServiceNotifier::StatusLine("a\nb"), "a\\nb");
}
