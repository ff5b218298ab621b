#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/DateTime.h"

// One guest card to issue: the room's three codes, the stay and who it is for.
struct TGuestCard {
  std::string RegisterId;
  std::string RoomBuildingCode;
  std::string RoomFloorCode;
  std::string RoomNo;
  std::string GuestName;
  TDateTime CheckIn = 0;
  TDateTime CheckOut = 0;
  bool IsCopy = false;  // a further card for a stay that already has one

  // The key under which the record store keeps the room.
  std::string RoomKey() const { return RoomBuildingCode + RoomFloorCode + RoomNo; }
};

// The issue of one guest card, as the request handler and the lock test dialog both do it: work
// out the card's start, write the card through Doorlock, keep the room's start in the record store
// and record the attempt, by SysOption's switches. A missing SysOption counts as both switches off
// and no delay, a missing record store as store calls that did nothing, a missing driver as a card
// that was not written. The caller holds DeviceMutex().
class TGuestCardIssue {
 public:
  // `card` carries the check-in and check-out as the caller has already moved them; `clock` gives
  // the current local date-time.
  TGuestCardIssue(TGuestCard card, std::function<TDateTime()> clock);

  // True when the encoder wrote the card; CardNo is then its number, and otherwise what the driver
  // left in it. An error of the driver leaves at once: a room stored for a duplicate card before
  // the write stays, no room update follows, and the record written ahead is completed as of
  // unknown outcome.
  bool Issue(std::int64_t& CardNo);
  // Asked right before the encoder is called; false drops the issue there: no card is written and
  // the record written ahead is completed as failed. Dropped() then tells.
  void SetBeforeEncoder(std::function<bool()> proceed) { BeforeEncoder_ = std::move(proceed); }
  bool Dropped() const { return Dropped_; }

 private:
  // The check-in; with the room store, now less DelayMinutes for a first card and the room's
  // stored start for a duplicate (a room without one is stored with now less DelayMinutes).
  TDateTime CardStart();
  bool WriteCard(TDateTime cardStart, std::int64_t& CardNo);
  // A room's stored start is that of its last first card written.
  void KeepRoomStart(TDateTime cardStart);
  // No card without its record, even across a crash: the attempt is recorded as pending before
  // the encoder is called. Returns the record's id, "" when no record is kept.
  std::string RecordAhead(TDateTime cardStart);
  // Every attempt is recorded, written or not, with the card number after the driver call and the
  // time of this step.
  void RecordIssue(const std::string& recordId, bool written, std::int64_t cardNo);

  TGuestCard Card_;
  std::function<TDateTime()> Clock_;
  bool UseNativeDoorlockDb_ = false;
  bool SaveDoorlockRecord_ = false;
  std::int32_t DelayMinutes_ = 0;
  std::function<bool()> BeforeEncoder_;
  bool Dropped_ = false;
};
