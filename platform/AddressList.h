#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A list that does not read; the message is the first item that does not, as written, its control
// characters shown "\xNN" (a NUL would otherwise end the message inside the item).
class EAddressListError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The IPv4 addresses a server lets in: a comma-separated list of addresses ("10.1.2.3") and ranges
// in prefix notation ("192.168.10.0/24"), blanks around items ignored. A list with no text at all
// lets everyone in. Anything else that does not read stops the whole list, so that a typo never
// lets more in than was written: an empty item, a name, an address not in dotted decimal (see
// ParseIpv4), a prefix length other than 0 to 32, and a range whose address has bits set beyond its
// prefix ("192.168.10.5/24" may have been meant as one address).
class TAddressList {
 public:
  // Everyone may connect.
  TAddressList() = default;
  // Throws EAddressListError.
  static TAddressList Parse(std::string_view text);

  // `address` in host byte order.
  bool Allows(std::uint32_t address) const;

 private:
  struct TRange {
    std::uint32_t Network;
    std::uint32_t Mask;
  };
  bool Open_ = true;
  std::vector<TRange> Ranges_;
};
