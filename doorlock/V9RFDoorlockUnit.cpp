#include "doorlock/V9RFDoorlockUnit.h"

#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "doorlock/V9rfSharedLibraryUnit.h"
#include "platform/AnsiText.h"
#include "platform/DateTime.h"
#include "platform/IntegerText.h"
#include "store/LogFileUnit.h"
#include "store/OptionUnit.h"

namespace {

constexpr std::int32_t StatusNotConnected = -1;
constexpr std::int32_t BuzzerArgument = 20;
constexpr std::size_t InfoTextSize = 128;
// Characters 33 to 40 of the card information text hold the card number.
constexpr std::size_t CardNoOffset = 32;
constexpr std::size_t CardNoDigits = 8;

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

EConvertError NotAnInteger(const std::string& text) {
  return EConvertError("'" + AnsiToUtf8(text) + "' is not a valid integer value");
}

// The card number at characters 33 to 40 of the information text: eight hexadecimal digits (fewer
// when the text is shorter) holding a signed 32-bit pattern.
std::int64_t CardNoFromInfo(const std::string& text) {
  const std::string digits =
      text.size() > CardNoOffset ? text.substr(CardNoOffset, CardNoDigits) : std::string();
  if (digits.empty()) {
    throw NotAnInteger(digits);
  }
  std::uint32_t pattern = 0;
  for (char c : digits) {
    const int value = HexDigitValue(c);
    if (value < 0) {
      throw NotAnInteger(digits);
    }
    pattern = (pattern << 4) | static_cast<std::uint32_t>(value);
  }
  return static_cast<std::int32_t>(pattern);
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
  Library_->BeginRequest();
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
  Library_->BeginRequest();
  // Without the library nothing reaches the encoder, so the counter stays where it is.
  if (!LibraryReady()) {
    WriteLog("发卡失败" + ResultText(StatusNotConnected));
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
  const std::string room = Utf8ToAnsi(RoomNo);

  // What the card on the encoder carried before the write: a library that refuses the write
  // while an earlier guest's card lies there would otherwise have that card read back as written.
  std::string before;
  if (ReadCardInfo(hotel, before) != 0) {
    before.clear();
  }
  char buffer129[129];
  // The library's own word on the write does not count alone: a card read back does.
  std::int16_t writeStatus = 0;
  {
    const TEncoderCall call;
    writeStatus = static_cast<std::int16_t>(Library_->WriteGuestCardA(
        hotel, sequence, 0, llock, validityEnd.c_str(), room.c_str(), buffer129));
  }
  Wait(ReadBackDelay);

  std::string info;
  const auto status = static_cast<std::int16_t>(ReadCardInfo(hotel, info));
  if (status != 0) {
    WriteLog("发卡失败" + ResultText(status));
    return false;
  }
  // Both signals together: the library says the write failed and the card is as it was.
  if (writeStatus != 0 && info == before) {
    WriteLog("发卡失败" + ResultText(writeStatus));
    return false;
  }
  Sound();
  CardNo = CardNoFromInfo(info);
  ++CardsWritten_;
  WriteLog("发卡成功,卡号为:" + std::to_string(CardNo));
  return true;
}

bool TV9RFDoorlock::ReadCard(std::int64_t& CardNo) {
  const std::int32_t hotel = HotelNumber();
  Library_->BeginRequest();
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
  Library_->BeginRequest();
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
  char info128[InfoTextSize] = {};
  std::int32_t status = 0;
  {
    const TEncoderCall call;
    status = Library_->GetGuestCardinfoA(hotel, buffer128, info128);
  }
  info.assign(info128, strnlen(info128, InfoTextSize));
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
  Simulated_ = LibraryFound_ && Library_->Simulated();
  return LibraryFound_;
}

bool TV9RFDoorlock::LibraryReady() {
  std::string reason;
  LibraryFound_ = Library_->Available(reason);
  Simulated_ = LibraryFound_ && Library_->Simulated();
  if (LibraryFound_) {
    return true;
  }
  WriteLog(reason);
  return false;
}
