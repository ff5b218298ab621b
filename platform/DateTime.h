#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Days since 1899-12-30 as a double, the fraction being the time of day; local time throughout.
using TDateTime = double;

// The error a text that does not read as a number or date-time raises.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TDateTimeFields {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// How dates and times are turned into text and read back, process-wide.
struct TFormatSettings {
  std::string ShortDateFormat = "yyyy-MM-dd";
  std::string LongDateFormat = "yyyy-MM-dd";
  char DateSeparator = '-';
  std::string ShortTimeFormat = "hh:mm:ss";
  std::string LongTimeFormat = "hh:mm:ss";
  char TimeSeparator = ':';
  int TwoDigitYearCenturyWindow = 50;
};

// The process-wide settings; the main window applies them once before the server starts, after
// which they are only read.
const TFormatSettings& FormatSettings();
void ApplyFormatSettings(const TFormatSettings& settings);

// The current local date and time (millisecond resolution).
TDateTime Now();

// Calendar fields to TDateTime and back. EncodeDateTime throws EConvertError for fields outside
// the calendar or the clock.
// A value before 1899-12-30 keeps its day in the integer part and its time of day as the magnitude
// of the fraction (-1.25 is 1899-12-29 06:00). DecodeDateTime rounds to the nearest millisecond
// first and throws EConvertError for a value outside the years 1 to 9999 (NaN included).
TDateTime EncodeDateTime(const TDateTimeFields& fields);
bool TryEncodeDateTime(const TDateTimeFields& fields, TDateTime& result);
TDateTimeFields DecodeDateTime(TDateTime value);

// "yyyymmdd", the daily log's file name stem.
std::string FormatYyyymmdd(TDateTime value);
// "yyyy-mm-dd hh:nn:ss" (the log's time stamp, without its blank): the date joined by a literal
// "-", the time by the process-wide time separator; milliseconds dropped.
std::string FormatStamp(TDateTime value);
// "YYYY-MM-DD HH:NN:SS", milliseconds dropped, time fields joined by the process-wide separator.
std::string FormatDialogDateTime(TDateTime value);

// Reads a date-time text under the process-wide settings: "y-m-d[ h[:n[:s]]]" with the rules of the
// request protocol (one- or two-digit month and day, two-digit years in the window, two-number
// dates in the current year, blanks around numbers and separators). Throws EConvertError.
TDateTime StrToDateTime(std::string_view text);
bool TryStrToDateTime(std::string_view text, TDateTime& result);

// Moves a date-time by a signed count of minutes: (value * 1440 + minutes) / 1440 in 80-bit
// extended precision, rounded once to double.
TDateTime AddMinutes(TDateTime value, std::int64_t minutes);
