/*
 * Checks how text with control characters is made visible and how its line breaks come out in the
 * three forms. One table feeds the default form, which escapes breaks, and the Folded one; a
 * second table covers Joined.
 */
#include "platform/VisibleText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct TCase {
  std::string Text;
  std::string Escaped;
  std::string Folded;
};

TEST(VisibleText, ControlsAreShownAndBreaksEscapedOrFolded) {
  // CR LF is one break, but LF CR is two, so "a\n\rb" folds into two breaks with a tab after each.
  // A tab in the text itself passes unchanged.
  const std::vector<TCase> cases = {
      {"plain text, C:\\LOG\\x41", "plain text, C:\\LOG\\x41", "plain text, C:\\LOG\\x41"},
      {"a\tb", "a\tb", "a\tb"},
      {"a\r\nb", "a\\r\\nb", "a\r\n\tb"},
      {"a\rb\nc", "a\\rb\\nc", "a\r\n\tb\r\n\tc"},
      {"a\n\rb", "a\\n\\rb", "a\r\n\t\r\n\tb"},
      {"a\r\n\r\n", "a\\r\\n\\r\\n", "a\r\n\t\r\n\t"},
      {std::string("nul\0\x1B[2J\x7F", 9), "nul\\x00\\x1B[2J\\x7F", "nul\\x00\\x1B[2J\\x7F"},
      // A GBK double-byte character and a UTF-8 one pass untouched.
      {"\xB7\xBF\xBC\xE4 \xE6\x88\xBF", "\xB7\xBF\xBC\xE4 \xE6\x88\xBF",
       "\xB7\xBF\xBC\xE4 \xE6\x88\xBF"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(VisibleText(c.Text), c.Escaped) << c.Escaped;
    EXPECT_EQ(VisibleText(c.Text, TLineBreaks::Folded), c.Folded) << c.Escaped;
  }
}

// A library's message over several lines reads as one: the lines joined by one space.
TEST(VisibleText, JoinedLinesReadAsOne) {
  // Blanks at the edges of a line and empty lines drop out, while double blanks inside a line
  // stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"failed: Connection refused\n\tIs the server running?\n",
       "failed: Connection refused Is the server running?"},
      {"\r\n  lead and  two  blanks \r\n\r\n end\x1B", "lead and  two  blanks end\\x1B"},
      {"\n", ""},
  };
  for (const auto& [text, joined] : cases) {
    EXPECT_EQ(VisibleText(text, TLineBreaks::Joined), joined) << joined;
  }
}

}  // namespace
