#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "platform/AddressList.h"

// Why a server closed a connection without serving it.
enum class TRefusal {
  NotAllowed,           // the address is not on the allow-list
  TooManyConnections,   // the address already holds as many connections as it may
  TooManyRequests,      // the address has opened connections faster than it may
  TooManyPendingBytes,  // unfinished requests of all clients together hold as much as they may
};

// What clients may cost a server; 0 in a field means no limit. Addresses are counted apart, so one
// client's excess never takes another's share, except for the bytes, which all share.
struct TPeerLimits {
  // Connections one address may hold open at once, whatever state they are in.
  std::size_t ConnectionsPerAddress = 0;
  // Connections one address may open per second, on average; a burst of this many is let through
  // at once. A connection carries one request, so this is also its requests per second.
  std::size_t RequestsPerAddressPerSecond = 0;
  // Bytes of requests that are still being received (their terminator not yet read), all
  // connections together.
  std::size_t PendingBytes = 0;
};

// The server's bookkeeping of who is connected and what they hold, and its decisions on them. Not
// thread-safe: the server keeps it on its network thread. Times are passed in, so that what a rate
// allows does not depend on how fast the caller runs.
class TPeerLedger {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TPeerLedger(TAddressList allowed = {}, TPeerLimits limits = {});

  // A connection from `address` (host byte order) arrived at `now`: nullopt when it may stay, and
  // it is then counted until Leave; otherwise why not, and nothing is counted.
  std::optional<TRefusal> Admit(std::uint32_t address, TClock::time_point now);
  // An admitted connection of `address` has closed.
  void Leave(std::uint32_t address);

  // Takes `bytes` more of an unfinished request into the total; false, and nothing taken, when the
  // total would pass the limit.
  bool Hold(std::size_t bytes);
  // Gives back bytes that Hold took (the request was finished or dropped).
  void Release(std::size_t bytes);
  std::size_t HeldBytes() const { return Held_; }

 private:
  struct TAddressState {
    std::size_t Connections = 0;
    // When the address's openings, taken at the rate, will have been paid off; a burst may run
    // up to a second minus one opening ahead of now.
    TClock::time_point PaidUntil;
  };

  // Pays for one opening at `now`, or false when the address is too far ahead of its rate.
  bool PayOpening(TAddressState& state, TClock::time_point now) const;
  // Forgets addresses with no connection and nothing left to pay, at most once a second.
  void Sweep(TClock::time_point now);

  TAddressList Allowed_;
  TPeerLimits Limits_;
  std::unordered_map<std::uint32_t, TAddressState> Addresses_;
  TClock::time_point LastSweep_{};
  std::size_t Held_ = 0;
};
