#pragma once

#include <string>
#include <string_view>

// The door-lock wire's UTF-8: sequences of one to three bytes only (characters U+0000..U+FFFF).
// A lead byte with bit 0x20 set starts a three-byte sequence, any other lead byte with the top bit
// set a two-byte sequence; every following byte must be 0x80..0xBF. A bad following byte, a
// truncated sequence or a four-byte sequence (any lead byte from 0xF0 up) makes the whole text
// decode to the empty text. Values are taken as the bits come: no overlong or surrogate checks.
std::u16string DecodeWireUtf8(std::string_view bytes);

// Encodes UTF-16 as UTF-8 in one to three bytes per code unit (the reply direction).
std::string EncodeWireUtf8(std::u16string_view wide);
