/*
 * Holds what requests and drivers share: the current driver, the device lock and a count of ended
 * encoder calls.
 */
#include "doorlock/BaseDoorlockUnit.h"

#include <atomic>

TBaseDoorlock* Doorlock = nullptr;

std::mutex& DeviceMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

std::atomic<std::uint64_t> CallsEnded{0};

}  // namespace

std::uint64_t EncoderCallsEnded() {
  return CallsEnded.load(std::memory_order_acquire);
}

void NoteEncoderCallEnded() {
  CallsEnded.fetch_add(1, std::memory_order_acq_rel);
}
