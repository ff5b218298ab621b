#include "doorlock/WinePrefixUnit.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/ChildProcess.h"

namespace {

constexpr std::chrono::seconds ServerTimeout{30};

std::string UserName() {
  const char* user = std::getenv("USER");
  if (user != nullptr && *user != '\0') {
    return user;
  }
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "doorlock";
}

// Makes `path` and its missing parents, private to this user. False with errno set to why the
// first directory that could not be made was not made.
bool MakeDirectories(const std::string& path) {
  int failed = 0;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST && failed == 0) {
      failed = errno;
    }
  }
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return true;
  }
  errno = failed != 0 ? failed : ENOTDIR;
  return false;
}

bool IsServer(const TProcessEntry& process) {
  return process.Program.substr(process.Program.rfind('/') + 1).starts_with("wineserver");
}

}  // namespace

TWinePrefix::TWinePrefix(std::string directory, std::string wineDirectory)
    : Directory_(std::move(directory)), WineDirectory_(std::move(wineDirectory)) {}

TWinePrefix::~TWinePrefix() {
  Stop();
}

std::vector<std::string> TWinePrefix::Environment() const {
  return {"WINEPREFIX=" + Directory_, "WINEDEBUG=-all",
          "WINEDLLOVERRIDES=mscoree=d;mshtml=d;winemenubuilder.exe=d", "USER=" + UserName()};
}

bool TWinePrefix::Prepare(std::string& reason, const std::atomic<bool>* cancel) {
  const std::lock_guard lock(Mutex_);
  if (Prepared_) {
    const auto processes = Processes();
    if (std::any_of(processes.begin(), processes.end(), IsServer)) {
      return true;
    }
    // The server died under the prefix: what it served waits for it for ever. Ended here, so
    // that the prefix starts again as on the first use.
    EndWhatIsLeft();
    Prepared_ = false;
  }
  if (!MakeDirectories(Directory_)) {
    reason = "无法创建 Wine 目录 " + Directory_ + "：" + std::strerror(errno);
    return false;
  }
  if (UsersLock_ < 0) {
    UsersLock_ = open((Directory_ + ".doorlock-users").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A program stopping the prefix holds it exclusively; this waits until it is done.
    if (UsersLock_ >= 0) {
      flock(UsersLock_, LOCK_SH);
    }
  }
  const std::vector<std::string> environment = Environment();
  const std::string server = WineDirectory_ + "wineserver";
  if (access(server.c_str(), X_OK) != 0) {
    reason = "找不到 Wine（" + server + "）：请安装 wine 软件包";
    return false;
  }
  // Exit status 2: a server already runs for the prefix, which is as good.
  const int started = RunQuietly({server, "-p"}, environment, ServerTimeout);
  if (started != 0 && started != 2) {
    reason = "Wine 服务进程（wineserver）无法启动，目录 " + Directory_;
    return false;
  }
  // Booting here, with no pipe of ours, keeps Wine's system processes off the host's channel.
  const std::string loader = WineDirectory_ + "wine64";
  const std::string bootLoader =
      access(loader.c_str(), X_OK) == 0 ? loader : WineDirectory_ + "wine";
  if (RunQuietly({bootLoader, "wineboot"}, environment, BootTimeout, cancel) != 0) {
    // A boot cut short by the program's stop is no fault of Wine's.
    if (cancel != nullptr && *cancel) {
      reason = "程序正在停止";
      return false;
    }
    reason = "Wine 目录 " + Directory_ + " 无法初始化（" + bootLoader + " wineboot）";
    return false;
  }
  Prepared_ = true;
  return true;
}

void TWinePrefix::Stop() {
  const std::lock_guard lock(Mutex_);
  if (UsersLock_ < 0) {
    return;
  }
  // Only the last user stops it: the others hold the lock shared.
  if (flock(UsersLock_, LOCK_EX | LOCK_NB) == 0) {
    EndWhatIsLeft();
  }
  close(UsersLock_);
  UsersLock_ = -1;
  Prepared_ = false;
}

std::vector<TProcessEntry> TWinePrefix::Processes() const {
  return ProcessesWith("WINEPREFIX=" + Directory_, WineDirectory_);
}

void TWinePrefix::EndWhatIsLeft() {
  const std::string server = WineDirectory_ + "wineserver";
  RunQuietly({server, "-k"}, Environment(), ServerTimeout);
  RunQuietly({server, "-w"}, Environment(), ServerTimeout);
  // Without a server, -k reaches nothing: the processes of a server that died are ended here.
  for (const TProcessEntry& process : Processes()) {
    kill(process.Pid, SIGKILL);
  }
}
