/*
 * Converts between calendar fields, day-count doubles and text. Text is scanned into raw fields,
 * which are checked for range only when they are encoded into a double; formatting runs the other
 * way, decoding the double and joining padded numbers. The scanner and the time stamps read one
 * process-wide settings object. The calendar arithmetic works in 400-year cycles of years that
 * begin in March. Rejected fields and text come back as false from the Try functions, which their
 * namesakes turn into EConvertError.
 */
#include "platform/DateTime.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

constexpr std::int64_t MSecsPerDay = 86'400'000;
// Days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t UnixEpochDays = 25'569;
// Days of 0001-01-01 and 9999-12-31 counted from 1899-12-30.
constexpr std::int64_t MinDay = -693'593;
constexpr std::int64_t MaxDay = 2'958'465;

// Built on first use, so static initialisation elsewhere cannot meet it unmade; FormatSettings
// hands out the same object read-only.
TFormatSettings& MutableFormatSettings() {
  static TFormatSettings settings;
  return settings;
}

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// `month` indexes the table, so it must already lie within 1 to 12.
int DaysInMonth(int year, int month) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

// Proleptic Gregorian day count since 1899-12-30.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // January and February count with the previous year, so a leap day comes last in its year and
  // shifts no later month.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  // Months count from March: April gives (153 * 1 + 2) / 5 = 31, the days of March before it.
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 1900-03-01 is day 109572 of cycle 4, so 584388 + 109572 - 719468 + 25569 = 61.
  return era * 146'097 + dayOfEra - 719'468 + UnixEpochDays;
}

// The inverse of DaysFromCivil. It sets only the date fields; the clock fields are left to the
// caller.
void CivilFromDays(std::int64_t days, TDateTimeFields& fields) {
  const std::int64_t z = days - UnixEpochDays + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t dayOfEra = z - era * 146'097;
  // Taking out the leap days lets 365 divide evenly. The last term keeps a cycle's final day,
  // 146096, in year 399: 145999 / 365 is 399, where 146000 / 365 would be 400.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  fields.Day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  fields.Month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  fields.Year = static_cast<int>(yearOfEra + era * 400 + (fields.Month <= 2 ? 1 : 0));
}

// The month is tested before the day because DaysInMonth indexes by it, and && stops at the first
// failure.
bool FieldsAreValid(const TDateTimeFields& f) {
  return f.Year >= 1 && f.Year <= 9999 && f.Month >= 1 && f.Month <= 12 && f.Day >= 1 &&
         f.Day <= DaysInMonth(f.Year, f.Month) && f.Hour >= 0 && f.Hour <= 23 && f.Minute >= 0 &&
         f.Minute <= 59 && f.Second >= 0 && f.Second <= 59 && f.Millisecond >= 0 &&
         f.Millisecond <= 999;
}

std::string TwoDigits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

std::string FourDigits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d", value);
  return buffer;
}

// "yyyy-mm-dd hh:nn:ss": the date's "-" is literal, the time separator is the process-wide one.
std::string FormatDateAndSeconds(TDateTime value) {
  // Decoding rounds to the millisecond before the rest is dropped: 10:00:59.9996 shows as
  // 10:01:00, but 10:00:59.999 as 10:00:59.
  const TDateTimeFields f = DecodeDateTime(value);
  const char sep = FormatSettings().TimeSeparator;
  return FourDigits(f.Year) + '-' + TwoDigits(f.Month) + '-' + TwoDigits(f.Day) + ' ' +
         TwoDigits(f.Hour) + sep + TwoDigits(f.Minute) + sep + TwoDigits(f.Second);
}

enum class TDateOrder { YMD, MDY, DMY };

// The order of the fields follows the first of y, m and d in the short date format.
TDateOrder DateOrderOf(const std::string& format) {
  for (const char c : format) {
    switch (c) {
      case 'y':
      case 'Y':
        return TDateOrder::YMD;
      case 'm':
      case 'M':
        return TDateOrder::MDY;
      case 'd':
      case 'D':
        return TDateOrder::DMY;
      default:
        break;
    }
  }
  // A format with none of these letters, an empty one included, reads as month first.
  return TDateOrder::MDY;
}

struct TNumber {
  int Value = 0;
  // Kept beside the value because "50" goes through the century window while "0050" is the year
  // 50.
  int Digits = 0;
};

// Reads the request protocol's date-time text: numbers, the two separators and blanks around
// them, nothing else.
class TDateTimeScanner {
 public:
  // Holds a view and a reference, so the text and the settings must outlive the scanner. The
  // position only moves forward, so a scanner serves one Scan.
  TDateTimeScanner(std::string_view text, const TFormatSettings& settings, int currentYear)
      : Text_(text), Settings_(settings), CurrentYear_(currentYear) {}

