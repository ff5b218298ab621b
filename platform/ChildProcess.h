#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// A program run as a child in a process group of its own, its standard input and output on pipes
// to this process and its standard error shared with this one, and no other descriptor of this
// process. Every wait takes a deadline; the object kills the group and reaps the child when it
// goes, and the child gets SIGKILL when this process ends however it ends, so no child outlives
// its owner.
class TChildProcess {
 public:
  using TClock = std::chrono::steady_clock;

  enum class TResult { Done, TimedOut, Closed };

  // Starts `arguments[0]` (a path) with `arguments`, this process's environment with `environment`
  // ("NAME=value") set over it. Throws std::system_error when it cannot be started.
  TChildProcess(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return Pid_; }
  // Writes all of `bytes` to the child's standard input. Closed: the child's end has gone.
  TResult Write(const std::string& bytes, TClock::time_point deadline);
  // Reads exactly `size` bytes of the child's standard output. Closed: it ended before them.
  TResult Read(char* data, std::size_t size, TClock::time_point deadline);
  // Closes the child's standard input: the orderly way to tell it to end.
  void CloseInput();
  // Waits until the child has ended or the deadline passes; true when it has ended (and then
  // `status` holds its wait status).
  bool WaitExit(TClock::time_point deadline, int& status);
  // SIGKILL to the child's process group, then reaps the child.
  void Kill();
  bool Running() const { return Pid_ > 0; }

 private:
  pid_t Pid_ = -1;
  int Input_ = -1;
  int Output_ = -1;
};

// Runs `arguments` with `environment` set, standard input, output and error on /dev/null and no
// other descriptor of this process (it too gets SIGKILL when this process ends), and waits until it
// ends, `timeout` passes or `cancel` (when given) turns true; then it is killed. Returns its exit
// status, -1 when it did not end by itself or could not be started.
int RunQuietly(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, std::chrono::milliseconds timeout,
               const std::atomic<bool>* cancel = nullptr);

// The processes of this user whose environment holds `entry` ("NAME=value") and whose program
// lies in `directory` (a path ending in "/"), with their programs' paths: how the processes a
// tool started and let go are found again (a daemon and what it started). Never this process.
struct TProcessEntry {
  pid_t Pid = -1;
  std::string Program;
};
std::vector<TProcessEntry> ProcessesWith(const std::string& entry, const std::string& directory);
