#include "store/LogFileUnit.h"

#include <string>
#include <utility>

#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/VisibleText.h"

std::unique_ptr<TLogFile> LogFile;

namespace {

// A new log is as open as the umask allows: readable by everyone who may read its directory, and
// writable for the group too where the program shares its places with a group.
constexpr mode_t NewLogMode = 0666;

std::string Stamped(std::string_view text) {
  std::string entry = FormatStamp(Now());
  entry += ' ';
  AppendVisible(entry, Utf8ToAnsi(text), TLineBreaks::Escaped);
  entry += "\r\n";
  return entry;
}

// The heading on the stamped line, then the request folded: every line of it begins with a TAB,
// so a line of the file that does not is always an entry of the program's own.
std::string StampedRequest(std::string_view heading, std::string_view request) {
  std::string entry = FormatStamp(Now());
  entry += ' ';
  AppendVisible(entry, Utf8ToAnsi(heading), TLineBreaks::Escaped);
  entry += "\r\n\t";
  AppendVisible(entry, Utf8ToAnsi(request), TLineBreaks::Folded);
  entry += "\r\n";
  return entry;
}

// The first `bytes` bytes of UTF-8 `text`, less a character that would be cut in two.
std::string_view Head(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) {
    return text;
  }
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

}  // namespace

TLogFile::TLogFile(std::string fileName) : FileName(std::move(fileName)) {}

// Each entry is stamped under the lock so the file's lines stay in time order, and built before
// the file is opened so nothing that can throw runs while it is open. A failed append is the entry
// lost; the next call tries again.
void TLogFile::WriteLog(std::string_view text) {
  std::lock_guard lock(Mutex_);
  const std::string entry = Stamped(text);
  (void)AppendToFile(FileName, entry, TAppendTarget::RegularFileOnly, NewLogMode);
}

void TLogFile::WriteLogRequest(std::string_view heading, std::string_view request) {
  std::lock_guard lock(Mutex_);
  std::string entries;
  std::string text;
  if (!OverDailyLimit()) {
    text = request;
  } else {
    if (!LimitNoted_) {
      LimitNoted_ = true;
      entries = Stamped(LimitReachedText);
    }
    text = Head(request, RequestHeadBytes);
    text += "...(共" + std::to_string(request.size()) + "字节)";
  }
  // The note and its request go in one append, as one would be misleading without the other.
  entries += StampedRequest(heading, text);
  (void)AppendToFile(FileName, entries, TAppendTarget::RegularFileOnly, NewLogMode);
}

void TLogFile::SetDailyLimit(std::uint64_t bytes) {
  std::lock_guard lock(Mutex_);
  DailyLimit_ = bytes;
}

bool TLogFile::OverDailyLimit() const {
  if (DailyLimit_ == 0) {
    return false;
  }
  const auto size = FileSize(FileName);
  return size && size.Value >= DailyLimit_;
}

void WriteLog(std::string_view text) {
  if (LogFile) {
    LogFile->WriteLog(text);
  }
}

void WriteLogRequest(std::string_view heading, std::string_view request) {
  if (LogFile) {
    LogFile->WriteLogRequest(heading, request);
  }
}
