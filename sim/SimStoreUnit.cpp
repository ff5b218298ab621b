#include "sim/SimStoreUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/FileWrite.h"

namespace {

std::runtime_error FileError(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Closes a descriptor on every way out.
class TFd {
 public:
  explicit TFd(int fd) : Fd_(fd) {}
  ~TFd() {
    if (Fd_ >= 0) {
      close(Fd_);
    }
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return Fd_; }
  int Release() { return std::exchange(Fd_, -1); }

 private:
  int Fd_;
};

std::string ReadAll(int fd, const std::string& path) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw FileError("cannot read", path);
    }
    if (got == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Makes a rename in the directory durable; a failure here loses nothing already renamed.
void SyncDirectory(const std::string& directory) {
  TFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() >= 0) {
    fsync(fd.Get());
  }
}

}  // namespace

TSimStore::TSimStore(std::string statePath) : StatePath_(std::move(statePath)) {}

std::string TSimStore::JournalPath() const {
  return DirectoryOf(StatePath_) + "/V9rfSim.journal";
}

bool TSimStore::StateExists() const {
  return access(StatePath_.c_str(), F_OK) == 0;
}

TSimState TSimStore::Load() const {
  TFd fd(open(StatePath_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT) {
      return TSimState();
    }
    throw FileError("cannot open", StatePath_);
  }
  try {
    return TSimState::Parse(ReadAll(fd.Get(), StatePath_));
  } catch (const TSimStateError& error) {
    throw TSimStateError(StatePath_ + ": " + error.what());
  }
}

void TSimStore::Save(const TSimState& state) const {
  std::string temporary = StatePath_ + ".XXXXXX";
  TFd fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.Get() < 0) {
    throw FileError("cannot write", StatePath_);
  }
  // mkostemp creates 0600; the state is as readable as any other file of the program directory.
  const bool written = fchmod(fd.Get(), 0644) == 0 && WriteAll(fd.Get(), state.Format()) &&
                       fsync(fd.Get()) == 0 && close(fd.Release()) == 0;
  if (!written || rename(temporary.c_str(), StatePath_.c_str()) != 0) {
    const std::runtime_error error = FileError("cannot write", StatePath_);
    unlink(temporary.c_str());
    throw error;
  }
  SyncDirectory(DirectoryOf(StatePath_));
}

void TSimStore::AppendJournal(const std::string& line) const {
  const std::string path = JournalPath();
  TFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.Get() < 0 || !WriteAll(fd.Get(), line + "\n")) {
    throw FileError("cannot append to", path);
  }
}
