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
  // The one line of a request dropped because its client left while it waited.
  static constexpr const char* ClientLeftText = "客户端已断开连接，请求未执行";
  TDoorlockMessageHandler() = default;

  // `text` is the request as decoded from the wire. Errors it does not handle
  // itself (bad XML, a short or unreadable "IssueCard") leave it; the caller then closes the
  // connection without a reply.
  void HandleMessage(TPeer& AThread, const std::u16string& text);
  // A request whose client left while it waited: logged as received, then ClientLeftText, and
  // nothing else done.
  void Drop(const std::u16string& text);

  // Writes the card a request asks for; true when the encoder wrote it. Errors of the driver
  // leave it. Within HandleMessage, a request that waited is dropped right before the encoder
  // when its client has left (Dropped() then tells).
  bool IssueCard(const TGuestCard& request, std::int64_t& CardNo);
  bool Dropped() const { return Dropped_; }

  void SendResponse(TPeer& AThread, const TResponse& response);

 private:
  // Whether the request's client is still there to learn the outcome; only a request that waited
  // may be found gone.
  bool ClientStillThere() const;

  TPeer* Peer_ = nullptr;  // the request's while HandleMessage runs
  bool Dropped_ = false;
};
