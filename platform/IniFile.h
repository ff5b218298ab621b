#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The error a failed key write raises; its message is "Unable to write to <full path>".
class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A line of a key that a read never reaches, and so never takes (see TIniFile::UnreadLines).
struct TIniUnreadLine {
  std::string Key;      // as the caller named it
  std::size_t Line;     // counted from 1
  std::string Text;     // the line as written, UTF-8, without its line end
  std::string Section;  // the one section the key is read from, as the caller named it

  bool operator==(const TIniUnreadLine&) const = default;
};

// A private-profile INI file: GBK text of "[section]" lines and "key=value" lines. Section and key
// names compare without regard to case. Every read and every write touches the file on its own, as
// the Windows private-profile functions do; reading never creates the file. A write replaces the
// whole file atomically (ReplaceFile: temporary file beside it, fsync, rename), so a crash or a
// full disk never leaves a torn file, and the file keeps its owner, group and mode. Writes are
// serialized across threads and processes: each holds an exclusive lock on "<file>.lock" beside
// the file (created when missing with mode 0444, never removed) from its read to its replace. A
// leading UTF-8 byte-order mark is skipped by every read and kept by every write.
class TIniFile {
 public:
  // The longest value a read returns, in bytes of the file's text (the original's 2048-byte
  // buffer); a value that long may have been cut.
  static constexpr std::size_t MaxValueBytes = 2047;

  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return FileName_; }

  // Values are UTF-8 inside the program; the file holds GBK. A value in double quotes loses them;
  // at most 2047 bytes of the file's text are read (a double-byte character is never split).
  // A missing file, section or key, or an unreadable file, gives the default.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  // The lines of `keys`, which belong in `section`, that the reads above never take, as the
  // Windows rules read only the first section of a name and the first line of a key in it: a key
  // before any section, in another section, in a second section of the same name, or a second
  // line of the same key. In the order of the file; none when the file cannot be read. Lets a
  // setting that matters be refused instead of quietly left unread.
  std::vector<TIniUnreadLine> UnreadLines(std::string_view section,
                                          const std::vector<std::string_view>& keys) const;

  // Whether a section of that name stands in the file.
  bool HasSection(std::string_view section) const;
  // Whether the file starts with a UTF-8 byte-order mark (which the reads skip).
  bool HasByteOrderMark() const;

  // The line (counted from 1) of the key that the reads above take; nullopt when they find none.
  std::optional<std::size_t> KeyLineNumber(std::string_view section, std::string_view key) const;

  // Each changes that one key and keeps every other line's bytes; a missing key goes after the last
  // non-blank line of its section, a missing section at the end of the file, each line added ending
  // in CR LF. Each throws EIniFileError when the file cannot be written: also when the key already
  // holds the value (the file is then left alone) but the file is read-only or could not be
  // replaced keeping its owner, group and mode.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

 private:
  // The value's file bytes, unquoted and trimmed; nullopt when absent or unreadable.
  std::optional<std::string> ReadRaw(std::string_view section, std::string_view key) const;
  // Sets one key to `value`, already in GBK.
  void WriteRaw(std::string_view section, std::string_view key, std::string_view value);

  std::string FileName_;
};
