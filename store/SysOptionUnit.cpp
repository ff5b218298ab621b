#include "store/SysOptionUnit.h"

#include <utility>

#include "platform/IniFile.h"

std::unique_ptr<TSysOption> SysOption;

namespace {

constexpr const char* SysSection = "SysOption";
constexpr const char* DoorlockSection = "DoorlockOption";

// Far beyond any site: a desk opens one connection per request, a few a minute, and even the
// suite's server speaking for every desk of a large property has a few dozen open at once and
// sends a few a second. The reasons are in docs/OPERATIONS.md.
constexpr std::int32_t DefaultMaxConnectionsPerClient = 256;
constexpr std::int32_t DefaultMaxRequestsPerClientPerSecond = 50;
constexpr std::int32_t DefaultMaxPendingRequestKB = 16 * 1024;
constexpr std::int32_t DefaultMaxDailyLogMB = 100;

std::int32_t ReadLimit(const TIniFile& ini, const char* key, std::int32_t defaultValue) {
  const std::int32_t value = ini.ReadInteger(SysSection, key, defaultValue);
  return value < 1 ? defaultValue : value;
}

}  // namespace

TSysOption::TSysOption(std::string fileName) : FileName(std::move(fileName)) {}

void TSysOption::Load() {
  const TIniFile ini(FileName);
  Password = ini.ReadString(SysSection, "Password", DOORLOCK_DEFAULT_ADMIN_PASSWORD);
  DoorlockPortNo = ini.ReadInteger(SysSection, "DoorlockPortNo", 8886);
  PolicePortNo = ini.ReadInteger(SysSection, "PolicePortNo", 8885);
  MemberPortNo = ini.ReadInteger(SysSection, "MemberPortNo", 8883);
  ScanPortNo = ini.ReadInteger(SysSection, "ScanPortNo", 8881);
  AllowedClients = ini.ReadString(SysSection, "AllowedClients", "");
  ListenAddress = ini.ReadString(SysSection, "ListenAddress", "");
  MaxConnectionsPerClient =
      ReadLimit(ini, "MaxConnectionsPerClient", DefaultMaxConnectionsPerClient);
  MaxRequestsPerClientPerSecond =
      ReadLimit(ini, "MaxRequestsPerClientPerSecond", DefaultMaxRequestsPerClientPerSecond);
  MaxPendingRequestKB = ReadLimit(ini, "MaxPendingRequestKB", DefaultMaxPendingRequestKB);
  MaxDailyLogMB = ReadLimit(ini, "MaxDailyLogMB", DefaultMaxDailyLogMB);
  DelayMinutes = ini.ReadInteger(DoorlockSection, "DelayMinutes", 0);
  DelayMinutes2 = ini.ReadInteger(DoorlockSection, "DelayMinutes2", 0);
  UseNativeDoorlockDb = ini.ReadBool(DoorlockSection, "UseNativeDoorlockDb", false);
  SaveDoorlockRecord = ini.ReadBool(DoorlockSection, "SaveDoorlockRecord", false);
}

void TSysOption::Save() {
  TIniFile ini(FileName);
  ini.WriteString(SysSection, "Password", Password);
  ini.WriteInteger(SysSection, "DoorlockPortNo", DoorlockPortNo);
  ini.WriteInteger(SysSection, "PolicePortNo", PolicePortNo);
  ini.WriteInteger(SysSection, "MemberPortNo", MemberPortNo);
  ini.WriteInteger(SysSection, "ScanPortNo", ScanPortNo);
  ini.WriteInteger(DoorlockSection, "DelayMinutes", DelayMinutes);
  ini.WriteInteger(DoorlockSection, "DelayMinutes2", DelayMinutes2);
  ini.WriteBool(DoorlockSection, "UseNativeDoorlockDb", UseNativeDoorlockDb);
  ini.WriteBool(DoorlockSection, "SaveDoorlockRecord", SaveDoorlockRecord);
}
