#include "store/SysOptionUnit.h"

#include <algorithm>
#include <utility>

#include "platform/IniFile.h"
#include "platform/VisibleText.h"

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
// The suite's server may speak for dozens of desks from one address; a card takes over two
// seconds, so 64 waiting is a couple of minutes of that server's own work, never another desk's.
constexpr std::int32_t DefaultMaxWaitingRequestsPerClient = 64;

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
  MaxWaitingRequestsPerClient =
      ReadLimit(ini, "MaxWaitingRequestsPerClient", DefaultMaxWaitingRequestsPerClient);
  DelayMinutes = ini.ReadInteger(DoorlockSection, "DelayMinutes", 0);
  DelayMinutes2 = ini.ReadInteger(DoorlockSection, "DelayMinutes2", 0);
  UseNativeDoorlockDb = ini.ReadBool(DoorlockSection, "UseNativeDoorlockDb", false);
  SaveDoorlockRecord = ini.ReadBool(DoorlockSection, "SaveDoorlockRecord", false);
}

const std::vector<std::string_view> TSysOption::SecurityKeys = {
    "AllowedClients",          "ListenAddress",
    "MaxConnectionsPerClient", "MaxRequestsPerClientPerSecond",
    "MaxPendingRequestKB",     "MaxWaitingRequestsPerClient",
};

const std::vector<std::string_view> TSysOption::RecordSecurityKeys = {"RecordStoreUrl"};

std::vector<TIniUnreadLine> TSysOption::UnreadSecurityLines() const {
  const TIniFile ini(FileName);
  std::vector<TIniUnreadLine> unread = ini.UnreadLines(SysSection, SecurityKeys);
  for (TIniUnreadLine& line : ini.UnreadLines(DoorlockSection, RecordSecurityKeys)) {
    unread.push_back(std::move(line));
  }
  std::stable_sort(
      unread.begin(), unread.end(),
      [](const TIniUnreadLine& a, const TIniUnreadLine& b) { return a.Line < b.Line; });
  return unread;
}

// "AllowedClients 写在程序不读取的位置(第7行：AllowedClients=10.1.2.3)：只有第一个[SysOption]节中
// 该键的第一行有效"
std::string TSysOption::UnreadLineText(const TIniUnreadLine& line) {
  return line.Key + " 写在程序不读取的位置(第" + std::to_string(line.Line) + "行：" +
         VisibleText(line.Text) + ")：只有第一个[" + line.Section + "]节中该键的第一行有效";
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
