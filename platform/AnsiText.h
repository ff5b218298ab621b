#pragma once

#include <string>
#include <string_view>

// The workstation's ANSI code page (GBK). Inside the program text is UTF-8; these convert at the
// edges where the original's 8-bit bytes matter (log file, Option.ini, the encoder library).

// UTF-8 to GBK bytes. Every character GBK lacks, and every invalid UTF-8 sequence, becomes one "?".
std::string Utf8ToAnsi(std::string_view utf8);

// GBK bytes to UTF-8. A byte sequence that is not GBK becomes one "?" per undecodable byte.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-16 to GBK bytes, one "?" per character GBK lacks (a lone surrogate counts as a character).
std::string WideToAnsi(std::u16string_view wide);

// The round trip a request's text takes through the code page: what GBK cannot hold turns into
// "?" exactly where the original program would have it. Result is UTF-8.
std::string AnsiRoundTrip(std::string_view utf8);
std::string AnsiRoundTrip(std::u16string_view wide);
