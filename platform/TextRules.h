#pragma once

#include <string_view>

// The request protocol's Boolean text: a decimal number is true when not zero; otherwise "True"
// and "False" in any case; everything else, the empty text included, is false.
bool ReadBoolText(std::string_view text);

// Trims characters with codes below 33 (blanks and control characters) from both ends.
std::string_view TrimControl(std::string_view text);
