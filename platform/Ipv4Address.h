#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// IPv4 addresses as the settings write them and the server compares them: a 32-bit number in host
// byte order, 127.0.0.1 being 0x7F000001.

// Dotted decimal only: four numbers from 0 to 255 of one to three digits, without a leading zero
// ("010" would mean 8 to some readers and 10 to others), no blanks, no shorter forms ("10.1").
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

std::string FormatIpv4(std::uint32_t address);

// True when the address is this machine's own: one of its interfaces holds it, or it is in
// 127.0.0.0/8, which is all loopback. A subnet's broadcast address or a multicast address, which a
// socket may also be bound to, is not.
bool IsLocalIpv4(std::uint32_t address);
