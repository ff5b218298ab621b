/*
 * Checks the door-lock driver against a scripted encoder library, with the settings and the log
 * kept in the fixture's directory. A test fills in Script, calls Driver, and compares the recorded
 * calls, the log lines, Option.ini and the card number handed back. The fake library and the
 * replaced wait append to one call list, so the order of read, write, wait, read-back and buzzer
 * can be compared as a whole. Several tests pin how far a failure lets a write get: a bad hotel
 * code, an overlong room text or a failed counter save ends it before the first card call.
 */
#include "doorlock/V9RFDoorlockUnit.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"
#include "tests/support/ProgramFixture.h"

namespace {

// Arguments of one write, with the texts copied into owned strings because the driver's pointers
// need not outlive the call. Reserved starts at -1 so that the 0 the driver passes is
// distinguishable from an unset field.
struct TWriteCall {
  std::int32_t Hotel = 0;
  std::uint8_t Sequence = 0;
  std::int32_t Reserved = -1;
  std::uint8_t LLock = 0;
  std::string End;
  std::string Room;
  // A null pointer is recorded as an empty Room too; this flag tells the two apart.
  bool RoomIsNull = false;
  std::int64_t CounterOnDisk = 0;  // what Option.ini held when the write reached the library

  // Compares every field, CounterOnDisk included, so two writes from successive counter values
  // differ until a test levels the counter and the sequence.
  bool operator==(const TWriteCall&) const = default;
};

// What the scripted encoder answers, and what reached it.
struct TEncoderScript {
  bool Available = true;
  bool Simulated = false;
  bool Hosted = false;
  bool Ready = false;  // callable without a look at the library (a host after its hello)
  std::string Reason;
  std::int32_t InfoStatus = 0;
  std::string Info;  // copied into the information buffer, NUL-terminated when shorter than 128
  bool WritesInfo = true;  // false: reports its status without writing the buffers
  std::int16_t EraseStatus = 0;
  std::int32_t WriteStatus = 0;
  // What the card answers until the next write, when it differs from what it answers after it.
  std::optional<std::pair<std::int32_t, std::string>> Before;
  // Set by a write that reached the library and not cleared by the fake, so a test running several
  // writes with Before has to reset it for each of them.
  bool Written = false;
  bool WriteReaches = true;  // false: the write never reaches the library
  int DirtyReadBuffers = 0;  // reads that found a byte left in their buffers

  std::vector<std::string> Calls;
  std::vector<TWriteCall> Writes;
  std::vector<std::int32_t> InfoHotels;
  std::vector<std::int32_t> EraseHotels;
};

// Answers the driver from the script and records each card and buzzer call in it. It holds the
// script by reference, so a test can change the answers after the driver has taken ownership of
// the library.
class TScriptedLibrary : public TV9rfLibrary {
 public:
  explicit TScriptedLibrary(TEncoderScript& script) : Script_(script) {}

  bool Available(std::string& reason) override {
    reason = Script_.Reason;
    return Script_.Available;
  }
  bool LastCallReached() const override { return Reached_; }
  bool Simulated() const override { return Script_.Simulated; }
  bool Hosted() const override { return Script_.Hosted; }
  bool Ready() const override { return Script_.Ready; }

  std::int32_t WriteGuestCardA(std::int32_t hotel, std::uint8_t sequence, std::int32_t reserved,
                               std::uint8_t llock, const char* validityEnd, const char* room,
                               char* buffer129) override {
    // Loads the file afresh instead of looking at the Option in memory, which would show the new
    // counter even if it had not been saved yet.
    TOption onDisk(Option->FileName);
    onDisk.Load();
    Script_.Writes.push_back({hotel, sequence, reserved, llock, validityEnd,
                              room != nullptr ? room : "", room == nullptr, onDisk.CurrentCardNo});
    // Fills all 129 bytes with no terminating NUL, so a driver that took this buffer for text, or
    // reused it uncleared for a read, would show up.
    std::memset(buffer129, 'w', 129);
    Script_.Calls.push_back("WriteGuestCardA");
    Reached_ = Script_.WriteReaches;
    // A write that did not reach the library leaves the old card in place, so later reads go on
    // answering from Before.
    Script_.Written = Reached_;
    return Script_.WriteStatus;
  }

