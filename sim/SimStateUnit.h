#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A malformed state file; the message names the line.
class TSimStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a guest card carries once it has been written. Texts are the caller's 8-bit bytes.
struct TSimGuestData {
  std::int32_t Hotel = 0;
  std::uint8_t Sequence = 0;
  std::uint8_t LLock = 0;
  std::string ValidityEnd;
  std::string Room;
};

// The card in the slot: its serial, and the guest data when it is not blank.
struct TSimCard {
  std::uint32_t Serial = 1;
  std::optional<TSimGuestData> Guest;
  // The encoder refuses to write this card and leaves what it carries.
  bool Protected = false;
};

// The whole simulated encoder: connection, the one card slot, the buzzer record. It reads and
// writes the key=value text of the state file; a missing file is the default-constructed state.
class TSimState {
 public:
  bool Connected = true;
  std::optional<TSimCard> Card = TSimCard{};
  // Serial of the card inserted last, kept after removal so that the next one gets a new serial.
  std::uint32_t LastSerial = 1;
  std::uint64_t BuzzerCount = 0;
  std::int32_t BuzzerLast = 0;

  // Throws TSimStateError on a line it cannot read.
  static TSimState Parse(std::string_view text);
  std::string Format() const;

  // 8 upper-case hexadecimal digits.
  static std::string SerialText(std::uint32_t serial);
  // Exactly 8 hexadecimal digits in either case.
  static std::optional<std::uint32_t> ParseSerial(std::string_view text);
};
