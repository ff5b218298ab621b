/*
 * Turns raw values from TSysOption into the checked types a listening server takes, and a failed
 * listen into a message for the site. No state is kept between calls, so the functions can run in
 * any order. A port, address or client list that cannot be used leaves as ESettingError with its
 * key, while limits that are too small are raised to 1 instead.
 */
#include "app/ServerSettingsUnit.h"

#include <algorithm>
#include <cerrno>

#include "platform/IniFile.h"
#include "platform/Ipv4Address.h"
#include "platform/TcpServer.h"
#include "store/SysOptionUnit.h"

namespace {

constexpr std::uint64_t BytesPerKB = 1024;
constexpr int FirstUnprivilegedPort = 1024;

// Raises zero and negative settings to 1: cast directly, -1 would become the largest std::size_t
// and so hardly a limit at all.
std::size_t Limit(std::int32_t setting) {
  return static_cast<std::size_t>(std::max<std::int32_t>(setting, 1));
}

}  // namespace

std::uint16_t TServerSettings::Port(const TSysOption& settings) {
  const std::int32_t port = settings.DoorlockPortNo;
  if (port < 0 || port > 65535) {
    throw ESettingError("DoorlockPortNo", "监听端口号无效：" + std::to_string(port));
  }
  // The range check makes this cast lossless; without it 65536 would wrap to 0.
  return static_cast<std::uint16_t>(port);
}

std::optional<std::uint32_t> TServerSettings::ListenAddress(const TSysOption& settings) {
  const std::string& listen = settings.ListenAddress;
  if (listen.empty()) {
    return std::nullopt;
  }
  const auto address = ParseIpv4(listen);
  if (!address) {
    throw ESettingError("ListenAddress", "ListenAddress 无效：" + listen);
  }
  // 0.0.0.0 is the usual way of writing all of them.
  if (*address == 0) {
    return std::nullopt;
  }
  return address;
}

std::string TServerSettings::ListenAddressWarning(const TSysOption& settings) {
  // Goes through ListenAddress, so an invalid setting throws here too, and listening on every
  // address gives no warning.
  const auto address = ListenAddress(settings);
  if (!address || IsLocalIpv4(*address)) {
    return {};
  }
  return "ListenAddress " + settings.ListenAddress +
         " 目前不是本机的地址：服务器仍在该地址上监听，地址出现（例如由DHCP分配）后即可连接；"
         "如果是写错了，请在Option.ini中改正";
}

TAddressList TServerSettings::AllowedClients(const TSysOption& settings) {
  // The settings file hands over no more than this; the list may have been cut inside an item,
  // which could leave another address than the one written.
  if (settings.AllowedClients.size() >= TIniFile::MaxValueBytes) {
    throw ESettingError(
        "AllowedClients",
        "AllowedClients 太长：最多" + std::to_string(TIniFile::MaxValueBytes - 1) + "个字符");
  }
  try {
    return TAddressList::Parse(settings.AllowedClients);
  } catch (const EAddressListError& error) {
    throw ESettingError("AllowedClients",
                        "AllowedClients 中有无效的一项：\"" + std::string(error.what()) + "\"");
  }
}

TPeerLimits TServerSettings::Limits(const TSysOption& settings) {
  // The kilobytes are multiplied in 64 bits: a setting of 64 gives 65536 bytes, and even the
  // largest std::int32_t stays far from overflow. TotalConnections comes from TTcpServer and not
  // from a setting.
  return TPeerLimits{
      .ConnectionsPerAddress = Limit(settings.MaxConnectionsPerClient),
      .RequestsPerAddressPerSecond = Limit(settings.MaxRequestsPerClientPerSecond),
      .PendingBytes = Limit(settings.MaxPendingRequestKB) * BytesPerKB,
      .TotalConnections = TTcpServer::ConnectionsWithinOpenFiles(),
      .WaitingPerAddress = Limit(settings.MaxWaitingRequestsPerClient),
  };
}

std::string TServerSettings::ListenErrorText(std::uint16_t port, const std::system_error& error) {
  const std::string portText = "端口" + std::to_string(port);
  const std::string systemText = "（系统信息：" + error.code().message() + "）";
  if (error.code() == std::errc::address_in_use) {
    return portText +
           "已被占用：门锁接口可能已在运行（服务和窗口不能同时运行，先用 sudo systemctl stop "
           "doorlock 停止服务或关闭另一个窗口），或者其他程序占用了该端口；也可以在Option.ini中"
           "更改DoorlockPortNo" +
           systemText;
  }
  // A refusal on port 1024 or above has some other cause, so it falls through to the general text
  // at the end.
  if ((error.code() == std::errc::permission_denied ||
       error.code() == std::errc::operation_not_permitted) &&
      port < FirstUnprivilegedPort) {
    return portText + "低于1024，只有root才能监听：请在Option.ini中把DoorlockPortNo改为1024以上" +
           "的端口（默认8886）" + systemText;
  }
  if (error.code() == std::errc::address_not_available) {
    return "无法在ListenAddress指定的地址上监听" + portText + "：本机没有该地址" + systemText;
  }
  return "无法在" + portText + "上监听" + systemText;
}
