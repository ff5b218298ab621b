/*
 * Keeps, for each client address, its open connections, its pending bytes and how far ahead its
 * openings are paid, and decides from these who may stay and who gives way. A connection passes
 * through Admit, Opened and, once its request is whole, Completed; the Leave that takes an id ends
 * it. Hold and Release move an address's bytes and the shared total together. The two GiveWay
 * methods only name a connection and change no count, so room appears only through Leave and
 * Release.
 */
#include "platform/PeerLedger.h"

#include <algorithm>
#include <utility>

namespace {

// Serves both as the span the opening rate is counted over and as the shortest time between two
// sweeps.
constexpr std::chrono::seconds RateWindow{1};

}  // namespace

TPeerLedger::TPeerLedger(TAddressList allowed, TPeerLimits limits)
    : Allowed_(std::move(allowed)), Limits_(limits) {}

// The opening is charged to the address all the same; only the time of its turn is dropped.
std::optional<TRefusal> TPeerLedger::Admit(std::uint32_t address, TClock::time_point now) {
  TClock::time_point readFrom;
  return Admit(address, now, readFrom);
}

std::optional<TRefusal> TPeerLedger::Admit(std::uint32_t address, TClock::time_point now,
                                           TClock::time_point& readFrom) {
  // Set before any check, so the caller has a defined time even on a refusal.
  readFrom = now;
  if (!Allowed_.Allows(address)) {
    return TRefusal::NotAllowed;
  }
  // Must come before the entry is added: a fresh one has no connections, no bytes and nothing left
  // to pay, so a sweep after that would erase it and leave the reference dangling.
  Sweep(now);
  const auto [found, added] = Addresses_.try_emplace(address, TAddressState{0, 0, now, {}});
  TAddressState& state = found->second;
  std::optional<TRefusal> refusal;
  if (Limits_.ConnectionsPerAddress != 0 && state.Connections >= Limits_.ConnectionsPerAddress) {
    refusal = TRefusal::TooManyConnections;
  } else if (AtConnectionTotal()) {
    refusal = TRefusal::TooManyConnectionsInTotal;
  } else {
    if (Limits_.RequestsPerAddressPerSecond != 0) {
      readFrom = PayOpening(state, now);
    }
    ++state.Connections;
    ++Connections_;
  }
  // A refused newcomer leaves no entry behind; an address known before keeps its counts and its
  // paid time.
  if (added && refusal) {
    Addresses_.erase(found);
  }
  return refusal;
}

void TPeerLedger::Leave(std::uint32_t address) {
  const auto found = Addresses_.find(address);
  // The check keeps an unmatched call from wrapping the count below zero, and the total drops only
  // together with an address's own count.
  if (found != Addresses_.end() && found->second.Connections > 0) {
    --found->second.Connections;
    --Connections_;
  }
}

void TPeerLedger::Opened(std::uint32_t address, std::uint64_t connection) {
  const auto found = Addresses_.find(address);
  if (found != Addresses_.end()) {
    found->second.Unfinished.emplace(connection, 0);
  }
}

// Only the right to be closed for room ends here; the bytes stay held until Release.
void TPeerLedger::Completed(std::uint32_t address, std::uint64_t connection) {
  const auto found = Addresses_.find(address);
  if (found != Addresses_.end()) {
    found->second.Unfinished.erase(connection);
  }
}

void TPeerLedger::Leave(std::uint32_t address, std::uint64_t connection) {
  Completed(address, connection);
  Leave(address);
}

TPeerLedger::TGiveWay TPeerLedger::GiveWayTo(std::uint32_t address) const {
  // A newcomer that would be refused anyway takes no one's place.
  if (!Allowed_.Allows(address)) {
    return {address, std::nullopt, TRefusal::NotAllowed};
  }
  if (Limits_.ConnectionsPerAddress != 0 &&
      ConnectionsOf(address) >= Limits_.ConnectionsPerAddress) {
    return {address, std::nullopt, TRefusal::TooManyConnections};
  }
  std::size_t mostElsewhere = 0;
  const TAddressState* holder = nullptr;
  std::uint32_t holderAddress = 0;
  for (const auto& [other, state] : Addresses_) {
    if (other == address) {
      continue;
    }
    mostElsewhere = std::max(mostElsewhere, state.Connections);
    // An address with a single connection keeps it, however many addresses a client takes.
    if (state.Connections < 2 || state.Unfinished.empty()) {
      continue;
    }
    // On equal counts the lower address is chosen, so the result does not hang on the order of the
    // unordered map.
    if (holder == nullptr || state.Connections > holder->Connections ||
        (state.Connections == holder->Connections && other < holderAddress)) {
      holder = &state;
      holderAddress = other;
    }
  }
  // The newcomer counts as already in: with 2 connections here and at most 3 elsewhere, 3 > 3 is
  // false and another may give way; with 3 here, 4 > 3 refuses the newcomer.
  if (ConnectionsOf(address) + 1 > mostElsewhere) {
    return {address, std::nullopt, TRefusal::TooManyConnectionsInTotal};
  }
  if (holder == nullptr) {
    return {address, std::nullopt, TRefusal::NoneMayGiveWay};
  }
  return {holderAddress, holder->Unfinished.begin()->first, TRefusal::TooManyConnectionsInTotal};
}

