/*
 * Checks TPasswordRule::Refusal, which gives an empty string for a password it takes and otherwise
 * the message for the operator. Its second argument tells whether an empty password is allowed.
 */
#include "admin/PasswordRuleUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string Control = "新密码中有控制字符：密码框无法输入它";
const std::string NotUtf8 = "新密码不是UTF-8文本：密码框无法输入它";

TEST(PasswordRuleUnit, RefusesWhatThePromptCannotTakeAgain) {
  struct TCase {
    std::string Password;
    std::string Refusal;
  };
  std::string longest;
  for (int i = 0; i < TPasswordRule::MaxLength; ++i) {
    longest += "密";  // three bytes each: the length counts characters
  }
  // The case with a NUL gives its length of 5, since a string built from the literal alone would
  // end at "ab" and be accepted. With MaxLength at 64, the added "x" makes 65 characters.
  const std::vector<TCase> cases = {
      {"Night Shift 7", ""},
      {"夜班", ""},
      {longest, ""},
      {longest + "x", "新密码超过64个字符"},
      {"ab\tcd", Control},
      {std::string("ab\0cd", 5), Control},
      {"ab\x7F", Control},
      {"ab\xC2\x85", Control},          // U+0085, a C1 control
      {"\xD5\xC5\xC8\xFD", NotUtf8},    // GBK
      {"ab\xC0\xAF", NotUtf8},          // an overlong "/"
      {"ab\xED\xA0\x80", NotUtf8},      // a surrogate
      {"ab\xE5\xAF", NotUtf8},          // cut short
      {"ab\xF4\x90\x80\x80", NotUtf8},  // past U+10FFFF
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TPasswordRule::Refusal(c.Password, false), c.Refusal) << c.Password;
  }
}

TEST(PasswordRuleUnit, AnEmptyPasswordOnlyWhereAllowed) {
  EXPECT_EQ(TPasswordRule::Refusal("", false), "新密码为空（或只有空白）");
  EXPECT_EQ(TPasswordRule::Refusal("", true), "");
}

}  // namespace
