/*
 * Holds a lock on the first byte of the lock file for the lifetime of a TSimLock, on Windows. The
 * constructor polls until it gets the byte or gives up with an exception, and the destructor lets
 * go by closing the handle.
 */
#include "sim/SimLockUnit.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace {

// Wine answers a lock that a Linux process holds at once with a conflict, so the wait is ours.
constexpr DWORD RetryMilliseconds = 5;
// Counts the requested sleeps, 6000 of 5 ms; the real wait can be longer.
constexpr DWORD GiveUpMilliseconds = 30000;

std::wstring WidePath(const std::string& path) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), size);
  return wide;
}

std::runtime_error LockError(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": Windows error " +
                            std::to_string(GetLastError()));
}

}  // namespace

TSimLock::TSimLock(const std::string& path, TMode mode) {
  // Sharing is fully open so that other processes can open the file as well; only the byte lock
  // excludes them.
  const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw LockError("cannot open lock file", path);
  }
  // The first byte, as v9rf-sim and libV9rf.so lock it with a record lock.
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (mode == TMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  for (DWORD waited = 0;; waited += RetryMilliseconds) {
    // The zeroed structure sets the offset to 0, so the locked range is byte 0.
    OVERLAPPED at{};
    if (LockFileEx(file, flags, 0, 1, 0, &at)) {
      break;
    }
    if (waited >= GiveUpMilliseconds) {
      // Built before CloseHandle, which could replace the last error. The handle must be closed
      // here because no destructor runs for a constructor that throws.
      const std::runtime_error error = LockError("cannot lock", path);
      CloseHandle(file);
      throw error;
    }
    Sleep(RetryMilliseconds);
  }
  Fd_ = reinterpret_cast<std::intptr_t>(file);
}

TSimLock::~TSimLock() {
  if (Fd_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(Fd_));
  }
}
