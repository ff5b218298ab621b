#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/AddressList.h"
#include "platform/PeerLedger.h"

class TSysOption;

// A setting the server cannot start with: the key it stands under and the message a start reports.
class ESettingError : public std::invalid_argument {
 public:
  ESettingError(std::string key, const std::string& message)
      : std::invalid_argument(message), Key_(std::move(key)) {}
  const std::string& Key() const { return Key_; }

 private:
  std::string Key_;
};

// The listening server's settings read from SysOption under the rules a start applies. A start and
// `doorlock --check-config` both read them here, so the two never disagree about a value.
class TServerSettings {
 public:
  // DoorlockPortNo; throws ESettingError outside 0 to 65535.
  static std::uint16_t Port(const TSysOption& settings);
  // ListenAddress: nullopt for every address (empty or 0.0.0.0). Throws ESettingError when it is
  // not an IPv4 address. An address this machine does not hold (yet) is not an error: a DHCP
  // address may come after the program, and the server binds it in advance.
  static std::optional<std::uint32_t> ListenAddress(const TSysOption& settings);
  // The warning for a ListenAddress that no interface holds at the moment; empty when it does.
  static std::string ListenAddressWarning(const TSysOption& settings);
  // AllowedClients; throws ESettingError for a list that does not read or was cut at the file's
  // longest value.
  static TAddressList AllowedClients(const TSysOption& settings);
  // The limits per client and the total of connections (a value below 1 has already taken its
  // default on loading).
  static TPeerLimits Limits(const TSysOption& settings);

  // What a failed bind or listen on `port` means for the site, in the log's language, with the
  // system's own message quoted: a taken port names who usually holds it, a port below 1024 that
  // only root may open.
  static std::string ListenErrorText(std::uint16_t port, const std::system_error& error);
};
