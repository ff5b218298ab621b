#include "sim/SimLockUnit.h"

#include <fcntl.h>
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
      return;
    }
  }
  if (Fd_ < 0) {
    throw LockError("cannot open lock file", path);
  }
  // A record lock on the first byte, held by this open file description: Wine takes the Windows
  // file locks of V9rf.dll as record locks, so the library in a Wine host and this one exclude
  // each other; being per description, it also orders threads of one process.
  struct flock range {};
  range.l_type = mode == TMode::Shared ? F_RDLCK : F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  while (fcntl(static_cast<int>(Fd_), F_OFD_SETLKW, &range) != 0) {
    if (errno != EINTR) {
      const std::runtime_error error = LockError("cannot lock", path);
      close(static_cast<int>(Fd_));
      throw error;
    }
  }
}

TSimLock::~TSimLock() {
  if (Fd_ >= 0) {
    close(static_cast<int>(Fd_));
  }
}