  std::int32_t GetGuestCardinfoA(std::int32_t hotel, char* buffer128, char* info128) override {
    Reached_ = true;
    Script_.InfoHotels.push_back(hotel);
    const auto zero = [](const char* buffer) {
      return std::all_of(buffer, buffer + 128, [](char c) { return c == '\0'; });
    };
    // Has to run before any answer is copied in. It counts a read once, whether one or both of its
    // buffers arrive with leftover bytes.
    Script_.DirtyReadBuffers += zero(buffer128) && zero(info128) ? 0 : 1;
    if (Script_.Before && !Script_.Written) {
      Script_.Calls.push_back("GetGuestCardinfoA");
      // Copies no terminator and leaves the rest alone, so the text ends properly only because the
      // driver hands in a zeroed buffer. The scripted text must be at most 128 bytes.
      std::memcpy(info128, Script_.Before->second.data(), Script_.Before->second.size());
      return Script_.Before->first;
    }
    // Reports the scripted status with both buffers untouched, which lets a test see whether text
    // from an earlier read survives in them.
    if (!Script_.WritesInfo) {
      Script_.Calls.push_back("GetGuestCardinfoA");
      return Script_.InfoStatus;
    }
    std::memset(buffer128, 'r', 128);
    // The filler makes bytes after the scripted text non-zero, so a driver that reads past the NUL
    // gets 'Z' and not a harmless zero. With 128 or more characters scripted there is no NUL at
    // all.
    std::memset(info128, 'Z', 128);
    std::memcpy(info128, Script_.Info.data(), std::min<std::size_t>(Script_.Info.size(), 128));
    if (Script_.Info.size() < 128) {
      info128[Script_.Info.size()] = '\0';
    }
    Script_.Calls.push_back("GetGuestCardinfoA");
    return Script_.InfoStatus;
  }

  std::int16_t CardEraseA(std::int32_t hotel, char* buffer132) override {
    Script_.EraseHotels.push_back(hotel);
    std::memset(buffer132, 'e', 132);
    Script_.Calls.push_back("CardEraseA");
    return Script_.EraseStatus;
  }

  std::int32_t Buzzer(std::int32_t argument) override {
    Script_.Calls.push_back("Buzzer " + std::to_string(argument));
    return 0;
  }

 private:
  TEncoderScript& Script_;
  // Reads set this to true and writes set it from the script; erase and buzzer calls leave it as
  // it was.
  bool Reached_ = true;
};

// 32 characters of card data, then the card number at 33 to 40, padded to the library's length.
std::string InfoWithCardNo(const std::string& digits) {
  // For "000000FF" the result is 32 + 8 + 16 = 56 characters, with the digits at offsets 32 to 39.
  return std::string(32, 'A') + digits + std::string(16, '0');
}

TDateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  return EncodeDateTime({year, month, day, hour, minute, second, 0});
}

// Joins the script, the driver and the temporary program directory. The log name given to the base
// matches the day of the fixture's time stamps, 2024-03-05.
class V9RFDoorlockTest : public TProgramFixture {
 protected:
  V9RFDoorlockTest() : TProgramFixture("20240305.LOG") {}

  void SetUp() override {
    TProgramFixture::SetUp();
    // Replaces the real delay, so the tests do not sleep for two seconds per write. The wait also
    // goes into the call list, which shows that it falls between the write and the read-back.
    Driver.Wait = [this](std::chrono::milliseconds delay) {
      Waits.push_back(delay);
      Script.Calls.push_back("Wait");
    };
  }

  // The log's lines without their time stamps.
  std::vector<std::string> LogLines() const {
    const std::string text = AnsiToUtf8(Dir.Read("20240305.LOG"));
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Takes only lines closed by CR LF; an unfinished last line is left out. Each line loses a
    // fixed 20 characters, the length of the stamp and its space, so the stamp's format must not
    // change width.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text.substr(start + std::strlen("2024-03-05 14:07:59 "),
                                  end - start - std::strlen("2024-03-05 14:07:59 ")));
    }
    return lines;
  }

  std::int64_t CounterInFile() const {
    // Uses a separate TOption so that the value comes from the saved file and not from the
    // driver's settings in memory.
    TOption saved(Dir.File("Option.ini"));
    saved.Load();
    return saved.CurrentCardNo;
  }

  // Writes a card with fixed guest data. One checkOut value serves as both the date and the time
  // argument, and cardNo is changed only when the driver reports a number.
  bool Write(std::int64_t& cardNo, const std::string& roomNo = "0101",
             TDateTime checkOut = At(2024, 3, 7, 12, 0)) {
    return Driver.WriteCard("R1", "01", "02", roomNo, "张三", At(2024, 3, 5, 14, 0),
                            At(2024, 3, 5, 14, 0), checkOut, checkOut, false, cardNo);
  }

  // Declared before Driver, whose library refers to it: members are destroyed in reverse order, so
  // the script outlives the library.
  TEncoderScript Script;
  TV9RFDoorlock Driver{std::make_unique<TScriptedLibrary>(Script)};
  std::vector<std::chrono::milliseconds> Waits;
};

