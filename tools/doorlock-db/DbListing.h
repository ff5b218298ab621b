#pragma once

#include <optional>
#include <string>
#include <vector>

// The rows of one query on an existing record database, and the two ways doorlock-db shows them.
struct TDbListing {
  std::vector<std::string> Columns;
  // A value is the column's text (numbers in decimal); NULL is nullopt.
  std::vector<std::vector<std::optional<std::string>>> Rows;
};

// Runs `sql` on the database at `path`, opened read-only. Throws std::runtime_error with the
// database's message and the path.
TDbListing ReadDbListing(const std::string& path, const char* sql);

// Runs `sql` on the PostgreSQL server at `url` (a URI that CheckServerUrl accepts). Throws
// std::runtime_error with the server's message.
TDbListing ReadServerListing(const std::string& url, const std::string& sql);

// A table for a terminal: a header, a rule, columns padded to the widest value (East Asian
// characters count two cells), LF line ends. NULL shows as nothing, control characters as "?".
std::string DbListingToTable(const TDbListing& listing);

// CSV for a spreadsheet: UTF-8 with a byte-order mark, a header row, CR LF line ends, a field
// quoted when it holds a comma, a quote or a line break (quotes doubled). A text that a spreadsheet
// would run as a formula (beginning with "=", "+", "-", "@", tab or CR, and not a plain number)
// gets a leading "'" so it shows as text.
std::string DbListingToCsv(const TDbListing& listing);
