#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

#include "platform/AddressList.h"

// Why a server closed a connection without serving it. Where a shared total ran out, the server
// closes a connection of the address that holds the most of it, so the address refused is that
// holder; only where none may give way is it the newcomer.
enum class TRefusal {
  NotAllowed,           // the address is not on the allow-list
  TooManyConnections,   // the address already holds as many connections as it may
  TooManyWaiting,       // the address already has as many requests waiting for their turn as it may
  TooManyPendingBytes,  // requests of all clients together hold as much as they may; this address
                        // holds the most
  TooManyConnectionsInTotal,  // all clients together hold as many connections as the server may
                              // open; this address holds the most
  NoneMayGiveWay,  // at the total of connections, no address holds one it may give up: each holds
                   // only one, or only connections that have sent a whole request
};

// What clients may cost a server; 0 in a field means no limit. Addresses are counted apart, so one
// client's excess never takes another's share; where a total is shared (bytes, connections), the
// address that holds the most gives way when it runs out.
struct TPeerLimits {
  // Connections one address may hold open at once, whatever state they are in.
  std::size_t ConnectionsPerAddress = 0;
  // Connections one address may open per second, on average; a burst of this many is read at
  // once. A connection over the rate is kept and read when its turn comes at the rate.
  std::size_t RequestsPerAddressPerSecond = 0;
  // Bytes of requests not yet handled (still being received, or waiting for their turn), all
  // connections together.
  std::size_t PendingBytes = 0;
  // Connections of all addresses together: below the process's open-files limit.
  std::size_t TotalConnections = 0;
  // Requests of one address waiting for their turn at once.
  std::size_t WaitingPerAddress = 0;
};

// The server's bookkeeping of who is connected and what they hold, and its decisions on them. Not
// thread-safe: the server keeps it on its network thread. Times are passed in, so that what a rate
// allows does not depend on how fast the caller runs.
class TPeerLedger {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TPeerLedger(TAddressList allowed = {}, TPeerLimits limits = {});

  const TPeerLimits& Limits() const { return Limits_; }

  // A connection from `address` (host byte order) arrived at `now`: nullopt when it may stay, and
  // it is then counted until Leave; otherwise why not, and nothing is counted. `readFrom` is when
  // its turn at the address's rate comes: `now`, or later for a connection over the rate.
  std::optional<TRefusal> Admit(std::uint32_t address, TClock::time_point now,
                                TClock::time_point& readFrom);
  std::optional<TRefusal> Admit(std::uint32_t address, TClock::time_point now);
  // An admitted connection of `address` has closed.
  void Leave(std::uint32_t address);

  // Connections are also known one by one (an id that grows with each connection accepted), so
  // that at the total one of them can give way: from Opened until it has sent a whole request
  // (Completed) it may be closed to make room; then it never is.
  void Opened(std::uint32_t address, std::uint64_t connection);
  void Completed(std::uint32_t address, std::uint64_t connection);
  // The connection has closed: Leave, and it is forgotten.
  void Leave(std::uint32_t address, std::uint64_t connection);

  // What makes room at the total of connections for a newcomer from `address`.
  struct TGiveWay {
    std::uint32_t Address = 0;                // whose connection is refused: closed or the newcomer
    std::optional<std::uint64_t> Connection;  // the connection to close; none: refuse the newcomer
    TRefusal Reason = TRefusal::TooManyConnectionsInTotal;
    bool operator==(const TGiveWay&) const = default;
  };
  // The oldest connection not yet complete of the address holding the most connections, among
  // addresses that hold more than one; the newcomer is refused instead when its own address, the
  // newcomer counted, holds more than that one, or when no address has one to give up; and a
  // newcomer that Admit would refuse anyway (off the allow-list, over its own share) takes no
  // one's place.
  TGiveWay GiveWayTo(std::uint32_t address) const;
  // What makes room in the pending total for `bytes` more of `connection` of `address`: the newest
  // unfinished request that has sent bytes of the address holding the most bytes (the requester's
  // counted with `bytes`, and its own request as one of its unfinished); when that is the
  // requester's, no connection, and the requester is the one refused.
  TGiveWay GiveWayForBytes(std::uint32_t address, std::uint64_t connection,
                           std::size_t bytes) const;
  // All addresses together hold as many connections as they may.
  bool AtConnectionTotal() const;
  std::size_t ConnectionsOf(std::uint32_t address) const;

  // Takes `bytes` more of an unhandled request of `address` into the total; false, and nothing
  // taken, when the total would pass the limit. With a connection, its bytes are also counted as
  // its own until it completes its request (what GiveWayForBytes weighs).
  bool Hold(std::uint32_t address, std::size_t bytes);
  bool Hold(std::uint32_t address, std::uint64_t connection, std::size_t bytes);
  // Gives back bytes that Hold took (the request was handled or dropped).
  void Release(std::uint32_t address, std::size_t bytes);
  std::size_t HeldBytes() const { return Held_; }
  std::size_t HeldBy(std::uint32_t address) const;

 private:
  struct TAddressState {
    std::size_t Connections = 0;
    std::size_t Held = 0;
    // When the address's openings, taken at the rate, will have been paid off; a burst may run
    // up to a second minus one opening ahead of now.
    TClock::time_point PaidUntil;
    // Its connections that have not sent a whole request yet, by id (the oldest first), and the
    // bytes each has sent so far.
    std::map<std::uint64_t, std::size_t> Unfinished;
  };

  // Pays for one opening at `now`; returns when the connection may be read.
  TClock::time_point PayOpening(TAddressState& state, TClock::time_point now) const;
  // Forgets addresses with no connection, no bytes and nothing left to pay, at most once a second.
  void Sweep(TClock::time_point now);

  TAddressList Allowed_;
  TPeerLimits Limits_;
  std::unordered_map<std::uint32_t, TAddressState> Addresses_;
  TClock::time_point LastSweep_{};
  std::size_t Held_ = 0;
  std::size_t Connections_ = 0;
};
