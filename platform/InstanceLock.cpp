#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The whole file, write-locked: one holder at a time, whatever the holder's threads do.
struct flock WholeFileLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

}  // namespace

TInstanceLock::TInstanceLock(std::string path) : Path_(std::move(path)) {}

TInstanceLock::~TInstanceLock() {
  Release();
}

bool TInstanceLock::TryAcquire() {
  if (Held()) {
    return true;
  }
  Error_.clear();
  // Open file description locks: two objects of one process exclude each other as two processes
  // do, and closing another descriptor of the same file never drops the lock.
  const int descriptor = ::open(Path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (descriptor < 0) {
    Error_ = std::strerror(errno);
    return false;
  }
  struct flock lock = WholeFileLock(F_WRLCK);
  if (::fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    ::close(descriptor);
    if (error != EAGAIN && error != EACCES) {
      Error_ = std::strerror(error);
    }
    return false;
  }
  Descriptor_ = descriptor;
  return true;
}

void TInstanceLock::Release() {
  if (Descriptor_ >= 0) {
    ::close(Descriptor_);
    Descriptor_ = -1;
  }
}

bool TInstanceLock::HeldByAnyone(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) {
    return false;
  }
  struct flock lock = WholeFileLock(F_WRLCK);
  const bool held = ::fcntl(descriptor, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(descriptor);
  return held;
}