  std::optional<TDateTime> Scan() {
    TDateTimeFields fields;
    // The time is read from where the date stopped. Ranges are not checked here: "2024-13-01"
    // scans well and is refused by TryEncodeDateTime.
    if (!ScanDate(fields) || !ScanTime(fields)) {
      return std::nullopt;
    }
    TDateTime result = 0;
    if (!TryEncodeDateTime(fields, result)) {
      return std::nullopt;
    }
    return result;
  }

 private:
  void SkipBlanks() {
    while (Pos_ < Text_.size() && Text_[Pos_] == ' ') {
      ++Pos_;
    }
  }

  bool AtEnd() {
    SkipBlanks();
    return Pos_ == Text_.size();
  }

  // A mismatch consumes only blanks, so the caller can treat the character as optional and read on
  // from there.
  bool ScanChar(char expected) {
    SkipBlanks();
    if (Pos_ < Text_.size() && Text_[Pos_] == expected) {
      ++Pos_;
      return true;
    }
    return false;
  }

  // Leading zeros are harmless; more than nine digits can only be out of range.
  std::optional<TNumber> ScanNumber() {
    SkipBlanks();
    TNumber number;
    while (Pos_ < Text_.size() && Text_[Pos_] >= '0' && Text_[Pos_] <= '9') {
      // Nine digits stay below 1,000,000,000, so the int cannot overflow.
      if (++number.Digits > 9) {
        return std::nullopt;
      }
      number.Value = number.Value * 10 + (Text_[Pos_] - '0');
      ++Pos_;
    }
    if (number.Digits == 0) {
      return std::nullopt;
    }
    return number;
  }

  // A year of one or two digits lies in the hundred years that start the window's width before
  // the current year; without a window it is taken in the current century.
  int ExpandYear(const TNumber& year) const {
    if (year.Digits > 2) {
      return year.Value;
    }
    const int window = Settings_.TwoDigitYearCenturyWindow;
    if (window <= 0) {
      return CurrentYear_ / 100 * 100 + year.Value;
    }
    // In 2024 with a window of 50 the first year is 1974: 74 stays 1974, while 73 gives 1973, lies
    // before it and becomes 2073.
    const int first = CurrentYear_ - window;
    int expanded = first / 100 * 100 + year.Value;
    if (expanded < first) {
      expanded += 100;
    }
    return expanded;
  }

  bool ScanDate(TDateTimeFields& fields) {
    const char sep = Settings_.DateSeparator;
    const auto n1 = ScanNumber();
    if (!n1 || !ScanChar(sep)) {
      return false;
    }
    const auto n2 = ScanNumber();
    if (!n2) {
      return false;
    }
    std::optional<TNumber> n3;
    if (ScanChar(sep)) {
      n3 = ScanNumber();
      if (!n3) {
        return false;
      }
    }
    const TDateOrder order = DateOrderOf(Settings_.ShortDateFormat);
    // Two numbers are month and day even when the format starts with the year: "3-4" is 4 March,
    // or 3 April under DMY.
    if (!n3) {
      fields.Year = CurrentYear_;
      fields.Month = order == TDateOrder::DMY ? n2->Value : n1->Value;
      fields.Day = order == TDateOrder::DMY ? n1->Value : n2->Value;
      return true;
    }
    switch (order) {
      case TDateOrder::YMD:
        fields.Year = ExpandYear(*n1);
        fields.Month = n2->Value;
        fields.Day = n3->Value;
        break;
      case TDateOrder::MDY:
        fields.Year = ExpandYear(*n3);
        fields.Month = n1->Value;
        fields.Day = n2->Value;
        break;
      case TDateOrder::DMY:
        fields.Year = ExpandYear(*n3);
        fields.Month = n2->Value;
        fields.Day = n1->Value;
        break;
    }
    return true;
  }

  // Hours, then optional minutes and seconds; nothing at all is midnight.
  bool ScanTime(TDateTimeFields& fields) {
    fields.Hour = fields.Minute = fields.Second = fields.Millisecond = 0;
    if (AtEnd()) {
      return true;
    }
    const char sep = Settings_.TimeSeparator;
    int* const targets[] = {&fields.Hour, &fields.Minute, &fields.Second};
    for (int i = 0; i < 3; ++i) {
      // A missing separator ends the time and leaves the later fields 0; AtEnd then refuses
      // leftovers such as the 30 in "10 30". A separator without a number, as in "10:", fails at
      // once.
      if (i > 0 && !ScanChar(sep)) {
        break;
      }
      const auto number = ScanNumber();
      if (!number) {
        return false;
      }
      *targets[i] = number->Value;
    }
    return AtEnd();
  }

  std::string_view Text_;
  const TFormatSettings& Settings_;
  int CurrentYear_;
  std::size_t Pos_ = 0;
};

}  // namespace

const TFormatSettings& FormatSettings() {
  return MutableFormatSettings();
}

// References handed out earlier show the new values too. The assignment takes no lock, so it must
// not overlap a reader.
void ApplyFormatSettings(const TFormatSettings& settings) {
  MutableFormatSettings() = settings;
}

