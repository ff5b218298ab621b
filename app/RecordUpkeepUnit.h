#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A thread that does the record store's quiet work between requests: it takes the device lock,
// runs one step (writing what waits in memory, forwarding one batch, renewing this desk's row),
// and lets go, so that a request waits for one step at most. Busy while there is more to do, every
// `Idle` otherwise (a step that finds nothing to do costs nothing).
class TRecordUpkeep {
 public:
  static constexpr std::chrono::milliseconds Busy{20};
  static constexpr std::chrono::milliseconds Idle{1000};

  // `step` returns true while more work waits; it runs under `device`. `outside` runs before each
  // step without it (connecting to a record server: no request waits for that).
  TRecordUpkeep(std::mutex& device, std::function<bool()> step, std::function<void()> outside = {});
  ~TRecordUpkeep();  // stops and joins
  TRecordUpkeep(const TRecordUpkeep&) = delete;
  TRecordUpkeep& operator=(const TRecordUpkeep&) = delete;

 private:
  void Run(std::stop_token stop);

  std::mutex& Device_;
  std::function<bool()> Step_;
  std::function<void()> Outside_;
  std::mutex Mutex_;
  std::condition_variable_any Wake_;
  std::jthread Thread_;
};
