#pragma once

#include <string>

// A lock on one file that a running program holds for as long as it runs, so that another process
// can tell whether a program is alive over the same place (a second instance, a tool that must not
// touch a device the program is using). A POSIX record lock on an open file description: it goes
// with the process, whatever ends it, and no stale file ever reads as held. On Windows a LockFileEx
// lock on a handle of its own, which the system likewise lets go with the process.
class TInstanceLock {
 public:
  // Takes nothing yet; `path` is the lock file (created when missing, never removed).
  explicit TInstanceLock(std::string path);
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // Takes the lock without waiting: true when this object holds it now. False when another
  // process (or another object of this one) holds it, or the file cannot be opened; Error() says
  // which.
  bool TryAcquire();
#ifdef _WIN32
  bool Held() const {
    return Handle_ != nullptr;
  }
#else
  bool Held() const {
    return Descriptor_ >= 0;
  }
#endif
  // Lets the lock go; the file stays.
  void Release();
  // Why the last TryAcquire failed: empty when another holder has the lock, else the system's
  // text for the error that kept the file from being opened or locked.
  const std::string& Error() const {
    return Error_;
  }
  const std::string& Path() const {
    return Path_;
  }

  // Whether some holder has the lock on `path` now (without taking it). A missing file is not held.
  static bool HeldByAnyone(const std::string& path);

 private:
  std::string Path_;
  std::string Error_;
#ifdef _WIN32
  void* Handle_ = nullptr;  // the lock file's HANDLE
#else
  int Descriptor_ = -1;
#endif
};
