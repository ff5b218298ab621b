/*
 * Starts programs in process groups of their own, talks to them over pipes under deadlines, and
 * can end them by killing the group. TChildProcess and RunQuietly both start through StartChild,
 * which hands Spawn to the single TStarter thread; Spawn forks, and StartInChild sets up the child
 * and execs or reports an errno back over a pipe. Afterwards the caller's own thread does the
 * reading, writing and waiting, and a child has to be reaped with waitpid before its pid is
 * forgotten. ProcessesWith stands apart and searches /proc for running programs.
 */
#include "platform/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace {

// Milliseconds left until the deadline, for poll: 0 when it has passed.
int MillisecondsLeft(TChildProcess::TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - TChildProcess::TClock::now());
  // The added millisecond rounds up: with 2.4 ms left the count is 2 and poll gets 3, so the last
  // fraction is slept through instead of spun on with timeout 0. The cap of 1,000,000 keeps far
  // deadlines within an int; WaitReady simply polls again.
  return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1000 * 1000));
}

// Waits until `fd` is ready for `events`; false when the deadline passed first.
bool WaitReady(int fd, short events, TChildProcess::TClock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready > 0) {
      return true;
    }
    if (ready == 0 && TChildProcess::TClock::now() >= deadline) {
      return false;
    }
    if (ready < 0 && errno != EINTR) {
      return true;  // the read or write that follows reports the error
    }
  }
}

// The environment of this process with `overrides` set over it.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // The "=" is part of the comparison, so an override "PATHS=x" leaves PATH alone.
    const bool overridden = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
      return o.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!overridden) {
      merged.push_back(text);
    }
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

// Builds the null-terminated array execve expects. The pointers lead into `texts`, which must
// outlive them and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Closes every descriptor above `low` but `keep`.
void CloseAbove(int low, int keep) {
  const auto closeRange = [](unsigned first, unsigned last) {
    if (first > last) {
      return;
    }
    if (syscall(SYS_close_range, first, last, 0) != 0) {
      // Kernels before 5.9: one by one up to the limit.
      rlimit limit{};
      const rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? limit.rlim_cur
                             : 65536;
      for (rlim_t fd = first; fd <= last && fd < top; ++fd) {
        close(static_cast<int>(fd));
      }
    }
  };
  // With low 2 and keep 5 this closes 3 to 4, then 6 upwards; with keep 3 the first range is empty
  // and skipped.
  closeRange(static_cast<unsigned>(low) + 1, static_cast<unsigned>(keep) - 1);
  closeRange(static_cast<unsigned>(keep) + 1, ~0U);
}

// The child's side of a start, between fork and exec: only async-signal-safe calls, since the
// program has other threads whose locks the child inherited in whatever state they were.
[[noreturn]] void StartInChild(char** argv, char** envp, int input, int output, int error,
                               int report, pid_t parent) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal : {SIGPIPE, SIGINT, SIGTERM}) {
    sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The child leads its own group, so a kill of the negative pid also reaches processes it starts
  // that stay in the group.
  setpgid(0, 0);
  // A child stuck in a call must not outlive a program that was killed: it would keep what it
  // holds (the encoder, Wine's server) busy for the next start.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
    _exit(127);
  }
  int ok = 0;
  // The pipe ends were opened close-on-exec, but dup2 leaves that flag off the copies, so 0 to 2
  // survive the exec.
  for (const auto& [from, to] : {std::pair{input, 0}, std::pair{output, 1}, std::pair{error, 2}}) {
    if (ok == 0 && from >= 0 && dup2(from, to) < 0) {
      ok = errno;
    }
  }
  // Nothing beyond 0-2 reaches the child, whoever opened it and however.
  if (ok == 0) {
    CloseAbove(2, report);
    execve(argv[0], argv, envp);
    ok = errno;
  }
  while (write(report, &ok, sizeof ok) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Spawns with the given descriptors as the child's 0, 1 and 2 (-1: inherited), in a new group.
// Throws std::system_error when it cannot be started.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            int input, int output, int error) {
  // Everything that allocates happens before the fork, because the child may not take the
  // allocator's locks.
  std::vector<std::string> argumentTexts = arguments;
  std::vector<std::string> environmentTexts = MergedEnvironment(environment);
  std::vector<char*> argv = Pointers(argumentTexts);
  std::vector<char*> envp = Pointers(environmentTexts);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    StartInChild(argv.data(), envp.data(), input, output, error, report[1], parent);
  }
  const int forkError = errno;
  // The parent must drop its write end, or the read below would never see the end of the pipe
  // after a successful exec.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    throw std::system_error(forkError, std::generic_category(), "cannot start " + arguments[0]);
  }
  // The report pipe closes at the exec: bytes on it are the errno of a start that failed.
  int failed = 0;
  ssize_t got = 0;
  while ((got = read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got > 0) {
    int status = 0;
    // The child is exiting with 127; it is reaped here because the caller never learns its pid.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw std::system_error(failed, std::generic_category(), "cannot start " + arguments[0]);
  }
  return pid;
}

