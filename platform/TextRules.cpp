#include "platform/TextRules.h"

#include <cstdint>
#include <optional>

namespace {

// Leading blanks, an optional sign, then nothing but decimal digits, within signed 32 bits.
std::optional<std::int32_t> ParseDecimal(std::string_view text) {
  std::size_t pos = text.find_first_not_of(' ');
  if (pos == std::string_view::npos) {
    return std::nullopt;
  }
  bool negative = false;
  if (text[pos] == '+' || text[pos] == '-') {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos == text.size()) {
    return std::nullopt;
  }
  std::int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > 2'147'483'648LL) {
      return std::nullopt;
    }
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != lowerWord[i]) {
      return false;
    }
  }
  return true;
}

bool IsControlOrBlank(char c) {
  return static_cast<unsigned char>(c) < 33;
}

}  // namespace

bool ReadBoolText(std::string_view text) {
  if (const auto number = ParseDecimal(text)) {
    return *number != 0;
  }
  // "False" and anything unrecognised both read as false.
  return EqualsIgnoringCase(text, "true");
}

std::string_view TrimControl(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsControlOrBlank(text[first])) {
    ++first;
  }
  while (last > first && IsControlOrBlank(text[last - 1])) {
    --last;
  }
  return text.substr(first, last - first);
}
