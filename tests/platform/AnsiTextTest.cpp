#include "platform/AnsiText.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Bytes of GBK text, spelled out so the test does not depend on the converter under test.
const std::string ZhongWenGbk = "\xD6\xD0\xCE\xC4";   // 中文
const std::string ThaiKoKai = "\xE0\xB8\x81";         // U+0E01, absent from GBK
const std::string GrinningFace = "\xF0\x9F\x98\x80";  // U+1F600, beyond the BMP

TEST(AnsiTextTest, Utf8ToAnsiConvertsAndMarksWhatGbkLacks) {
  struct Case {
    std::string utf8;
    std::string ansi;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"IssueCard 101", "IssueCard 101"},
      {"中文", ZhongWenGbk},
      {"é€", "\xA8\xA6\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {ThaiKoKai, "?"},
      {"a" + ThaiKoKai + ThaiKoKai + "b", "a??b"},
      {"张" + GrinningFace + "三", "\xD5\xC5?\xC8\xFD"},
      // Invalid UTF-8: one "?" per broken sequence, the rest converted.
      {"\xE4\x3C", "?<"},
      {"a\xE4\xB8", "a?"},
      {"\xFF"
       "a",
       "?a"},
      {"\xED\xA0\x80"
       "a",
       "?a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
  }
}

TEST(AnsiTextTest, AnsiToUtf8MarksEachUndecodableByte) {
  struct Case {
    std::string ansi;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {ZhongWenGbk + " ok", "中文 ok"},
      {"\x80", "€"},
      {"\xFF"
       "a",
       "?a"},
      {"\x81\x30", "?0"},  // a lead byte whose trail is not GBK: the trail reads on its own
      {"a\xD6", "a?"},     // cut inside a double-byte character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.ansi;
  }
}

TEST(AnsiTextTest, WideToAnsiCountsCharactersNotCodeUnits) {
  struct Case {
    std::u16string wide;
    std::string ansi;
  };
  const std::vector<Case> cases = {
      {u"", ""},
      {u"中文", ZhongWenGbk},
      {u"\x0E01", "?"},
      {u"a\U0001F600b", "a?b"},  // a surrogate pair is one character
      {u"a\xD83D"
       u"b",
       "a?b"},             // a lone high surrogate
      {u"a\xDE00", "a?"},  // a lone low surrogate
      {u"a\xD83D", "a?"},  // cut after a high surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi);
  }
}

TEST(AnsiTextTest, RoundTripKeepsGbkTextAndMarksTheRest) {
  EXPECT_EQ(AnsiRoundTrip("张三 " + ThaiKoKai + " Room 101"), "张三 ? Room 101");
  EXPECT_EQ(AnsiRoundTrip(u"张三 \x0E01\U0001F600 Room 101"), "张三 ?? Room 101");
}

// Output several times the input's size, and refusals far apart in a long text.
TEST(AnsiTextTest, LongTextsConvertWhole) {
  std::string ansi;
  std::string utf8;
  std::string marked;
  for (int i = 0; i < 5000; ++i) {
    ansi += "\x80" + ZhongWenGbk;
    utf8 += "€中文";
    marked += "中文" + ThaiKoKai + "ab";
  }
  EXPECT_EQ(AnsiToUtf8(ansi), utf8);
  EXPECT_EQ(Utf8ToAnsi(utf8), ansi);

  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    expected += ZhongWenGbk + "?ab";
  }
  EXPECT_EQ(Utf8ToAnsi(marked), expected);
}

TEST(AnsiTextTest, ThreadsConvertAtTheSameTime) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        const std::string text = "房间" + std::to_string(t * 1000 + i) + ThaiKoKai;
        if (AnsiRoundTrip(text) != "房间" + std::to_string(t * 1000 + i) + "?") {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
