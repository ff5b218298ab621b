#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The card information text of GetGuestCardinfoA: its characters 33 to 40 hold the card number
// as eight hexadecimal digits, either letter case, a signed 32-bit pattern.
namespace V9rfCardInfo {

// Size of the information buffer; the text ends at its first NUL or after all of it.
inline constexpr std::size_t TextSize = 128;

// The text in a buffer of TextSize bytes.
std::string FromBuffer(const char* buffer);
// Characters 33 to 40, fewer when the text is shorter: what the card number is read from.
std::string CardNoDigits(std::string_view info);
// The card number, sign-extended; nullopt when those characters are missing or not all
// hexadecimal digits.
std::optional<std::int32_t> CardNo(std::string_view info);

}  // namespace V9rfCardInfo