// Follows one successful write from end to end. The counter goes from 1 to 3, which is also the
// sequence; hotel "00000012" is read as decimal 12; the end 12:00:59 becomes 1200; and the card
// text 000000FF gives number 255. The first read happens before the write and causes no buzzer
// call.
TEST_F(V9RFDoorlockTest, WriteCardWritesReadsBackAndReportsTheCardNumber) {
  Option->HotelId = "00000012";
  Option->LLock = true;
  Script.Info = InfoWithCardNo("000000FF");
  std::int64_t cardNo = 0;

  EXPECT_TRUE(Write(cardNo, "0101", At(2024, 3, 7, 12, 0, 59)));

  EXPECT_EQ(cardNo, 255);
  EXPECT_EQ(Script.Calls, (std::vector<std::string>{"GetGuestCardinfoA", "WriteGuestCardA", "Wait",
                                                    "GetGuestCardinfoA", "Buzzer 20"}));
  ASSERT_EQ(Script.Writes.size(), 1u);
  EXPECT_EQ(Script.Writes[0], (TWriteCall{12, 3, 0, 1, "2403071200", "0101", false, 3}));
  EXPECT_EQ(Script.InfoHotels, (std::vector<std::int32_t>{12, 12}));
  EXPECT_EQ(Waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)});
  EXPECT_EQ(LogLines(), std::vector<std::string>{"发卡成功,卡号为:255"});
}

TEST_F(V9RFDoorlockTest, CardCounterAdvancesByTwoAndTheSecondValueGivesTheSequence) {
  struct TCase {
    std::int64_t Start;
    std::uint8_t Sequence;
    std::int64_t Left;
  };
  // The counter goes back to 0 where it would reach 16777214: 16777212 steps to 16777213 and then
  // 0, while 16777213 steps to 0 and then 1. The sequence is not simply the counter's low byte,
  // since 16 gives 0. A negative counter keeps its sign until it is stored in the byte, so -3
  // becomes 256 - 3 = 253.
  for (const TCase& c : {TCase{1, 3, 3}, TCase{16777212, 0, 0}, TCase{16777213, 1, 1},
                         TCase{-5, 253, -3}, TCase{14, 0, 16}}) {
    SCOPED_TRACE(c.Start);
    // Each case expects exactly one recorded write, so those of the case before must go.
    Script.Writes.clear();
    Option->CurrentCardNo = c.Start;
    Script.Info = InfoWithCardNo("00000001");
    std::int64_t cardNo = 0;

    Write(cardNo);

    ASSERT_EQ(Script.Writes.size(), 1u);
    EXPECT_EQ(Script.Writes[0].Sequence, c.Sequence);
    EXPECT_EQ(Option->CurrentCardNo, c.Left);
    EXPECT_EQ(CounterInFile(), c.Left);
    // Saved before the library is called, not after.
    EXPECT_EQ(Script.Writes[0].CounterOnDisk, c.Left);
  }
}

// A failed card still uses up its two counter steps: 1 becomes 3 and then 5, although both writes
// return false. Steps of two from an odd start keep the values odd.
TEST_F(V9RFDoorlockTest, FromTheDefaultCounterOnlyOddSequencesOccurEvenWhenTheCardFails) {
  ASSERT_EQ(Option->CurrentCardNo, 1);
  Script.InfoStatus = -2;
  std::int64_t cardNo = 0;

  EXPECT_FALSE(Write(cardNo));
  EXPECT_FALSE(Write(cardNo));

  ASSERT_EQ(Script.Writes.size(), 2u);
  EXPECT_EQ(Script.Writes[0].Sequence, 3);
  EXPECT_EQ(Script.Writes[1].Sequence, 5);
  EXPECT_EQ(CounterInFile(), 5);
}

