#include "platform/PeerLedger.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::chrono::seconds RateWindow{1};

}  // namespace

TPeerLedger::TPeerLedger(TAddressList allowed, TPeerLimits limits)
    : Allowed_(std::move(allowed)), Limits_(limits) {}

std::optional<TRefusal> TPeerLedger::Admit(std::uint32_t address, TClock::time_point now) {
  if (!Allowed_.Allows(address)) {
    return TRefusal::NotAllowed;
  }
  Sweep(now);
  const auto [found, added] = Addresses_.try_emplace(address, TAddressState{0, now});
  TAddressState& state = found->second;
  std::optional<TRefusal> refusal;
  if (Limits_.ConnectionsPerAddress != 0 && state.Connections >= Limits_.ConnectionsPerAddress) {
    refusal = TRefusal::TooManyConnections;
  } else if (Limits_.RequestsPerAddressPerSecond != 0 && !PayOpening(state, now)) {
    refusal = TRefusal::TooManyRequests;
  } else {
    ++state.Connections;
  }
  if (added && refusal) {
    Addresses_.erase(found);
  }
  return refusal;
}

void TPeerLedger::Leave(std::uint32_t address) {
  const auto found = Addresses_.find(address);
  if (found != Addresses_.end() && found->second.Connections > 0) {
    --found->second.Connections;
  }
}

bool TPeerLedger::Hold(std::size_t bytes) {
  if (Limits_.PendingBytes != 0 &&
      bytes > Limits_.PendingBytes - std::min(Held_, Limits_.PendingBytes)) {
    return false;
  }
  Held_ += bytes;
  return true;
}

void TPeerLedger::Release(std::size_t bytes) {
  Held_ -= std::min(bytes, Held_);
}

// Each opening costs a second divided by the rate, counted in whole clock ticks so that what is
// allowed never depends on rounding.
bool TPeerLedger::PayOpening(TAddressState& state, TClock::time_point now) const {
  const auto rate = static_cast<TClock::rep>(Limits_.RequestsPerAddressPerSecond);
  const TClock::duration cost = std::chrono::duration_cast<TClock::duration>(RateWindow) / rate;
  const TClock::duration allowedAhead = RateWindow - cost;
  if (state.PaidUntil - now > allowedAhead) {
    return false;
  }
  state.PaidUntil = std::max(state.PaidUntil, now) + cost;
  return true;
}

void TPeerLedger::Sweep(TClock::time_point now) {
  if (now - LastSweep_ < RateWindow) {
    return;
  }
  LastSweep_ = now;
  std::erase_if(Addresses_, [now](const auto& entry) {
    return entry.second.Connections == 0 && entry.second.PaidUntil <= now;
  });
}
