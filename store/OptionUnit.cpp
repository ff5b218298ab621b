#include "OptionUnit.h"

#include <utility>

#include "IniFile.h"

std::unique_ptr<TOption> Option;

namespace {

constexpr const char* kSection = "DoorlockOption";
// CurrentCardNo has always been read and written under this spelling; names compare without case,
// so it is the same section.
constexpr const char* kCardNoSection = "DoorLockOption";

}  // namespace

TOption::TOption(std::string fileName) : FileName(std::move(fileName)) {}

void TOption::Load() {
  const TIniFile ini(FileName);
  DoorlockType = ini.ReadString(kSection, "DoorlockType", "IC");
  PortName = ini.ReadString(kSection, "PortName", "COM1");
  HotelId = ini.ReadString(kSection, "HotelId", DOORLOCK_DEFAULT_HOTEL_ID);
  CurrentCardNo = ini.ReadInteger(kCardNoSection, "CurrentCardNo", 1);
  LLock = ini.ReadBool(kSection, "LLock", false);
}

void TOption::Save() {
  TIniFile ini(FileName);
  ini.WriteString(kSection, "DoorlockType", DoorlockType);
  ini.WriteString(kSection, "PortName", PortName);
  ini.WriteString(kSection, "HotelId", HotelId);
  // The file holds the counter as 32 bits: the low half, as a signed number.
  ini.WriteInteger(kCardNoSection, "CurrentCardNo", static_cast<std::int32_t>(CurrentCardNo));
  ini.WriteBool(kSection, "LLock", LLock);
}
