// The four functions of the encoder library, over the simulator's state file. Everything else in
// libV9rf.so is hidden; nothing may throw across the C boundary.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "sim/SimEncoderUnit.h"
#include "sim/SimStoreUnit.h"
#include "sim/SimSystem.h"
#include "sim/SimText.h"
#include "v9rf/V9rfApi.h"

// The build says how a function leaves the library: default visibility in libV9rf.so,
// dllexport in V9rf.dll (whose 32-bit build also gives V9RF_CALL the maker's convention).
#ifndef V9RF_EXPORT
#define V9RF_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
V9RF_EXPORT std::int32_t V9RF_CALL WriteGuestCardA(std::int32_t hotel, std::uint8_t sequence,
                                                   std::int32_t reserved, std::uint8_t llock,
                                                   const char* validityEnd, const char* room,
                                                   char* buffer129);
V9RF_EXPORT std::int32_t V9RF_CALL GetGuestCardinfoA(std::int32_t hotel, char* buffer128,
                                                     char* info128);
V9RF_EXPORT std::int16_t V9RF_CALL CardEraseA(std::int32_t hotel, char* buffer132);
V9RF_EXPORT std::int32_t V9RF_CALL Buzzer(std::int32_t argument);
// Not the maker's: says that this library is the simulator, so that no one takes its cards for
// real ones. Returns 1.
V9RF_EXPORT std::int32_t V9RF_CALL V9rfSimulator();
}

static_assert(std::is_same_v<decltype(&WriteGuestCardA), TWriteGuestCardA>);
static_assert(std::is_same_v<decltype(&GetGuestCardinfoA), TGetGuestCardinfoA>);
static_assert(std::is_same_v<decltype(&CardEraseA), TCardEraseA>);
static_assert(std::is_same_v<decltype(&Buzzer), TBuzzer>);

// Where the state lives, relative to the library's directory: beside it in a build; the package's
// build is given the directory the program keeps its data in, which is writable where the
// library's own is not.
#ifndef V9RF_SIM_STATE_PLACE
#define V9RF_SIM_STATE_PLACE ""
#endif

namespace {

// V9RF_SIM_STATE when set, else V9rfSim.state in the state place of the library's directory.
std::string StatePath() {
  const char* configured = std::getenv("V9RF_SIM_STATE");
  if (configured != nullptr && *configured != '\0') {
    return SimSystem::NativePath(configured);
  }
  const std::string directory =
      SimSystem::LibraryDirectory(reinterpret_cast<const void*>(&WriteGuestCardA));
  if (!directory.empty()) {
    return SimSystem::PlaceDirectory(directory, V9RF_SIM_STATE_PLACE) + "V9rfSim.state";
  }
  return "V9rfSim.state";
}

// Zero-fills a caller's buffer of the given size and leaves a short text in it.
void FillBuffer(char* buffer, std::size_t size, const std::string& text) {
  if (buffer == nullptr || size == 0) {
    return;
  }
  std::memset(buffer, 0, size);
  std::memcpy(buffer, text.data(), std::min(text.size(), size - 1));
}

std::string TextOrEmpty(const char* text) {
  return text == nullptr ? std::string() : text;
}

// One call under the exclusive lock: load, act, save when changed, journal. Returns the action's
// status, or StateFailure when the state could not be loaded or saved.
std::int32_t Transact(const std::function<std::int32_t(TSimEncoder&)>& action,
                      const std::function<std::string(std::int32_t)>& journalLine) {
  std::int32_t status = TSimEncoder::StateFailure;
  try {
    const TSimStore store(StatePath());
    const TSimLock lock = store.Lock(TSimLock::TMode::Exclusive);
    try {
      TSimState state = store.Load();
      TSimEncoder encoder(state);
      status = action(encoder);
      if (encoder.Changed()) {
        store.Save(state);
      }
    } catch (...) {
      status = TSimEncoder::StateFailure;
    }
    store.AppendJournal(journalLine(status));
  } catch (...) {
    // No lock or no journal: the status stands as it is, and nothing escapes to the caller.
  }
  return status;
}

}  // namespace

std::int32_t V9RF_CALL WriteGuestCardA(std::int32_t hotel, std::uint8_t sequence,
                                       std::int32_t reserved, std::uint8_t llock,
                                       const char* validityEnd, const char* room, char* buffer129) {
  TSimGuestData guest;
  std::int32_t status = TSimEncoder::StateFailure;
  try {
    guest = {hotel, sequence, llock, TextOrEmpty(validityEnd), TextOrEmpty(room)};
    status = Transact([&](TSimEncoder& encoder) { return encoder.WriteGuestCard(guest); },
                      [&](std::int32_t) {
                        return "WriteGuestCardA hotel=" + std::to_string(hotel) +
                               " seq=" + std::to_string(sequence) +
                               " arg3=" + std::to_string(reserved) +
                               " llock=" + std::to_string(llock) +
                               " end=" + EscapeControls(SimSystem::GbkToUtf8(guest.ValidityEnd)) +
                               " room=" + EscapeControls(SimSystem::GbkToUtf8(guest.Room));
                      });
  } catch (...) {
    // Out of memory before the call: the status already says it failed.
  }
  FillBuffer(buffer129, 129, TSimEncoder::StatusText(status));
  return status;
}

std::int32_t V9RF_CALL GetGuestCardinfoA(std::int32_t hotel, char* buffer128, char* info128) {
  std::string info;
  std::int32_t status = TSimEncoder::StateFailure;
  try {
    status = Transact([&](TSimEncoder& encoder) { return encoder.ReadGuestCard(hotel, info); },
                      [&](std::int32_t result) {
                        return "GetGuestCardinfoA hotel=" + std::to_string(hotel) +
                               " status=" + std::to_string(result);
                      });
  } catch (...) {
    // Out of memory before the call: the status already says it failed.
  }
  if (status != TSimEncoder::Success) {
    info.clear();
  }
  FillBuffer(buffer128, 128, TSimEncoder::StatusText(status));
  FillBuffer(info128, 128, info);
  return status;
}

std::int16_t V9RF_CALL CardEraseA(std::int32_t hotel, char* buffer132) {
  std::int32_t status = TSimEncoder::StateFailure;
  try {
    status = Transact([&](TSimEncoder& encoder) { return encoder.Erase(); },
                      [&](std::int32_t result) {
                        return "CardEraseA hotel=" + std::to_string(hotel) +
                               " status=" + std::to_string(result);
                      });
  } catch (...) {
    // Out of memory before the call: the status already says it failed.
  }
  FillBuffer(buffer132, 132, TSimEncoder::StatusText(status));
  return static_cast<std::int16_t>(status);
}

std::int32_t V9RF_CALL Buzzer(std::int32_t argument) {
  std::int32_t status = TSimEncoder::StateFailure;
  try {
    status = Transact([&](TSimEncoder& encoder) { return encoder.Buzz(argument); },
                      [&](std::int32_t) { return "Buzzer arg=" + std::to_string(argument); });
  } catch (...) {
    // Out of memory before the call: the status already says it failed.
  }
  return status;
}

std::int32_t V9RF_CALL V9rfSimulator() {
  return 1;
}
