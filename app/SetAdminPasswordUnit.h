#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

struct TProgramPlaces;

// `doorlock --set-admin-password`: the administrator password set from a shell, under the rules of
// the password change dialog (blanks and control characters around it dropped, entered twice and
// the same, TPasswordRule). The password never stands on the command line. Unlike the dialog it
// refuses an empty password unless asked for one (`--allow-empty`): an empty line from a script
// must not open the options to everyone.
class TSetAdminPassword {
 public:
  // Asked twice on the terminal of standard input, the typing not shown. Throws
  // std::runtime_error when the two differ or the input ends.
  static std::string FromTerminal();
  // One line of `in` (a pipe, a file): the whole line is the password. Throws std::runtime_error
  // when `in` holds no line at all.
  static std::string FromStream(std::istream& in);
  // Throws std::runtime_error with the reason when `password` may not be set.
  static void Check(std::string_view password, bool allowEmpty);
  // Stores the hash of `password` under "Password" in [SysOption] of `settingsFile`, that key
  // alone. Throws EIniFileError when the file cannot be written.
  static void Store(const std::string& settingsFile, std::string_view password);
};

// The command: reads the password, checks it, stores it, logs the change. Exit status 0 when
// stored, 1 (with the reason on standard error) otherwise.
int RunSetAdminPassword(const TProgramPlaces& places, bool allowEmpty);