// The end is ten digits, yyMMdd from the date argument and HHmm from the time argument; the other
// half of each is ignored. For the date 2000-12-31 01:00 and the time 2000-01-01 00:00:59 the text
// is 0012310000, not 0012310100.
TEST_F(V9RFDoorlockTest, ValidityEndTakesTheDateAndTheTimeFromTheirOwnArguments) {
  struct TCase {
    TDateTime Date;
    TDateTime Time;
    std::string End;
  };
  const std::vector<TCase> cases = {
      {At(2024, 3, 5, 14, 7, 59), At(2024, 3, 5, 14, 7, 59), "2403051407"},
      {At(2024, 3, 5, 0, 0), At(2000, 1, 1, 23, 59), "2403052359"},
      {At(2008, 5, 3, 14, 30), At(2008, 5, 3, 14, 30), "0805031430"},
      // Seconds are dropped, not rounded.
      {EncodeDateTime({2008, 5, 3, 23, 59, 59, 999}), EncodeDateTime({2008, 5, 3, 23, 59, 59, 999}),
       "0805032359"},
      {At(2024, 3, 7, 0, 0), At(2001, 1, 1, 9, 5), "2403070905"},
      {At(2000, 12, 31, 1, 0), At(2000, 1, 1, 0, 0, 59), "0012310000"},
      {At(2099, 2, 1, 0, 0), At(2099, 2, 1, 7, 0), "9902010700"},
  };
  // The text has no separators, whatever the process-wide ones are.
  TFormatSettings settings;
  // Changes the process-wide separators to unusual ones, so a text built with the default date and
  // time formatting would pick up '.' or '/' and fail the comparison.
  settings.TimeSeparator = '.';
  settings.DateSeparator = '/';
  ApplyFormatSettings(settings);
  Script.Info = InfoWithCardNo("00000001");
  std::int64_t cardNo = 0;

  for (const TCase& c : cases) {
    Driver.WriteCard("", "", "", "1", "", 0, 0, c.Date, c.Time, false, cardNo);
  }

  ASSERT_EQ(Script.Writes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Script.Writes[i].End, cases[i].End) << i;
  }
}

// Room, check-out and settings stay the same while the guest, the check-in and the other arguments
// change. The two library calls must then agree in everything but the sequence and the saved
// counter.
TEST_F(V9RFDoorlockTest, ArgumentsTheCardDoesNotCarryChangeNothingButTheSequence) {
  Script.Info = InfoWithCardNo("00000001");
  std::int64_t cardNo = 0;
  const TDateTime out = At(2024, 3, 7, 12, 0);

  Driver.WriteCard("R1", "01", "02", "0203", "张三", At(2024, 3, 5, 14, 0), At(2024, 3, 5, 14, 0),
                   out, out, false, cardNo);
  Driver.WriteCard("R2", "09", "08", "0203", "李四", At(2023, 1, 1, 8, 0), At(2022, 2, 2, 9, 0),
                   out, out, true, cardNo);

  ASSERT_EQ(Script.Writes.size(), 2u);
  TWriteCall second = Script.Writes[1];
  EXPECT_EQ(second.Sequence, 5);
  // Levels the two fields that are meant to differ, so that one comparison of the whole struct
  // covers all the others.
  second.Sequence = Script.Writes[0].Sequence;
  second.CounterOnDisk = Script.Writes[0].CounterOnDisk;
  EXPECT_EQ(second, Script.Writes[0]);
  EXPECT_EQ(Script.Calls,
            (std::vector<std::string>{
                "GetGuestCardinfoA", "WriteGuestCardA", "Wait", "GetGuestCardinfoA", "Buzzer 20",
                "GetGuestCardinfoA", "WriteGuestCardA", "Wait", "GetGuestCardinfoA", "Buzzer 20"}));
}

TEST_F(V9RFDoorlockTest, RoomTextReachesTheLibraryAsGbkAndEmptyAsEmptyText) {
  Script.Info = InfoWithCardNo("00000001");
  std::int64_t cardNo = 0;

  Write(cardNo, "");
  Write(cardNo, "贵宾1");

  ASSERT_EQ(Script.Writes.size(), 2u);
  EXPECT_FALSE(Script.Writes[0].RoomIsNull);
  EXPECT_EQ(Script.Writes[0].Room, "");
  // The literal is split because a hexadecimal escape takes every hex digit that follows: written
  // together, the 1 would be read as part of \xF6.
  EXPECT_EQ(Script.Writes[1].Room,
            "\xB9\xF3\xB1\xF6"
            "1");
}

TEST_F(V9RFDoorlockTest, FlagFollowsTheDeadLockSetting) {
  Script.Info = InfoWithCardNo("00000001");
  std::int64_t cardNo = 0;
  Option->LLock = false;
  Write(cardNo);
  Option->LLock = true;
  Write(cardNo);

  ASSERT_EQ(Script.Writes.size(), 2u);
  EXPECT_EQ(Script.Writes[0].LLock, 0);
  EXPECT_EQ(Script.Writes[1].LLock, 1);
}

