#pragma once

#include <cstdint>
#include <string>

#include "sim/SimStateUnit.h"

// The encoder's behaviour on a loaded state: statuses as the maker's library gives them, and
// whether the state changed and must be saved.
class TSimEncoder {
 public:
  static constexpr std::int32_t Success = 0;
  static constexpr std::int32_t NotConnected = -1;
  static constexpr std::int32_t NoCard = -2;
  // The simulator's own failure: its state file could not be read or written.
  static constexpr std::int32_t StateFailure = -3;
  // A protected card: the write is refused and the card keeps what it carries.
  static constexpr std::int32_t WriteRefused = -4;

  // The card information text (without its NUL) is at most this long.
  static constexpr std::size_t InfoTextLimit = 127;

  explicit TSimEncoder(TSimState& state) : State_(state) {}

  std::int32_t WriteGuestCard(const TSimGuestData& guest);
  // Fills info with the card information text on success, clears it otherwise.
  std::int32_t ReadGuestCard(std::int32_t hotel, std::string& info) const;
  std::int32_t Erase();
  // Records every call, so that a tester sees the request even while the encoder is unplugged.
  std::int32_t Buzz(std::int32_t argument);

  bool Changed() const { return Changed_; }

  // "HOTEL=hhhhhhhh;SEQ=hh;LL=hh;UID=<serial>;END=<end>;ROOM=<room>", the serial at characters
  // 33 to 40, cut to InfoTextLimit bytes without splitting a GBK character of the room.
  static std::string InfoText(const TSimCard& card);
  // Short ASCII text of a status for the library's spare output buffers.
  static const char* StatusText(std::int32_t status);

 private:
  TSimState& State_;
  bool Changed_ = false;
};
