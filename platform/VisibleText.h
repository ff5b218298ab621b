#pragma once

#include <string>
#include <string_view>

// What a line break in the text becomes.
enum class TLineBreaks {
  Escaped,  // CR and LF are written "\r" and "\n": the text stays on one line
  Folded,   // each break (CR LF, a lone CR, a lone LF) is written CR LF TAB, as mail headers fold
  Joined,   // the lines are joined: each run of breaks with the blanks around it is one space, and
            // such a run at either end is dropped (a library's message over several lines)
};

// Text from outside made safe to write into a line-based record (the log, a status line): control
// characters other than TAB, CR and LF are written "\xNN" (two upper-case hex digits, DEL counting
// as one), CR and LF as `breaks` says. Every other byte is kept, so a double-byte character of the
// ANSI code page (trail bytes 0x40 and above) or a UTF-8 sequence is never touched, and a
// backslash is written as it comes.
void AppendVisible(std::string& out, std::string_view text, TLineBreaks breaks);
std::string VisibleText(std::string_view text, TLineBreaks breaks = TLineBreaks::Escaped);
