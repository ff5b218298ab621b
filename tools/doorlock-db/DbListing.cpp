/*
 * Runs one query on an SQLite file or a database server and renders the rows as an aligned table
 * or as CSV. Both readers fill the same TDbListing, so the two writers need not know where the
 * rows came from. The table replaces control characters and pads by terminal cells; the CSV keeps
 * the characters and adds quoting where a field needs it. Database errors in the SQLite reader are
 * thrown with the path attached.
 */
#include "tools/doorlock-db/DbListing.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "store/DoorlockDbSchema.h"
#include "store/PgConnectionUnit.h"

namespace {

// An operator lists while the program writes; give its write time to finish.
constexpr int BusyTimeoutMs = 5000;

struct TSqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct TStatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Copies SQLite's message, so it must be called while the handle is still open. A null handle
// means that SQLite could not allocate one.
std::runtime_error DbError(sqlite3* db, const std::string& path) {
  return std::runtime_error(std::string(db != nullptr ? sqlite3_errmsg(db) : "out of memory") +
                            ": " + path);
}

// Ranges of East Asian wide and fullwidth characters, which take two terminal cells. The gap after
// U+FF60 leaves out the halfwidth forms.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Terminal cells taken by UTF-8 text; a byte that does not start a sequence counts one cell.
std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the length: 0xE5 shifted right by 4 is 0xE, so three
    // bytes.
    const std::size_t length = lead < 0x80         ? 1
                               : lead >> 5 == 0x6  ? 2
                               : lead >> 4 == 0xE  ? 3
                               : lead >> 3 == 0x1E ? 4
                                                   : 1;
    // A sequence cut off by the end of the text is also counted byte by byte, which keeps the loop
    // below inside the text.
    if (length == 1 || i + length > text.size()) {
      ++width;
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the first byte, 0x0F for length 3. The bytes E5 BC A0
    // give 5, 0x3C and 0x20, together U+5F20, which is wide and adds 2.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    width += IsWide(c) ? 2 : 1;
    i += length;
  }
  return width;
}

// A line break inside a value would break the table row, so control bytes become '?'. The cast
// matters where char is signed: without it the bytes of UTF-8 characters would be negative and be
// replaced too. NULL looks like empty text.
std::string Printable(const std::optional<std::string>& value) {
  std::string text = value.value_or("");
  std::replace_if(
      text.begin(), text.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
  return text;
}

void AppendPadded(std::string& out, const std::string& text, std::size_t width) {
  out += text;
  // The min keeps the unsigned subtraction from wrapping when the text is wider than the column.
  out.append(width - std::min(width, DisplayWidth(text)), ' ');
}

// Takes an optional sign, digits, and a point only with digits on both sides: "-12.50" passes,
// while "+", "5.", ".5" and "1e3" do not.
bool IsPlainNumber(std::string_view text) {
  std::size_t i = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    ++i;
  }
  if (i == digits) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
    }
    if (i == fraction) {
      return false;
    }
  }
  return i == text.size();
}

// Spreadsheets may run a field that begins with one of these characters as a formula; a leading
// apostrophe makes it text. "=1+2" gets one, while "-5" is a plain number and stays as it is.
std::string CsvField(const std::string& value) {
  std::string text = value;
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
      !IsPlainNumber(text)) {
    text.insert(0, 1, '\'');
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  // Quotes inside a quoted field are doubled, so a"b is written as "a""b".
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  quoted += '"';
  return quoted;
}

void AppendCsvRow(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += CsvField(fields[i]);
  }
  out += "\r\n";
}

}  // namespace

TDbListing ReadDbListing(const std::string& path, const char* sql) {
  sqlite3* opened = nullptr;
  const int result =
      sqlite3_open_v2(DbOpenName(path).c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
  // Takes ownership before the result is checked, because a failed open can still leave a handle
  // that needs closing.
  std::unique_ptr<sqlite3, TSqliteCloser> db(opened);
  if (result != SQLITE_OK) {
    throw DbError(db.get(), path);
  }
  sqlite3_busy_timeout(db.get(), BusyTimeoutMs);
  sqlite3_stmt* prepared = nullptr;
  // With no tail pointer asked for, only the first statement in sql is run.
  if (sqlite3_prepare_v2(db.get(), sql, -1, &prepared, nullptr) != SQLITE_OK) {
    throw DbError(db.get(), path);
  }
  // Declared after db, so it is finalized before the connection closes.
  std::unique_ptr<sqlite3_stmt, TStatementFinalizer> statement(prepared);
  TDbListing listing;
  const int columns = sqlite3_column_count(prepared);
  for (int i = 0; i < columns; ++i) {
    listing.Columns.emplace_back(sqlite3_column_name(prepared, i));
  }
  int step;
  while ((step = sqlite3_step(prepared)) == SQLITE_ROW) {
    auto& row = listing.Rows.emplace_back();
    for (int i = 0; i < columns; ++i) {
      // The type has to be asked before the text, since reading the text may convert the value.
      if (sqlite3_column_type(prepared, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
        continue;
      }
      // SQLite turns numbers into text here. The byte count is read after that conversion, and
      // passing it explicitly keeps zero bytes inside a value.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(prepared, i));
      row.emplace_back(std::string(text != nullptr ? text : "",
                                   static_cast<std::size_t>(sqlite3_column_bytes(prepared, i))));
    }
  }
  // The loop also ends on an error, such as a lock outlasting the busy timeout; the rows read so
  // far are then discarded.
  if (step != SQLITE_DONE) {
    throw DbError(db.get(), path);
  }
  return listing;
}

TDbListing ReadServerListing(const std::string& url, const std::string& sql) {
  TPgConnection server(url);
  // One snapshot, and nothing written even by mistake.
  server.Exec("BEGIN TRANSACTION READ ONLY");
  TPgResult result = server.Exec(sql);
  server.Exec("COMMIT");
  return {std::move(result.Columns), std::move(result.Rows)};
}

// Works in two passes, because the column widths are known only after every cell has been
// measured.
std::string DbListingToTable(const TDbListing& listing) {
  std::vector<std::size_t> widths;
  for (const auto& column : listing.Columns) {
    widths.push_back(DisplayWidth(column));
  }
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : listing.Rows) {
    auto& line = cells.emplace_back();
    for (std::size_t i = 0; i < row.size(); ++i) {
      line.push_back(Printable(row[i]));
      // Measured after Printable, so the width fits what is shown. No row may have more cells than
      // there are columns, or this index leaves the vector.
      widths[i] = std::max(widths[i], DisplayWidth(line.back()));
    }
  }
  const auto appendLine = [&](std::string& out, const std::vector<std::string>& line) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) {
        text += "  ";
      }
      AppendPadded(text, line[i], widths[i]);
    }
    // Drops the padding at the end of the line. For a line of blanks find_last_not_of gives npos,
    // and adding 1 wraps to 0, so all of it is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    out += text + "\n";
  };
  std::string out;
  appendLine(out, listing.Columns);
  std::vector<std::string> rule;
  for (const std::size_t width : widths) {
    rule.emplace_back(width, '-');
  }
  appendLine(out, rule);
  for (const auto& line : cells) {
    appendLine(out, line);
  }
  return out;
}

std::string DbListingToCsv(const TDbListing& listing) {
  // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
  std::string out = "\xEF\xBB\xBF";
  AppendCsvRow(out, listing.Columns);
  for (const auto& row : listing.Rows) {
    std::vector<std::string> fields;
    for (const auto& value : row) {
      // NULL and empty text both become an empty field.
      fields.push_back(value.value_or(""));
    }
    AppendCsvRow(out, fields);
  }
  return out;
}
