/*
 * Converts between TDateTime values and the date texts of the database. Writing decodes the value
 * into fields and prints them in one fixed form; reading first checks the shape of the text with
 * ReadFields, then leaves it to TryEncodeDateTime whether the fields make a value. Both directions
 * throw on failure, except the variant for logs.
 */
#include "store/DbDateTimeText.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "platform/VisibleText.h"

namespace {

// Walks through a text it does not own, which must outlive it. Pos_ never passes the end, so the
// subtraction in Digits cannot wrap around.
class TDigitReader {
 public:
  explicit TDigitReader(std::string_view text) : Text_(text) {}

  // Takes exactly count digits or none: the position moves only on success.
  std::optional<int> Digits(std::size_t count) {
    if (Text_.size() - Pos_ < count) {
      return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = Text_[Pos_ + i];
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      value = value * 10 + (c - '0');
    }
    Pos_ += count;
    return value;
  }

  // Steps over the character only if it matches, so a caller can probe for an optional part.
  bool Char(char expected) {
    if (Pos_ < Text_.size() && Text_[Pos_] == expected) {
      ++Pos_;
      return true;
    }
    return false;
  }

  // One to three digits of a fraction of a second, as milliseconds.
  std::optional<int> Milliseconds() {
    int value = 0;
    std::size_t count = 0;
    // A fourth digit is left unread, which makes ReadFields refuse the text at its final end
    // check.
    while (count < 3 && Pos_ < Text_.size() && Text_[Pos_] >= '0' && Text_[Pos_] <= '9') {
      value = value * 10 + (Text_[Pos_] - '0');
      ++Pos_;
      ++count;
    }
    if (count == 0) {
      return std::nullopt;
    }
    // Scales short fractions: "5" becomes 500 and "05" becomes 50.
    for (; count < 3; ++count) {
      value *= 10;
    }
    return value;
  }

  bool AtEnd() const { return Pos_ == Text_.size(); }

 private:
  std::string_view Text_;
  std::size_t Pos_ = 0;
};

// Accepts a date alone, or a date with hour and minute, then optional seconds and, only after
// seconds, a fraction. Ranges are not checked here, so month 13 passes.
std::optional<TDateTimeFields> ReadFields(std::string_view text) {
  TDigitReader reader(text);
  TDateTimeFields fields;
  const auto year = reader.Digits(4);
  if (!year || !reader.Char('-')) {
    return std::nullopt;
  }
  const auto month = reader.Digits(2);
  if (!month || !reader.Char('-')) {
    return std::nullopt;
  }
  const auto day = reader.Digits(2);
  if (!day) {
    return std::nullopt;
  }
  fields.Year = *year;
  fields.Month = *month;
  fields.Day = *day;
  // Without a time part, the time fields keep their defaults.
  if (reader.AtEnd()) {
    return fields;
  }
  if (!reader.Char(' ')) {
    return std::nullopt;
  }
  const auto hour = reader.Digits(2);
  if (!hour || !reader.Char(':')) {
    return std::nullopt;
  }
  const auto minute = reader.Digits(2);
  if (!minute) {
    return std::nullopt;
  }
  fields.Hour = *hour;
  fields.Minute = *minute;
  if (reader.Char(':')) {
    const auto second = reader.Digits(2);
    if (!second) {
      return std::nullopt;
    }
    fields.Second = *second;
    if (reader.Char('.')) {
      const auto millisecond = reader.Milliseconds();
      if (!millisecond) {
        return std::nullopt;
      }
      fields.Millisecond = *millisecond;
    }
  }
  if (!reader.AtEnd()) {
    return std::nullopt;
  }
  return fields;
}

}  // namespace

// Gives text such as "2024-03-05 07:08:09.040", which DbTextToDateTime can read back.
std::string DateTimeToDbText(TDateTime value) {
  TDateTimeFields f;
  try {
    f = DecodeDateTime(value);
  } catch (const EConvertError&) {
    throw std::runtime_error("日期时间超出范围: " + std::to_string(value));
  }
  // The usual form takes 23 characters and the terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.Year, f.Month, f.Day,
                f.Hour, f.Minute, f.Second, f.Millisecond);
  return text;
}

// Logging must not fail over a bad value, so one that cannot be converted shows as "?".
std::string DateTimeToLogText(TDateTime value) {
  try {
    return DateTimeToDbText(value);
  } catch (const std::exception&) {
    return "?";
  }
}

TDateTime DbTextToDateTime(std::string_view text) {
  const auto fields = ReadFields(text);
  TDateTime value = 0;
  if (!fields || !TryEncodeDateTime(*fields, value)) {
    // The text goes into a one-line log entry: control characters would break the line.
    throw std::runtime_error("'" + VisibleText(text) + "'不是日期时间");
  }
  return value;
}