TDateTime Now() {
  // One reading supplies both the seconds and the milliseconds, so they belong to the same
  // instant.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) {
    throw EConvertError("The local time cannot be determined");
  }
  TDateTimeFields fields;
  fields.Year = local.tm_year + 1900;
  fields.Month = local.tm_mon + 1;
  fields.Day = local.tm_mday;
  fields.Hour = local.tm_hour;
  fields.Minute = local.tm_min;
  // A leap second shows as 60; hold it at the minute's last second.
  fields.Second = local.tm_sec > 59 ? 59 : local.tm_sec;
  fields.Millisecond = static_cast<int>(now.tv_nsec / 1'000'000);
  return EncodeDateTime(fields);
}

bool TryEncodeDateTime(const TDateTimeFields& fields, TDateTime& result) {
  if (!FieldsAreValid(fields)) {
    return false;
  }
  const auto day = static_cast<double>(DaysFromCivil(fields.Year, fields.Month, fields.Day));
  const std::int64_t msecs = fields.Hour * 3'600'000LL + fields.Minute * 60'000LL +
                             fields.Second * 1'000LL + fields.Millisecond;
  const double time = static_cast<double>(msecs) / static_cast<double>(MSecsPerDay);
  // Before day 0 the time is subtracted, to keep the day in the integer part: 1899-12-28 18:00 is
  // -2 - 0.75 = -2.75.
  result = day >= 0 ? day + time : day - time;
  return true;
}

TDateTime EncodeDateTime(const TDateTimeFields& fields) {
  TDateTime result = 0;
  if (!TryEncodeDateTime(fields, result)) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "Invalid date-time %04d-%02d-%02d %02d:%02d:%02d.%03d",
                  fields.Year, fields.Month, fields.Day, fields.Hour, fields.Minute, fields.Second,
                  fields.Millisecond);
    throw EConvertError(buffer);
  }
  return result;
}

TDateTimeFields DecodeDateTime(TDateTime value) {
  // The lower bound lies one day below MinDay because times on a negative day extend away from
  // zero: noon on 0001-01-01 is -693593.5.
  if (!std::isfinite(value) || value <= static_cast<double>(MinDay - 1) ||
      value >= static_cast<double>(MaxDay + 1)) {
    throw EConvertError("Invalid date-time value");
  }
  // Subtracting the whole days is exact, so only the time of day is rounded.
  const double whole = std::trunc(value);
  // Values between -1 and 0 truncate to day 0, so -0.25 and 0.25 both read as 06:00 on 1899-12-30.
  auto day = static_cast<std::int64_t>(whole);
  auto msecs = std::llround(std::fabs(value - whole) * static_cast<double>(MSecsPerDay));
  // Rounding can fill the day: 1.9999999999 gives 86400000 and becomes midnight of day 2. Negative
  // days also step up by one, as the next day is the higher number.
  if (msecs >= MSecsPerDay) {
    msecs -= MSecsPerDay;
    ++day;
  }
  // The carry can pass the last day when the value lies within half a millisecond of its end.
  if (day > MaxDay) {
    throw EConvertError("Invalid date-time value");
  }
  TDateTimeFields fields;
  CivilFromDays(day, fields);
  fields.Hour = static_cast<int>(msecs / 3'600'000);
  fields.Minute = static_cast<int>(msecs / 60'000 % 60);
  fields.Second = static_cast<int>(msecs / 1'000 % 60);
  fields.Millisecond = static_cast<int>(msecs % 1'000);
  return fields;
}

std::string FormatYyyymmdd(TDateTime value) {
  const TDateTimeFields f = DecodeDateTime(value);
  return FourDigits(f.Year) + TwoDigits(f.Month) + TwoDigits(f.Day);
}

std::string FormatStamp(TDateTime value) {
  return FormatDateAndSeconds(value);
}

std::string FormatDialogDateTime(TDateTime value) {
  return FormatDateAndSeconds(value);
}

bool TryStrToDateTime(std::string_view text, TDateTime& result) {
  // Supplies the year for two-number dates and the base for two-digit years.
  const int currentYear = DecodeDateTime(Now()).Year;
  const auto value = TDateTimeScanner(text, FormatSettings(), currentYear).Scan();
  if (!value) {
    return false;
  }
  // Written only on success, so a refused text leaves the caller's value as it was.
  result = *value;
  return true;
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime result = 0;
  if (!TryStrToDateTime(text, result)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  }
  return result;
}

TDateTime AddMinutes(TDateTime value, std::int64_t minutes) {
  // 45000.5 plus 90 minutes is (64800720 + 90) / 1440 = 45000.5625.
  const long double moved =
      (static_cast<long double>(value) * 1440.0L + static_cast<long double>(minutes)) / 1440.0L;
  return static_cast<double>(moved);
}
