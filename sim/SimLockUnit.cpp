/*
 * Takes an advisory flock on the lock file in the constructor, waiting until it is free, and gives
 * it up by closing the descriptor in the destructor.
 */
#include "sim/SimLockUnit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

std::runtime_error LockError(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

TSimLock::TSimLock(const std::string& path, TMode mode) {
  // The umask decides who else may take the lock: the group too, where the state is shared.
  Fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (Fd_ < 0 && mode == TMode::Shared) {
    Fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd_ < 0 && (errno == ENOENT || errno == EACCES || errno == EROFS)) {
      // Fd_ stays -1 here, so the destructor has nothing to close.
      return;
    }
  }
  if (Fd_ < 0) {
    throw LockError("cannot open lock file", path);
  }
  const int operation = mode == TMode::Shared ? LOCK_SH : LOCK_EX;
  // A signal can interrupt the wait, so EINTR tries again.
  while (flock(Fd_, operation) != 0) {
    if (errno != EINTR) {
      // Built before close, which may overwrite errno.
      const std::runtime_error error = LockError("cannot lock", path);
      close(Fd_);
      throw error;
    }
  }
}

TSimLock::~TSimLock() {
  if (Fd_ >= 0) {
    close(Fd_);
  }
}
