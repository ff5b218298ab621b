/*
 * Appends whole entries through a descriptor kept open between calls. Append compares the path's
 * device and inode with those of the open file and goes through Reopen when they differ, then
 * writes, and cuts the file back if a write fails. Fd_, Path_, Identity_ and Size_ describe one
 * open file together: Reopen sets them and Close resets them.
 */
#include "platform/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

TFileIdentity IdentityOf(const struct stat& file) {
  return {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)};
}

}  // namespace

TAppendFile::~TAppendFile() {
  Close();
}

TFileStatus TAppendFile::Append(const std::string& path, std::string_view bytes,
                                mode_t newFileMode) {
  struct stat now {};
  const bool there = ::lstat(path.c_str(), &now) == 0;
  if (Fd_ < 0 || path != Path_ || !there || IdentityOf(now) != Identity_) {
    if (const TFileStatus opened = Reopen(path, newFileMode); !opened) {
      return opened;
    }
  } else {
    // Others may have grown the file since the last append, so the size is taken afresh; a failed
    // write is cut back to it.
    Size_ = static_cast<std::int64_t>(now.st_size);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(Fd_, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // The errno is saved before ftruncate can overwrite it; a write of zero bytes sets none and
      // becomes EIO.
      const TFileStatus failed(written < 0 ? errno : EIO);
      // Half an entry is worse than none: the next reader would take it for a whole one.
      [[maybe_unused]] const int cut = ::ftruncate(Fd_, Size_);
      return failed;
    }
    done += static_cast<std::size_t>(written);
  }
  Size_ += static_cast<std::int64_t>(bytes.size());
  return TFileStatus();
}

TFileResult<std::uint64_t> TAppendFile::SizeAt(const std::string& path) {
  struct stat file {};
  if (::lstat(path.c_str(), &file) != 0) {
    return {TFileStatus(errno), 0};
  }
  return {TFileStatus(), static_cast<std::uint64_t>(file.st_size)};
}

// Never follows a link and never waits on a FIFO; anything but a regular file is refused.
TFileStatus TAppendFile::Reopen(const std::string& path, mode_t newFileMode) {
  Close();
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
             newFileMode);
  if (fd < 0) {
    return TFileStatus(errno);
  }
  struct stat file {};
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    const int error = errno != 0 ? errno : EINVAL;
    ::close(fd);
    return TFileStatus(S_ISREG(file.st_mode) ? error : EINVAL);
  }
  // Set only once the file has passed, so a refused one leaves the object closed and the next
  // Append tries again.
  Fd_ = fd;
  Path_ = path;
  Identity_ = IdentityOf(file);
  Size_ = static_cast<std::int64_t>(file.st_size);
  return TFileStatus();
}

void TAppendFile::Close() {
  if (Fd_ >= 0) {
    ::close(Fd_);
    Fd_ = -1;
  }
  Path_.clear();
  Size_ = -1;
}
