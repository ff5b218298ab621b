/*
 * Decides whether a new password can be set and words the reason when it cannot. Refusal settles
 * the empty case first, then decodes the UTF-8 into code points, on which the control-character
 * and length tests work.
 */
#include "admin/PasswordRuleUnit.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// The code points of `text`, or nullopt when it is not well-formed UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included).
std::optional<std::vector<char32_t>> CodePoints(std::string_view text) {
  std::vector<char32_t> points;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t width = 0;
    char32_t point = 0;
    // The lowest code point that needs this width; a smaller result is an overlong form. C0 80
    // decodes to 0, below 0x80, and is refused.
    char32_t least = 0;
    if (lead < 0x80) {
      width = 1;
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      width = 2;
      point = lead & 0x1F;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      width = 3;
      point = lead & 0x0F;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      width = 4;
      point = lead & 0x07;
      least = 0x10000;
    } else {
      return std::nullopt;
    }
    // Keeps the loop below inside the text when a sequence is cut off at the end.
    if (at + width > text.size()) {
      return std::nullopt;
    }
    for (std::size_t i = 1; i < width; ++i) {
      const auto trail = static_cast<unsigned char>(text[at + i]);
      if ((trail & 0xC0) != 0x80) {
        return std::nullopt;
      }
      // Each trail byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
      point = (point << 6) | (trail & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    points.push_back(point);
    at += width;
  }
  return points;
}

// C0, DEL and C1: nothing a password field lets an operator type.
bool IsControl(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

}  // namespace

std::string TPasswordRule::Refusal(std::string_view password, bool allowEmpty) {
  if (password.empty()) {
    return allowEmpty ? "" : "新密码为空（或只有空白）";
  }
  const auto points = CodePoints(password);
  if (!points) {
    return "新密码不是UTF-8文本：密码框无法输入它";
  }
  for (const char32_t point : *points) {
    if (IsControl(point)) {
      return "新密码中有控制字符：密码框无法输入它";
    }
  }
  // Counts characters, not bytes: 64 Chinese characters of three bytes each pass.
  if (points->size() > static_cast<std::size_t>(MaxLength)) {
    return "新密码超过" + std::to_string(MaxLength) + "个字符";
  }
  return "";
}
