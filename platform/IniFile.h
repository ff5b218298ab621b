#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The error a failed key write raises; its message is "Unable to write to <full path>".
class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A private-profile INI file: GBK text of "[section]" lines and "key=value" lines. Section and key
// names compare without regard to case. Every read and every write touches the file on its own, as
// the Windows private-profile functions do; reading never creates the file. A write replaces the
// whole file atomically (temporary file beside it, fsync, rename), so a crash or a full disk never
// leaves a torn file. Writes from all TIniFile objects in the process are serialized.
class TIniFile {
 public:
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return FileName_; }

  // Values are UTF-8 inside the program; the file holds GBK. At most 2047 characters are read.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  // Each throws EIniFileError when the file cannot be written.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

 private:
  std::string FileName_;
};
