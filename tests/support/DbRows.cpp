/*
 * Runs a string of SQL on a short-lived SQLite connection and gathers the result as text. Each
 * statement is prepared, stepped to its end and finalized before the next is prepared, so a later
 * one sees what an earlier one changed. A failure at any of these stages becomes an exception.
 */
#include "tests/support/DbRows.h"

#include <sqlite3.h>

#include <stdexcept>

namespace {

// Long enough that a loaded machine never fails a test on a held lock.
constexpr int BusyTimeoutMs = 60000;

}  // namespace

TDbRows DbRows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // A failed open still leaves a handle holding the error, except when none could be allocated;
    // closing a null handle does nothing.
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path + ": " + message);
  }
  sqlite3_busy_timeout(db, BusyTimeoutMs);
  TDbRows rows;
  const char* next = sql.c_str();
  while (*next != '\0') {
    sqlite3_stmt* statement = nullptr;
    // Moves `next` past the statement just compiled, so "A;B" takes two rounds.
    if (sqlite3_prepare_v2(db, next, -1, &statement, &next) != SQLITE_OK) {
      const std::string message = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error(message + ": " + sql);
    }
    if (statement == nullptr) {
      continue;  // blanks or a comment after the last statement
    }
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        row.emplace_back(text != nullptr ? text : "NULL");
      }
      rows.push_back(std::move(row));
    }
    // Read before sqlite3_finalize, while the error still belongs to this statement.
    const std::string message = stepped == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    if (stepped != SQLITE_DONE) {
      sqlite3_close(db);
      throw std::runtime_error(message + ": " + sql);
    }
  }
  sqlite3_close(db);
  return rows;
}
