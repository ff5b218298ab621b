/*
 * Plays the encoder on the caller's state, which it holds by reference and changes in place. The
 * card calls check the connection before the slot, so an unplugged encoder reports NotConnected
 * whatever the card. Nothing is written to disk here; Changed_ tells the caller that the state
 * needs saving.
 */
#include "sim/SimEncoderUnit.h"

#include <cstdio>

namespace {

// Room bytes that fit into limit without a GBK lead byte losing its trail byte.
std::string_view WholeGbkPrefix(std::string_view room, std::size_t limit) {
  // Steps by whole characters: with limit 3, a single byte and a two-byte character fit (1 + 2),
  // and a following pair is left out. A lead byte that ends the room counts as one.
  std::size_t end = 0;
  while (end < room.size()) {
    const auto byte = static_cast<unsigned char>(room[end]);
    const std::size_t width = byte >= 0x81 && byte != 0xFF && end + 1 < room.size() ? 2 : 1;
    if (end + width > limit) {
      break;
    }
    end += width;
  }
  return room.substr(0, end);
}

}  // namespace

std::int32_t TSimEncoder::WriteGuestCard(const TSimGuestData& guest) {
  if (!State_.Connected) {
    return NotConnected;
  }
  if (!State_.Card) {
    return NoCard;
  }
  if (State_.Card->Protected) {
    return WriteRefused;
  }
  State_.Card->Guest = guest;
  Changed_ = true;
  return Success;
}

std::int32_t TSimEncoder::ReadGuestCard(std::int32_t hotel, std::string& info) const {
  info.clear();
  if (!State_.Connected) {
    return NotConnected;
  }
  // A guest card of another hotel gets the same status as an empty slot or a blank card.
  if (!State_.Card || !State_.Card->Guest || State_.Card->Guest->Hotel != hotel) {
    return NoCard;
  }
  info = InfoText(*State_.Card);
  return Success;
}

std::int32_t TSimEncoder::Erase() {
  if (!State_.Connected) {
    return NotConnected;
  }
  if (!State_.Card) {
    return NoCard;
  }
  // Erasing a blank card succeeds but leaves Changed_ alone, so it asks for no save.
  if (State_.Card->Guest) {
    State_.Card->Guest.reset();
    Changed_ = true;
  }
  return Success;
}

std::int32_t TSimEncoder::Buzz(std::int32_t argument) {
  State_.BuzzerLast = argument;
  ++State_.BuzzerCount;
  Changed_ = true;
  return State_.Connected ? Success : NotConnected;
}

std::string TSimEncoder::InfoText(const TSimCard& card) {
  const TSimGuestData guest = card.Guest.value_or(TSimGuestData{});
  char head[64];
  std::snprintf(head, sizeof head,
                "HOTEL=%08X;SEQ=%02X;LL=%02X;UID=%s;END=", static_cast<unsigned>(guest.Hotel),
                static_cast<unsigned>(guest.Sequence), static_cast<unsigned>(guest.LLock),
                TSimState::SerialText(card.Serial).c_str());
  std::string text = head;
  text += std::string_view(guest.ValidityEnd).substr(0, 10);
  text += ";ROOM=";
  // The head is 45 characters, the end at most 10 and the tag 6, so the room has 66 bytes or more.
  if (text.size() < InfoTextLimit) {
    text += WholeGbkPrefix(guest.Room, InfoTextLimit - text.size());
  }
  return text.substr(0, InfoTextLimit);
}

const char* TSimEncoder::StatusText(std::int32_t status) {
  switch (status) {
    case Success:
      return "OK";
    case NotConnected:
      return "ENCODER NOT CONNECTED";
    case NoCard:
      return "NO USABLE CARD";
    case WriteRefused:
      return "CARD WRITE REFUSED";
    default:
      return "SIMULATOR STATE ERROR";
  }
}
