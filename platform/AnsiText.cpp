#include "platform/AnsiText.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <stdexcept>

namespace {

// glibc converts between GBK and its own UCS-4 ("WCHAR_T") in one step. A chain of steps (UTF-8
// to GBK) re-converts from the start of the buffer each time a later step refuses a character,
// which turns a text with many characters GBK lacks into quadratic work; so the Unicode side is
// decoded and encoded here and iconv only ever sees UCS-4.
constexpr const char* AnsiCharset = "GBK";
constexpr const char* Ucs4Charset = "WCHAR_T";
static_assert(sizeof(wchar_t) == sizeof(char32_t), "WCHAR_T must be UCS-4");

// One conversion handle; iconv_t keeps state, so each thread owns its own.
class TConverter {
 public:
  TConverter(const char* to, const char* from) : Handle_(iconv_open(to, from)) {
    if (Handle_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
  }
  ~TConverter() { iconv_close(Handle_); }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  iconv_t Handle() const { return Handle_; }

 private:
  iconv_t Handle_;
};

iconv_t ToAnsiHandle() {
  thread_local TConverter converter(AnsiCharset, Ucs4Charset);
  return converter.Handle();
}

iconv_t FromAnsiHandle() {
  thread_local TConverter converter(Ucs4Charset, AnsiCharset);
  return converter.Handle();
}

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
    const bool valid =
        taken == length && value >= smallest && value <= 0x10FFFF && !IsSurrogate(value);
    text.push_back(valid ? value : U'?');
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
      text.push_back(0x10000 + ((unit - 0xD800) << 10) + (wide[at + 1] - 0xDC00));
      ++at;
    } else {
      text.push_back(IsSurrogate(unit) ? U'?' : unit);
    }
  }
  return text;
}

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

// Runs iconv over the whole input in one call, and only where it refuses a unit puts one "?" in
// the output and skips `unitSize` input bytes. `Output` is std::string or std::u32string.
template <typename Output>
Output Convert(iconv_t handle, const char* input, std::size_t inputSize, std::size_t unitSize,
               std::size_t outputCapacity) {
  using Unit = typename Output::value_type;
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  Output output(outputCapacity + 1, Unit{});
  std::size_t used = 0;
  char* in = const_cast<char*>(input);
  std::size_t inLeft = inputSize;
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(output.data() + used);
    std::size_t outLeft = (output.size() - used) * sizeof(Unit);
    const std::size_t result = iconv(handle, &in, &inLeft, &out, &outLeft);
    used = output.size() - outLeft / sizeof(Unit);
    if (result != static_cast<std::size_t>(-1)) {
      break;
    }
    if (errno == E2BIG || used == output.size()) {
      output.resize(output.size() * 2);
      continue;
    }
    // EILSEQ: a character GBK lacks, or bytes that are not GBK; EINVAL: cut inside a character.
    const std::size_t skipped = std::min(unitSize, inLeft);
    in += skipped;
    inLeft -= skipped;
    output[used++] = Unit{'?'};
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
  }
  output.resize(used);
  return output;
}

std::string ToAnsi(const std::u32string& text) {
  // GBK needs at most two bytes per character.
  return Convert<std::string>(ToAnsiHandle(), reinterpret_cast<const char*>(text.data()),
                              text.size() * sizeof(char32_t), sizeof(char32_t), text.size() * 2);
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
  return ToAnsi(DecodeUtf8(utf8));
}

std::string WideToAnsi(std::u16string_view wide) {
  return ToAnsi(DecodeUtf16(wide));
}

std::string AnsiToUtf8(std::string_view ansi) {
  // Every GBK character, and every refused byte, gives at most one code point.
  const std::u32string text =
      Convert<std::u32string>(FromAnsiHandle(), ansi.data(), ansi.size(), 1, ansi.size());
  std::string utf8;
  utf8.reserve(text.size() * 3);
  for (const char32_t c : text) {
    AppendUtf8(utf8, c);
  }
  return utf8;
}

std::string AnsiRoundTrip(std::string_view utf8) {
  return AnsiToUtf8(Utf8ToAnsi(utf8));
}

std::string AnsiRoundTrip(std::u16string_view wide) {
  return AnsiToUtf8(WideToAnsi(wide));
}
