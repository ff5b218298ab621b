#include "platform/RefusalTally.h"

#include <algorithm>

namespace {

constexpr TRefusal AllReasons[] = {
    TRefusal::NotAllowed,          TRefusal::TooManyConnections,        TRefusal::TooManyWaiting,
    TRefusal::TooManyPendingBytes, TRefusal::TooManyConnectionsInTotal, TRefusal::NoneMayGiveWay};

unsigned Bit(TRefusal reason) {
  return 1u << static_cast<unsigned>(reason);
}

bool ByAddress(const TRefusalTally::TReport& a, const TRefusalTally::TReport& b) {
  return a.Address < b.Address;
}

}  // namespace

std::optional<TRefusalTally::TReport> TRefusalTally::Add(std::uint32_t address, TRefusal reason,
                                                         TClock::time_point now) {
  std::lock_guard lock(Mutex_);
  ++Total_;
  const auto [found, added] = Addresses_.try_emplace(address);
  TAddressTally& tally = found->second;
  ++tally.Count;
  tally.Reasons |= Bit(reason);
  if (added || now - tally.LastReport >= ReportInterval) {
    tally.LastReport = now;
    return Take(address, tally);
  }
  return std::nullopt;
}

std::vector<TRefusalTally::TReport> TRefusalTally::Due(TClock::time_point now) {
  std::lock_guard lock(Mutex_);
  std::vector<TReport> reports;
  for (auto entry = Addresses_.begin(); entry != Addresses_.end();) {
    TAddressTally& tally = entry->second;
    if (now - tally.LastReport < ReportInterval) {
      ++entry;
    } else if (tally.Count == 0) {
      entry = Addresses_.erase(entry);
    } else {
      tally.LastReport = now;
      reports.push_back(Take(entry->first, tally));
      ++entry;
    }
  }
  std::sort(reports.begin(), reports.end(), ByAddress);
  return reports;
}

std::vector<TRefusalTally::TReport> TRefusalTally::Rest() {
  std::lock_guard lock(Mutex_);
  std::vector<TReport> reports;
  for (auto& [address, tally] : Addresses_) {
    if (tally.Count != 0) {
      reports.push_back(Take(address, tally));
    }
  }
  std::sort(reports.begin(), reports.end(), ByAddress);
  return reports;
}

std::uint64_t TRefusalTally::Total() const {
  std::lock_guard lock(Mutex_);
  return Total_;
}

TRefusalTally::TReport TRefusalTally::Take(std::uint32_t address, TAddressTally& tally) {
  TReport report;
  report.Address = address;
  report.Count = tally.Count;
  for (const TRefusal reason : AllReasons) {
    if ((tally.Reasons & Bit(reason)) != 0) {
      report.Reasons.push_back(reason);
    }
  }
  tally.Count = 0;
  tally.Reasons = 0;
  return report;
}
