#include "platform/IniFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/AnsiText.h"
#include "platform/FileSystem.h"
#include "platform/IntegerText.h"
#ifdef _WIN32
#include "platform/Win32Text.h"
#endif

namespace {

constexpr std::size_t MaxValueBytes = TIniFile::MaxValueBytes;

// A new settings file is as readable as the umask lets it be.
constexpr mode_t NewFileMode = 0666;

// What an editor that saves UTF-8 puts before the first section line.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// One mutex for every writer in the process: two writers must not both read the old text.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

#ifdef _WIN32

// The lock every process takes around a read-change-replace of one settings file: an exclusive
// LockFileEx lock on "<file>.lock" beside it, waited for. Never on the file itself, which the
// replace swaps for another file. The lock file stays; it holds nothing; who may open it is the
// folder's access list.
class TWriterLock {
 public:
  explicit TWriterLock(const std::string& target) {
    Handle_ = CreateFileW(WidePath(target + ".lock").c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED whole{};
    if (Handle_ != INVALID_HANDLE_VALUE &&
        !LockFileEx(Handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
      CloseHandle(Handle_);
      Handle_ = INVALID_HANDLE_VALUE;
    }
  }
  ~TWriterLock() {
    if (Held()) {
      OVERLAPPED whole{};
      UnlockFileEx(Handle_, 0, MAXDWORD, MAXDWORD, &whole);
      CloseHandle(Handle_);
    }
  }
  TWriterLock(const TWriterLock&) = delete;
  TWriterLock& operator=(const TWriterLock&) = delete;

  bool Held() const { return Handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE Handle_ = INVALID_HANDLE_VALUE;
};

bool RegularOrMissing(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

#else

// The lock every process takes around a read-change-replace of one settings file: an exclusive
// flock on "<file>.lock" beside it. Never on the file itself, which the replace swaps for another
// inode that a waiting writer would then lock in vain. The lock file stays; it holds nothing.
class TWriterLock {
 public:
  explicit TWriterLock(const std::string& target) {
    const std::string name = target + ".lock";
    // A lock needs only reading: whoever makes the file first makes it the group's to read and
    // write, whatever their umask, as every file of the data place is (the place gives it its
    // group), so that no later writer of the group is shut out and no one else can hold it.
    constexpr int Flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    Fd_ = ::open(name.c_str(), Flags | O_CREAT | O_EXCL, LockFileMode);
    if (Fd_ >= 0) {
      ::fchmod(Fd_, LockFileMode);
    } else if (errno == EEXIST) {
      Fd_ = ::open(name.c_str(), Flags);
    }
    while (Fd_ >= 0 && ::flock(Fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(Fd_);
        Fd_ = -1;
      }
    }
  }
  ~TWriterLock() {
    if (Fd_ >= 0) {
      ::close(Fd_);
    }
  }
  TWriterLock(const TWriterLock&) = delete;
  TWriterLock& operator=(const TWriterLock&) = delete;

  bool Held() const { return Fd_ >= 0; }

 private:
  static constexpr mode_t LockFileMode = 0660;
  int Fd_ = -1;
};

bool RegularOrMissing(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? S_ISREG(status.st_mode) : errno == ENOENT;
}

#endif

// The text after a leading byte-order mark, which no reader takes for part of the first line.
std::string_view WithoutByteOrderMark(std::string_view bytes) {
  if (bytes.starts_with(ByteOrderMark)) {
    bytes.remove_prefix(ByteOrderMark.size());
  }
  return bytes;
}

struct TLine {
  std::string_view Text;  // without its line end
  std::string_view End;   // "\r\n", "\n", "\r" or nothing on the last line
};

// The file's lines, a leading byte-order mark skipped.
std::vector<TLine> SplitLines(std::string_view bytes) {
  bytes = WithoutByteOrderMark(bytes);
  std::vector<TLine> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t eol = bytes.find_first_of("\r\n", at);
    if (eol == std::string_view::npos) {
      lines.push_back({bytes.substr(at), {}});
      break;
    }
    const std::size_t endSize = bytes.compare(eol, 2, "\r\n") == 0 ? 2 : 1;
    lines.push_back({bytes.substr(at, eol - at), bytes.substr(eol, endSize)});
    at = eol + endSize;
  }
  return lines;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsGbkLead(char c) {
  return static_cast<unsigned char>(c) >= 0x81;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII letters compare without case; the bytes of a double-byte character compare exactly, so a
// trail byte that happens to be a letter does not fold.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (IsGbkLead(a[i]) && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) {
        return false;
      }
      ++i;
    } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  const std::size_t close = line.rfind(']');
  if (!line.starts_with('[') || close == std::string_view::npos) {
    return std::nullopt;
  }
  return Trim(line.substr(1, close - 1));
}

struct TKeyLine {
  std::string_view Name;
  std::string_view Value;
};

std::optional<TKeyLine> KeyLine(std::string_view line) {
  line = Trim(line);
  const std::size_t equals = line.find('=');
  if (line.starts_with(';') || line.starts_with('[') || equals == std::string_view::npos) {
    return std::nullopt;
  }
  return TKeyLine{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

// Where a key stands: the first section of that name, and the first key of that name in it.
struct TLocation {
  std::optional<std::size_t> Section;  // index of the section's header line
  std::size_t SectionEnd = 0;          // one past the section's last line
  std::optional<std::size_t> Key;
};

TLocation Locate(const std::vector<TLine>& lines, std::string_view section, std::string_view key) {
  TLocation found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionName(lines[i].Text);
    if (found.Section) {
      if (name) {
        break;
      }
      found.SectionEnd = i + 1;
      const auto keyLine = KeyLine(lines[i].Text);
      if (!found.Key && keyLine && SameName(keyLine->Name, key)) {
        found.Key = i;
      }
    } else if (name && SameName(*name, section)) {
      found.Section = i;
      found.SectionEnd = i + 1;
    }
  }
  return found;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Cuts at MaxValueBytes without splitting a double-byte character.
std::string_view Truncate(std::string_view value) {
  std::size_t keep = 0;
  while (keep < value.size()) {
    const std::size_t width = IsGbkLead(value[keep]) && keep + 1 < value.size() ? 2 : 1;
    if (keep + width > MaxValueBytes) {
      break;
    }
    keep += width;
  }
  return value.substr(0, keep);
}

// The file text with one key set; every other line keeps its bytes.
std::string SetKey(std::string_view text, std::string_view section, std::string_view key,
                   std::string_view value) {
  const std::vector<TLine> lines = SplitLines(text);
  const TLocation where = Locate(lines, section, key);
  std::string result(text.substr(0, text.size() - WithoutByteOrderMark(text).size()));
  result.reserve(text.size() + section.size() + key.size() + value.size() + 8);
  const auto appendLine = [&result](const TLine& line) {
    result.append(line.Text);
    result.append(line.End);
  };
  // Lines [0, count) as they stand, the last of them given a CR LF if it has no line end.
  const auto appendUpTo = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      appendLine(lines[i]);
    }
    if (count > 0 && lines[count - 1].End.empty()) {
      result.append("\r\n");
    }
  };
  const std::string keyLine = std::string(key) + "=" + std::string(value) + "\r\n";

  if (where.Key) {
    const TLine& old = lines[*where.Key];
    for (std::size_t i = 0; i < *where.Key; ++i) {
      appendLine(lines[i]);
    }
    result.append(KeyLine(old.Text)->Name);
    result.append("=");
    result.append(value);
    result.append(old.End);
    for (std::size_t i = *where.Key + 1; i < lines.size(); ++i) {
      appendLine(lines[i]);
    }
  } else if (where.Section) {
    std::size_t after = *where.Section;
    for (std::size_t i = after + 1; i < where.SectionEnd; ++i) {
      if (!Trim(lines[i].Text).empty()) {
        after = i;
      }
    }
    appendUpTo(after + 1);
    result.append(keyLine);
    for (std::size_t i = after + 1; i < lines.size(); ++i) {
      appendLine(lines[i]);
    }
  } else {
    appendUpTo(lines.size());
    result.append("[").append(section).append("]\r\n");
    result.append(keyLine);
  }
  return result;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FileName_(std::move(fileName)) {}

std::optional<std::string> TIniFile::ReadRaw(std::string_view section, std::string_view key) const {
  const auto file = ReadWholeFile(FileName_);
  if (!file) {
    return std::nullopt;
  }
  const std::vector<TLine> lines = SplitLines(file.Value);
  const TLocation where = Locate(lines, Utf8ToAnsi(section), Utf8ToAnsi(key));
  if (!where.Key) {
    return std::nullopt;
  }
  return std::string(Truncate(Unquote(KeyLine(lines[*where.Key].Text)->Value)));
}

std::vector<TIniUnreadLine> TIniFile::UnreadLines(std::string_view section,
                                                  const std::vector<std::string_view>& keys) const {
  std::vector<TIniUnreadLine> unread;
  const auto file = ReadWholeFile(FileName_);
  if (!file) {
    return unread;
  }
  const std::string ansiSection = Utf8ToAnsi(section);
  std::vector<std::string> ansiKeys;
  for (const std::string_view key : keys) {
    ansiKeys.push_back(Utf8ToAnsi(key));
  }
  std::vector<bool> taken(keys.size(), false);
  int sectionsSeen = 0;  // of this name, up to and including the one the line is in
  bool inSection = false;
  const std::vector<TLine> lines = SplitLines(file.Value);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto name = SectionName(lines[i].Text)) {
      inSection = SameName(*name, ansiSection);
      sectionsSeen += inSection ? 1 : 0;
      continue;
    }
    const auto keyLine = KeyLine(lines[i].Text);
    if (!keyLine) {
      continue;
    }
    // Only the first line of the key in the first section of the name is ever read.
    const bool readable = inSection && sectionsSeen == 1;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!SameName(keyLine->Name, ansiKeys[k])) {
        continue;
      }
      if (readable && !taken[k]) {
        taken[k] = true;
      } else {
        unread.push_back(
            {std::string(keys[k]), i + 1, AnsiToUtf8(lines[i].Text), std::string(section)});
      }
    }
  }
  return unread;
}

