/*
 * Converts text through UTF-32, one element per character, so that each encoding needs only a step
 * to or from code points. Both decoders replace malformed input with "?" and go on, never yielding
 * a surrogate, so what they return can go straight into the encoder. The reserved sizes only save
 * reallocations.
 */
#include "platform/UnicodeText.h"

#include <cstddef>

namespace {

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}
bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}
bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Takes values up to U+10FFFF; the range alone picks the length, so U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& utf8, char32_t c) {
  if (c < 0x80) {
    utf8.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
    utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    utf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
    utf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

// Strict UTF-8; an invalid sequence becomes one "?", up to the first byte that cannot continue it.
std::u32string DecodeUtf8(std::string_view utf8) {
  std::u32string text;
  text.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
      text.push_back(lead);
      ++at;
      continue;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
      // A stray continuation byte, C0, C1 or F5 and above can start no sequence; each costs one
      // "?" of its own.
      text.push_back(U'?');
      ++at;
      continue;
    }
    std::size_t taken = 1;
    while (taken < length && at + taken < utf8.size() &&
           IsContinuation(static_cast<unsigned char>(utf8[at + taken]))) {
      value = (value << 6) | (static_cast<unsigned char>(utf8[at + taken]) & 0x3F);
      ++taken;
    }
    // E0 80 AF is complete but gives 0x2F, below 0x800, so this overlong form becomes a single
    // "?".
    const bool valid =
        taken == length && value >= smallest && value <= 0x10FFFF && !IsSurrogate(value);
    text.push_back(valid ? value : U'?');
    // Only the bytes accepted are skipped: in E2 82 41 the first two become one "?" and 41 is read
    // next as "A".
    at += taken;
  }
  return text;
}

// A surrogate pair is one character; a lone surrogate becomes "?".
std::u32string DecodeUtf16(std::u16string_view wide) {
  std::u32string text;
  text.reserve(wide.size());
  for (std::size_t at = 0; at < wide.size(); ++at) {
    const char16_t unit = wide[at];
    if (IsHighSurrogate(unit) && at + 1 < wide.size() && IsLowSurrogate(wide[at + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      text.push_back(0x10000 + ((unit - 0xD800) << 10) + (wide[at + 1] - 0xDC00));
      ++at;
    } else {
      text.push_back(IsSurrogate(unit) ? U'?' : unit);
    }
  }
  return text;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string utf8;
  utf8.reserve(text.size() * 3);
  for (const char32_t c : text) {
    AppendUtf8(utf8, c);
  }
  return utf8;
}
