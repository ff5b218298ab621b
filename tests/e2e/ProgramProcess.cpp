/*
 * Spawns one child program per object, follows it to its exit, and offers small TCP clients for
 * talking to it. Start stores the child's number in Pid_; Running polls it and keeps the result in
 * ExitStatus_. Signal, WaitExit, WaitForPort and the destructor ask Running first, so a child
 * already reaped is neither signalled nor waited for again. The exchange functions and
 * TOpenRequest connect through Connect, and those that follow the reply do so through
 * ReadUntilClosed. Deadlines use the steady clock, so a change of the system time does not move
 * them.
 */
#include "tests/e2e/ProgramProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

// The pointers lead into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged while it is used.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) {
    pointers.push_back(s.data());
  }
  // posix_spawn takes no counts: a null pointer marks the end of both lists.
  pointers.push_back(nullptr);
  return pointers;
}

sockaddr_in Loopback(std::uint16_t port, const std::string& host = "127.0.0.1") {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + host);
  }
  return address;
}

// A connected socket, or -1 when the port refuses. With a `source`, it connects from there.
int Connect(std::uint16_t port, const std::string& host = "127.0.0.1",
            const std::string& source = "") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binding before connecting is what fixes the source address; port 0 leaves the choice of the
  // local port to the kernel.
  if (!source.empty()) {
    const sockaddr_in local = Loopback(0, source);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      throw std::system_error(errno, std::generic_category(), "bind " + source);
    }
  }
  const sockaddr_in address = Loopback(port, host);
  // Any failure to connect gives -1, not just a refusal; a source that cannot be bound throws
  // instead.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes the connection (true) or `timeout` passes (false).
