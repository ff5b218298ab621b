#include "store/RecordStoreUnit.h"

#include <cstdio>
#include <random>

#include "store/DoorlockDbSchema.h"

std::string NewRecordId() {
  // random_device reads the kernel's generator on Linux: ids of two desks never meet.
  std::random_device random;
  unsigned char bytes[16];
  for (std::size_t i = 0; i < sizeof bytes; i += 4) {
    const unsigned int value = random();
    for (std::size_t k = 0; k < 4; ++k) {
      bytes[i + k] = static_cast<unsigned char>(value >> (8 * k));
    }
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

namespace {

std::string RecordTimeText(TDateTime time) {
  try {
    return DateTimeToDbText(time);
  } catch (const std::exception&) {
    return "?";
  }
}

}  // namespace

std::string UnknownOutcomeLine(const TIssueCardRecord& record) {
  return "issue record " + record.RecordId + " of room " + record.RoomNo + " (" +
         RecordTimeText(record.OpratingTime) +
         ") completed as outcome unknown: the program stopped before the card's outcome was known";
}
