/*
 * Builds the request texts by appending to a string. Values pass through XmlEscape on their way
 * in, and the two date-times of an issue request are each split into a date and a time element.
 */
#include "tools/doorlock-client/ClientRequest.h"

#include <utility>

namespace {

// "2024-05-03 14:00:00" gives date and time; without a blank the time is empty (midnight).
std::pair<std::string, std::string> SplitDateTime(const std::string& text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    return {text, std::string()};
  }
  return {text.substr(0, blank), text.substr(blank + 1)};
}

// The name is written unescaped, so it must already be a valid element name; the callers pass
// literals.
void AppendElement(std::string& xml, std::string_view name, std::string_view value) {
  xml += '<';
  xml += name;
  xml += '>';
  xml += XmlEscape(value);
  xml += "</";
  xml += name;
  xml += '>';
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Going byte by byte works for UTF-8, where the bytes of longer characters are all 0x80 or above
  // and match none of the cases. Quotes can stay because the values stand between tags, not in
  // attributes. Example: "a<b" grows from 3 bytes to 6.
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string IssueRequestText(const TIssueValues& values) {
  const auto [checkInDate, checkInTime] = SplitDateTime(values.CheckIn);
  const auto [checkOutDate, checkOutTime] = SplitDateTime(values.CheckOut);
  std::string xml = "<DoorRequest type=\"IssueCard\">";
  // Empty elements are written as well, because leaving one out would shift the position of those
  // after it.
  AppendElement(xml, "RequestID", "");
  AppendElement(xml, "RegisterId", values.RegisterId);
  AppendElement(xml, "BuildingCode", values.BuildingCode);
  AppendElement(xml, "FloorCode", values.FloorCode);
  AppendElement(xml, "RoomNo", values.RoomNo);
  AppendElement(xml, "GuestName", values.GuestName);
  AppendElement(xml, "CheckInDate", checkInDate);
  AppendElement(xml, "CheckInTime", checkInTime);
  AppendElement(xml, "CheckOutDate", checkOutDate);
  AppendElement(xml, "CheckOutTime", checkOutTime);
  AppendElement(xml, "IsCopy", values.IsCopy ? "1" : "0");
  xml += "</DoorRequest>";
  return xml;
}

std::string ReadRequestText() {
  return "<DoorRequest type=\"ReadCard\"></DoorRequest>";
}

std::string EraseRequestText() {
  return "<DoorRequest type=\"EraseCard\"></DoorRequest>";
}
