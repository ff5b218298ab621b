#pragma once

#include <cstdint>
#include <string>

#include "platform/DateTime.h"

class TPeer;
struct TGuestCard;
struct TResponse;

// Turns one door-lock request into encoder operations, record-store calls, log lines and at most
// one reply. One handler per connection; the caller holds the device lock.
class TDoorlockMessageHandler {
 public:
  TDoorlockMessageHandler() = default;

  // `text` is the request as decoded from the wire. Errors it does not handle
  // itself (bad XML, a short or unreadable "IssueCard") leave it; the caller then closes the
  // connection without a reply.
  void HandleMessage(TPeer& AThread, const std::u16string& text);

  // Writes the card a request asks for; true when the encoder wrote it. Errors of the driver
  // leave it.
  bool IssueCard(const TGuestCard& request, std::int64_t& CardNo);
  void SendResponse(TPeer& AThread, const TResponse& response);
};
