#include "store/LogFileUnit.h"

#include <string>
#include <utility>

#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"

std::unique_ptr<TLogFile> LogFile;

namespace {

// A log created by the program is readable by everyone who may read the program directory.
constexpr mode_t NewLogMode = 0644;

std::string MakeEntry(std::string_view text) {
  std::string entry = FormatStamp(Now());
  entry += ' ';
  entry += Utf8ToAnsi(text);
  entry += "\r\n";
  return entry;
}

}  // namespace

TLogFile::TLogFile(std::string fileName) : FileName(std::move(fileName)) {}

void TLogFile::WriteLog(std::string_view text) {
  std::lock_guard lock(Mutex_);
  // Stamped under the lock so the file's lines stay in time order, and built before the file is
  // opened so nothing that can throw runs while it is open. A failed append is the entry lost;
  // the next call tries again.
  const std::string entry = MakeEntry(text);
  (void)AppendToFile(FileName, entry, TAppendTarget::RegularFileOnly, NewLogMode);
}

void WriteLog(std::string_view text) {
  if (LogFile) {
    LogFile->WriteLog(text);
  }
}