// Starts every child from one thread that lives as long as the program: the kernel sends a
// child's parent-death signal when the thread that forked it ends, not when the process does.
class TStarter {
 public:
  static TStarter& Instance() {
    static TStarter starter;
    return starter;
  }
  ~TStarter() {
    {
      const std::lock_guard lock(Mutex_);
      Stopping_ = true;
    }
    Changed_.notify_all();
    Thread_.join();
  }
  TStarter(const TStarter&) = delete;
  TStarter& operator=(const TStarter&) = delete;

  // Blocks until the starter thread has run the task, which is why StartChild may capture its
  // arguments by reference. An exception thrown by Spawn travels through the future and is
  // rethrown here.
  pid_t Start(std::function<pid_t()> start) {
    std::packaged_task<pid_t()> task(std::move(start));
    std::future<pid_t> started = task.get_future();
    {
      const std::lock_guard lock(Mutex_);
      Tasks_.push_back(std::move(task));
    }
    Changed_.notify_all();
    return started.get();
  }

 private:
  TStarter() : Thread_([this] { Run(); }) {}

  void Run() {
    std::unique_lock lock(Mutex_);
    for (;;) {
      Changed_.wait(lock, [this] { return Stopping_ || !Tasks_.empty(); });
      // Woken with nothing queued means stopping; tasks still queued are run first, so no caller
      // waits on a future forever.
      if (Tasks_.empty()) {
        return;
      }
      std::packaged_task<pid_t()> task = std::move(Tasks_.front());
      Tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex Mutex_;
  std::condition_variable Changed_;
  std::deque<std::packaged_task<pid_t()>> Tasks_;
  bool Stopping_ = false;
  // Declared last so that the mutex, the queue and the flag exist before Run touches them.
  std::thread Thread_;
};

pid_t StartChild(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, int input, int output, int error) {
  return TStarter::Instance().Start(
      [&] { return Spawn(arguments, environment, input, output, error); });
}

// A write to a pipe whose reader has gone raises SIGPIPE; this thread takes EPIPE instead.
class TNoSigpipe {
 public:
  TNoSigpipe() {
    sigemptyset(&Pipe_);
    sigaddset(&Pipe_, SIGPIPE);
    // Notes whether a SIGPIPE was already waiting before this object came, so the destructor does
    // not swallow one that is not its own.
    sigpending(&Pending_);
    pthread_sigmask(SIG_BLOCK, &Pipe_, &Old_);
  }
  ~TNoSigpipe() {
    if (!sigismember(&Pending_, SIGPIPE)) {
      const timespec none{0, 0};
      // Takes the signal raised by our writes off the queue without waiting; it must go before the
      // old mask returns, or it would be delivered then.
      while (sigtimedwait(&Pipe_, nullptr, &none) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &Old_, nullptr);
  }

 private:
  sigset_t Pipe_;
  sigset_t Pending_;
  sigset_t Old_;
};

}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    const int error = errno;
    close(toChild[0]);
    close(toChild[1]);
    throw std::system_error(error, std::generic_category(), "pipe2");
  }
  try {
    Pid_ = StartChild(arguments, environment, toChild[0], fromChild[1], -1);
  } catch (...) {
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
      close(fd);
    }
    throw;
  }
  // The child's ends must go here: while this process held the write end, Read would never see the
  // end of the output, and with the read end open Write would never get EPIPE.
  close(toChild[0]);
  close(fromChild[1]);
  Input_ = toChild[1];
  Output_ = fromChild[0];
  // Poll only promises room for some bytes, and a blocking write of more could hang past the
  // deadline; non-blocking it returns short and the loop polls again.
  fcntl(Input_, F_SETFL, fcntl(Input_, F_GETFL) | O_NONBLOCK);
  fcntl(Output_, F_SETFL, fcntl(Output_, F_GETFL) | O_NONBLOCK);
}

TChildProcess::~TChildProcess() {
  Kill();
  CloseInput();
  if (Output_ >= 0) {
    close(Output_);
  }
}

