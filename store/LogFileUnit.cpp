#include "store/LogFileUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "platform/FileWrite.h"

std::unique_ptr<TLogFile> LogFile;

namespace {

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
  // opened so nothing that can throw runs while it is open.
  const std::string entry = MakeEntry(text);
  const int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;  // the entry is lost; the next call tries again
  }
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  if (!WriteAll(fd, entry) && sized) {
    // A full disk: take back the part that did get written, so the file holds whole lines only.
    (void)::ftruncate(fd, before.st_size);
  }
  ::close(fd);
}

void WriteLog(std::string_view text) {
  if (LogFile) {
    LogFile->WriteLog(text);
  }
}
