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
inline constexpr const char* IssueCardRecordNewColumns[] = {"RecordId", "DeskName", "RecordState",
                                                            "RunId"};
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

// Creates T_Room, T_IssueCardRecord and T_Desk on the server in one transaction, or adds to a
// table of an earlier version the columns it lacks. A table that exists with exactly the
// program's columns is left as it is; one with other columns is refused, and nothing is changed.
// Returns what it created or added ("T_Desk", "column RunId of T_IssueCardRecord"). Throws
// std::runtime_error.
std::vector<std::string> CreateServerSchema(TPgConnection& server);

// What a server set up by an earlier version may lack; a desk works without them, with less.
struct TServerSchema {
  bool RunIds = false;  // T_IssueCardRecord.RunId
  bool Desks = false;   // T_Desk
};

// Throws std::runtime_error naming the table and the column when the server lacks one the
// program cannot work without; otherwise says which later parts it has.
TServerSchema CheckServerSchema(TPgConnection& server);

// A date-time column of the server read back in the text DbTextToDateTime takes.
std::string ServerTimeColumn(std::string_view column);
