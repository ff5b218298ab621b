/*
 * Turns raw request text into a truth value or a trimmed view, comparing ASCII codes directly so
 * that no locale affects letters or blanks.
 */
#include "platform/TextRules.h"

#include <optional>

#include "platform/IntegerText.h"

namespace {

// The word must already be lower case, since only the text is folded.
bool EqualsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != lowerWord[i]) {
      return false;
    }
  }
  return true;
}

bool IsControlOrBlank(char c) {
  // The cast keeps bytes from 0x80 up out of the range: as negative chars they would be trimmed.
  return static_cast<unsigned char>(c) < 33;
}

}  // namespace

bool ReadBoolText(std::string_view text) {
  if (const auto number = ParseDecimalText(text)) {
    return *number != 0;
  }
  // "False" and anything unrecognised both read as false.
  return EqualsIgnoringCase(text, "true");
}

std::string_view TrimControl(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsControlOrBlank(text[first])) {
    ++first;
  }
  while (last > first && IsControlOrBlank(text[last - 1])) {
    --last;
  }
  return text.substr(first, last - first);
}
