#include "platform/IntegerText.h"

#include <cstddef>

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

namespace {

// Length of a hexadecimal prefix at the start of `text`, or 0 when there is none.
std::size_t HexPrefixLength(std::string_view text) {
  if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    return 1;
  }
  if (text.starts_with("0x") || text.starts_with("0X")) {
    return 2;
  }
  return 0;
}

// Hex digits give a 32-bit pattern: any number of digits as long as the value fits 32 bits.
std::optional<std::uint32_t> ParseHex(std::string_view digits) {
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0 || value > 0x0FFFFFFFu) {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Takes leading blanks and an optional sign off `text`; true when the sign was "-".
bool TakeLeadingSign(std::string_view& text) {
  while (text.starts_with(' ')) {
    text.remove_prefix(1);
  }
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) {
    text.remove_prefix(1);
  }
  return negative;
}

}  // namespace

std::optional<std::int32_t> ParseDecimalText(std::string_view text) {
  const bool negative = TakeLeadingSign(text);
  if (text.empty()) {
    return std::nullopt;
  }
  // The magnitude the sign allows.
  const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) {
      return std::nullopt;
    }
  }
  const auto magnitude = static_cast<std::uint32_t>(value);
  return static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
}

std::optional<std::int32_t> ParseIntegerText(std::string_view text) {
  std::string_view digits = text;
  const bool negative = TakeLeadingSign(digits);
  if (const std::size_t prefix = HexPrefixLength(digits); prefix > 0) {
    const auto pattern = ParseHex(digits.substr(prefix));
    if (!pattern) {
      return std::nullopt;
    }
    // The sign negates the pattern modulo 2^32, as the 32-bit register it models would.
    return static_cast<std::int32_t>(negative ? 0u - *pattern : *pattern);
  }
  return ParseDecimalText(text);
}
