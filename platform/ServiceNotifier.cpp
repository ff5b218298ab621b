#include "platform/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

#include "platform/VisibleText.h"

TServiceNotifier::TServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  Enabled_ = socket != nullptr && *socket != '\0';
  std::uint64_t watchdogUsec = 0;
  if (Enabled_ && sd_watchdog_enabled(0, &watchdogUsec) > 0) {
    // Half the manager's time, so that one late turn of the event loop is not a missed beat.
    WatchdogInterval_ = std::chrono::microseconds(watchdogUsec / 2);
  }
}

void TServiceNotifier::Ready(std::string_view status) {
  Send("READY=1\nSTATUS=" + StatusLine(status));
}

void TServiceNotifier::Status(std::string_view status) {
  Send("STATUS=" + StatusLine(status));
}

void TServiceNotifier::Watchdog() {
  Send("WATCHDOG=1");
}

void TServiceNotifier::Stopping() {
  Send("STOPPING=1");
}

std::string TServiceNotifier::StatusLine(std::string_view text) {
  return VisibleText(text);
}

void TServiceNotifier::Send(const std::string& state) {
  if (Enabled_) {
    // A manager that has gone away loses the message; the service goes on regardless.
    sd_notify(0, state.c_str());
  }
}
