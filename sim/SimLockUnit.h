#pragma once

#include <cstdint>
#include <string>

// A lock on the lock file beside the state file, held for the object's lifetime: a record lock on
// its first byte (LockFileEx in V9rf.dll, which Wine maps to the same record lock). Every process
// and every call opens its own descriptor, so the lock also orders threads of one process.
class TSimLock {
 public:
  enum class TMode { Shared, Exclusive };

  // Throws std::runtime_error when the lock file cannot be opened or locked. A shared lock on a
  // directory that cannot hold a lock file goes ahead unlocked: no one can change the state there.
  TSimLock(const std::string& path, TMode mode);
  ~TSimLock();
  TSimLock(const TSimLock&) = delete;
  TSimLock& operator=(const TSimLock&) = delete;

 private:
  std::intptr_t Fd_ = -1;  // a descriptor, or a Windows handle
};
