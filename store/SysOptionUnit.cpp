#include "SysOptionUnit.h"

#include <utility>

#include "IniFile.h"

std::unique_ptr<TSysOption> SysOption;

namespace {

constexpr const char* kSysSection = "SysOption";
constexpr const char* kDoorlockSection = "DoorlockOption";

}  // namespace

TSysOption::TSysOption(std::string fileName) : FileName(std::move(fileName)) {}

void TSysOption::Load() {
  const TIniFile ini(FileName);
  Password = ini.ReadString(kSysSection, "Password", DOORLOCK_DEFAULT_ADMIN_PASSWORD);
  DoorlockPortNo = ini.ReadInteger(kSysSection, "DoorlockPortNo", 8886);
  PolicePortNo = ini.ReadInteger(kSysSection, "PolicePortNo", 8885);
  MemberPortNo = ini.ReadInteger(kSysSection, "MemberPortNo", 8883);
  ScanPortNo = ini.ReadInteger(kSysSection, "ScanPortNo", 8881);
  DelayMinutes = ini.ReadInteger(kDoorlockSection, "DelayMinutes", 0);
  DelayMinutes2 = ini.ReadInteger(kDoorlockSection, "DelayMinutes2", 0);
  UseNativeDoorlockDb = ini.ReadBool(kDoorlockSection, "UseNativeDoorlockDb", false);
  SaveDoorlockRecord = ini.ReadBool(kDoorlockSection, "SaveDoorlockRecord", false);
}

void TSysOption::Save() {
  TIniFile ini(FileName);
  ini.WriteString(kSysSection, "Password", Password);
  ini.WriteInteger(kSysSection, "DoorlockPortNo", DoorlockPortNo);
  ini.WriteInteger(kSysSection, "PolicePortNo", PolicePortNo);
  ini.WriteInteger(kSysSection, "MemberPortNo", MemberPortNo);
  ini.WriteInteger(kSysSection, "ScanPortNo", ScanPortNo);
  ini.WriteInteger(kDoorlockSection, "DelayMinutes", DelayMinutes);
  ini.WriteInteger(kDoorlockSection, "DelayMinutes2", DelayMinutes2);
  ini.WriteBool(kDoorlockSection, "UseNativeDoorlockDb", UseNativeDoorlockDb);
  ini.WriteBool(kDoorlockSection, "SaveDoorlockRecord", SaveDoorlockRecord);
}
