#include <windows.h>

#include <string>
#include <utility>

#include "platform/InstanceLock.h"
#include "platform/Win32Text.h"

namespace {

// Another process may read, write and delete the file while it is held: only the lock decides.
HANDLE OpenLockFile(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileW(WidePath(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The whole file's first byte range as far as any file reaches, exclusively, without waiting.
bool LockWhole(HANDLE file) {
  OVERLAPPED at{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &at) != 0;
}

void UnlockWhole(HANDLE file) {
  OVERLAPPED at{};
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
}

}  // namespace

TInstanceLock::TInstanceLock(std::string path) : Path_(std::move(path)) {}

TInstanceLock::~TInstanceLock() {
  Release();
}

// Windows locks belong to a handle: two objects of one process, each with its own handle,
// exclude each other as two processes do.
bool TInstanceLock::TryAcquire() {
  if (Held()) {
    return true;
  }
  Error_.clear();
  const HANDLE file = OpenLockFile(Path_, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    Error_ = SystemMessage(GetLastError());
    return false;
  }
  if (!LockWhole(file)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      Error_ = SystemMessage(error);
    }
    return false;
  }
  Handle_ = file;
  return true;
}

void TInstanceLock::Release() {
  if (Handle_ != nullptr) {
    UnlockWhole(static_cast<HANDLE>(Handle_));
    CloseHandle(static_cast<HANDLE>(Handle_));
    Handle_ = nullptr;
  }
}

// Windows has no test for a lock but taking it: a lock taken is let go at once.
bool TInstanceLock::HeldByAnyone(const std::string& path) {
  const HANDLE file = OpenLockFile(path, GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool free = LockWhole(file);
  if (free) {
    UnlockWhole(file);
  }
  CloseHandle(file);
  return !free;
}
