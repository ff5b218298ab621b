#pragma once

#include <string>
#include <string_view>

// Unicode text between its encodings, for the code-page conversions on either side of it.

// Strict UTF-8 to code points; an invalid sequence becomes one "?", up to the first byte that
// cannot continue it.
std::u32string DecodeUtf8(std::string_view utf8);

// UTF-16 to code points: a surrogate pair is one character, a lone surrogate becomes "?".
std::u32string DecodeUtf16(std::u16string_view wide);

// Code points to UTF-8.
std::string EncodeUtf8(std::u32string_view text);
