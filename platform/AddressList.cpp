/*
 * Turns an allow-list text into network and mask pairs and tests addresses against them. Parse
 * cuts the text at commas, trims each item, reads its address and optional prefix length, and
 * either collects a range or throws at the first item that fails, so no half-read list is
 * returned. Allows then scans those pairs, unless the list was left open.
 */
#include "platform/AddressList.h"

#include <algorithm>
#include <optional>

#include "platform/Ipv4Address.h"
#include "platform/VisibleText.h"

namespace {

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// "0" to "32", without a leading zero.
std::optional<int> ParsePrefixLength(std::string_view digits) {
  if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits.front() == '0')) {
    return std::nullopt;
  }
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  if (value > 32) {
    return std::nullopt;
  }
  return value;
}

// A length of 24 gives 0xFFFFFFFF << 8, which is 0xFFFFFF00. Length 0 has its own case because
// shifting a 32-bit value by 32 is undefined.
std::uint32_t MaskOf(int prefixLength) {
  return prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength);
}

}  // namespace

TAddressList TAddressList::Parse(std::string_view text) {
  TAddressList list;
  if (TrimBlanks(text).empty()) {
    return list;
  }
  list.Open_ = false;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = TrimBlanks(text.substr(0, comma));
    const std::size_t slash = item.find('/');
    const auto address = ParseIpv4(item.substr(0, slash));
    const auto length = slash == std::string_view::npos ? std::optional<int>(32)
                                                        : ParsePrefixLength(item.substr(slash + 1));
    const std::uint32_t mask = length ? MaskOf(*length) : 0;
    if (item.empty() || !address || !length || (*address & ~mask) != 0) {
      throw EAddressListError(VisibleText(item));
    }
    list.Ranges_.push_back(TRange{*address, mask});
    if (comma == std::string_view::npos) {
      break;
    }
    text.remove_prefix(comma + 1);
  }
  return list;
}

bool TAddressList::Allows(std::uint32_t address) const {
  return Open_ || std::any_of(Ranges_.begin(), Ranges_.end(), [address](const TRange& range) {
           return (address & range.Mask) == range.Network;
         });
}
