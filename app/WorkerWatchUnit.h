#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Whether the device worker still makes progress: each bounded piece of its work (a request, a
// step of the record store's upkeep) says how long it may take at most, and the worker is stuck
// once one runs past that. The service manager's keep-alive is sent only while it is not, so that
// a worker stuck past every bound has the service restarted, and one busy within its bounds never
// does. Safe from any thread.
class TWorkerWatch {
 public:
  // What one request may take from now on.
  void SetRequestBound(std::chrono::milliseconds bound) { RequestBound_.store(bound.count()); }

  // One piece of work, from construction to destruction.
  class TStep {
   public:
    TStep(TWorkerWatch* watch, std::chrono::milliseconds bound);
    ~TStep();
    TStep(const TStep&) = delete;
    TStep& operator=(const TStep&) = delete;

   private:
    TWorkerWatch* Watch_;
  };

  // A request of the device worker, and a step of the record store's upkeep, under the program's
  // watch.
  static TStep Request();
  static TStep Upkeep();

  // True while no piece of work has run past its bound.
  bool Healthy() const;

 private:
  std::atomic<std::chrono::milliseconds::rep> RequestBound_{0};
  using TClock = std::chrono::steady_clock;
  // When the piece in hand must be done, in the clock's ticks; 0 while the worker is idle.
  std::atomic<TClock::rep> Deadline_{0};
};

// The program's watch: it lives as long as the process, so that a request still running after
// the stop never outlives it.
extern TWorkerWatch WorkerWatch;

// What one request may take at most: the card's read-back, the encoder calls of a card (each
// under its deadline) and, with the records on, the store calls of a card (each under its own).
std::chrono::milliseconds RequestBound(std::chrono::seconds encoderCallTimeout, bool recordsOn);
// What one step of the record store's upkeep may take at most.
std::chrono::milliseconds UpkeepBound();
