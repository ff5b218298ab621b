#include "store/LogFileUnit.h"

#include <string>
#include <utility>

#include "platform/AnsiText.h"
#include "platform/AppendFile.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/VisibleText.h"

std::unique_ptr<TLogFile> LogFile;

namespace {

// A new log is as open as the umask allows: readable by everyone who may read its directory, and
// writable for the group too where the program shares its places with a group.
constexpr mode_t NewLogMode = 0666;

std::string Stamped(TDateTime now, std::string_view text) {
  std::string entry = FormatStamp(now);
  entry += ' ';
  AppendVisible(entry, Utf8ToAnsi(text), TLineBreaks::Escaped);
  entry += "\r\n";
  return entry;
}

// The heading on the stamped line, then the request folded: every line of it begins with a TAB,
// so a line of the file that does not is always an entry of the program's own.
std::string StampedRequest(TDateTime now, std::string_view heading, std::string_view request) {
  std::string entry = FormatStamp(now);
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

TLogFile::TLogFile(std::string fileName) : TLogFile(std::move(fileName), "", Now) {}

TLogFile::TLogFile(std::string fileName, std::string directory, TClock clock)
    : FixedName_(std::move(fileName)), Directory_(std::move(directory)), Clock_(std::move(clock)) {}

std::unique_ptr<TLogFile> TLogFile::Daily(std::string directory, TClock clock) {
  return std::unique_ptr<TLogFile>(new TLogFile("", std::move(directory), std::move(clock)));
}

std::string TLogFile::FileName() const {
  std::lock_guard lock(Mutex_);
  return Target(Clock_());
}

std::string TLogFile::Target(TDateTime now) const {
  if (!Block_.empty()) {
    return Block_;
  }
  return Directory_.empty() ? FixedName_ : Directory_ + FormatYyyymmdd(now) + ".LOG";
}

// Each entry is stamped under the lock so the file's lines stay in time order, and built before
// the file is opened so nothing that can throw runs while it is open. A failed append is the entry
// lost; the next call tries again.
void TLogFile::WriteLog(std::string_view text) {
  std::lock_guard lock(Mutex_);
  const TDateTime now = Clock_();
  Append(Target(now), Stamped(now, text));
}

void TLogFile::WriteLogRequest(std::string_view heading, std::string_view request) {
  std::lock_guard lock(Mutex_);
  const TDateTime now = Clock_();
  // A new block begins in the file of its day, whatever block came before it.
  Block_.clear();
  Block_ = Target(now);
  std::string entries;
  std::string text;
  if (!OverDailyLimit(Block_)) {
    text = request;
  } else {
    if (LimitNotedIn_ != Block_) {
      LimitNotedIn_ = Block_;
      entries = Stamped(now, LimitReachedText);
    }
    text = Head(request, RequestHeadBytes);
    text += "...(共" + std::to_string(request.size()) + "字节)";
  }
  // The note and its request go in one append, as one would be misleading without the other.
  entries += StampedRequest(now, heading, text);
  Append(Block_, entries);
}

void TLogFile::EndRequest() {
  std::lock_guard lock(Mutex_);
  Block_.clear();
  if (HeldNotices_.empty()) {
    return;
  }
  const TDateTime now = Clock_();
  std::string entries;
  for (const std::string& notice : HeldNotices_) {
    entries += Stamped(now, notice);
  }
  HeldNotices_.clear();
  Append(Target(now), entries);
}

void TLogFile::WriteNotice(std::string_view text) {
  std::lock_guard lock(Mutex_);
  if (!Block_.empty()) {
    HeldNotices_.emplace_back(text);
    return;
  }
  const TDateTime now = Clock_();
  Append(Target(now), Stamped(now, text));
}

void TLogFile::SetDailyLimit(std::uint64_t bytes) {
  std::lock_guard lock(Mutex_);
  DailyLimit_ = bytes;
}

bool TLogFile::OverDailyLimit(const std::string& file) const {
  if (DailyLimit_ == 0) {
    return false;
  }
  const auto size = TAppendFile::SizeAt(file);
  return size && size.Value >= DailyLimit_;
}

// The file stays open between entries (opening and closing it for each line was most of an
// unknown request's cost), but an entry never goes to a file that is no longer the one at its
// path: removed, renamed or replaced, it is opened anew.
void TLogFile::Append(const std::string& file, const std::string& entries) {
  (void)Open_.Append(file, entries, NewLogMode);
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

void WriteLogNotice(std::string_view text) {
  if (LogFile) {
    LogFile->WriteNotice(text);
  }
}

void EndLogRequest() {
  if (LogFile) {
    LogFile->EndRequest();
  }
}
