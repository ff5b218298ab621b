#include "platform/TextRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextRulesTest, BoolTextReadsNumbersThenTrueAndFalse) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"1", true},
      {"-1", true},
      {"10", true},
      {"+7", true},
      {"  1", true},  // blanks before a number are allowed
      {"2147483647", true},
      {"-2147483648", true},
      {"0", false},
      {"-0", false},
      {"000", false},
      {"True", true},
      {"TRUE", true},
      {"true", true},
      {"tRuE", true},
      {"False", false},
      {"false", false},
      {"", false},
      {"yes", false},
      {"Y", false},
      {"T", false},
      {" true", false},  // no trimming for the words
      {"true ", false},
      {"1 ", false},  // trailing blank: not a number, not a word
      {" ", false},
      {"-", false},
      {"+", false},
      {"1.0", false},
      {"0x1", false},
      {"$1", false},
      {"2147483648", false},  // outside 32 bits: not a number
      {"-2147483649", false},
      {"99999999999999999999", false},
      {std::string("1\0", 2), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadBoolText(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(TextRulesTest, TrimControlStripsBlanksAndControlCharactersAtBothEnds) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {" ReadCard ", "ReadCard"},
      {"\t\r\n IssueCard\x01\x1f", "IssueCard"},
      {std::string("\0EraseCard\0", 11), "EraseCard"},
      {"Read Card", "Read Card"},  // inner blanks stay
      {"  a\tb  ", "a\tb"},
      {"", ""},
      {" \t\r\n", ""},
      {"!x!", "!x!"},                     // 33 is kept
      {"\xE4\xB8\xAD ", "\xE4\xB8\xAD"},  // bytes above 127 are text, not control
      {"\x7f", "\x7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(TrimControl(c.text)), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
