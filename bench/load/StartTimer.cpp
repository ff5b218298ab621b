// Times a server from exec to listening: starts PROGRAM, connects to 127.0.0.1:PORT until the
// connection is accepted, stops it with SIGTERM and waits for it. Repeats and prints the median,
// so that one slow start on a shared machine does not decide the figure.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TOptions {
  unsigned short Port = 0;
  int Runs = 5;
  double TimeoutSeconds = 10;
  std::string Output = "/dev/null";
  std::vector<char*> Command;  // null-terminated for execv
};

bool Accepts(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// The exit status once `pid` has ended within `timeout`; it is killed when it has not.
int Reap(pid_t pid, std::chrono::duration<double> timeout) {
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Milliseconds from fork to the first accepted connection; nullopt when the program ended or the
// time ran out first. The program is stopped and reaped either way.
std::optional<double> TimeOneStart(const TOptions& options) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    return std::nullopt;
  }
  if (pid == 0) {
    // Killed with this tool (a time limit, say), the program must not be left running.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int output = open(options.Output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (output >= 0) {
      dup2(output, STDOUT_FILENO);
      dup2(output, STDERR_FILENO);
    }
    execv(options.Command[0], options.Command.data());
    _exit(127);
  }
  const auto deadline = start + std::chrono::duration<double>(options.TimeoutSeconds);
  std::optional<double> elapsed;
  int status = 0;
  while (Clock::now() < deadline && waitpid(pid, &status, WNOHANG) == 0) {
    if (Accepts(options.Port)) {
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (elapsed || Clock::now() >= deadline) {
    kill(pid, SIGTERM);
    const int exitStatus = Reap(pid, std::chrono::duration<double>(options.TimeoutSeconds));
    if (exitStatus != 0) {
      std::fprintf(stderr, "doorlock-starttime: the program stopped with status %d\n", exitStatus);
    }
  }
  return elapsed;
}

void Usage() {
  std::puts(
      "usage: doorlock-starttime --port P [--runs N] [--timeout S] [--output FILE]\n"
      "                          -- PROGRAM [ARGUMENTS...]\n"
      "Starts PROGRAM N times (default 5) with this environment, its output appended to FILE\n"
      "(default /dev/null), times each start from fork to the first accepted connection on\n"
      "127.0.0.1:P, then stops it with SIGTERM. Prints the median, the fastest and the slowest\n"
      "start in milliseconds. Exits 1 when a start failed.");
}

bool ParseArguments(int argc, char** argv, TOptions& options) {
  int i = 1;
  for (; i < argc && std::string(argv[i]) != "--"; i += 2) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      return false;
    }
    if (arg == "--port") {
      options.Port = static_cast<unsigned short>(std::atoi(argv[i + 1]));
    } else if (arg == "--runs") {
      options.Runs = std::atoi(argv[i + 1]);
    } else if (arg == "--timeout") {
      options.TimeoutSeconds = std::atof(argv[i + 1]);
    } else if (arg == "--output") {
      options.Output = argv[i + 1];
    } else {
      return false;
    }
  }
  for (++i; i < argc; ++i) {
    options.Command.push_back(argv[i]);
  }
  options.Command.push_back(nullptr);
  return options.Port != 0 && options.Runs > 0 && options.Command.size() > 1;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseArguments(argc, argv, options)) {
    Usage();
    return argc > 1 && std::string(argv[1]) == "--help" ? 0 : 2;
  }
  if (Accepts(options.Port)) {
    std::fprintf(stderr, "doorlock-starttime: something already listens on port %u\n",
                 static_cast<unsigned>(options.Port));
    return 2;
  }
  std::vector<double> times;
  int failed = 0;
  for (int run = 0; run < options.Runs; ++run) {
    const auto elapsed = TimeOneStart(options);
    if (elapsed) {
      times.push_back(*elapsed);
    } else {
      ++failed;
    }
  }
  std::sort(times.begin(), times.end());
  const double median = times.empty() ? 0 : times[times.size() / 2];
  std::printf("runs=%d failed=%d median_ms=%.1f min_ms=%.1f max_ms=%.1f\n", options.Runs, failed,
              median, times.empty() ? 0 : times.front(), times.empty() ? 0 : times.back());
  return failed == 0 ? 0 : 1;
}
