#include "tests/support/LogEntries.h"

#include <string_view>

#include "platform/AnsiText.h"
#include "platform/FileSystem.h"

namespace {

constexpr std::string_view StampPattern = "0000-00-00 00:00:00 ";

}  // namespace

bool IsLogStamped(std::string_view line) {
  if (line.size() < StampPattern.size()) {
    return false;
  }
  for (std::size_t i = 0; i < StampPattern.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (StampPattern[i] == '0' ? !digit : line[i] != StampPattern[i]) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> LogEntries(const std::string& path) {
  const std::string text = AnsiToUtf8(ReadWholeFile(path).Value);
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end - start);
    if (IsLogStamped(line)) {
      entries.push_back(line.substr(StampPattern.size()));
    } else if (!entries.empty() && line.starts_with('\t')) {
      entries.back() += "\r\n" + line.substr(1);  // unfolded
    } else {
      // A line that is neither stamped nor folded is no entry of the program's: it stays visible
      // to the assertion as an entry of its own.
      entries.push_back(line);
    }
    start = end == std::string::npos ? text.size() : end + 2;
  }
  return entries;
}
