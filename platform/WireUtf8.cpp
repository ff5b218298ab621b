/*
 * Converts between UTF-16 and the wire's short UTF-8, one code unit per sequence in both
 * directions. A surrogate pair is therefore encoded as two three-byte sequences and decodes back
 * to the same two units. Decoding is all or nothing: the first bad sequence discards what was read
 * before it.
 */
#include "platform/WireUtf8.h"

#include <cstddef>

namespace {

bool IsFollowing(unsigned char byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

}  // namespace

std::u16string DecodeWireUtf8(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      text.push_back(lead);
      ++at;
      continue;
    }
    // Four-byte sequences would need characters beyond U+FFFF, which the wire does not carry.
    if (lead >= 0xF0) {
      return {};
    }
    const std::size_t length = (lead & 0x20) != 0 ? 3 : 2;
    // Subtracting cannot wrap, as at is below the size here; the check keeps the loop below inside
    // bytes.
    if (bytes.size() - at < length) {
      return {};
    }
    char32_t value = lead & (length == 3 ? 0x0F : 0x1F);
    for (std::size_t i = 1; i < length; ++i) {
      const auto following = static_cast<unsigned char>(bytes[at + i]);
      if (!IsFollowing(following)) {
        return {};
      }
      value = (value << 6) | (following & 0x3F);
    }
    // Three bytes carry 4 + 6 + 6 = 16 bits, so the cast loses nothing: E4 B8 AD gives 0x4E2D.
    text.push_back(static_cast<char16_t>(value));
    at += length;
  }
  return text;
}

std::string EncodeWireUtf8(std::u16string_view wide) {
  std::string bytes;
  bytes.reserve(wide.size() * 3);
  for (const char16_t unit : wide) {
    if (unit < 0x80) {
      bytes.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      bytes.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      bytes.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      bytes.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      bytes.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return bytes;
}
