#include "store/LogFileUnit.h"

#include <string>
#include <utility>

#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"

std::unique_ptr<TLogFile> LogFile;

namespace {

// A new log is as open as the umask allows: readable by everyone who may read its directory, and
// writable for the group too where the program shares its places with a group.
constexpr mode_t NewLogMode = 0666;

void AppendEscaped(std::string& entry, std::string_view ansi, bool keepLineBreaks) {
  constexpr char HexDigits[] = "0123456789ABCDEF";
  for (const char c : ansi) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t' || (keepLineBreaks && (c == '\r' || c == '\n'))) {
      entry += c;
    } else if (c == '\r') {
      entry += "\\r";
    } else if (c == '\n') {
      entry += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      entry += "\\x";
      entry += HexDigits[byte >> 4];
      entry += HexDigits[byte & 0x0F];
    } else {
      // GBK's second bytes are 0x40 and above, so a double-byte character is never touched.
      entry += c;
    }
  }
}

std::string MakeEntry(std::string_view text, bool keepLineBreaks) {
  std::string entry = FormatStamp(Now());
  entry += ' ';
  AppendEscaped(entry, Utf8ToAnsi(text), keepLineBreaks);
  entry += "\r\n";
  return entry;
}

}  // namespace

TLogFile::TLogFile(std::string fileName) : FileName(std::move(fileName)) {}

void TLogFile::WriteLog(std::string_view text) {
  Append(text, false);
}

void TLogFile::WriteLogLines(std::string_view text) {
  Append(text, true);
}

void TLogFile::Append(std::string_view text, bool keepLineBreaks) {
  std::lock_guard lock(Mutex_);
  // Stamped under the lock so the file's lines stay in time order, and built before the file is
  // opened so nothing that can throw runs while it is open. A failed append is the entry lost;
  // the next call tries again.
  const std::string entry = MakeEntry(text, keepLineBreaks);
  (void)AppendToFile(FileName, entry, TAppendTarget::RegularFileOnly, NewLogMode);
}

void WriteLog(std::string_view text) {
  if (LogFile) {
    LogFile->WriteLog(text);
  }
}

void WriteLogLines(std::string_view text) {
  if (LogFile) {
    LogFile->WriteLogLines(text);
  }
}