TPeerLedger::TGiveWay TPeerLedger::GiveWayForBytes(std::uint32_t address, std::uint64_t connection,
                                                   std::size_t bytes) const {
  std::optional<std::uint64_t> victim;
  std::uint32_t victimAddress = address;
  std::size_t most = 0;
  for (const auto& [other, state] : Addresses_) {
    std::optional<std::uint64_t> newest;
    for (auto entry = state.Unfinished.rbegin(); entry != state.Unfinished.rend(); ++entry) {
      // Ids are walked from the newest down. Closing a connection that has sent nothing would free
      // no bytes, so it is passed over, except the requester's own, whose bytes are just arriving.
      if (entry->second > 0 || (other == address && entry->first == connection)) {
        newest = entry->first;
        break;
      }
    }
    // The requesting connection may no longer be listed as unfinished, yet its address must still
    // be weighed against the others.
    if (other == address && !newest) {
      newest = connection;
    }
    // If the requester holds 100 and asks for 50 more, it weighs 150; another address holding 150
    // with a candidate then gives way.
    const std::size_t held = state.Held + (other == address ? bytes : 0);
    // On a tie, another address gives way rather than the requester's.
    const bool heavier = held > most || (held == most && victimAddress == address);
    if (newest && (!victim || heavier)) {
      victim = newest;
      victimAddress = other;
      most = held;
    }
  }
  if (!victim || (victimAddress == address && *victim == connection)) {
    return {address, std::nullopt, TRefusal::TooManyPendingBytes};
  }
  return {victimAddress, victim, TRefusal::TooManyPendingBytes};
}

bool TPeerLedger::AtConnectionTotal() const {
  return Limits_.TotalConnections != 0 && Connections_ >= Limits_.TotalConnections;
}

std::size_t TPeerLedger::ConnectionsOf(std::uint32_t address) const {
  const auto found = Addresses_.find(address);
  return found == Addresses_.end() ? 0 : found->second.Connections;
}

bool TPeerLedger::Hold(std::uint32_t address, std::size_t bytes) {
  // Comparing with the room left avoids overflow in a sum, and the min avoids a negative
  // remainder. With a limit of 100 and 90 held, 10 bytes fit and 11 do not.
  if (Limits_.PendingBytes != 0 &&
      bytes > Limits_.PendingBytes - std::min(Held_, Limits_.PendingBytes)) {
    return false;
  }
  Held_ += bytes;
  Addresses_[address].Held += bytes;
  return true;
}

void TPeerLedger::Release(std::uint32_t address, std::size_t bytes) {
  Held_ -= std::min(bytes, Held_);
  const auto found = Addresses_.find(address);
  if (found != Addresses_.end()) {
    found->second.Held -= std::min(bytes, found->second.Held);
  }
}

bool TPeerLedger::Hold(std::uint32_t address, std::uint64_t connection, std::size_t bytes) {
  if (!Hold(address, bytes)) {
    return false;
  }
  auto& unfinished = Addresses_[address].Unfinished;
  // A connection already completed, or never passed to Opened, gets no tally of its own; its bytes
  // still count for the address and the total.
  if (const auto found = unfinished.find(connection); found != unfinished.end()) {
    found->second += bytes;
  }
  return true;
}

std::size_t TPeerLedger::HeldBy(std::uint32_t address) const {
  const auto found = Addresses_.find(address);
  return found == Addresses_.end() ? 0 : found->second.Held;
}

// Each opening costs a second divided by the rate, counted in whole clock ticks so that what is
// allowed never depends on rounding. One that the address cannot pay for now waits until it can:
// its client sent a burst, and a burst is served in turn rather than lost.
TPeerLedger::TClock::time_point TPeerLedger::PayOpening(TAddressState& state,
                                                        TClock::time_point now) const {
  const auto rate = static_cast<TClock::rep>(Limits_.RequestsPerAddressPerSecond);
  const TClock::duration cost = std::chrono::duration_cast<TClock::duration>(RateWindow) / rate;
  const TClock::duration allowedAhead = RateWindow - cost;
  // The turn is worked out before this opening is charged. At 4 per second the cost is 250 ms and
  // 750 ms may run ahead: four openings at once are read now and leave PaidUntil 1000 ms ahead, so
  // a fifth waits 250 ms. The rate must not be 0, which Admit checks.
  const TClock::time_point readFrom = std::max(now, state.PaidUntil - allowedAhead);
  state.PaidUntil = std::max(state.PaidUntil, now) + cost;
  return readFrom;
}

void TPeerLedger::Sweep(TClock::time_point now) {
  if (now - LastSweep_ < RateWindow) {
    return;
  }
  LastSweep_ = now;
  // An address that still owes time is kept even with nothing open, or reconnecting would give it
  // a new burst. Once PaidUntil has passed, a new entry would behave the same, so forgetting it
  // loses nothing.
  std::erase_if(Addresses_, [now](const auto& entry) {
    return entry.second.Connections == 0 && entry.second.Held == 0 && entry.second.PaidUntil <= now;
  });
}
