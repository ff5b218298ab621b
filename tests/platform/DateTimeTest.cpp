/*
 * Checks the conversions between calendar fields, a date-time held as a double, and text. The
 * double counts days from 1899-12-30, with the time of day as its fraction. Samples are built from
 * fields, converted, and mostly compared as decoded fields, so a failure shows calendar values
 * rather than a bare number. The separators and date order are process-wide settings; the tests
 * that change them use a fixture that restores the defaults, on which the other tests rely.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <time.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Does no checking, so the tests can also build impossible dates with it.
TDateTimeFields Fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       int millisecond = 0) {
  return {year, month, day, hour, minute, second, millisecond};
}

// Needs valid fields: EncodeDateTime throws EConvertError for anything outside the calendar or the
// clock.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0) {
  return EncodeDateTime(Fields(year, month, day, hour, minute, second, millisecond));
}

// A tuple brings equality and a printed form, so one EXPECT_EQ compares all seven fields and shows
// them on failure.
auto AsTuple(const TDateTimeFields& f) {
  return std::make_tuple(f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.Millisecond);
}

int CurrentYear() {
  return DecodeDateTime(Now()).Year;
}

// The year ending in yy that lies in the hundred years starting 50 years before this one.
int WindowYear(int yy) {
  // Searches year by year instead of repeating the parser's arithmetic. A hundred consecutive
  // years hold each two-digit ending exactly once, so the first match is the only one.
  const int first = CurrentYear() - 50;
  for (int year = first; year < first + 100; ++year) {
    if (year % 100 == yy) {
      return year;
    }
  }
  // Reached only when yy is not between 0 and 99.
  return -1;
}

// Tests that change the process-wide settings put the defaults back.
class DateTimeSettingsTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion as well, so changed separators do not leak into later tests in
  // the same process.
  void TearDown() override { ApplyFormatSettings(TFormatSettings{}); }
};

TEST(DateTimeTest, KnownDaysRoundTrip) {
  struct Case {
    TDateTimeFields fields;
    double value;
  };
  // The day is the whole part and the time is the fraction: 39571.75 is 18:00 on day 39571. For
  // -1.25 the whole part -1 is 29 December 1899 and 0.25 is 06:00 on that day, so time does not
  // run backwards before the epoch.
  const std::vector<Case> cases = {
      {Fields(1899, 12, 30), 0.0},
      {Fields(1900, 1, 1), 2.0},
      {Fields(1900, 3, 1), 61.0},  // 1900 has no 29 February
      {Fields(1970, 1, 1), 25569.0},
      {Fields(2008, 5, 3), 39571.0},
      {Fields(2008, 5, 3, 12), 39571.5},
      {Fields(2008, 5, 3, 18), 39571.75},
      {Fields(2000, 2, 29), 36585.0},
      {Fields(1, 1, 1), -693593.0},
      {Fields(9999, 12, 31), 2958465.0},
      {Fields(1899, 12, 29, 6), -1.25},  // before the epoch the fraction is the time's magnitude
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.fields), c.value);
    EXPECT_EQ(AsTuple(DecodeDateTime(c.value)), AsTuple(c.fields));
  }
}

TEST(DateTimeTest, EveryMillisecondOfADaySurvivesTheRoundTrip) {
  // The samples sit where precision or sign matters most. Near the end of 9999 neighbouring
  // doubles are 2^-31 day apart, about 0.04 ms, which still tells milliseconds apart. The dates in
  // years 1 and 1850 have negative values.
  const TDateTimeFields samples[] = {
      Fields(2024, 2, 29, 23, 59, 59, 999), Fields(2024, 3, 5, 0, 0, 0, 1),
      Fields(1, 1, 1, 23, 59, 59, 999), Fields(9999, 12, 31, 23, 59, 59, 999),
      Fields(1850, 6, 15, 13, 7, 1, 500)};
  for (const auto& fields : samples) {
    EXPECT_EQ(AsTuple(DecodeDateTime(EncodeDateTime(fields))), AsTuple(fields));
  }
}

TEST(DateTimeTest, EncodeRejectsFieldsOutsideCalendarAndClock) {
  // Each entry breaks a single limit. 1900 is no leap year because it divides by 100 but not by
  // 400, while 2000, accepted below, divides by 400.
  const TDateTimeFields invalid[] = {
      Fields(2023, 2, 29),       Fields(1900, 2, 29),          Fields(2024, 4, 31),
      Fields(2024, 13, 1),       Fields(2024, 0, 1),           Fields(2024, 1, 0),
      Fields(0, 1, 1),           Fields(10000, 1, 1),          Fields(2024, 1, 1, 24),
      Fields(2024, 1, 1, 0, 60), Fields(2024, 1, 1, 0, 0, 60), Fields(2024, 1, 1, 0, 0, 0, 1000),
      Fields(2024, 1, 1, -1),
  };
  for (const auto& fields : invalid) {
    // An arbitrary start value: a refused encode must leave the caller's variable as it was.
    TDateTime value = 123.0;
    EXPECT_FALSE(TryEncodeDateTime(fields, value)) << ::testing::PrintToString(AsTuple(fields));
    EXPECT_EQ(value, 123.0);
    EXPECT_THROW(EncodeDateTime(fields), EConvertError);
  }
  TDateTime leapDay = 0;
  EXPECT_TRUE(TryEncodeDateTime(Fields(2000, 2, 29), leapDay));
  EXPECT_TRUE(TryEncodeDateTime(Fields(2024, 2, 29, 23, 59, 59, 999), leapDay));
}

TEST(DateTimeTest, DecodeRoundsToTheNearestMillisecond) {
  // One millisecond as a fraction of a day.
  const double msec = 1.0 / 86'400'000;
  const TDateTime may3 = At(2008, 5, 3);
  // Less than half a millisecond before midnight is the next day, not 23:59:59.999.
  EXPECT_EQ(AsTuple(DecodeDateTime(may3 + 1 - 0.4 * msec)), AsTuple(Fields(2008, 5, 4)));
  // The carry runs through every field: day, month and year all change.
  EXPECT_EQ(AsTuple(DecodeDateTime(At(2008, 12, 31) + 1 - 0.1 * msec)),
            AsTuple(Fields(2009, 1, 1)));
  // At 0.6 ms before midnight the nearest whole millisecond is the one before it, so the date
  // stays.
  EXPECT_EQ(AsTuple(DecodeDateTime(may3 + 1 - 0.6 * msec)),
            AsTuple(Fields(2008, 5, 3, 23, 59, 59, 999)));
  EXPECT_EQ(AsTuple(DecodeDateTime(may3 + 0.6 * msec)), AsTuple(Fields(2008, 5, 3, 0, 0, 0, 1)));
  EXPECT_EQ(AsTuple(DecodeDateTime(may3 + 0.4 * msec)), AsTuple(Fields(2008, 5, 3)));
  // The stamp drops milliseconds only after that rounding.
  EXPECT_EQ(FormatStamp(At(2008, 5, 3, 14, 30, 59) + 999.6 * msec), "2008-05-03 14:31:00");
  // 999.4 ms rounds to 999, which the stamp then cuts off, leaving second 59. The 999.6 ms above
  // rounds to 1000 and carries into the next minute.
  EXPECT_EQ(FormatStamp(At(2008, 5, 3, 14, 30, 59) + 999.4 * msec), "2008-05-03 14:30:59");
}

TEST(DateTimeTest, DecodeRejectsValuesOutsideTheCalendar) {
  // -693594 is the day before 0001-01-01 and 2958466 the day after 9999-12-31. The last value is
  // still below 2958466, but lies only about 0.04 ms before midnight, so rounding would carry it
  // into year 10000. NaN needs its own case because it compares false with any limit.
  for (const double value : {std::nan(""), HUGE_VAL, -693594.0, 2958466.0, 2958465.9999999995}) {
    EXPECT_THROW(DecodeDateTime(value), EConvertError) << value;
  }
}

TEST(DateTimeTest, NowIsTheLocalWallClock) {
  const time_t seconds = time(nullptr);
  tm local{};
  ASSERT_NE(localtime_r(&seconds, &local), nullptr);
  // 25569 is the day number of 1970-01-01, and tm_gmtoff is the seconds local time is ahead of
  // UTC.
  const double expected = 25569.0 + static_cast<double>(seconds + local.tm_gmtoff) / 86400.0;
  // A generous margin: only the epoch and the local offset are under test.
  EXPECT_NEAR(Now(), expected, 60.0 / 86400.0);
}

TEST(DateTimeTest, FormatsFixedWidthFields) {
  // With 999 ms the seconds must still read 06: the milliseconds are cut off, not rounded up.
  const TDateTime value = At(2008, 5, 3, 4, 5, 6, 999);
  EXPECT_EQ(FormatYyyymmdd(value), "20080503");
  EXPECT_EQ(FormatStamp(value), "2008-05-03 04:05:06");
  EXPECT_EQ(FormatDialogDateTime(value), "2008-05-03 04:05:06");
  EXPECT_EQ(FormatStamp(At(33, 1, 2)), "0033-01-02 00:00:00");
  EXPECT_EQ(FormatYyyymmdd(At(2024, 12, 31, 23, 59, 59, 999)), "20241231");
}

TEST_F(DateTimeSettingsTest, FormatsUseTheProcessWideTimeSeparatorOnly) {
  TFormatSettings settings;
  settings.TimeSeparator = '.';
  settings.DateSeparator = '/';
  ApplyFormatSettings(settings);
  // The date separator is now a slash, yet the expected texts keep their dashes: only the time
  // separator is taken from the settings.
  const TDateTime value = At(2024, 3, 5, 14, 7, 59);
  EXPECT_EQ(FormatStamp(value), "2024-03-05 14.07.59");
  EXPECT_EQ(FormatDialogDateTime(value), "2024-03-05 14.07.59");
  EXPECT_EQ(FormatYyyymmdd(value), "20240305");
}

TEST(DateTimeTest, ReadsDateTimeTexts) {
  struct Case {
    const char* text;
    TDateTimeFields expected;
  };
  // Minutes and seconds left out read as zero, blanks may surround numbers and separators, and
  // extra leading zeros do no harm.
  const std::vector<Case> cases = {
      {"2008-05-03 14:30:00", Fields(2008, 5, 3, 14, 30)},
      {"2008-5-3 9:05", Fields(2008, 5, 3, 9, 5)},
      {"2008-05-03 ", Fields(2008, 5, 3)},
      {"2008-05-03", Fields(2008, 5, 3)},
      {"2008-05-03 14", Fields(2008, 5, 3, 14)},
      {"2008-05-03 9:5:7", Fields(2008, 5, 3, 9, 5, 7)},
      {" 2008 - 05 - 03  14 : 30 ", Fields(2008, 5, 3, 14, 30)},
      {"2008-05-03 23:59:59", Fields(2008, 5, 3, 23, 59, 59)},
      {"2024-02-29 00:00:00", Fields(2024, 2, 29)},
      {"2000-02-29", Fields(2000, 2, 29)},
      {"0001-01-01 12:00", Fields(1, 1, 1, 12)},
      {"9999-12-31 23:59:59", Fields(9999, 12, 31, 23, 59, 59)},
      {"208-01-02", Fields(208, 1, 2)},  // three digits are a literal year
      {"0008-01-02", Fields(8, 1, 2)},
      {"2008-005-003 007:008:009", Fields(2008, 5, 3, 7, 8, 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDateTime value = 0;
    ASSERT_TRUE(TryStrToDateTime(c.text, value));
    EXPECT_EQ(AsTuple(DecodeDateTime(value)), AsTuple(c.expected));
    // Both entry points must give the identical double, not just the same fields.
    EXPECT_EQ(StrToDateTime(c.text), value);
  }
}

TEST(DateTimeTest, ReadsWhatTheFormatsWrite) {
  // Has no milliseconds on purpose: the texts stop at seconds, so the exact comparison could not
  // hold otherwise.
  const TDateTime value = At(2024, 3, 5, 13, 7, 59);
  EXPECT_EQ(StrToDateTime(FormatDialogDateTime(value)), value);
  EXPECT_EQ(StrToDateTime(FormatStamp(value)), value);
}

TEST(DateTimeTest, RejectsTextsThatAreNotADateTime) {
  // Besides impossible dates and times, these cover leftovers after a valid start, dangling
  // separators, a time without a date, and forms such as AM/PM or a T that the reader does not
  // take.
  const char* const invalid[] = {
      "",
      "   ",
      "2024-13-01 10:00:00",
      "2023-02-29",
      "1900-02-29",
      "2024-04-31",
      "2024-00-10",
      "2024-01-00",
      "0000-01-01",
      "10000-01-01",
      "2008-05-03 24:00:00",
      "2008-05-03 23:60",
      "2008-05-03 23:59:60",
      "2008-05-03 14:30:00.000",
      "2008-05-03 14:30:00:00",
      "2008-05-03 2:30 PM",
      "2008-05-03 14:30 AM",
      "2008-05-03T14:30:00",
      "2008-05-03 14:",
      "2008-05-03 14:30:",
      "2008-05-03-",
      "2008-05-",
      "2008-",
      "2008",
      "14:30:00",
      "14:30",
      "May 3 2008",
      "2008/05/03",
      "2008-05-03 14-30",
      "2008-05-03 14.30",
      "+2008-05-03",
      "2008--05-03",
      "2008-05-03\t14:30",
      "2008-05-03 14:30 x",
      "2008-05-0a",
      "2008-05-03 1234567890",
  };
  for (const char* text : invalid) {
    TDateTime value = 7.0;
    EXPECT_FALSE(TryStrToDateTime(text, value)) << '"' << text << '"';
    EXPECT_EQ(value, 7.0);
    EXPECT_THROW(StrToDateTime(text), EConvertError) << '"' << text << '"';
  }
}

TEST(DateTimeTest, ConversionErrorQuotesTheText) {
  try {
    StrToDateTime("2024-13-01 10:00:00");
    FAIL() << "no error";
  } catch (const EConvertError& error) {
    // The message quotes the whole input, not just the month that makes it invalid.
    EXPECT_STREQ(error.what(), "'2024-13-01 10:00:00' is not a valid date and time");
  }
}

TEST(DateTimeTest, ShortYearsFallInTheWindowAroundTheCurrentYear) {
  const int current = CurrentYear();
  const int firstYear = current - 50;
  const int lastYear = current + 49;
  // Both ends of the window are included, where neighbouring endings lie a century apart. If the
  // current year were 2024, the window would be 1974 to 2073, so 74 reads as 1974 but 73 as 2073.
  const int shortYears[] = {
      firstYear % 100, lastYear % 100, current % 100, (current + 1) % 100, 8, 0, 99};
  for (const int yy : shortYears) {
    char text[32];
    // Pads to two digits, so year 8 is written 08; a single digit is checked separately below.
    std::snprintf(text, sizeof text, "%02d-06-15 10:00", yy);
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeDateTime(StrToDateTime(text)).Year, WindowYear(yy));
  }
  // Checks the helper itself at both ends of the window, since the loop above relies on it.
  EXPECT_EQ(WindowYear(firstYear % 100), firstYear);
  EXPECT_EQ(WindowYear(lastYear % 100), lastYear);
  // One digit reads as the same year as its two-digit form.
  EXPECT_EQ(StrToDateTime("8-5-3"), StrToDateTime("08-05-03"));
}

TEST(DateTimeTest, TwoNumbersAreMonthAndDayOfTheCurrentYear) {
  const int current = CurrentYear();
  EXPECT_EQ(AsTuple(DecodeDateTime(StrToDateTime("5-3 14:30"))),
            AsTuple(Fields(current, 5, 3, 14, 30)));
  EXPECT_EQ(AsTuple(DecodeDateTime(StrToDateTime("12-31"))), AsTuple(Fields(current, 12, 31)));
  // There is no fallback to day and month: 13 is taken as the month and refused.
  EXPECT_THROW(StrToDateTime("13-01"), EConvertError);
}

TEST_F(DateTimeSettingsTest, ReadingFollowsTheAppliedSeparatorsAndOrder) {
  TFormatSettings settings;
  // Day first: 03/05/2008 below must read as 3 May, not 5 March.
  settings.ShortDateFormat = "dd/MM/yyyy";
  settings.DateSeparator = '/';
  settings.TimeSeparator = '.';
  ApplyFormatSettings(settings);
  EXPECT_EQ(AsTuple(DecodeDateTime(StrToDateTime("03/05/2008 14.30"))),
            AsTuple(Fields(2008, 5, 3, 14, 30)));
  // The applied separators replace the defaults instead of adding to them: here the dashes are
  // refused, and in the next line the colon.
  EXPECT_THROW(StrToDateTime("2008-05-03 14:30"), EConvertError);
  EXPECT_THROW(StrToDateTime("03/05/2008 14:30"), EConvertError);
}

TEST(DateTimeTest, AddMinutesMovesAcrossMidnightToTheMillisecond) {
  struct Case {
    TDateTimeFields from;
    std::int64_t minutes;
    TDateTimeFields expected;
  };
  // 366 days from 3 May 2008 end on 4 May 2009, because that stretch holds no 29 February. Going
  // back 36500 days from 2008 crosses 25 leap days, so it stops 25 days short of 3 May 1908, on 28
  // May.
  const std::vector<Case> cases = {
      {Fields(2008, 5, 3, 12, 0), -30, Fields(2008, 5, 3, 11, 30)},
      {Fields(2008, 5, 3, 0, 10), -30, Fields(2008, 5, 2, 23, 40)},
      {Fields(2008, 5, 3, 23, 50), 20, Fields(2008, 5, 4, 0, 10)},
      {Fields(2024, 3, 1, 0, 30), -60, Fields(2024, 2, 29, 23, 30)},
      {Fields(2008, 12, 31, 23, 59), 1, Fields(2009, 1, 1, 0, 0)},
      {Fields(2008, 5, 3, 14, 30, 45, 250), 30, Fields(2008, 5, 3, 15, 0, 45, 250)},
      {Fields(2008, 5, 3, 14, 30), 1440 * 366, Fields(2009, 5, 4, 14, 30)},
      {Fields(2008, 5, 3, 14, 30), -1440LL * 365 * 100, Fields(1908, 5, 28, 14, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    const TDateTime moved = AddMinutes(EncodeDateTime(c.from), c.minutes);
    EXPECT_EQ(AsTuple(DecodeDateTime(moved)), AsTuple(c.expected));
  }
}

TEST(DateTimeTest, AddMinutesIsOneRoundingOfTheExtendedResult) {
  const TDateTime value = At(2024, 3, 5, 13, 7, 59, 123);
  for (const std::int64_t minutes : {-30LL, 20LL, 1LL, -1LL, 7919LL, -2'000'000LL}) {
    // The sum is formed in minutes at extended precision and rounded to double only once, at the
    // end. Adding minutes / 1440.0 in double would round both the quotient and the sum and could
    // differ in the last bit, which the exact comparison would catch.
    const long double exact =
        (static_cast<long double>(value) * 1440.0L + static_cast<long double>(minutes)) / 1440.0L;
    EXPECT_EQ(AddMinutes(value, minutes), static_cast<double>(exact)) << minutes;
  }
}

TEST(DateTimeTest, AddingZeroMinutesKeepsTheValueBitForBit) {
  // 39571.123456789012 is not a whole number of milliseconds, so a detour through decoded fields
  // would change it.
  const double values[] = {At(2008, 5, 3, 14, 30, 17, 123), 39571.123456789012, -1.25, 0.1,
                           At(9999, 12, 31, 23, 59, 59, 999)};
  for (const double value : values) {
    // Comparing the bits is stricter than ==, which treats 0.0 and -0.0 as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(AddMinutes(value, 0)),
              std::bit_cast<std::uint64_t>(value))
        << value;
  }
}

}  // namespace
