#include "app/CheckEncoderUnit.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/ProgramUnit.h"
#include "doorlock/EncoderLibraryUnit.h"
#include "doorlock/V9rfHostLibraryUnit.h"
#include "doorlock/V9rfLibraryUnit.h"
#include "platform/InstanceLock.h"
#include "platform/IntegerText.h"
#include "platform/ProgramDir.h"
#include "store/OptionUnit.h"

namespace {

constexpr int EncoderAnswered = 0;
constexpr int EncoderNotAnswered = 1;
constexpr std::int32_t NotConnected = -1;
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
std::string CardNumber(const char* info) {
  const std::string text(info, strnlen(info, 128));
  if (text.size() <= 32) {
    return "(none on the card)";
  }
  const std::string digits = text.substr(32, 8);
  std::uint32_t pattern = 0;
  for (const char c : digits) {
    const int value = HexDigitValue(c);
    if (value < 0) {
      return "(unreadable: \"" + digits + "\")";
    }
    pattern = (pattern << 4) | static_cast<std::uint32_t>(value);
  }
  return std::to_string(static_cast<std::int32_t>(pattern));
}

}  // namespace

int RunCheckEncoder(const TProgramPlaces& places) {
  TInstanceLock lock(places.Data + InstanceLockName);
  if (!lock.TryAcquire()) {
    std::cerr << "doorlock: the encoder may be in use: "
              << (lock.Error().empty() ? "a running doorlock holds " + lock.Path() +
                                             " (stop it first, e.g. sudo systemctl stop doorlock)"
                                       : lock.Error() + ": " + lock.Path())
              << std::endl;
    return EncoderNotAnswered;
  }
  StartupOption(places.Settings);
  TEncoderLibrary choice = TEncoderLibrary::Read(places.Settings + "Option.ini", places.Data);
  choice.SimulatorByNameOnly = places.Installed;
  std::cout << "Library: " << KindText(choice) << "\n";
  TV9rfHostLibrary* host = nullptr;
  std::string reason;
  const std::unique_ptr<TV9rfLibrary> library = choice.Make(ProgramDirectory(), host, reason);
  library->BeginRequest();
  if (!library->Available(reason)) {
    std::cout << "Library loaded: no (" << reason << ")\n";
    return EncoderNotAnswered;
  }
  std::cout << "Library loaded: yes\n"
            << "Simulated: " << (library->Simulated() ? "yes (cards are simulated)" : "no") << "\n";
  const std::optional<std::int32_t> hotel = ParseIntegerText(Option->HotelId);
  char buffer[128] = {};
  char info[128] = {};
  const std::int32_t status = library->GetGuestCardinfoA(hotel.value_or(0), buffer, info);
  std::cout << "Encoder connected: " << (status == NotConnected ? "no" : "yes") << "\n"
            << "Card present: "
            << (status == 0        ? "yes"
                : status == NoCard ? "no usable card (none, blank or of another hotel)"
                                   : "unknown (status " + std::to_string(status) + ")")
            << "\n";
  if (status == 0) {
    std::cout << "Card number: " << CardNumber(info) << "\n";
  }
  return status == NotConnected ? EncoderNotAnswered : EncoderAnswered;
}
