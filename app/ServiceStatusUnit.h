#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ServiceNotifier.h"

// What the service tells its manager: ready once the port listens, a one-line state after every
// request ("listening on port 8886; encoder library found; cards issued since start: 3; last
// error: ..."), the watchdog's keep-alive and the start of the stop. Each layer's figure is one
// field of the line, read when the line is sent. Safe from the main and the worker thread.
class TServiceStatus {
 public:
  // One field's text as it stands; empty leaves the field out.
  using TField = std::function<std::string()>;

  explicit TServiceStatus(std::unique_ptr<TServiceNotifier> notifier);

  // Adds a field after the listening port, in the order added. It is read on the main thread and
  // on the server's worker thread, under the status's lock: it may only read what is safe to read
  // from both (an atomic counter, a value set before the server starts).
  void AddField(TField field);

  // The server listens on `port` (0: it does not): READY=1 with the line.
  void Ready(std::uint16_t port);
  // An error that ended a request or the start: one line on standard error, and the last error
  // of the line from now on.
  void ReportError(std::string_view error);
  // Sends the line as it stands.
  void Publish();
  void Stopping();
  void Watchdog() { Notifier_->Watchdog(); }
  std::chrono::microseconds WatchdogInterval() const { return Notifier_->WatchdogInterval(); }

  std::string Line() const;

 private:
  std::unique_ptr<TServiceNotifier> Notifier_;
  mutable std::mutex Mutex_;
  std::vector<TField> Fields_;
  std::uint16_t Port_ = 0;
  std::string LastError_;
};

// The program's status while its body runs; null otherwise (tests, start-up). Not owned here.
extern TServiceStatus* ServiceStatus;

// ReportError through ServiceStatus; standard error alone while there is none.
void ReportServiceError(std::string_view error);