// The number is the text at offsets 32 to 39, read as 32 bits with a sign, so FFFFFFFF is -1 and
// 80000000 is INT_MIN. Fewer than eight digits are accepted if the text ends there, as with 00FF.
// The text stops at the first NUL or at 128 characters, whichever comes first.
TEST_F(V9RFDoorlockTest, CardNumberIsCharacters33To40AsSigned32BitHex) {
  struct TCase {
    std::string Info;
    std::int64_t CardNo;
  };
  const std::string head(32, 'x');
  for (const TCase& c : {
           TCase{InfoWithCardNo("000000FF"), 255},
           TCase{InfoWithCardNo("000000ff"), 255},
           TCase{InfoWithCardNo("FFFFFFFF"), -1},
           TCase{InfoWithCardNo("80000000"), INT_MIN},
           TCase{InfoWithCardNo("7FFFFFFF"), INT_MAX},
           TCase{head + "00FF", 255},                                    // 36 characters
           TCase{head + "12345678" + std::string(88, 'q'), 0x12345678},  // 128, no NUL
           TCase{head + "000000FF" + std::string(1, '\0') + "junk", 255},
       }) {
    SCOPED_TRACE(c.Info);
    Script.Info = c.Info;
    std::int64_t cardNo = 0;

    EXPECT_TRUE(Driver.ReadCard(cardNo));
    EXPECT_EQ(cardNo, c.CardNo);
    EXPECT_EQ(LogLines().back(), "读卡成功,卡号为:" + std::to_string(c.CardNo));
  }
}

// A read that succeeds with an unusable number throws after the buzzer has sounded, leaves cardNo
// at 42 and logs nothing. A write gets as far as its buzzer with the same text, so the read before
// it does not fail on it. Spaces, signs and letters beyond F are refused within the eight
// characters.
TEST_F(V9RFDoorlockTest, CardTextWithoutANumberIsAnErrorAfterTheBuzzerAndBeforeTheLog) {
  const std::string head(32, 'x');
  // The first two texts have nothing at offset 32, so the number is empty; the other three have a
  // character there that is not a hex digit.
  for (const std::string& info :
       {std::string("too short"), head, head + "0000G0FF", head + "00 000FF", head + "-00000FF"}) {
    SCOPED_TRACE(info);
    for (bool writing : {false, true}) {
      Script.Calls.clear();
      Script.Info = info;
      std::int64_t cardNo = 42;

      EXPECT_THROW(writing ? Write(cardNo) : Driver.ReadCard(cardNo), EConvertError);

      EXPECT_EQ(cardNo, 42);
      EXPECT_EQ(Script.Calls.back(), "Buzzer 20");
      EXPECT_FALSE(Dir.Exists("20240305.LOG"));
    }
  }
}

// The first call leaves a valid card text of number 255, then the library reports success without
// writing. If the driver kept its buffers between calls, the second call would report 255 again;
// with cleared buffers it finds no number and throws.
TEST_F(V9RFDoorlockTest, SuccessWithoutCardTextNeverGivesTheNumberOfAnEarlierCard) {
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "write" : "read");
    // The previous pass ended with this switched off, and the first call of this pass needs a real
    // card text.
    Script.WritesInfo = true;
    Script.Info = InfoWithCardNo("000000FF");
    std::int64_t cardNo = 0;
    ASSERT_TRUE(writing ? Write(cardNo) : Driver.ReadCard(cardNo));
    Script.WritesInfo = false;
    cardNo = 42;

    EXPECT_THROW(writing ? Write(cardNo) : Driver.ReadCard(cardNo), EConvertError);

    EXPECT_EQ(cardNo, 42);
  }
}

// ReadCard judges the whole 32-bit status, so 0x10000 is the unknown error 65536, whereas a
// write's read-back takes the same value as success. The scripted text holds a valid number, which
// must be ignored, and a failure sounds no buzzer.
TEST_F(V9RFDoorlockTest, ReadFailuresLogTheStatusTextAndLeaveTheCardNumber) {
  struct TCase {
    std::int32_t Status;
    std::string Line;
  };
  for (const TCase& c :
       {TCase{-1, "读卡失败发卡器没有连接！"}, TCase{-2, "读卡失败没有找到可用的卡片！"},
        TCase{7, "读卡失败未知错误7"}, TCase{-7, "读卡失败未知错误-7"},
        TCase{0x10000, "读卡失败未知错误65536"}}) {
    SCOPED_TRACE(c.Status);
    Script.Calls.clear();
    Script.InfoStatus = c.Status;
    Script.Info = InfoWithCardNo("000000FF");
    std::int64_t cardNo = 42;

    EXPECT_FALSE(Driver.ReadCard(cardNo));

    EXPECT_EQ(cardNo, 42);
    EXPECT_EQ(LogLines().back(), c.Line);
    EXPECT_EQ(Script.Calls, std::vector<std::string>{"GetGuestCardinfoA"});
  }
}

