#pragma once

#include <string>
#include <string_view>

// What Client.mdb holds: its tables, the columns later versions added, and how a new file is made.
// The program only opens an existing file; doorlock-db creates it from here.

// The tables every Client.mdb must have.
inline constexpr std::string_view RoomTable = "T_Room";
inline constexpr std::string_view IssueCardRecordTable = "T_IssueCardRecord";

// The columns T_IssueCardRecord gained after its first version, in their order; a file without
// them gains them with the first record the program writes into it.
inline constexpr const char* IssueCardRecordNewColumns[] = {"RecordId", "DeskName", "RecordState",
                                                            "RunId"};
// A record forwarded or completed twice is still one row.
inline constexpr const char* RecordIdIndexSql =
    "CREATE UNIQUE INDEX IF NOT EXISTS IX_IssueCardRecord_RecordId ON T_IssueCardRecord(RecordId)";
// Room times a desk set while the shared store was away, in the order it set them.
inline constexpr const char* RoomOutboxSql =
    "CREATE TABLE IF NOT EXISTS T_RoomOutbox(Seq INTEGER PRIMARY KEY, RoomNo TEXT,"
    " LastCheckInTime TEXT, AddOnly INTEGER)";

// Creates a new database file with both tables and their index, in WAL mode. Refuses a path that
// already exists. Throws std::runtime_error with the reason and the path.
void CreateDoorlockDatabase(const std::string& path);

// The name to hand the database library for a file path: the library reads a name beginning with
// "file:" as a URI, so such a relative path is kept a plain path.
std::string DbOpenName(const std::string& path);
