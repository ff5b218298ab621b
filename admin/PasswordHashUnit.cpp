/*
 * Makes and checks stored administrator passwords with libsodium. Make and Verify each initialise
 * the library first; Verify then picks the hash or the plain-text comparison by the stored value's
 * prefix, and IsDefault goes through Verify too.
 */
#include "admin/PasswordHashUnit.h"

#include <sodium.h>

#include <stdexcept>
#include <string>

std::atomic<bool> DefaultAdminPasswordInUse{false};

namespace {

constexpr std::string_view HashPrefix = "$argon2id$";

void InitSodium() {
  // The static runs sodium_init once, even with several threads, and keeps its status, so a
  // failure throws on each later call too. A result of 1 means already initialised and passes.
  static const int status = sodium_init();
  if (status < 0) {
    throw std::runtime_error("The password library cannot be initialised.");
  }
}

}  // namespace

std::string TPasswordHash::Make(std::string_view password) {
  InitSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("Not enough memory to store the password.");
  }
  return std::string(hash);
}

bool TPasswordHash::Verify(std::string_view stored, std::string_view entered) {
  InitSodium();
  if (IsHash(stored)) {
    // The library wants a null-terminated string, which a string_view does not promise.
    const std::string hash(stored);
    return crypto_pwhash_str_verify(hash.c_str(), entered.data(), entered.size()) == 0;
  }
  // A length mismatch still runs a full comparison, so the time taken depends on the stored length
  // alone.
  const bool sameLength = stored.size() == entered.size();
  // On a mismatch `stored` is compared with itself, which keeps the read in bounds; sameLength
  // still makes the result false.
  const std::string_view other = sameLength ? entered : stored;
  const bool sameBytes = sodium_memcmp(stored.data(), other.data(), stored.size()) == 0;
  return sameLength && sameBytes;
}

bool TPasswordHash::IsHash(std::string_view stored) {
  return stored.starts_with(HashPrefix);
}

std::string_view TPasswordHash::Default() {
  return DOORLOCK_DEFAULT_ADMIN_PASSWORD;
}

bool TPasswordHash::IsDefault(std::string_view stored) {
  return Verify(stored, Default());
}
