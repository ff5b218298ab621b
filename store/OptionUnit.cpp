#include "store/OptionUnit.h"

#include <utility>

#include "platform/IniFile.h"

std::unique_ptr<TOption> Option;

namespace {

constexpr const char* Section = "DoorlockOption";
// CurrentCardNo has always been read and written under this spelling; names compare without case,
// so it is the same section.
constexpr const char* CardNoSection = "DoorLockOption";

}  // namespace

TOption::TOption(std::string fileName) : FileName(std::move(fileName)) {}

void TOption::Load() {
  const TIniFile ini(FileName);
  DoorlockType = ini.ReadString(Section, "DoorlockType", "IC");
  PortName = ini.ReadString(Section, "PortName", "COM1");
  HotelId = ini.ReadString(Section, "HotelId", DOORLOCK_DEFAULT_HOTEL_ID);
  CurrentCardNo = ini.ReadInteger(CardNoSection, "CurrentCardNo", 1);
  LLock = ini.ReadBool(Section, "LLock", false);
}

void TOption::Save() {
  TIniFile ini(FileName);
  ini.WriteString(Section, "DoorlockType", DoorlockType);
  ini.WriteString(Section, "PortName", PortName);
  ini.WriteString(Section, "HotelId", HotelId);
  // The file holds the counter as 32 bits: the low half, as a signed number.
  ini.WriteInteger(CardNoSection, "CurrentCardNo", static_cast<std::int32_t>(CurrentCardNo));
  ini.WriteBool(Section, "LLock", LLock);
}
