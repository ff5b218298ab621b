#pragma once

#include <cstdint>
#include <string>

// The content of one reply.
struct TResponse {
  std::string RequestID;  // never assigned: always empty on the wire
  std::string ResultCode;
  std::string ResultMessage;
  std::int64_t CardNo = 0;
};

// The reply's UTF-8 bytes, without the 0x00 terminator: "<DoorResponse><RequestID>...</CardNo>
// </DoorResponse>" with the fields inserted as they are, no declaration, no whitespace.
std::string ResponseToXml(const TResponse& response);
