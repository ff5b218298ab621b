/*
 * Runs one background thread that repeats unlocked work, one step under the device lock and a
 * wait, until the destructor requests a stop and joins it.
 */
#include "app/RecordUpkeepUnit.h"

#include <utility>

#include "app/WorkerWatchUnit.h"

TRecordUpkeep::TRecordUpkeep(std::mutex& device, std::function<bool()> step,
                             std::function<void()> outside)
    : Device_(device),
      Step_(std::move(step)),
      Outside_(std::move(outside)),
      Thread_([this](std::stop_token stop) { Run(stop); }) {}

TRecordUpkeep::~TRecordUpkeep() {
  Thread_.request_stop();
  Thread_.join();
}

void TRecordUpkeep::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    bool more = false;
    if (Outside_) {
      Outside_();
    }
    {
      const std::lock_guard device(Device_);
      const auto watched = TWorkerWatch::Upkeep();
      more = Step_();
    }
    std::unique_lock lock(Mutex_);
    // The predicate is never true, so only the timeout or a stop request ends the wait.
    Wake_.wait_for(lock, stop, more ? Busy : Idle, [] { return false; });
  }
}