TEST_F(V9RFDoorlockTest, WriteReadBackLooksOnlyAtTheLow16BitsOfTheStatus) {
  struct TCase {
    std::int32_t Status;
    bool Written;
    std::string Line;
  };
  // The low half is taken with its sign: 0x10000 gives 0, which is success; 0x1FFFF gives 0xFFFF,
  // which is -1; and 0x18000 gives 0x8000, which is -32768.
  for (const TCase& c :
       {TCase{0x10000, true, "发卡成功,卡号为:255"},
        TCase{0x1FFFF, false, "发卡失败发卡器没有连接！"},
        TCase{-2, false, "发卡失败没有找到可用的卡片！"},
        TCase{0x18000, false, "发卡失败未知错误-32768"}, TCase{7, false, "发卡失败未知错误7"}}) {
    SCOPED_TRACE(c.Status);
    Script.InfoStatus = c.Status;
    Script.Info = InfoWithCardNo("000000FF");
    std::int64_t cardNo = 42;

    EXPECT_EQ(Write(cardNo), c.Written);

    EXPECT_EQ(cardNo, c.Written ? 255 : 42);
    EXPECT_EQ(LogLines().back(), c.Line);
  }
}

// The written-card rule: a card read back counts, and the library's refusal stands unless the card
// differs from what a good read before the write found. A failed read before is no evidence.
TEST_F(V9RFDoorlockTest, WrittenCardRuleOverReadBeforeWriteStatusAndReadBack) {
  const std::string oldCard = InfoWithCardNo("0000000A");
  const std::string newCard = InfoWithCardNo("0000000B");
  // Says what a read finds: the old card, the new card, or a failure status. Trace messages print
  // the values as 0, 1 and 2.
  enum TRead { Old, New, Failed };
  struct TCase {
    TRead Before;
    std::int32_t WriteStatus;
    TRead After;
    std::string Line;  // the write's log line; "" when written
  };
  const std::string noCard = "发卡失败没有找到可用的卡片！";
  // When the read-back fails, its own status is logged, even if the write had an error too. With a
  // refused write, Old then New counts as written because the card changed, but Failed then New
  // does not: without a good first read there is nothing to compare with.
  const std::vector<TCase> cases = {
      {Old, 0, Old, ""},
      {Old, 0, New, ""},
      {Old, 0, Failed, noCard},
      {Old, -4, Old, "发卡失败未知错误-4"},
      {Old, 0x1FFFF, Old, "发卡失败发卡器没有连接！"},  // the low 16 bits count
      {Old, -4, New, ""},
      {Old, -4, Failed, noCard},
      {Failed, 0, Old, ""},
      {Failed, 0, New, ""},
      {Failed, 0, Failed, noCard},
      // An encoder unplugged for the read and the write, plugged in before the read-back.
      {Failed, -1, Old, "发卡失败发卡器没有连接！"},
      {Failed, -1, New, "发卡失败发卡器没有连接！"},
      {Failed, -1, Failed, noCard},
  };
  // Failed maps to the old card's text, so a failing read-back still delivers a readable number,
  // which the driver must not use.
  const auto info = [&](TRead read) { return read == New ? newCard : oldCard; };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "before " << c.Before << ", write " << c.WriteStatus << ", after " << c.After);
    Script.Calls.clear();
    Script.WriteStatus = c.WriteStatus;
    Script.Before = {c.Before == Failed ? -1 : 0, c.Before == Failed ? "" : info(c.Before)};
    // The write of the previous case set this; without the reset the first read would skip Before
    // and answer with the After card.
    Script.Written = false;
    Script.InfoStatus = c.After == Failed ? -2 : 0;
    Script.Info = info(c.After);
    std::int64_t cardNo = 42;

    const bool written = Write(cardNo);

    EXPECT_EQ(written, c.Line.empty());
    // The cards end in 0A and 0B, so the number is 10 or 11 after a success and stays 42 after a
    // failure.
    EXPECT_EQ(cardNo, !written ? 42 : c.After == New ? 11 : 10);
    EXPECT_EQ(LogLines().back(), written ? "发卡成功,卡号为:" + std::to_string(cardNo) : c.Line);
    // The read before the write neither sounds the buzzer nor writes to the log.
    std::vector<std::string> calls{"GetGuestCardinfoA", "WriteGuestCardA", "Wait",
                                   "GetGuestCardinfoA"};
    if (written) {
      calls.push_back("Buzzer 20");
    }
    EXPECT_EQ(Script.Calls, calls);
  }
  // The log is not cleared between cases, so equal counts mean that one line was logged per write
  // and none by the reads before them.
  EXPECT_EQ(LogLines().size(), cases.size());
  EXPECT_EQ(Script.DirtyReadBuffers, 0);
}

