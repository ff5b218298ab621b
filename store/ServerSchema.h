#pragma once

#include <string>
#include <string_view>
#include <vector>

// The tables of the record store on a PostgreSQL server: created and completed by doorlock-db,
// checked by every desk when it connects.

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
