/*
 * Rewrites text so that control characters show as printable escapes, appending to what the caller
 * already has. Joined text first passes through JoinLines, which leaves no CR or LF, and then
 * takes the escaping path for the remaining controls. The work goes byte by byte without decoding.
 */
#include "platform/VisibleText.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

bool IsBreak(char c) {
  return c == '\r' || c == '\n';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Each run of blanks that holds a line break becomes one space; at either end it is dropped.
std::string JoinLines(std::string_view text) {
  std::string joined;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    bool hasBreak = false;
    while (end < text.size() && (IsBlank(text[end]) || IsBreak(text[end]))) {
      hasBreak = hasBreak || IsBreak(text[end]);
      ++end;
    }
    if (end == at) {
      joined += text[at++];
      continue;
    }
    // A run without a break keeps its blanks as they are, even at the ends; "a \r\n\tb" becomes "a
    // b".
    if (!hasBreak) {
      joined.append(text.substr(at, end - at));
    } else if (at != 0 && end != text.size()) {
      joined += ' ';
    }
    at = end;
  }
  return joined;
}

}  // namespace

void AppendVisible(std::string& out, std::string_view text, TLineBreaks breaks) {
  if (breaks == TLineBreaks::Joined) {
    AppendVisible(out, JoinLines(text), TLineBreaks::Escaped);
    return;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Unsigned, since a negative char would compare below 0x20 and escape every byte from 0x80 up.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t' || !IsControl(byte)) {
      out += c;
    } else if (breaks == TLineBreaks::Folded && (c == '\r' || c == '\n')) {
      // CR LF is one break, not two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      out += "\r\n\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      // Two digits in each case: 0x1B gives 1 and B, written "\x1B".
      out += "\\x";
      out += HexDigits[byte >> 4];
      out += HexDigits[byte & 0x0F];
    }
  }
}

std::string VisibleText(std::string_view text, TLineBreaks breaks) {
  std::string out;
  out.reserve(text.size());
  AppendVisible(out, text, breaks);
  return out;
}
