/*
 * Checks that TPasswordHash::Make gives argon2id strings that Verify matches against the entered
 * text. It also checks the other stored values Verify meets: text without the argon2id prefix is
 * compared as it stands, and a damaged hash matches nothing.
 */
#include "admin/PasswordHashUnit.h"

#include <gtest/gtest.h>

#include <string>

TEST(PasswordHash, NewPasswordIsAnArgon2idHashThatVerifies) {
  const std::string hash = TPasswordHash::Make("Secret 7");

  EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
  EXPECT_EQ(hash.find("Secret"), std::string::npos);
  EXPECT_TRUE(TPasswordHash::Verify(hash, "Secret 7"));
  EXPECT_FALSE(TPasswordHash::Verify(hash, "secret 7"));
  // Verify does not cut blanks; the forms do that before they call it.
  EXPECT_FALSE(TPasswordHash::Verify(hash, "Secret 7 "));
  EXPECT_FALSE(TPasswordHash::Verify(hash, ""));
}

TEST(PasswordHash, SamePasswordHashesDifferently) {
  // Each hash gets its own salt, so compare a password through Verify and never by hashing it
  // again.
  EXPECT_NE(TPasswordHash::Make("varkel"), TPasswordHash::Make("varkel"));
}

TEST(PasswordHash, EmptyPasswordHashesAndVerifies) {
  const std::string hash = TPasswordHash::Make("");
  EXPECT_TRUE(TPasswordHash::Verify(hash, ""));
  EXPECT_FALSE(TPasswordHash::Verify(hash, " "));
}

TEST(PasswordHash, PlainTextFromAnOlderFileComparesByteForByte) {
  struct TCase {
    const char* Stored;
    const char* Entered;
    bool Accepted;
  };
  // The last case begins with "$argon2i$" and not "$argon2id$", so it still counts as plain text.
  const TCase cases[] = {
      {"varkel", "varkel", true},
      {"varkel", "Varkel", false},
      {"varkel", "varke", false},
      {"varkel", "varkelx", false},
      {"", "", true},
      {"", "x", false},
      {"密码", "密码", true},
      {"密码", "密吗", false},
      {"$argon2i$v=19", "$argon2i$v=19", true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TPasswordHash::Verify(c.Stored, c.Entered), c.Accepted)
        << "stored \"" << c.Stored << "\", entered \"" << c.Entered << "\"";
  }
}

TEST(PasswordHash, DamagedHashAcceptsNothing) {
  std::string hash = TPasswordHash::Make("varkel");
  hash.resize(hash.size() - 4);
  EXPECT_FALSE(TPasswordHash::Verify(hash, "varkel"));
  // The shortened hash keeps its prefix. If it were taken for plain text, typing the stored string
  // itself would be accepted.
  EXPECT_FALSE(TPasswordHash::Verify(hash, hash));
}
