#pragma once

#include <string>
#include <vector>

using TDbRows = std::vector<std::vector<std::string>>;

// Every row that `sql` gives on the database file at `path`, each column as text ("NULL" for
// none), on a connection of its own as an operator's would be. Several statements separated by ";"
// run in turn and their rows follow each other. The file is opened read-write but never created: a
// missing file is an error rather than a new empty database, and after a crash this connection
// recovers the file as the restarted program would. A writer's lock is waited for rather than
// failed on. Throws std::runtime_error when the file does not open or a statement fails.
TDbRows DbRows(const std::string& path, const std::string& sql);
