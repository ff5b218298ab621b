#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// How one exchange with the service ended.
struct TExchangeResult {
  bool Replied = false;  // a 0x00-terminated reply arrived
  std::string Reply;     // the reply bytes before the terminator
  std::string Problem;   // why there is no reply (refused, closed, timed out, ...)
};

// Connects (from the local IPv4 address `source` unless it is empty), sends `request` followed by
// one 0x00 byte and waits for the reply up to its terminator or the end of the connection. The
// whole exchange is bounded by `timeout`.
TExchangeResult Exchange(const std::string& host, std::uint16_t port, const std::string& request,
                         std::chrono::seconds timeout, const std::string& source = "");
