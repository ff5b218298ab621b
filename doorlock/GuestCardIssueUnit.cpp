#include "doorlock/GuestCardIssueUnit.h"

#include <string>
#include <utility>

#include "doorlock/BaseDoorlockUnit.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "platform/IntegerText.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/OptionUnit.h"
#include "store/SysOptionUnit.h"

namespace {

// The card type of the issue records: every card issued here is a guest card.
constexpr std::int32_t GuestCardType = 1;

// Whether the driver's error came before the encoder was asked to write: a hotel code that is no
// number (checked first of all) or a card counter that could not be saved (saved before the
// write). Any other error may have come after the write.
bool BeforeTheWrite(const std::exception& error) {
  if (dynamic_cast<const EIniFileError*>(&error) != nullptr) {
    return true;
  }
  return dynamic_cast<const EConvertError*>(&error) != nullptr && Option &&
         !ParseIntegerText(Option->HotelId);
}

}  // namespace

TGuestCardIssue::TGuestCardIssue(TGuestCard card, std::function<TDateTime()> clock)
    : Card_(std::move(card)), Clock_(std::move(clock)) {
  if (SysOption) {
    UseNativeDoorlockDb_ = SysOption->UseNativeDoorlockDb;
    SaveDoorlockRecord_ = SysOption->SaveDoorlockRecord;
    DelayMinutes_ = SysOption->DelayMinutes;
  }
}

bool TGuestCardIssue::Issue(std::int64_t& CardNo) {
  const TDateTime cardStart = CardStart();
  const std::string recordId = RecordAhead(cardStart);
  if (BeforeEncoder_ && !BeforeEncoder_()) {
    Dropped_ = true;
    RecordIssue(recordId, false, CardNo);
    return false;
  }
  bool written = false;
  try {
    written = WriteCard(cardStart, CardNo);
  } catch (const std::exception& error) {
    if (!recordId.empty() && BeforeTheWrite(error)) {
      // No card: the outcome is known, and the driver's error is the only line it gets.
      DoorlockRecordManager->CompleteIssueCardRecord(recordId, false, "0", Clock_());
    } else if (!recordId.empty()) {
      // The driver gave up half-way: whether a card left the encoder is not known.
      DoorlockRecordManager->AbandonIssueCardRecord(recordId);
    }
    throw;
  } catch (...) {
    if (!recordId.empty()) {
      DoorlockRecordManager->AbandonIssueCardRecord(recordId);
    }
    throw;
  }
  if (written) {
    KeepRoomStart(cardStart);
  }
  RecordIssue(recordId, written, CardNo);
  return written;
}

TDateTime TGuestCardIssue::CardStart() {
  if (!UseNativeDoorlockDb_) {
    return Card_.CheckIn;
  }
  const std::string roomKey = Card_.RoomKey();
  if (Card_.IsCopy && DoorlockRecordManager) {
    const TDateTime stored = DoorlockRecordManager->GetLastCheckInTime(roomKey);
    // A stored start is used as it is, without a further delay.
    if (stored != 0) {
      return stored;
    }
  }
  const TDateTime start = AddMinutes(Clock_(), -static_cast<std::int64_t>(DelayMinutes_));
  // A duplicate for a room without a stored start stores it before the card is written.
  if (Card_.IsCopy && DoorlockRecordManager) {
    DoorlockRecordManager->AddRoom(roomKey, start);
  }
  return start;
}

bool TGuestCardIssue::WriteCard(TDateTime cardStart, std::int64_t& CardNo) {
  if (Doorlock == nullptr) {
    return false;
  }
  // The driver takes the date from the one argument and the time of day from the other; both
  // carry the whole date-time.
  return Doorlock->WriteCard(Card_.RegisterId, Card_.RoomBuildingCode, Card_.RoomFloorCode,
                             Card_.RoomNo, Card_.GuestName, cardStart, cardStart, Card_.CheckOut,
                             Card_.CheckOut, Card_.IsCopy, CardNo);
}

void TGuestCardIssue::KeepRoomStart(TDateTime cardStart) {
  if (UseNativeDoorlockDb_ && !Card_.IsCopy && DoorlockRecordManager) {
    DoorlockRecordManager->UpdateLastCheckInTime(Card_.RoomKey(), cardStart);
  }
}

std::string TGuestCardIssue::RecordAhead(TDateTime cardStart) {
  if (!SaveDoorlockRecord_ || !DoorlockRecordManager) {
    return "";
  }
  return DoorlockRecordManager->AddPendingIssueCardRecord(
      Card_.RegisterId, Card_.RoomKey(), GuestCardType, cardStart, Card_.CheckIn, Card_.CheckOut,
      Card_.IsCopy, Card_.GuestName, Clock_());
}

void TGuestCardIssue::RecordIssue(const std::string& recordId, bool written, std::int64_t cardNo) {
  if (!recordId.empty()) {
    DoorlockRecordManager->CompleteIssueCardRecord(recordId, written, std::to_string(cardNo),
                                                   Clock_());
  }
}
