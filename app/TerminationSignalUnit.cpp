/*
 * Carries a signal from handler to event loop over one process-wide pipe, which must exist before
 * the handlers are set because they write to it.
 */
#include "app/TerminationSignalUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

namespace {

int PipeFds[2] = {-1, -1};
volatile std::sig_atomic_t SignalRaised = 0;

extern "C" void OnTerminationSignal(int) {
  // The write may change errno while the interrupted code has yet to read its own.
  const int savedErrno = errno;
  SignalRaised = 1;
  const char byte = 1;
  // A full pipe already holds a wake-up; the byte may be dropped.
  [[maybe_unused]] const ssize_t written = write(PipeFds[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

void TTerminationSignal::Install() {
  // A second call keeps the first pipe, so the constructor may follow an earlier Install().
  if (PipeFds[0] >= 0) {
    return;
  }
  // Non-blocking, so a full pipe cannot hang the handler and Drain's last read returns -1 instead
  // of waiting.
  if (pipe2(PipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool TTerminationSignal::Raised() {
  return SignalRaised != 0;
}

TTerminationSignal::TTerminationSignal(QObject* parent) : QObject(parent) {
  Install();
  Notifier_ = new QSocketNotifier(PipeFds[0], QSocketNotifier::Read, this);
  connect(Notifier_, &QSocketNotifier::activated, this, &TTerminationSignal::Drain);
}

void TTerminationSignal::Drain() {
  char buffer[64];
  // Bytes left behind would wake the notifier again; three waiting bytes give one Received().
  while (read(PipeFds[0], buffer, sizeof buffer) > 0) {
  }
  emit Received();
}
