#include "platform/AnsiText.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <stdexcept>

#include "platform/UnicodeText.h"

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
  return EncodeUtf8(text);
}

std::string AnsiRoundTrip(std::string_view utf8) {
  return AnsiToUtf8(Utf8ToAnsi(utf8));
}

std::string AnsiRoundTrip(std::u16string_view wide) {
  return AnsiToUtf8(WideToAnsi(wide));
}
