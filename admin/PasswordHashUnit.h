#pragma once

#include <atomic>
#include <string>
#include <string_view>

// The administrator password at rest. A new password is kept as an argon2id hash string; a stored
// value that is not one is the plain text an older Option.ini holds, still accepted.
class TPasswordHash {
 public:
  // An argon2id hash string of `password` with a fresh salt. Throws std::runtime_error when the
  // hash cannot be made (out of memory).
  static std::string Make(std::string_view password);

  // True when `entered` is the password `stored` holds, byte for byte. Plain-text values are
  // compared in constant time so that the comparison does not leak how much of a guess matched.
  static bool Verify(std::string_view stored, std::string_view entered);

  static bool IsHash(std::string_view stored);

  // The build's default administrator password, the one every site starts with.
  static std::string_view Default();
  // True when `stored` (hash or plain text) is still that default.
  static bool IsDefault(std::string_view stored);
};

// Whether the administrator password in use is still the build's default: set at start, cleared by
// the password change. Read by the service's status line on the worker thread.
extern std::atomic<bool> DefaultAdminPasswordInUse;
