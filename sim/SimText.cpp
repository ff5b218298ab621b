/*
 * Turns raw bytes into text that stays on one line, and reads the byte-exact form back, in one
 * pass from left to right.
 */
#include "sim/SimText.h"

#include <cstdio>

namespace {

std::string HexByte(unsigned char byte) {
  // Four characters and the NUL: byte 0x0A gives "\x0A".
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::string EscapeBytes(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    // Where char is signed, the test against 0x80 would fail for every GBK lead byte without this
    // cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      text += "\\\\";
    } else if (IsControl(byte) || byte >= 0x80) {
      text += HexByte(byte);
    } else {
      text += c;
    }
  }
  return text;
}

std::optional<std::string> UnescapeBytes(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      i += 1;
      continue;
    }
    // The length test comes first so that the digits are read only when they exist.
    if (i + 3 >= text.size() || text[i + 1] != 'x' || HexDigit(text[i + 2]) < 0 ||
        HexDigit(text[i + 3]) < 0) {
      return std::nullopt;
    }
    // "\x41" gives 4 * 16 + 1 = 65, the letter A, though EscapeBytes writes that letter plainly.
    bytes += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
    i += 3;
  }
  return bytes;
}

std::string EscapeControls(std::string_view text) {
  std::string result;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    result += IsControl(byte) ? HexByte(byte) : std::string(1, c);
  }
  return result;
}
