#pragma once

#include <string>
#include <string_view>

// What an "IssueCard" request carries; every value is UTF-8 text as typed.
struct TIssueValues {
  std::string RegisterId;
  std::string BuildingCode;
  std::string FloorCode;
  std::string RoomNo;
  std::string GuestName;
  std::string CheckIn;   // "Y-M-D H:M:S"; split at the first blank into date and time
  std::string CheckOut;  // likewise
  bool IsCopy = false;
};

// Escapes the characters that would end or break XML character data.
std::string XmlEscape(std::string_view text);

// The request texts, without the 0x00 terminator. The issue request lists its values by position
// (RequestID first), which is all the service looks at.
std::string IssueRequestText(const TIssueValues& values);
std::string ReadRequestText();
std::string EraseRequestText();
