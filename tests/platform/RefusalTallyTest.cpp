#include "platform/RefusalTally.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/Ipv4Address.h"

namespace {

using namespace std::chrono_literals;
using TReport = TRefusalTally::TReport;

const std::uint32_t Scanner = *ParseIpv4("10.9.9.9");
const std::uint32_t Desk = *ParseIpv4("192.168.10.21");
const TRefusalTally::TClock::time_point T0 = TRefusalTally::TClock::time_point() + 1000s;

TEST(RefusalTally, AnAddressIsReportedAtOnceThenAtMostOnceAMinuteWithItsCount) {
  TRefusalTally tally;
  EXPECT_EQ(tally.Add(Scanner, TRefusal::NotAllowed, T0),
            (TReport{Scanner, 1, {TRefusal::NotAllowed}}));
  for (int i = 1; i < 500; ++i) {
    ASSERT_EQ(tally.Add(Scanner, TRefusal::NotAllowed, T0 + i * 100ms), std::nullopt) << i;
  }
  EXPECT_EQ(tally.Due(T0 + 59s), std::vector<TReport>{});
  EXPECT_EQ(tally.Due(T0 + 60s), (std::vector<TReport>{{Scanner, 499, {TRefusal::NotAllowed}}}));
  // Nothing since: nothing to say, and the next minute starts with the next refusal.
  EXPECT_EQ(tally.Due(T0 + 200s), std::vector<TReport>{});
  EXPECT_EQ(tally.Add(Scanner, TRefusal::NotAllowed, T0 + 201s),
            (TReport{Scanner, 1, {TRefusal::NotAllowed}}));
  EXPECT_EQ(tally.Total(), 501u);
}

TEST(RefusalTally, AddressesAreReportedApartWithEveryReasonOnce) {
  TRefusalTally tally;
  ASSERT_TRUE(tally.Add(Desk, TRefusal::TooManyWaiting, T0));
  ASSERT_TRUE(tally.Add(Scanner, TRefusal::NotAllowed, T0));
  for (const TRefusal reason : {TRefusal::TooManyPendingBytes, TRefusal::TooManyConnections,
                                TRefusal::TooManyPendingBytes}) {
    EXPECT_EQ(tally.Add(Desk, reason, T0 + 1s), std::nullopt);
  }
  // A refusal a minute after the last report is reported with everything since.
  EXPECT_EQ(tally.Add(Desk, TRefusal::TooManyConnections, T0 + 61s),
            (TReport{Desk, 4, {TRefusal::TooManyConnections, TRefusal::TooManyPendingBytes}}));
  EXPECT_EQ(tally.Add(Scanner, TRefusal::NotAllowed, T0 + 62s),
            (TReport{Scanner, 1, {TRefusal::NotAllowed}}));
  EXPECT_EQ(tally.Add(Desk, TRefusal::TooManyWaiting, T0 + 70s), std::nullopt);
  EXPECT_EQ(tally.Add(Scanner, TRefusal::NotAllowed, T0 + 70s), std::nullopt);
  EXPECT_EQ(tally.Add(Scanner, TRefusal::NotAllowed, T0 + 71s), std::nullopt);

  // At the end of a run, whatever waits is reported, ordered by address.
  EXPECT_EQ(tally.Rest(), (std::vector<TReport>{{Scanner, 2, {TRefusal::NotAllowed}},
                                                {Desk, 1, {TRefusal::TooManyWaiting}}}));
  EXPECT_EQ(tally.Rest(), std::vector<TReport>{});
  EXPECT_EQ(tally.Total(), 10u);
}

}  // namespace
