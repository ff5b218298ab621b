#pragma once

#include <string>
#include <string_view>

#include "platform/DateTime.h"

// What Client.mdb holds: its two tables and how values are written into their columns. The program
// only opens an existing file; doorlock-db creates it from here.

// The tables every Client.mdb must have.
inline constexpr std::string_view RoomTable = "T_Room";
inline constexpr std::string_view IssueCardRecordTable = "T_IssueCardRecord";

// Creates a new database file with both tables and their index, in WAL mode. Refuses a path that
// already exists. Throws std::runtime_error with the reason and the path.
void CreateDoorlockDatabase(const std::string& path);

// A date-time column's text: local time "YYYY-MM-DD HH:MM:SS.mmm", rounded to the nearest
// millisecond. Throws std::runtime_error for a value outside years 1 to 9999 or not finite.
std::string DateTimeToDbText(TDateTime value);

// Reads a date-time column's text back. Takes "YYYY-MM-DD" optionally followed by " HH:MM",
// ":SS" and "." with one to three digits (the forms the database's own date functions write too).
// Throws std::runtime_error for any other text.
TDateTime DbTextToDateTime(std::string_view text);

// The name to hand the database library for a file path: the library reads a name beginning with
// "file:" as a URI, so such a relative path is kept a plain path.
std::string DbOpenName(const std::string& path);
