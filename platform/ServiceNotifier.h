#pragma once

#include <chrono>
#include <string>
#include <string_view>

// The service manager's notification socket (NOTIFY_SOCKET): ready, a status line, the watchdog's
// keep-alive and the start of an orderly stop. Without the variable (a build run by hand, the
// operator's window) every call does nothing. Safe from any thread.
class TServiceNotifier {
 public:
  TServiceNotifier();

  // True when a service manager listens.
  bool Enabled() const { return Enabled_; }
  // How often the manager wants a keep-alive: half its watchdog time, zero when it wants none.
  std::chrono::microseconds WatchdogInterval() const { return WatchdogInterval_; }

  // The service is up; `status` becomes its status line.
  void Ready(std::string_view status);
  void Status(std::string_view status);
  void Watchdog();
  void Stopping();

  // `text` as one status line: line breaks and other control characters are written visibly
  // ("\r", "\n", "\xNN"; see VisibleText).
  static std::string StatusLine(std::string_view text);

 private:
  void Send(const std::string& state);

  bool Enabled_ = false;
  std::chrono::microseconds WatchdogInterval_{0};
};
