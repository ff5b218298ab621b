/*
 * Builds random record ids and words two log lines about card outcomes; each function only returns
 * text and keeps no state between calls.
 */
#include "store/RecordStoreUnit.h"

#include <cstdio>
#include <random>

#include "store/DbDateTimeText.h"

std::string NewRecordId() {
  // random_device reads the kernel's generator on Linux: ids of two desks never meet.
  std::random_device random;
  unsigned char bytes[16];
  // Four draws fill the 16 bytes, the low byte of each value first.
  for (std::size_t i = 0; i < sizeof bytes; i += 4) {
    const unsigned int value = random();
    for (std::size_t k = 0; k < 4; ++k) {
      bytes[i + k] = static_cast<unsigned char>(value >> (8 * k));
    }
  }
  // Only the high four bits are replaced: 0xFF becomes 0x4F here and 0xBF below.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 32 hex digits, 4 hyphens and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string UnknownOutcomeLine(const TIssueCardRecord& record) {
  return "发卡记录" + record.RecordId + "(房间" + record.RoomNo + ", " +
         DateTimeToLogText(record.OpratingTime) + ")结果未知: 程序在写卡结果确定前停止";
}

std::string LateOutcomeLine(const TIssueCardRecord& record) {
  return "发卡记录" + record.RecordId + "(房间" + record.RoomNo + ")先前记为结果未知, 现补记为" +
         (record.RecordState == RecordWritten ? "写卡成功, 卡号为:" + record.CardNo
                                              : std::string("写卡失败"));
}
