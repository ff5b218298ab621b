#pragma once

#include <string>
#include <string_view>

#include "platform/DateTime.h"

// How a date-time is written into a record-store column as text, and read back: the one form of
// Client.mdb's columns and of what the server's are read back as.

// A date-time column's text: local time "YYYY-MM-DD HH:MM:SS.mmm", rounded to the nearest
// millisecond. Throws std::runtime_error for a value outside years 1 to 9999 or not finite.
std::string DateTimeToDbText(TDateTime value);

// The same for a log line, which must be written whatever the value: "?" where it has no text.
std::string DateTimeToLogText(TDateTime value);

// Reads a date-time column's text back. Takes "YYYY-MM-DD" optionally followed by " HH:MM",
// ":SS" and "." with one to three digits (the forms the database's own date functions write too).
// Throws std::runtime_error for any other text.
TDateTime DbTextToDateTime(std::string_view text);
