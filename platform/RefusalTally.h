#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/PeerLedger.h"

// Refused connections counted per address, for a report that says at most once a minute per
// address how many there were: a port scan or a client that retries without end must not turn
// into one report per connection. Thread-safe. Times are passed in, as with TPeerLedger.
class TRefusalTally {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds ReportInterval{60};

  // What to report for one address: the refusals since its last report and each reason among them.
  struct TReport {
    std::uint32_t Address = 0;
    std::uint64_t Count = 0;
    std::vector<TRefusal> Reasons;  // in the enumeration's order, each once

    bool operator==(const TReport&) const = default;
  };

  // Counts one refusal. An address that has had no report for ReportInterval is reported at once
  // (its first refusal, say); otherwise its refusal waits for Due or Rest.
  std::optional<TReport> Add(std::uint32_t address, TRefusal reason, TClock::time_point now);
  // The reports that have waited since their address's last report for ReportInterval, and a
  // forgetting of the addresses that have had nothing to report for that long.
  std::vector<TReport> Due(TClock::time_point now);
  // Every refusal not yet reported, whatever its age (the end of a run).
  std::vector<TReport> Rest();
  // Refusals counted since the tally was made, reported or not.
  std::uint64_t Total() const;

 private:
  struct TAddressTally {
    TClock::time_point LastReport;
    std::uint64_t Count = 0;
    unsigned Reasons = 0;  // a bit per TRefusal
  };
  static TReport Take(std::uint32_t address, TAddressTally& tally);

  mutable std::mutex Mutex_;
  std::unordered_map<std::uint32_t, TAddressTally> Addresses_;
  std::uint64_t Total_ = 0;
};
