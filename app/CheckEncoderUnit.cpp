/*
 * Tries the encoder once from the command line and reports the result as text and an exit status.
 * RunCheckEncoder takes the instance lock, loads the options, picks and loads the encoder library,
 * then makes a single guest card read whose status answers both whether the encoder is connected
 * and whether a card is present. Refusal of the lock or a library that is not available ends the
 * check early with status 1.
 */
#include "app/CheckEncoderUnit.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/ProgramUnit.h"
#include "doorlock/EncoderLibraryUnit.h"
#include "doorlock/V9rfCardInfoUnit.h"
#include "doorlock/V9rfLibraryUnit.h"
#include "platform/InstanceLock.h"
#include "platform/IntegerText.h"
#include "platform/ProgramDir.h"
#include "store/OptionUnit.h"

namespace {

constexpr int EncoderAnswered = 0;
constexpr int EncoderNotAnswered = 1;
constexpr std::int32_t NoCard = -2;

std::string KindText(const TEncoderLibrary& choice) {
  switch (choice.Kind) {
    case TEncoderLibrary::TKind::WindowsDll:
      return "Windows DLL through the encoder host under Wine: " + choice.Path;
    case TEncoderLibrary::TKind::SharedObject:
      return "shared object loaded in process: " + choice.Path;
    default:
      return "libV9rf.so beside the program or on the loader's path";
  }
}

// Characters 33 to 40 of the card information text, as the driver reads them.
std::string CardNumber(const char* buffer) {
  // There are three outcomes: no digits on the card, digits that do not convert to a number, which
  // are quoted as they stand, and the number itself.
  const std::string info = V9rfCardInfo::FromBuffer(buffer);
  const std::string digits = V9rfCardInfo::CardNoDigits(info);
  if (digits.empty()) {
    return "(none on the card)";
  }
  const std::optional<std::int32_t> number = V9rfCardInfo::CardNo(info);
  return number ? std::to_string(*number) : "(unreadable: \"" + digits + "\")";
}

}  // namespace

int RunCheckEncoder(const TProgramPlaces& places) {
  // Held by this local until the function returns, so the lock covers the whole use of the
  // encoder.
  TInstanceLock lock(places.Data + InstanceLockName);
  if (!lock.TryAcquire()) {
    std::cerr << "doorlock: the encoder may be in use: "
              << (lock.Error().empty() ? "a running doorlock holds " + lock.Path() +
                                             " (stop it first, e.g. sudo systemctl stop doorlock)"
                                       : lock.Error() + ": " + lock.Path())
              << std::endl;
    return EncoderNotAnswered;
  }
  // Has to come before the hotel code is read through Option below.
  StartupOption(places.Settings);
  TEncoderLibrary choice = TEncoderLibrary::Read(places.Settings + "Option.ini", places.Data);
  choice.SimulatorByNameOnly = places.Installed;
  std::cout << "Library: " << KindText(choice) << "\n";
  std::string reason;
  const std::unique_ptr<TV9rfLibrary> library = choice.Make(ProgramDirectory(), reason);
  const TLibraryRequest request(*library);
  if (!library->Available(reason)) {
    std::cout << "Library loaded: no (" << reason << ")\n";
    return EncoderNotAnswered;
  }
  std::cout << "Library loaded: yes\n"
            << "Simulated: " << (library->Simulated() ? "yes (cards are simulated)" : "no") << "\n";
  // A HotelId that is not a number is passed to the read as 0 instead of ending the check.
  const std::optional<std::int32_t> hotel = ParseIntegerText(Option->HotelId);
  // Zero-filled, so both buffers are empty strings until the library writes to them.
  char buffer[128] = {};
  char info[128] = {};
  const std::int32_t status = library->GetGuestCardinfoA(hotel.value_or(0), buffer, info);
  std::cout << "Encoder connected: " << (status == StatusNotConnected ? "no" : "yes") << "\n"
            << "Card present: "
            << (status == 0        ? "yes"
                : status == NoCard ? "no usable card (none, blank or of another hotel)"
                                   : "unknown (status " + std::to_string(status) + ")")
            << "\n";
  if (status == 0) {
    std::cout << "Card number: " << CardNumber(info) << "\n";
  }
  // The exit status depends on the connection, not on the card: a status of -2 prints that there
  // is no usable card and still returns 0.
  return status == StatusNotConnected ? EncoderNotAnswered : EncoderAnswered;
}
