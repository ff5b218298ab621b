#include "platform/WireUtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WireUtf8Test, DecodesOneToThreeByteSequences) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {"", u""},
      {"<Door type=\"ReadCard\"/>", u"<Door type=\"ReadCard\"/>"},
      {"\xC3\xA9", u"é"},
      {"\xDF\xBF", u"\x07FF"},
      {"\xE0\xA0\x80", u"\x0800"},
      {"\xE5\xBC\xA0\xE4\xB8\x89", u"张三"},
      {"\xEF\xBF\xBF", u"\xFFFF"},
      // The rule takes the bits as they come: no overlong or surrogate checks.
      {"\xC0\xBC", u"<"},
      {"\xED\xA0\x80", u"\xD800"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeWireUtf8(c.bytes), c.text) << c.bytes;
  }
}

TEST(WireUtf8Test, AnyBrokenSequenceEmptiesTheWholeText) {
  const std::vector<std::string> cases = {
      "\xE4\x3C",  // following byte outside 0x80..0xBF
      "<Door type=\"ReadCard\">\xE4\x3C</Door>",
      "abc\xC3",               // ends inside a two-byte sequence
      "abc\xE4\xB8",           // ends inside a three-byte sequence
      "\xC3\xC3\xA9",          // a lead byte where a following byte belongs
      "a\xF0\x9F\x98\x80",     // four-byte sequence
      "\xF8\x88\x80\x80\x80",  // longer sequences too
      "\xFF",
  };
  for (const auto& bytes : cases) {
    EXPECT_EQ(DecodeWireUtf8(bytes), u"") << bytes;
  }
}

TEST(WireUtf8Test, EncodesEachCodeUnitInOneToThreeBytes) {
  struct Case {
    std::u16string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {u"", ""},
      {u"<CardNo>0</CardNo>", "<CardNo>0</CardNo>"},
      {u"\x007F\x0080", "\x7F\xC2\x80"},
      {u"\x07FF\x0800", "\xDF\xBF\xE0\xA0\x80"},
      {u"注销卡成功 ", "\xE6\xB3\xA8\xE9\x94\x80\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F\x20"},
      {u"\xFFFF", "\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeWireUtf8(c.text), c.bytes);
  }
}

TEST(WireUtf8Test, EveryCodeUnitSurvivesEncodeThenDecode) {
  std::u16string all;
  for (char32_t unit = 1; unit <= 0xFFFF; ++unit) {
    all.push_back(static_cast<char16_t>(unit));
  }
  EXPECT_EQ(DecodeWireUtf8(EncodeWireUtf8(all)), all);
}

}  // namespace