// A write that never reached the library (its host gone before the call was sent) wrote nothing:
// whatever lies on the encoder is not read back as this card.
TEST_F(V9RFDoorlockTest, WriteThatNeverReachedTheLibraryFailsAsNotConnectedWithoutReadBack) {
  Script.WriteReaches = false;
  Script.WriteStatus = -1;
  Script.Before = {0, InfoWithCardNo("0000000A")};
  Script.Info = InfoWithCardNo("0000000B");
  std::int64_t cardNo = 42;

  EXPECT_FALSE(Write(cardNo));

  EXPECT_EQ(cardNo, 42);
  EXPECT_EQ(Script.Calls, (std::vector<std::string>{"GetGuestCardinfoA", "WriteGuestCardA"}));
  EXPECT_EQ(LogLines(), std::vector<std::string>{"发卡失败发卡器没有连接！"});
  EXPECT_EQ(CounterInFile(), 3);
}

// A room text the library's buffers cannot carry fails the card before the counter moves.
TEST_F(V9RFDoorlockTest, RoomTextOverTheLimitFailsBeforeTheCounterAndTheLibrary) {
  Script.Info = InfoWithCardNo("00000001");
  std::int64_t cardNo = 42;

  EXPECT_TRUE(Write(cardNo, std::string(TV9RFDoorlock::MaxRoomTextBytes, '1')));
  Script.Calls.clear();
  EXPECT_FALSE(Write(cardNo, std::string(5000, '1')));
  // Counted in the library's bytes: a Chinese character is two.
  EXPECT_FALSE(Write(cardNo, std::string(TV9RFDoorlock::MaxRoomTextBytes - 1, 'x') + "房"));

  EXPECT_EQ(cardNo, 1);
  EXPECT_TRUE(Script.Calls.empty());
  EXPECT_EQ(CounterInFile(), 3);
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"发卡成功,卡号为:1",
                                      "房号过长：RoomNo 有 5000 字节，编码器库最多接受 128 字节",
                                      "房号过长：RoomNo 有 129 字节，编码器库最多接受 128 字节"}));
}

// Hotel code $1F is hexadecimal and reaches the library as 31. Unlike a failed read or write, a
// failed erase logs the same line for every status tried and does not name the cause.
TEST_F(V9RFDoorlockTest, EraseLogsSuccessThenBeepsAndAFailureWithoutStatus) {
  Option->HotelId = "$1F";
  EXPECT_TRUE(Driver.EraseCard());
  EXPECT_EQ(Script.Calls, (std::vector<std::string>{"CardEraseA", "Buzzer 20"}));
  EXPECT_EQ(Script.EraseHotels, std::vector<std::int32_t>{31});

  for (std::int16_t status : {-1, -2, 9}) {
    Script.Calls.clear();
    Script.EraseStatus = status;
    EXPECT_FALSE(Driver.EraseCard());
    EXPECT_EQ(Script.Calls, std::vector<std::string>{"CardEraseA"});
  }
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"注销卡成功", "注销卡失败", "注销卡失败", "注销卡失败"}));
}

TEST_F(V9RFDoorlockTest, PortOperationsSucceedWithoutTheEncoderAndBeepSoundsTwenty) {
  EXPECT_TRUE(Driver.OpenPort());
  EXPECT_TRUE(Driver.ClosePort());
  Driver.Beep();
  EXPECT_EQ(Script.Calls, std::vector<std::string>{"Buzzer 20"});
  EXPECT_FALSE(Dir.Exists("20240305.LOG"));
}

// The code is converted before the counter moves or a file is created, so a wrong setting costs no
// card number. The last text consists of digits but does not fit into 32 bits.
TEST_F(V9RFDoorlockTest, HotelCodeThatIsNotAnIntegerStopsEveryCardOperationBeforeTheLibrary) {
  for (const char* code : {"abc", "", "12x", "99999999999"}) {
    SCOPED_TRACE(code);
    Option->HotelId = code;
    std::int64_t cardNo = 42;

    EXPECT_THROW(Write(cardNo), EConvertError);
    EXPECT_THROW(Driver.ReadCard(cardNo), EConvertError);
    EXPECT_THROW(Driver.EraseCard(), EConvertError);

    EXPECT_EQ(cardNo, 42);
    EXPECT_EQ(Option->CurrentCardNo, 1);
    EXPECT_TRUE(Script.Calls.empty());
    EXPECT_FALSE(Dir.Exists("Option.ini"));
    EXPECT_FALSE(Dir.Exists("20240305.LOG"));
  }
}

TEST_F(V9RFDoorlockTest, HotelCodeErrorNamesTheText) {
  Option->HotelId = "abc";
  std::int64_t cardNo = 0;
  try {
    Driver.ReadCard(cardNo);
    // Without this the test would pass when no exception is thrown, since the comparison sits in
    // the handler.
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& error) {
    EXPECT_STREQ(error.what(), "'abc' is not a valid integer value");
  }
}

