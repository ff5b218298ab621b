#pragma once

#include <optional>
#include <string>
#include <string_view>

// Byte-exact text for the state file: printable ASCII stays as it is, a backslash becomes "\\",
// every other byte (control characters, 0x7F, the bytes of GBK characters) becomes "\xNN".
std::string EscapeBytes(std::string_view bytes);

// The inverse of EscapeBytes; nullopt on a stray backslash or a bad "\xNN".
std::optional<std::string> UnescapeBytes(std::string_view text);

// Keeps one-line output one line: control characters become "\xNN", everything else (UTF-8
// included) stays as it is.
std::string EscapeControls(std::string_view text);
