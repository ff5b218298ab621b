/*
 * Turns the raw information buffer into text, cuts the card number's digits out of it and folds
 * them into an integer, keeping no state.
 */
#include "doorlock/V9rfCardInfoUnit.h"

#include <cstring>

#include "platform/IntegerText.h"

namespace V9rfCardInfo {

namespace {

constexpr std::size_t CardNoOffset = 32;
constexpr std::size_t CardNoLength = 8;

}  // namespace

std::string FromBuffer(const char* buffer) {
  return std::string(buffer, strnlen(buffer, TextSize));
}

std::string CardNoDigits(std::string_view info) {
  // The size test comes first because substr throws when its start lies past the end.
  return info.size() > CardNoOffset ? std::string(info.substr(CardNoOffset, CardNoLength))
                                    : std::string();
}

std::optional<std::int32_t> CardNo(std::string_view info) {
  const std::string digits = CardNoDigits(info);
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint32_t pattern = 0;
  for (const char c : digits) {
    const int value = HexDigitValue(c);
    if (value < 0) {
      return std::nullopt;
    }
    pattern = (pattern << 4) | static_cast<std::uint32_t>(value);
  }
  // Eight digits fill all 32 bits: "FFFFFFFE" comes back as -2.
  return static_cast<std::int32_t>(pattern);
}

}  // namespace V9rfCardInfo