bool ReadUntilClosed(int fd, std::string& bytes, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (TClock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    // The cast to milliseconds rounds down: with 0.4 ms left it gives 0, and poll would return at
    // once, over and over. Adding 1 makes it wait out the rest.
    if (poll(&readable, 1, static_cast<int>(left.count()) + 1) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) {
      // An orderly close or a reset: either way the server has ended the connection.
      return true;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return false;
}

}  // namespace

// Running also reaps a child that ended unnoticed; only one still alive needs the kill, and the
// blocking waitpid then keeps it from staying behind as a zombie.
TProgramProcess::~TProgramProcess() {
  if (Running()) {
    kill(Pid_, SIGKILL);
    waitpid(Pid_, nullptr, 0);
  }
}

void TProgramProcess::Start(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            const std::string& workingDir, const std::string& outputFile) {
  // By convention the first argument is the program's own path; `arguments` follow it.
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = environment;
  std::vector<char*> argPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(envp);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  }
  if (!outputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Comes after the open, since file actions run in the order they were added: standard error
    // becomes a copy of the redirected standard output, and both write to the same file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // The program must see the default dispositions, whatever the test runner blocks or ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // The mask and the default set above take effect only when their flags are set.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const int error = posix_spawn(&Pid_, path.c_str(), &actions, &attributes, argPointers.data(),
                                envPointers.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number rather than setting errno. Pid_ goes back to -1 so that
  // Running and the destructor see no child.
  if (error != 0) {
    Pid_ = -1;
    throw std::system_error(error, std::generic_category(), "posix_spawn " + path);
  }
  // A status left from an earlier run would make Running report the new child as ended.
  ExitStatus_.reset();
}

bool TProgramProcess::Running() {
  if (Pid_ < 0 || ExitStatus_) {
    return false;
  }
  int status = 0;
  // WNOHANG makes this a poll: 0 means the child is still running, its number means it has ended
  // and is now reaped. The status can be collected just once, so it is stored for later calls.
  const pid_t result = waitpid(Pid_, &status, WNOHANG);
  if (result == 0) {
    return true;
  }
  if (result == Pid_) {
    // A normal exit keeps its code; a child ended by SIGKILL (9) gives 128 + 9 = 137.
    ExitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    // waitpid failed, so the real status is unknown; -1 stands for that and ends the polling.
    ExitStatus_ = -1;
  }
  return false;
}

void TProgramProcess::Signal(int signal) {
  // Once a child is reaped the system may give its number to another process, which the signal
  // would then hit.
  if (Running()) {
    kill(Pid_, signal);
  }
}

std::optional<int> TProgramProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  // Running is asked before the clock, so a child that has ended is reported even when the
  // deadline has passed, and a zero timeout still checks once. Without a started child the result
  // is nullopt at once.
  while (Running()) {
    if (TClock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ExitStatus_;
}

bool TProgramProcess::WaitForPort(std::uint16_t port, std::chrono::milliseconds timeout,
                                  const std::string& host) {
  const auto deadline = TClock::now() + timeout;
  // A child that dies during start-up ends the wait early instead of using up the whole timeout.
  while (Running() && TClock::now() < deadline) {
    const int fd = Connect(port, host);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> TProgramProcess::Environment(const std::vector<std::string>& without,
                                                      const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Compares whole names: dropping DISPLAY leaves WAYLAND_DISPLAY in place. An entry without '='
    // counts as a name in full.
    const std::string_view name = text.substr(0, text.find('='));
    bool dropped = false;
    for (const std::string& unwanted : without) {
      dropped = dropped || name == unwanted;
    }
    if (!dropped) {
      result.emplace_back(text);
    }
  }
  // Nothing is replaced here: to change an inherited variable, name it in `without` as well, or
  // the list holds it twice.
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

std::uint16_t TProgramProcess::FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back. The
  // socket is closed before returning so that the program under test can bind the port itself.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool TProgramProcess::PortFree(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(port);
  // Binding to every local address also fails when the port is taken on just one of them.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

std::optional<std::string> ExchangeRequest(std::uint16_t port, std::string_view bytes,
                                           std::chrono::milliseconds timeout) {
  TExchangeOutcome outcome = ExchangeOutcome(port, bytes, timeout);
  if (!outcome.Connected) {
    return std::nullopt;
  }
  // A reply cut short by the timeout is returned like a complete one; callers who must tell them
  // apart use ExchangeOutcome and its Closed.
  return std::move(outcome.Reply);
}

TExchangeOutcome ExchangeOutcome(std::uint16_t port, std::string_view bytes,
                                 std::chrono::milliseconds timeout, const std::string& source) {
  TExchangeOutcome outcome;
  const int fd = Connect(port, "127.0.0.1", source);
  if (fd < 0) {
    return outcome;
  }
  outcome.Connected = true;
  // With MSG_NOSIGNAL, a server that has already closed makes send fail instead of raising
  // SIGPIPE, which would end the test runner.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  outcome.Closed = ReadUntilClosed(fd, outcome.Reply, timeout);
  close(fd);
  return outcome;
}

TExchangeOutcome HalfClosedExchange(std::uint16_t port, std::string_view bytes,
                                    std::chrono::milliseconds timeout) {
  TExchangeOutcome outcome;
  const int fd = Connect(port);
  if (fd < 0) {
    return outcome;
  }
  outcome.Connected = true;
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // The server now reads an end of input after `bytes`, while the other direction stays open for
  // its reply.
  shutdown(fd, SHUT_WR);
  outcome.Closed = ReadUntilClosed(fd, outcome.Reply, timeout);
  close(fd);
  return outcome;
}

bool SendAndHangUp(std::uint16_t port, std::string_view bytes) {
  const int fd = Connect(port);
  if (fd < 0) {
    return false;
  }
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  close(fd);
  return true;
}

TOpenRequest::TOpenRequest(std::uint16_t port, std::string_view bytes, const std::string& source)
    : Fd_(Connect(port, "127.0.0.1", source)) {
  if (Fd_ >= 0) {
    send(Fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
}

TOpenRequest::~TOpenRequest() {
  HangUp();
}

void TOpenRequest::HangUp() {
  if (Fd_ >= 0) {
    close(Fd_);
    // Marks the socket as closed, so a second HangUp, or the destructor after one, does not close
    // a descriptor number that may since belong to something else.
    Fd_ = -1;
  }
}

bool TOpenRequest::LeaveAndWaitForClose(std::chrono::milliseconds timeout) {
  if (Fd_ < 0) {
    return false;
  }
  shutdown(Fd_, SHUT_WR);
  // The reply is read only to reach the close behind it, then dropped.
  std::string ignored;
  const bool closed = ReadUntilClosed(Fd_, ignored, timeout);
  // The socket is given up even when the wait timed out, so Connected is false afterwards either
  // way.
  HangUp();
  return closed;
}
