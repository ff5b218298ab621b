#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a new administrator password may be, the same for the window's change dialog and for
// `doorlock --set-admin-password`: text the check dialog can take again. The caller has trimmed
// blanks and control characters from both ends.
class TPasswordRule {
 public:
  // The most characters the password fields take.
  static constexpr int MaxLength = 64;

  // Why `password` may not be set; empty when it may. An empty password passes only where
  // `allowEmpty` (the dialog does, as it always has; the command line on request).
  static std::string Refusal(std::string_view password, bool allowEmpty);
};
