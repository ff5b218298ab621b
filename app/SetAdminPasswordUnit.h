#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

struct TProgramPlaces;

// `doorlock --set-admin-password`: the administrator password set from a shell, under the rules of
// the password change dialog (blanks and control characters around it dropped, entered twice and
// the same). The password never stands on the command line.
class TSetAdminPassword {
 public:
  // Asked twice on the terminal of standard input, the typing not shown. Throws
  // std::runtime_error when the two differ or the input ends.
  static std::string FromTerminal();
  // One line of `in` (a pipe, a file): the whole line is the password. Throws std::runtime_error
  // when `in` holds no line at all.
  static std::string FromStream(std::istream& in);
  // Stores the hash of `password` under "Password" in [SysOption] of `settingsFile`, that key
  // alone. Throws EIniFileError when the file cannot be written.
  static void Store(const std::string& settingsFile, std::string_view password);
};

// The command: reads the password, stores it, logs the change. Exit status 0 when stored.
int RunSetAdminPassword(const TProgramPlaces& places);
