#pragma once

#include <string>
#include <string_view>
#include <vector>

// The entries of a daily log file as a reader sees them: each without its "yyyy-mm-dd hh:nn:ss "
// stamp, in UTF-8; the folded lines of an entry (each begins with a TAB) stay with it, unfolded:
// joined by CR LF, their TAB removed. A missing file has no entries.
std::vector<std::string> LogEntries(const std::string& path);

// Whether a line of the log begins with an entry's "yyyy-mm-dd hh:nn:ss " stamp.
bool IsLogStamped(std::string_view line);
