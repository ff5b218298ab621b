#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <utility>
#include <vector>

namespace {

// How many names ReplaceFile tries for its temporary file before it gives up: a name is taken only
// when a process of the same id crashed while replacing the same file.
constexpr int TemporaryNameTries = 16;

// Closes a descriptor on every way out.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : Fd_(fd) {}
  ~TDescriptor() {
    if (Fd_ >= 0) {
      ::close(Fd_);
    }
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;

  int Get() const { return Fd_; }
  bool Valid() const { return Fd_ >= 0; }
  // Closes now, for a caller that needs to know whether the close succeeded.
  TFileStatus Close() { return ::close(std::exchange(Fd_, -1)) == 0 ? TFileStatus() : Failed(); }

  static TFileStatus Failed() { return TFileStatus(errno != 0 ? errno : EIO); }

 private:
  int Fd_;
};

TFileStatus LastError() {
  return TDescriptor::Failed();
}

// Writes all of `bytes`, retrying short and interrupted writes.
TFileStatus WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    errno = 0;
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return LastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::string ParentDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in the directory durable.
TFileStatus SyncDirectory(const std::string& directory) {
  TDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) {
    return LastError();
  }
  if (::fsync(fd.Get()) != 0) {
    return LastError();
  }
  return fd.Close();
}

bool IsMemberOf(gid_t group) {
  if (::getegid() == group) {
    return true;
  }
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) {
    return false;
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// The checks on an existing file before it is replaced: writable, and its owner and group kept
// (or the shared-file exception of the contract).
TFileStatus CheckExisting(const std::string& path, const struct stat& file) {
  if ((file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return TFileStatus(EACCES);
  }
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return LastError();
  }
  const uid_t writer = ::geteuid();
  if (writer == 0) {
    return {};
  }
  const bool shared = file.st_uid != writer && (file.st_mode & S_IWGRP) != 0;
  if ((file.st_uid != writer && !shared) || !IsMemberOf(file.st_gid)) {
    return TFileStatus(EPERM);
  }
  return {};
}

TFileStatus CheckDirectory(const std::string& path) {
  const std::string directory = ParentDirectory(path);
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return LastError();
  }
  return {};
}

// Gives the replacement the old file's owner (or the writer, for a shared file), group and mode.
TFileStatus KeepOwnership(int fd, const struct stat& old) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) {
    return LastError();
  }
  const uid_t owner = ::geteuid() == 0 ? old.st_uid : ::geteuid();
  if ((made.st_uid != owner || made.st_gid != old.st_gid) && ::fchown(fd, owner, old.st_gid) != 0) {
    return LastError();
  }
  // After the owner, since a change of owner clears the set-id bits.
  if (::fchmod(fd, old.st_mode & 07777) != 0) {
    return LastError();
  }
  return {};
}

// A fresh temporary file beside `target`, named "<target>.<pid>-<n>.tmp".
int CreateTemporary(const std::string& target, mode_t mode, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
    name = target + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

}  // namespace

TFileResult<std::string> ReadWholeFile(const std::string& path) {
  TFileResult<std::string> result;
  TDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    result.Status = LastError();
    return result;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      result.Status = LastError();
      result.Value.clear();
      return result;
    }
    if (got == 0) {
      return result;
    }
    result.Value.append(buffer, static_cast<std::size_t>(got));
  }
}

bool FileExists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

TFileResult<TFileIdentity> IdentifyFile(const std::string& path) {
  TFileResult<TFileIdentity> result;
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) {
    result.Status = LastError();
    return result;
  }
  result.Value = {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)};
  return result;
}

TFileResult<std::uint64_t> FileSize(const std::string& path) {
  TFileResult<std::uint64_t> result;
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) {
    result.Status = LastError();
    return result;
  }
  result.Value = static_cast<std::uint64_t>(file.st_size);
  return result;
}

std::string FollowLink(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    return path;
  }
  std::error_code error;
  const auto target = std::filesystem::canonical(path, error);
  return error ? path : target.string();
}

TFileStatus CreateExclusive(const std::string& path, mode_t mode) {
  TDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.Valid()) {
    return LastError();
  }
  return fd.Close();
}

TFileStatus TakeFolderGroupAndMode(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat place {};
  struct stat file {};
  if (::stat(folder.c_str(), &place) != 0 || ::stat(path.c_str(), &file) != 0) {
    return LastError();
  }
  // A user outside the folder's group keeps the file in their own: the group's rights then stay
  // as the umask left them.
  const bool sameGroup = file.st_gid == place.st_gid ||
                         ::chown(path.c_str(), static_cast<uid_t>(-1), place.st_gid) == 0;
  if (!sameGroup && errno != EPERM) {
    return LastError();
  }
  mode_t mode = file.st_mode & 07777 & ~static_cast<mode_t>(S_IWOTH);
  if (sameGroup && (place.st_mode & S_IWGRP) != 0) {
    mode |= S_IRGRP | S_IWGRP;
  }
  return ::chmod(path.c_str(), mode) == 0 ? TFileStatus() : LastError();
}

TFileStatus RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? TFileStatus() : LastError();
}

TFileStatus AppendToFile(const std::string& path, std::string_view bytes, TAppendTarget target,
                         mode_t newFileMode) {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  if (target == TAppendTarget::RegularFileOnly) {
    flags |= O_NOFOLLOW | O_NONBLOCK;
  }
  TDescriptor fd(::open(path.c_str(), flags, newFileMode));
  if (!fd.Valid()) {
    return LastError();
  }
  struct stat before {};
  const bool sized = ::fstat(fd.Get(), &before) == 0;
  if (target == TAppendTarget::RegularFileOnly && (!sized || !S_ISREG(before.st_mode))) {
    return TFileStatus(sized ? EINVAL : errno);
  }
  if (const TFileStatus written = WriteAll(fd.Get(), bytes); !written) {
    if (sized && S_ISREG(before.st_mode)) {
      // Best effort: the write's own error is what the caller hears either way.
      [[maybe_unused]] const int cut = ::ftruncate(fd.Get(), before.st_size);
    }
    return written;
  }
  return fd.Close();
}

TFileStatus CheckReplaceable(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) == 0) {
    if (const TFileStatus checked = CheckExisting(path, file); !checked) {
      return checked;
    }
  } else if (errno != ENOENT) {
    return LastError();
  }
  return CheckDirectory(path);
}

TFileStatus ReplaceFile(const std::string& path, std::string_view bytes, mode_t newFileMode) {
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) {
    return LastError();
  }
  if (existed) {
    if (const TFileStatus checked = CheckExisting(path, old); !checked) {
      return checked;
    }
  }
  // An existing file's replacement stays private until it has the old file's owner and mode.
  std::string temporary;
  TDescriptor fd(CreateTemporary(path, existed ? 0600 : newFileMode, temporary));
  if (!fd.Valid()) {
    return LastError();
  }
  TFileStatus status = WriteAll(fd.Get(), bytes);
  if (status && existed) {
    status = KeepOwnership(fd.Get(), old);
  }
  if (status && ::fsync(fd.Get()) != 0) {
    status = LastError();
  }
  if (const TFileStatus closed = fd.Close(); status && !closed) {
    status = closed;
  }
  if (status && ::rename(temporary.c_str(), path.c_str()) != 0) {
    status = LastError();
  }
  if (!status) {
    ::unlink(temporary.c_str());
    return status;
  }
  return SyncDirectory(ParentDirectory(path));
}