// One deadline covers the whole transfer. TimedOut and Closed may come after part of `bytes` has
// gone out, and the count is not reported.
TChildProcess::TResult TChildProcess::Write(const std::string& bytes, TClock::time_point deadline) {
  if (Input_ < 0) {
    return TResult::Closed;
  }
  const TNoSigpipe noSigpipe;
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!WaitReady(Input_, POLLOUT, deadline)) {
      return TResult::TimedOut;
    }
    const ssize_t written = write(Input_, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
      return TResult::Closed;
    }
  }
  return TResult::Done;
}

// Fills all of `size` or fails; on TimedOut or Closed the front of `data` may already hold bytes
// taken from the pipe, and those are not offered again.
TChildProcess::TResult TChildProcess::Read(char* data, std::size_t size,
                                           TClock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (!WaitReady(Output_, POLLIN, deadline)) {
      return TResult::TimedOut;
    }
    const ssize_t got = read(Output_, data + done, size - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      return TResult::Closed;
    }
  }
  return TResult::Done;
}

void TChildProcess::CloseInput() {
  if (Input_ >= 0) {
    close(Input_);
    Input_ = -1;
  }
}

// Polls every 5 ms, looking at least once even when the deadline has passed. `status` is filled
// only when this call does the reaping; a child already gone returns true and leaves it alone.
bool TChildProcess::WaitExit(TClock::time_point deadline, int& status) {
  if (Pid_ <= 0) {
    return true;
  }
  for (;;) {
    const pid_t done = waitpid(Pid_, &status, WNOHANG);
    if (done == Pid_ || (done < 0 && errno == ECHILD)) {
      Pid_ = -1;
      return true;
    }
    if (TClock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TChildProcess::Kill() {
  if (Pid_ <= 0) {
    return;
  }
  // The pid cannot have been reused, because the child stays unreaped until the waitpid below. The
  // second kill covers the child itself if the group signal fails.
  kill(-Pid_, SIGKILL);
  kill(Pid_, SIGKILL);
  int status = 0;
  while (waitpid(Pid_, &status, 0) < 0 && errno == EINTR) {
  }
  Pid_ = -1;
}

// Returns the exit code, or -1 for everything else: a start that failed, death by a signal, a
// timeout or a cancel. A child that has already finished is reaped before deadline and cancel are
// considered.
int RunQuietly(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, std::chrono::milliseconds timeout,
               const std::atomic<bool>* cancel) {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    return -1;
  }
  pid_t pid = -1;
  try {
    pid = StartChild(arguments, environment, null, null, null);
  } catch (const std::system_error&) {
    close(null);
    return -1;
  }
  close(null);
  const auto deadline = TChildProcess::TClock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (done < 0 && errno != EINTR) {
      return -1;
    }
    if (TChildProcess::TClock::now() >= deadline || (cancel != nullptr && *cancel)) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

// The real path of `path`; empty when it cannot be resolved.
std::string RealPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  return error ? std::string() : real.string();
}

// Reads the NUL-separated block in /proc and compares whole entries, so "A=1" does not match
// "A=12". A file that cannot be read counts as empty and gives false.
bool EnvironmentHolds(pid_t pid, const std::string& entry) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string environment((std::istreambuf_iterator<char>(file)), {});
  for (std::size_t at = 0; at < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', at), environment.size());
    if (environment.compare(at, end - at, entry) == 0) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace

// Looks only at other processes of the same effective user. One that ends during the scan no
// longer resolves and is passed over.
std::vector<TProcessEntry> ProcessesWith(const std::string& entry, const std::string& directory) {
  std::vector<TProcessEntry> found;
  const std::string realDirectory = RealPath(directory);
  DIR* proc = opendir("/proc");
  if (proc == nullptr || realDirectory.empty()) {
    if (proc != nullptr) {
      closedir(proc);
    }
    return found;
  }
  const uid_t user = geteuid();
  for (dirent* item; (item = readdir(proc)) != nullptr;) {
    char* end = nullptr;
    const long pid = std::strtol(item->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == getpid()) {
      continue;
    }
    const std::string base = std::string("/proc/") + item->d_name;
    struct stat status {};
    if (stat(base.c_str(), &status) != 0 || status.st_uid != user) {
      continue;
    }
    const std::string program = RealPath(base + "/exe");
    // The added slash keeps "/opt/app2/x" from counting as below "/opt/app".
    if (program.starts_with(realDirectory + "/") && EnvironmentHolds(pid, entry)) {
      found.push_back({static_cast<pid_t>(pid), program});
    }
  }
  closedir(proc);
  return found;
}
