#include "store/ServerSchema.h"

#include <algorithm>
#include <stdexcept>

#include "store/PgConnectionUnit.h"

namespace {

struct TServerTable {
  const char* Name;
  const char* CreateSql;
  std::vector<std::string> Columns;  // as the server reports them: unquoted names fold to lower
  // Columns a later version added (as the server reports them, and as shown), each with the
  // statement that adds it to an earlier table.
  struct TAdded {
    std::string Column;
    const char* Shown;
    const char* Sql;
  };
  std::vector<TAdded> Added;
};

// Times are local wall-clock times to the millisecond, like the file's text. RoomNo is the key of
// a room: desks updating one room at once leave one row. RecordSeq numbers the records as they
// arrive, so a listing shows each desk's records in the order it wrote them. T_Desk holds a row
// per run of a desk, renewed while it runs.
const std::vector<TServerTable>& ServerTables() {
  static const std::vector<TServerTable> tables = {
      {"T_Room",
       "CREATE TABLE T_Room(RoomNo text PRIMARY KEY, LastCheckInTime timestamp(3))",
       {"roomno", "lastcheckintime"},
       {}},
      {"T_IssueCardRecord",
       "CREATE TABLE T_IssueCardRecord(RegisterId text, CardNo text, RoomNo text,"
       " CardType integer, LastCheckInTime timestamp(3), CheckInTime timestamp(3),"
       " CheckOutTime timestamp(3), IsCopy boolean, GuestName text, OpratingTime timestamp(3),"
       " RecordId text PRIMARY KEY, DeskName text, RecordState text,"
       " RecordSeq bigint GENERATED ALWAYS AS IDENTITY, RunId text)",
       {"registerid", "cardno", "roomno", "cardtype", "lastcheckintime", "checkintime",
        "checkouttime", "iscopy", "guestname", "opratingtime", "recordid", "deskname",
        "recordstate", "recordseq"},
       {{"runid", "RunId", "ALTER TABLE T_IssueCardRecord ADD COLUMN RunId text"}}},
      {"T_Desk",
       "CREATE TABLE T_Desk(RunId text PRIMARY KEY, DeskName text, Host text, Version text,"
       " Port integer, EncoderKind text, Started timestamp(3), LastSeen timestamp(3),"
       " CardsToday integer, RecordsWaiting integer, LastError text)",
       {"runid", "deskname", "host", "version", "port", "encoderkind", "started", "lastseen",
        "cardstoday", "recordswaiting", "lasterror"},
       {}},
  };
  return tables;
}

// The columns of a table in the connection's search path, in their order; empty when it is not
// there.
std::vector<std::string> ServerColumns(TPgConnection& server, const char* table) {
  const TPgResult result = server.Exec(
      "SELECT a.attname FROM pg_attribute a WHERE a.attrelid = to_regclass($1)"
      " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
      {std::string(table)});
  std::vector<std::string> columns;
  for (const auto& row : result.Rows) {
    columns.push_back(row.at(0).value_or(""));
  }
  return columns;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

bool Has(const std::vector<std::string>& columns, const std::string& column) {
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// Brings one table up to date: creates it, or adds the columns a later version added. Returns
// what it did, empty when the table was complete.
std::string CompleteServerTable(TPgConnection& server, const TServerTable& table) {
  std::vector<std::string> columns = ServerColumns(server, table.Name);
  if (columns.empty()) {
    server.Exec(table.CreateSql);
    return table.Name;
  }
  std::string added;
  for (const auto& column : table.Added) {
    if (!Has(columns, column.Column)) {
      server.Exec(column.Sql);
      added += (added.empty() ? "column " : ", ") + std::string(column.Shown);
    } else {
      columns.erase(std::find(columns.begin(), columns.end(), column.Column));
    }
  }
  if (columns != table.Columns) {
    throw std::runtime_error("refusing to use " + std::string(table.Name) +
                             ": it exists with other columns (" + Joined(columns) + ")");
  }
  return added.empty() ? "" : added + " of " + table.Name;
}

}  // namespace

std::vector<std::string> CreateServerSchema(TPgConnection& server) {
  std::vector<std::string> created;
  server.Exec("BEGIN");
  try {
    for (const TServerTable& table : ServerTables()) {
      const std::string done = CompleteServerTable(server, table);
      if (!done.empty()) {
        created.push_back(done);
      }
    }
    server.Exec("COMMIT");
  } catch (...) {
    if (server.Good()) {
      server.Exec("ROLLBACK");
    }
    throw;
  }
  return created;
}

TServerSchema CheckServerSchema(TPgConnection& server) {
  TServerSchema schema;
  for (const TServerTable& table : ServerTables()) {
    const std::vector<std::string> columns = ServerColumns(server, table.Name);
    const bool desks = std::string_view(table.Name) == "T_Desk";
    if (columns.empty() && desks) {
      continue;
    }
    if (columns.empty()) {
      throw std::runtime_error("no such table: " + std::string(table.Name));
    }
    for (const std::string& column : table.Columns) {
      if (!Has(columns, column)) {
        throw std::runtime_error("no column " + column + " in " + table.Name);
      }
    }
    if (desks) {
      schema.Desks = true;
    } else if (!table.Added.empty()) {
      schema.RunIds = Has(columns, "runid");
    }
  }
  return schema;
}

std::string ServerTimeColumn(std::string_view column) {
  const std::string name(column);
  return "to_char(" + name + ", 'YYYY-MM-DD HH24:MI:SS.MS')";
}
