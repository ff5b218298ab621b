#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TempDir.h"

// The service manager's end of the notification socket, as a test plays it: a datagram socket in
// a directory of its own, named by NOTIFY_SOCKET in the environment of what it watches.
class TNotifySocket {
 public:
  TNotifySocket();
  ~TNotifySocket();
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  const std::string& Path() const { return Path_; }
  std::string EnvironmentEntry() const { return "NOTIFY_SOCKET=" + Path_; }

  // The next message, or nullopt when none arrived within `timeout`.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout);
  // Reads messages until one holds the line `line` ("READY=1") and returns that message; nullopt
  // when none did within `timeout`. Every message read on the way is kept in Received().
  std::optional<std::string> WaitFor(std::string_view line, std::chrono::milliseconds timeout);
  const std::vector<std::string>& Received() const { return Received_; }

  // The value of `name`= in a message ("STATUS"), empty when the message has none.
  static std::string Field(const std::string& message, std::string_view name);

 private:
  TTempDir Dir_;
  std::string Path_;
  int Fd_ = -1;
  std::vector<std::string> Received_;
};
