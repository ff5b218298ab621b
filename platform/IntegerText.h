#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The settings file's integer text: leading blanks, an optional sign, decimal digits; or, after
// the sign, hexadecimal digits behind a "$", "x" or "0x" prefix (either case of the letter), read
// as a 32-bit pattern, so "$FFFFFFFF" is -1. An empty text, any other character or a decimal value
// outside signed 32 bits gives nullopt.
std::optional<std::int32_t> ParseIntegerText(std::string_view text);

// Decimal integer text: leading blanks, an optional sign, then nothing but decimal digits, within
// signed 32 bits; nullopt for anything else.
std::optional<std::int32_t> ParseDecimalText(std::string_view text);

// The value of one hexadecimal digit in either case, or -1 for any other character.
int HexDigitValue(char c);
