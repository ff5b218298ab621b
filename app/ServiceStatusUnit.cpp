/*
 * Keeps the port, the last error and a list of field callbacks under one mutex, and builds from
 * them the status line handed to the notifier. A new port or error is stored first and the line is
 * built afterwards, so the line sent reflects it.
 */
#include "app/ServiceStatusUnit.h"

#include <iostream>
#include <utility>

TServiceStatus* ServiceStatus = nullptr;

namespace {

void PrintError(std::string_view error) {
  // One write per line, so that a line from the worker never splits one from the main thread.
  std::cerr << ("doorlock: " + TServiceNotifier::StatusLine(error) + "\n") << std::flush;
}

}  // namespace

TServiceStatus::TServiceStatus(std::unique_ptr<TServiceNotifier> notifier)
    : Notifier_(std::move(notifier)) {}

void TServiceStatus::AddField(TField field) {
  const std::lock_guard lock(Mutex_);
  Fields_.push_back(std::move(field));
}

void TServiceStatus::Ready(std::uint16_t port) {
  {
    // The inner scope releases Mutex_ before Line() locks it again; the mutex is not recursive, so
    // still holding it would deadlock.
    const std::lock_guard lock(Mutex_);
    Port_ = port;
  }
  Notifier_->Ready(Line());
}

void TServiceStatus::ReportError(std::string_view error) {
  PrintError(error);
  {
    const std::lock_guard lock(Mutex_);
    LastError_ = error;
  }
  Publish();
}

void TServiceStatus::Publish() {
  Notifier_->Status(Line());
}

void TServiceStatus::Stopping() {
  Notifier_->Stopping();
}

std::string TServiceStatus::Line() const {
  const std::lock_guard lock(Mutex_);
  std::string line = Port_ != 0 ? "listening on port " + std::to_string(Port_) : "not listening";
  for (const TField& field : Fields_) {
    // Runs with Mutex_ held, so a field must not call back into this object's locking methods.
    const std::string text = field();
    if (!text.empty()) {
      line += "; " + text;
    }
  }
  if (!LastError_.empty()) {
    line += "; last error: " + LastError_;
  }
  return line;
}

void ReportServiceError(std::string_view error) {
  if (ServiceStatus != nullptr) {
    ServiceStatus->ReportError(error);
  } else {
    PrintError(error);
  }
}
