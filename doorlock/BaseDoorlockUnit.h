#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/DateTime.h"

// The card-encoder driver seam. The base driver reports failure for every operation and leaves the
// caller's card number untouched. Strings are UTF-8; a driver converts them for its device.
class TBaseDoorlock {
 public:
  virtual ~TBaseDoorlock() = default;

  virtual void ShowOption() {}
  virtual bool OpenPort() { return false; }
  virtual void Beep() {}
  virtual bool ClosePort() { return false; }
  // CardNo is written only when the result is true.
  virtual bool WriteCard(std::string RegisterId, std::string RoomBuildingCode,
                         std::string RoomFloorCode, std::string RoomNo, std::string GuestName,
                         TDateTime CheckInDate, TDateTime CheckInTime, TDateTime CheckOutDate,
                         TDateTime CheckOutTime, bool IsCopy, std::int64_t& CardNo) {
    (void)RegisterId, (void)RoomBuildingCode, (void)RoomFloorCode, (void)RoomNo, (void)GuestName;
    (void)CheckInDate, (void)CheckInTime, (void)CheckOutDate, (void)CheckOutTime, (void)IsCopy;
    (void)CardNo;
    return false;
  }
  virtual bool ReadCard(std::int64_t& CardNo) {
    (void)CardNo;
    return false;
  }
  virtual bool EraseCard() { return false; }
};

// The one driver in use; not owned (the program body owns it). Null until RunInterface sets it.
extern TBaseDoorlock* Doorlock;

// The encoder is one device, and the card counter, the settings objects and the record store are
// not safe for two users at once: every request and every lock test dialog operation holds this.
std::mutex& DeviceMutex();

// Calls to the encoder's library that have ended, all drivers together, whatever their outcome;
// any thread. A request that sees it move between its arrival and its turn waited for another's
// work on the encoder.
std::uint64_t EncoderCallsEnded();
// A driver tells that one of its calls to the encoder's library has returned (or thrown).
void NoteEncoderCallEnded();
