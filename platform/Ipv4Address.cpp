/*
 * Converts IPv4 addresses between dotted text and a 32-bit number in host byte order, and tells
 * whether such a number belongs to this machine. Parsing builds the number from the most
 * significant octet down and gives up at the first malformed part. The ownership test answers for
 * loopback by mask alone and otherwise asks the system for its interfaces on each call, so no
 * state is kept.
 */
#include "platform/Ipv4Address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr std::uint32_t LoopbackNet = 0x7F000000;
constexpr std::uint32_t LoopbackMask = 0xFF000000;

// One to three digits from 0 to 255, with no leading zero.
std::optional<std::uint32_t> ParseOctet(std::string_view digits) {
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits.front() == '0')) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 255) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    // The first three parts need a dot after them and the last must have none: "10.1" fails at its
    // second part, "1.2.3.4.5" at its fourth.
    if ((part < 3) == (dot == std::string_view::npos)) {
      return std::nullopt;
    }
    const auto octet = ParseOctet(text.substr(0, dot));
    if (!octet) {
      return std::nullopt;
    }
    address = (address << 8) | *octet;
    text = part < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return address;
}

std::string FormatIpv4(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

bool IsLocalIpv4(std::uint32_t address) {
  if ((address & LoopbackMask) == LoopbackNet) {
    return true;
  }
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) {
    return false;
  }
  bool found = false;
  for (const ifaddrs* entry = interfaces; entry != nullptr && !found; entry = entry->ifa_next) {
    // An interface can be listed without an address, and entries of other families must not be
    // read as sockaddr_in.
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      const auto* held = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      found = ntohl(held->sin_addr.s_addr) == address;
    }
  }
  freeifaddrs(interfaces);
  return found;
}
