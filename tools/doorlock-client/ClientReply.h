#pragma once

#include <optional>
#include <string>
#include <string_view>

// The fields of one "<DoorResponse>" reply.
struct TClientReply {
  std::string RequestID;
  std::string ResultCode;
  std::string ResultMessage;
  std::string CardNo;
};

// Reads the reply bytes (UTF-8, terminator removed); nullopt when they are not a door-lock reply.
std::optional<TClientReply> ParseReply(std::string_view bytes);
