/*
 * Binds a Unix datagram socket inside a temporary directory and reads what is sent to it. WaitFor
 * goes through Receive, which appends to Received_, so a message consumed while waiting for
 * another can still be checked. Field then picks single values out of a message's
 * newline-separated lines.
 */
#include "tests/support/NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

TNotifySocket::TNotifySocket() : Path_(Dir_.File("notify")) {
  Fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must both fit, so a path exactly as long as the array is
  // refused too.
  if (Fd_ < 0 || Path_.size() >= sizeof address.sun_path) {
    throw std::runtime_error("cannot make a notification socket at " + Path_);
  }
  std::memcpy(address.sun_path, Path_.c_str(), Path_.size() + 1);
  if (bind(Fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run for a constructor that throws.
    close(Fd_);
    throw std::runtime_error("cannot bind " + Path_ + ": " + std::strerror(errno));
  }
}

TNotifySocket::~TNotifySocket() {
  close(Fd_);
}

std::optional<std::string> TNotifySocket::Receive(std::chrono::milliseconds timeout) {
  pollfd ready{Fd_, POLLIN, 0};
  // A timeout (0) and an error (-1) both count as no message.
  if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
    return std::nullopt;
  }
  char buffer[4096];
  const ssize_t got = recv(Fd_, buffer, sizeof buffer, 0);
  if (got < 0) {
    return std::nullopt;
  }
  Received_.emplace_back(buffer, static_cast<std::size_t>(got));
  return Received_.back();
}

std::optional<std::string> TNotifySocket::WaitFor(std::string_view line,
                                                  std::chrono::milliseconds timeout) {
  // Fixed once, so other messages use up the wait: if one arrives 300 ms into 1000, the next
  // Receive gets at most 700.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    const std::optional<std::string> message = Receive(left);
    if (!message) {
      return std::nullopt;
    }
    // The added newlines make only whole lines match: "READY=1" is found in "STATUS=up\nREADY=1"
    // but not in "READY=10".
    const std::string framed = "\n" + *message + "\n";
    if (framed.find("\n" + std::string(line) + "\n") != std::string::npos) {
      return message;
    }
  }
}

std::string TNotifySocket::Field(const std::string& message, std::string_view name) {
  const std::string key = std::string(name) + "=";
  std::size_t at = 0;
  while (at < message.size()) {
    // A last line without a newline ends at the end of the message.
    const std::size_t end = std::min(message.find('\n', at), message.size());
    if (message.compare(at, key.size(), key) == 0) {
      return message.substr(at + key.size(), end - at - key.size());
    }
    at = end + 1;
  }
  return {};
}
