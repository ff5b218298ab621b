#include "LogFileUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "AnsiText.h"
#include "DateTime.h"

std::unique_ptr<TLogFile> LogFile;

TLogFile::TLogFile(std::string fileName) : FileName(std::move(fileName)) {}

void TLogFile::WriteLog(std::string_view text) {
  std::lock_guard lock(Mutex_);
  const int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;  // the entry is lost; the next call tries again
  }
  std::string entry = FormatStamp(Now());
  entry += ' ';
  entry += Utf8ToAnsi(text);
  entry += "\r\n";
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  const char* data = entry.data();
  std::size_t left = entry.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written <= 0) {
      // A full disk: take back the part that did get written, so the file holds whole lines only.
      if (sized) {
        (void)::ftruncate(fd, before.st_size);
      }
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  ::close(fd);
}

void WriteLog(std::string_view text) {
  if (LogFile) {
    LogFile->WriteLog(text);
  }
}