bool TIniFile::HasSection(std::string_view section) const {
  const auto file = ReadWholeFile(FileName_);
  if (!file) {
    return false;
  }
  const std::string ansiSection = Utf8ToAnsi(section);
  for (const TLine& line : SplitLines(file.Value)) {
    const auto name = SectionName(line.Text);
    if (name && SameName(*name, ansiSection)) {
      return true;
    }
  }
  return false;
}

bool TIniFile::HasByteOrderMark() const {
  const auto file = ReadWholeFile(FileName_);
  return file && file.Value.starts_with(ByteOrderMark);
}

std::optional<std::size_t> TIniFile::KeyLineNumber(std::string_view section,
                                                   std::string_view key) const {
  const auto file = ReadWholeFile(FileName_);
  if (!file) {
    return std::nullopt;
  }
  const std::vector<TLine> lines = SplitLines(file.Value);
  const TLocation where = Locate(lines, Utf8ToAnsi(section), Utf8ToAnsi(key));
  if (!where.Key) {
    return std::nullopt;
  }
  return *where.Key + 1;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  const auto value = ReadRaw(section, key);
  return value ? AnsiToUtf8(*value) : std::string(defaultValue);
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) const {
  const auto value = ReadRaw(section, key);
  const auto number = value ? ParseIntegerText(*value) : std::nullopt;
  return number.value_or(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteRaw(std::string_view section, std::string_view key, std::string_view value) {
  const std::string ansiSection = Utf8ToAnsi(section);
  const std::string ansiKey = Utf8ToAnsi(key);
  std::lock_guard lock(WriteMutex());
  // A settings file kept behind a symbolic link is updated where the link points.
  const std::string target = FollowLink(FileName_);
  // Nothing is made beside a file that could not be replaced anyway (a folder, a read-only one).
  if (!RegularOrMissing(target) || !CheckReplaceable(target)) {
    throw EIniFileError("Unable to write to " + FileName_);
  }
  // Read under the lock: what another process saved a moment ago is kept, not undone.
  const TWriterLock writers(target);
  if (!writers.Held()) {
    throw EIniFileError("Unable to write to " + FileName_);
  }
  const auto file = ReadWholeFile(target);
  if (!file && !file.Status.NotFound()) {
    throw EIniFileError("Unable to write to " + FileName_);
  }
  const std::string updated = SetKey(file.Value, ansiSection, ansiKey, value);
  // A key that already holds this value leaves the file as it is: each replace costs two
  // fsyncs, and the card counter's save rewrites four unchanged keys around the one that moves.
  // A file the program may not replace still fails, as the write would.
  const TFileStatus written =
      updated == file.Value ? CheckReplaceable(target) : ReplaceFile(target, updated, NewFileMode);
  if (!written) {
    throw EIniFileError("Unable to write to " + FileName_);
  }
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  WriteRaw(section, key, Utf8ToAnsi(value));
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteRaw(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteRaw(section, key, value ? "1" : "0");
}
