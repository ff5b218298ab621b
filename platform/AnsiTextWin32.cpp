#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/AnsiText.h"
#include "platform/UnicodeText.h"

namespace {

// The workstation's ANSI code page for Simplified Chinese, whatever the system's own is.
constexpr UINT AnsiCodePage = 936;

bool IsLeadByte(unsigned char byte) {
  return byte >= 0x81 && byte <= 0xFE;
}

// One character to GBK, without the system's best-fit substitutes ("é" for "e" and the like):
// what code page 936 lacks, and what UTF-16 needs two units for, becomes one "?".
void AppendAnsi(std::string& ansi, char32_t c) {
  if (c < 0x80) {
    ansi.push_back(static_cast<char>(c));
    return;
  }
  if (c > 0xFFFF) {
    ansi.push_back('?');
    return;
  }
  const wchar_t wide = static_cast<wchar_t>(c);
  char bytes[2] = {};
  BOOL lacked = FALSE;
  const int length = WideCharToMultiByte(AnsiCodePage, WC_NO_BEST_FIT_CHARS, &wide, 1, bytes,
                                         sizeof bytes, "?", &lacked);
  if (length <= 0 || lacked) {
    ansi.push_back('?');
    return;
  }
  ansi.append(bytes, static_cast<std::size_t>(length));
}

std::string ToAnsi(const std::u32string& text) {
  std::string ansi;
  ansi.reserve(text.size() * 2);
  for (const char32_t c : text) {
    AppendAnsi(ansi, c);
  }
  return ansi;
}

// The character of `size` GBK bytes (1 or 2); 0 when they are none.
char32_t DecodeBytes(const char* bytes, int size) {
  wchar_t wide = 0;
  const int length = MultiByteToWideChar(AnsiCodePage, MB_ERR_INVALID_CHARS, bytes, size, &wide, 1);
  return length == 1 ? static_cast<char32_t>(wide) : 0;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
  return ToAnsi(DecodeUtf8(utf8));
}

std::string WideToAnsi(std::u16string_view wide) {
  return ToAnsi(DecodeUtf16(wide));
}

// Byte by byte as the Linux build decodes: a pair that is not GBK reads its first byte on its own
// (0x80 is the euro sign; any other is one "?"), and decoding goes on at the second.
std::string AnsiToUtf8(std::string_view ansi) {
  std::u32string text;
  text.reserve(ansi.size());
  std::size_t at = 0;
  while (at < ansi.size()) {
    const auto lead = static_cast<unsigned char>(ansi[at]);
    if (lead < 0x80) {
      text.push_back(lead);
      ++at;
      continue;
    }
    const char32_t pair =
        IsLeadByte(lead) && at + 1 < ansi.size() ? DecodeBytes(ansi.data() + at, 2) : 0;
    if (pair != 0) {
      text.push_back(pair);
      at += 2;
      continue;
    }
    const char32_t single = IsLeadByte(lead) ? 0 : DecodeBytes(ansi.data() + at, 1);
    text.push_back(single != 0 ? single : U'?');
    ++at;
  }
  return EncodeUtf8(text);
}

std::string AnsiRoundTrip(std::string_view utf8) {
  return AnsiToUtf8(Utf8ToAnsi(utf8));
}

std::string AnsiRoundTrip(std::u16string_view wide) {
  return AnsiToUtf8(WideToAnsi(wide));
}
