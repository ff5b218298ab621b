#include "doorlock/V9RFDoorlockUnit.h"

#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "doorlock/V9rfCardInfoUnit.h"
#include "doorlock/V9rfSharedLibraryUnit.h"
#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "platform/IntegerText.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"

namespace {

constexpr std::int32_t BuzzerArgument = 20;

// Marks the end of one call to the library, however it ends: queued requests judge by it whether
// they waited for the encoder.
struct TEncoderCall {
  TEncoderCall() = default;
  TEncoderCall(const TEncoderCall&) = delete;
  TEncoderCall& operator=(const TEncoderCall&) = delete;
  ~TEncoderCall() { NoteEncoderCallEnded(); }
};

std::string TwoDigits(int value) {
  return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// The card's validity end: "yymmdd" of the date argument and "hhnn" of the time argument, with no
// separators whatever the process-wide formats are; seconds are dropped, not rounded.
std::string FormatCardValidityEnd(TDateTime date, TDateTime time) {
  const TDateTimeFields d = DecodeDateTime(date);
  const TDateTimeFields t = DecodeDateTime(time);
  return TwoDigits(d.Year % 100) + TwoDigits(d.Month) + TwoDigits(d.Day) + TwoDigits(t.Hour) +
         TwoDigits(t.Minute);
}

// The card number of the information text; EConvertError naming the digits when there is none.
std::int64_t CardNoFromInfo(const std::string& text) {
  const std::optional<std::int32_t> number = V9rfCardInfo::CardNo(text);
  if (!number) {
    throw EConvertError("'" + AnsiToUtf8(V9rfCardInfo::CardNoDigits(text)) +
                        "' is not a valid integer value");
  }
  return *number;
}

}  // namespace

TV9RFDoorlock::TV9RFDoorlock() : TV9RFDoorlock(std::make_unique<TV9rfSharedLibrary>()) {}

TV9RFDoorlock::TV9RFDoorlock(std::unique_ptr<TV9rfLibrary> library)
    : Wait([](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }),
      Library_(std::move(library)) {}

TV9RFDoorlock::~TV9RFDoorlock() = default;

void TV9RFDoorlock::ShowOption() {
  if (ShowOptionDialog) {
    ShowOptionDialog();
  }
}

// The library takes no port or handle: there is nothing to open or close.
bool TV9RFDoorlock::OpenPort() {
  return true;
}

bool TV9RFDoorlock::ClosePort() {
  return true;
}

void TV9RFDoorlock::Beep() {
  const TLibraryRequest request(*Library_);
  Sound();
}

void TV9RFDoorlock::Sound() {
  std::string reason;
  if (Library_->Available(reason)) {
    const TEncoderCall call;
    Library_->Buzzer(BuzzerArgument);
  }
}

bool TV9RFDoorlock::WriteCard(std::string RegisterId, std::string RoomBuildingCode,
                              std::string RoomFloorCode, std::string RoomNo, std::string GuestName,
                              TDateTime CheckInDate, TDateTime CheckInTime, TDateTime CheckOutDate,
                              TDateTime CheckOutTime, bool IsCopy, std::int64_t& CardNo) {
  // The encoder's guest card carries none of these.
  (void)RegisterId, (void)RoomBuildingCode, (void)RoomFloorCode, (void)GuestName;
  (void)CheckInDate, (void)CheckInTime, (void)IsCopy;

  const std::int32_t hotel = HotelNumber();
  TLibraryRequest request(*Library_);
  // Without the library nothing reaches the encoder, so the counter stays where it is.
  if (!LibraryReady()) {
    WriteLog("发卡失败" + ResultText(StatusNotConnected));
    return false;
  }
  const std::string room = Utf8ToAnsi(RoomNo);
  if (room.size() > MaxRoomTextBytes) {
    WriteLog(RoomTooLongText(room.size()));
    return false;
  }
  // Two steps of the counter per guest card, the first value unused: that is the stepping the
  // locks in service have seen from every card issued so far (from the default counter only odd
  // sequence values occur), and Option.ini carries the counter on from those cards. A single
  // step would give sequence values out of that run.
  NextCardNo();
  const auto sequence = static_cast<std::uint8_t>(NextCardNo() % 16);
  const std::string validityEnd = FormatCardValidityEnd(CheckOutDate, CheckOutTime);
  const std::uint8_t llock = Option->LLock ? 1 : 0;

  // What the card on the encoder carried before the write: a library that refuses the write
  // while an earlier guest's card lies there would otherwise have that card read back as written.
  std::string before;
  const bool beforeRead = ReadCardInfo(hotel, before) == 0;
  char buffer129[129];
  std::int16_t writeStatus = 0;
  {
    const TEncoderCall call;
    writeStatus = static_cast<std::int16_t>(Library_->WriteGuestCardA(
        hotel, sequence, 0, llock, validityEnd.c_str(), room.c_str(), buffer129));
  }
  // A write the library never saw wrote nothing, whatever lies on the encoder now.
  if (!Library_->LastCallReached()) {
    WriteLog("发卡失败" + ResultText(StatusNotConnected));
    return false;
  }
  Wait(ReadBackDelay);
  request.StartReadBack();

  std::string info;
  const auto status = static_cast<std::int16_t>(ReadCardInfo(hotel, info));
  if (status != 0) {
    WriteLog("发卡失败" + ResultText(status));
    return false;
  }
  // The library's refusal stands unless the card shows otherwise, by differing from what was read
  // before the write. Without a good read before, nothing shows otherwise: the card read back may
  // be the earlier guest's.
  if (writeStatus != 0 && (!beforeRead || info == before)) {
    WriteLog("发卡失败" + ResultText(writeStatus));
    return false;
  }
  Sound();
  CardNo = CardNoFromInfo(info);
  ++CardsWritten_;
  WriteLog("发卡成功,卡号为:" + std::to_string(CardNo));
  return true;
}

std::string TV9RFDoorlock::RoomTooLongText(std::size_t bytes) {
  return "房号过长：RoomNo 有 " + std::to_string(bytes) + " 字节，编码器库最多接受 " +
         std::to_string(MaxRoomTextBytes) + " 字节";
}

bool TV9RFDoorlock::ReadCard(std::int64_t& CardNo) {
  const std::int32_t hotel = HotelNumber();
  const TLibraryRequest request(*Library_);
  if (!LibraryReady()) {
    WriteLog("读卡失败" + ResultText(StatusNotConnected));
    return false;
  }
  std::string info;
  const std::int32_t status = ReadCardInfo(hotel, info);
  if (status != 0) {
    WriteLog("读卡失败" + ResultText(status));
    return false;
  }
  Sound();
  CardNo = CardNoFromInfo(info);
  WriteLog("读卡成功,卡号为:" + std::to_string(CardNo));
  return true;
}

bool TV9RFDoorlock::EraseCard() {
  const std::int32_t hotel = HotelNumber();
  const TLibraryRequest request(*Library_);
  if (!LibraryReady()) {
    WriteLog("注销卡失败");
    return false;
  }
  char buffer132[132];
  std::int16_t status = 0;
  {
    const TEncoderCall call;
    status = Library_->CardEraseA(hotel, buffer132);
  }
  if (status != 0) {
    WriteLog("注销卡失败");
    return false;
  }
  WriteLog("注销卡成功");
  Sound();
  return true;
}

std::int32_t TV9RFDoorlock::ReadCardInfo(std::int32_t hotel, std::string& info) {
  // Cleared before every call, so that a library that reports success without writing the text
  // gives no number rather than one left in memory by an earlier card.
  char buffer128[128] = {};
  char info128[V9rfCardInfo::TextSize] = {};
  std::int32_t status = 0;
  {
    const TEncoderCall call;
    status = Library_->GetGuestCardinfoA(hotel, buffer128, info128);
  }
  info = V9rfCardInfo::FromBuffer(info128);
  return status;
}

std::int64_t TV9RFDoorlock::NextCardNo() {
  // C++ keeps the sign of the dividend, so a hand-edited negative counter stays negative.
  Option->CurrentCardNo = (Option->CurrentCardNo + 1) % CardNoModulus;
  Option->Save();
  return Option->CurrentCardNo;
}

std::string TV9RFDoorlock::ResultText(std::int32_t status) {
  switch (status) {
    case 0:
      return "成功！";
    case -1:
      return "发卡器没有连接！";
    case -2:
      return "没有找到可用的卡片！";
    default:
      return "未知错误" + std::to_string(status);
  }
}

std::int32_t TV9RFDoorlock::HotelNumber() {
  const std::optional<std::int32_t> number = ParseIntegerText(Option->HotelId);
  if (!number) {
    throw EConvertError("'" + Option->HotelId + "' is not a valid integer value");
  }
  return *number;
}

bool TV9RFDoorlock::FindLibrary() {
  std::string reason;
  LibraryFound_ = Library_->Available(reason);
  return LibraryFound_;
}

bool TV9RFDoorlock::LibraryReady() {
  std::string reason;
  LibraryFound_ = Library_->Available(reason);
  if (LibraryFound_) {
    return true;
  }
  WriteLog(reason);
  return false;
}

std::string TV9RFDoorlock::EncoderKindText() const {
  // Through the host, the library is found once the host has said hello.
  if (!LibraryFound_ && !Library_->Ready()) {
    return "missing";
  }
  return std::string(Library_->Simulated() ? "simulated" : "maker's library") +
         (Library_->Hosted() ? " through the host" : "");
}
