#include "AnsiText.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

constexpr const char* kAnsiCharset = "GBK";
constexpr const char* kWideCharset =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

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

iconv_t Utf8ToAnsiHandle() {
  thread_local TConverter converter(kAnsiCharset, "UTF-8");
  return converter.Handle();
}

iconv_t AnsiToUtf8Handle() {
  thread_local TConverter converter("UTF-8", kAnsiCharset);
  return converter.Handle();
}

iconv_t WideToAnsiHandle() {
  thread_local TConverter converter(kAnsiCharset, kWideCharset);
  return converter.Handle();
}

// How many input bytes one "?" stands for at a spot iconv refused.
using TSkipFn = std::size_t (*)(const char* at, std::size_t left);

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// A UTF-8 character GBK lacks is skipped whole; an invalid sequence is skipped up to the first
// byte that cannot continue it.
std::size_t SkipUtf8(const char* at, std::size_t left) {
  const auto lead = static_cast<unsigned char>(at[0]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  std::size_t taken = 1;
  while (taken < length && taken < left && IsContinuation(static_cast<unsigned char>(at[taken]))) {
    ++taken;
  }
  return taken;
}

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A surrogate pair is one character; any other code unit, a lone surrogate included, is one.
std::size_t SkipWide(const char* at, std::size_t left) {
  char16_t units[2] = {};
  const std::size_t count = left >= 4 ? 2 : 1;
  std::memcpy(units, at, count * sizeof(char16_t));
  if (count == 2 && IsHighSurrogate(units[0]) && IsLowSurrogate(units[1])) {
    return 2 * sizeof(char16_t);
  }
  return std::min(left, sizeof(char16_t));
}

std::size_t SkipAnsi(const char*, std::size_t) {
  return 1;
}

// Converts in one iconv call and steps over a refused spot with one "?" only where iconv stops.
std::string Convert(iconv_t handle, const char* input, std::size_t inputSize, TSkipFn skip) {
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  std::string output(inputSize + inputSize / 2 + 4, '\0');
  std::size_t used = 0;
  char* in = const_cast<char*>(input);
  std::size_t inLeft = inputSize;
  while (inLeft > 0) {
    char* out = output.data() + used;
    std::size_t outLeft = output.size() - used;
    const std::size_t result = iconv(handle, &in, &inLeft, &out, &outLeft);
    used = output.size() - outLeft;
    if (result != static_cast<std::size_t>(-1)) {
      break;
    }
    if (errno == E2BIG) {
      output.resize(output.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL: a character the target lacks, or input that is not text at all.
    const std::size_t skipped = skip(in, inLeft);
    in += skipped;
    inLeft -= skipped;
    if (used == output.size()) {
      output.resize(output.size() * 2);
    }
    output[used++] = '?';
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
  }
  output.resize(used);
  return output;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
  return Convert(Utf8ToAnsiHandle(), utf8.data(), utf8.size(), SkipUtf8);
}

std::string AnsiToUtf8(std::string_view ansi) {
  return Convert(AnsiToUtf8Handle(), ansi.data(), ansi.size(), SkipAnsi);
}

std::string WideToAnsi(std::u16string_view wide) {
  return Convert(WideToAnsiHandle(), reinterpret_cast<const char*>(wide.data()),
                 wide.size() * sizeof(char16_t), SkipWide);
}

std::string AnsiRoundTrip(std::string_view utf8) {
  return AnsiToUtf8(Utf8ToAnsi(utf8));
}

std::string AnsiRoundTrip(std::u16string_view wide) {
  return AnsiToUtf8(WideToAnsi(wide));
}
