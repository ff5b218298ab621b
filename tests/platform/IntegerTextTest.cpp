/*
 * Fixes which texts ParseIntegerText turns into a signed 32-bit number and which it answers with
 * nullopt.
 */
#include "platform/IntegerText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();

// Hexadecimal digits fill the 32 bits as a pattern, so $FFFFFFFF is -1, while a decimal number
// must fit the signed range. A sign stands before the prefix: -$10 is -16.
TEST(IntegerTextTest, ReadsDecimalAndHexadecimal) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> value;
  };
  const std::vector<Case> cases = {
      {"8886", 8886},
      {"-15", -15},
      {"+7", 7},
      {"   42", 42},
      {"0", 0},
      {"-0", 0},
      {"0042", 42},
      {"2147483647", Max},
      {"-2147483648", Min},
      {"0x22AE", 8878},
      {"0X22ae", 8878},
      {"$22AE", 8878},
      {"x22AE", 8878},
      {"X22AE", 8878},
      {"+0x10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$80000000", Min},
      {"$000000010", 16},  // leading zeros do not count against the 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIntegerText(c.text), c.value) << '"' << c.text << '"';
  }
}

// Spaces may lead but not follow, and a sign after the prefix is refused. $100000000 needs 33
// bits.
TEST(IntegerTextTest, RejectsAnythingElse) {
  const std::vector<std::string> cases = {
      "",    " ",    "+",   "-",   "$",          "0x",          "x",           "12 ",
      "12a", "1.5",  "abc", "- 5", "2147483648", "-2147483649", "99999999999", "$100000000",
      "$G1", "0x-5", "++1",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(ParseIntegerText(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace
