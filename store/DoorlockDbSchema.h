#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

// What Client.mdb holds: its two tables and how values are written into their columns. The program
// only opens an existing file; doorlock-db creates it from here.

// The tables every Client.mdb must have.
inline constexpr std::string_view RoomTable = "T_Room";
inline constexpr std::string_view IssueCardRecordTable = "T_IssueCardRecord";

// The columns T_IssueCardRecord gained after its first version, in their order; a file without
// them gains them when the program opens it.
inline constexpr const char* IssueCardRecordNewColumns[] = {"RecordId", "DeskName", "RecordState"};
// A record forwarded or completed twice is still one row.
inline constexpr const char* RecordIdIndex = "IX_IssueCardRecord_RecordId";
inline constexpr const char* RecordIdIndexSql =
    "CREATE UNIQUE INDEX IF NOT EXISTS IX_IssueCardRecord_RecordId ON T_IssueCardRecord(RecordId)";
// Room times a desk set while the shared store was away, in the order it set them.
inline constexpr const char* RoomOutboxSql =
    "CREATE TABLE IF NOT EXISTS T_RoomOutbox(Seq INTEGER PRIMARY KEY, RoomNo TEXT,"
    " LastCheckInTime TEXT, AddOnly INTEGER)";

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

class TPgConnection;

// Creates T_Room and T_IssueCardRecord on the server in one transaction. A table that exists with
// exactly the program's columns is left as it is; one with other columns is refused, and nothing
// is changed. Returns the names of the tables it created. Throws std::runtime_error.
std::vector<std::string> CreateServerSchema(TPgConnection& server);

// Throws std::runtime_error naming the table and the column when the server lacks one the
// program uses.
void CheckServerSchema(TPgConnection& server);

// A date-time column of the server read back in the text DbTextToDateTime takes.
std::string ServerTimeColumn(std::string_view column);