// A $ or 0x prefix means hexadecimal, leading zeros do not mean octal, and a sign or leading
// spaces are accepted.
TEST_F(V9RFDoorlockTest, HotelCodeReadsAsTheSettingsFileReadsIntegers) {
  struct TCase {
    std::string Code;
    std::int32_t Hotel;
  };
  for (const TCase& c : {TCase{"00000001", 1}, TCase{"$FF", 255}, TCase{"0x10", 16},
                         TCase{"-3", -3}, TCase{"  7", 7}}) {
    SCOPED_TRACE(c.Code);
    Option->HotelId = c.Code;
    Script.InfoHotels.clear();
    std::int64_t cardNo = 0;
    // A failing status makes ReadCard return false; with success it would throw over the empty
    // card text before the hotel number could be checked.
    Script.InfoStatus = -2;
    Driver.ReadCard(cardNo);
    EXPECT_EQ(Script.InfoHotels, std::vector<std::int32_t>{c.Hotel});
  }
}

// The counter is saved after each of its two steps. The first step changes it from 1 to 2 in
// memory, the save into a directory that does not exist throws, and the second step is not
// reached.
TEST_F(V9RFDoorlockTest, FailedCounterSaveEndsTheWriteBeforeTheLibrary) {
  Option->FileName = Dir.File("missing/Option.ini");
  std::int64_t cardNo = 42;

  EXPECT_THROW(Write(cardNo), EIniFileError);

  EXPECT_TRUE(Script.Calls.empty());
  EXPECT_EQ(cardNo, 42);
  EXPECT_EQ(Option->CurrentCardNo, 2);
  EXPECT_FALSE(Dir.Exists("20240305.LOG"));
}

// Each of the three card operations logs the loader's reason and then its own failure, six lines
// in all, while Beep logs nothing. The counter stays at 1 and Option.ini is not created, so the
// library is looked for before the counter moves.
TEST_F(V9RFDoorlockTest, MissingLibraryFailsAsNotConnectedWithTheCauseLoggedFirst) {
  Script.Available = false;
  Script.Reason = "libV9rf.so: cannot open shared object file: No such file or directory";
  std::int64_t cardNo = 42;

  EXPECT_FALSE(Write(cardNo));
  EXPECT_FALSE(Driver.ReadCard(cardNo));
  EXPECT_FALSE(Driver.EraseCard());
  Driver.Beep();

  EXPECT_EQ(cardNo, 42);
  EXPECT_TRUE(Script.Calls.empty());
  EXPECT_EQ(Option->CurrentCardNo, 1);
  EXPECT_FALSE(Dir.Exists("Option.ini"));
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{Script.Reason, "发卡失败发卡器没有连接！", Script.Reason,
                                      "读卡失败发卡器没有连接！", Script.Reason, "注销卡失败"}));
}

// The desk registry's word for the encoder follows what the library turned out to be: through the
// host that is known only after its hello.
TEST_F(V9RFDoorlockTest, EncoderKindSaysWhatTheLibraryFoundIs) {
  // Ready alone is enough for a library to count as found, as the last case shows. When neither
  // flag is set the word is plain "missing", with or without a host.
  struct TCase {
    bool Available, Ready, Simulated, Hosted;
    std::string Kind;
  };
  for (const TCase& c :
       {TCase{false, false, false, false, "missing"}, TCase{false, false, false, true, "missing"},
        TCase{true, true, false, false, "maker's library"},
        TCase{true, true, true, false, "simulated"},
        TCase{true, true, false, true, "maker's library through the host"},
        // Found by the host's hello after the start's look, which found nothing.
        TCase{false, true, true, true, "simulated through the host"}}) {
    SCOPED_TRACE(c.Kind);
    Script.Available = c.Available;
    Script.Ready = c.Ready;
    Script.Simulated = c.Simulated;
    Script.Hosted = c.Hosted;
    Driver.FindLibrary();
    EXPECT_EQ(Driver.EncoderKindText(), c.Kind);
  }
}

TEST_F(V9RFDoorlockTest, ShowOptionRunsTheInstalledDialog) {
  int shown = 0;
  // The dialog hook is static and the lambda refers to a local variable, so it must be taken out
  // before the test returns. The second ShowOption then does nothing, and the count stays at 1.
  TV9RFDoorlock::ShowOptionDialog = [&shown] { ++shown; };
  Driver.ShowOption();
  TV9RFDoorlock::ShowOptionDialog = nullptr;
  Driver.ShowOption();
  EXPECT_EQ(shown, 1);
}

}  // namespace
