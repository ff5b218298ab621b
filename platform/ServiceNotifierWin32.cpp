#include "platform/ServiceNotifier.h"
#include "platform/VisibleText.h"

// Windows has no service manager's socket to tell: the program's state is in its window. Every
// call does nothing, as on Linux without NOTIFY_SOCKET.
TServiceNotifier::TServiceNotifier() = default;

void TServiceNotifier::Ready(std::string_view) {}

void TServiceNotifier::Status(std::string_view) {}

void TServiceNotifier::Watchdog() {}

void TServiceNotifier::Stopping() {}

std::string TServiceNotifier::StatusLine(std::string_view text) {
  return VisibleText(text);
}

void TServiceNotifier::Send(const std::string&) {}
