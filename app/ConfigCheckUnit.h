#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "store/OptionUnit.h"
#include "store/SysOptionUnit.h"

struct TProgramPlaces;

// One finding of `doorlock --check-config`.
struct TConfigProblem {
  // An error stops a start; a warning is a value that a start takes silently in another way than
  // it was probably meant (its default, a plain-text password).
  enum class TSeverity { Warning, Error };
  TSeverity Severity = TSeverity::Warning;
  std::string Section;
  std::string Key;                  // empty for a finding about the whole file
  std::optional<std::size_t> Line;  // where the key stands; nullopt when the file lacks it
  std::string Message;
};

// Option.ini read exactly as a start reads it (TOption and TSysOption loaded, the file itself for
// what they do not keep), then checked by a list of rules. Each rule reports through Error and
// Warning; a layer with settings of its own adds its rule to Rules().
class TConfigCheck {
 public:
  using TRule = std::function<void(TConfigCheck&)>;

  // The rules a check runs, in this order: the file as a whole, the server's settings and its
  // allow-list, the values that fall back to their defaults, the encoder's and the record store's
  // settings, the administrator password.
  static std::vector<TRule> Rules();

  // `places` resolved (directories ending in "/").
  explicit TConfigCheck(const TProgramPlaces& places);

  void Run(const std::vector<TRule>& rules);

  void Error(const std::string& section, const std::string& key, const std::string& message);
  void Warning(const std::string& section, const std::string& key, const std::string& message);
  // An error found on a line of its own (not the line a start reads the key from).
  void ErrorAt(const std::string& section, const std::string& key, std::size_t line,
               const std::string& message);

  // A warning about the whole file, on `line` when one line is meant.
  void WarningAt(std::optional<std::size_t> line, const std::string& message);

  const std::vector<TConfigProblem>& Problems() const { return Problems_; }
  bool StopsStart() const;
  // Every problem as "<file>:<line>: error: <key>: <message>", then the verdict. Exit status 1
  // when a start would stop, 0 otherwise.
  int Report(std::ostream& out) const;

  const std::string& FileName() const { return Ini.FileName(); }
  bool FileExists() const { return FileExists_; }

  const std::string DataDir;
  const TIniFile Ini;
  TOption Option;
  TSysOption SysOption;

 private:
  void Add(TConfigProblem::TSeverity severity, const std::string& section, const std::string& key,
           const std::string& message);

  bool FileExists_ = false;
  std::vector<TConfigProblem> Problems_;
};

// `doorlock --check-config`: checks the Option.ini of `places` (relative to the program directory)
// and writes what it found to `out`. Listens on nothing and writes no file.
int RunCheckConfig(const TProgramPlaces& places, std::ostream& out);
