#include "platform/PeerLedger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/Ipv4Address.h"

namespace {

using namespace std::chrono_literals;
using TClock = TPeerLedger::TClock;

const std::uint32_t Desk = *ParseIpv4("192.168.10.21");
const std::uint32_t OtherDesk = *ParseIpv4("192.168.10.22");
const TClock::time_point T0 = TClock::time_point() + 1000s;

TEST(PeerLedger, WithoutListOrLimitsEveryoneIsAdmitted) {
  TPeerLedger ledger;
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(ledger.Admit(Desk, T0), std::nullopt);
  }
  EXPECT_TRUE(ledger.Hold(1 << 30));
}

TEST(PeerLedger, AddressesOffTheListAreRefused) {
  TPeerLedger ledger(TAddressList::Parse("192.168.10.21"), {});
  EXPECT_EQ(ledger.Admit(Desk, T0), std::nullopt);
  EXPECT_EQ(ledger.Admit(OtherDesk, T0), TRefusal::NotAllowed);
}

TEST(PeerLedger, ConnectionsPerAddressCountUntilTheyLeave) {
  TPeerLedger ledger({}, TPeerLimits{.ConnectionsPerAddress = 2});
  EXPECT_EQ(ledger.Admit(Desk, T0), std::nullopt);
  EXPECT_EQ(ledger.Admit(Desk, T0), std::nullopt);
  EXPECT_EQ(ledger.Admit(Desk, T0 + 1h), TRefusal::TooManyConnections);
  // Another address has a share of its own.
  EXPECT_EQ(ledger.Admit(OtherDesk, T0), std::nullopt);

  ledger.Leave(Desk);
  EXPECT_EQ(ledger.Admit(Desk, T0 + 1h), std::nullopt);
  EXPECT_EQ(ledger.Admit(Desk, T0 + 1h), TRefusal::TooManyConnections);
}

TEST(PeerLedger, RequestsPerSecondAllowABurstThenTheRate) {
  TPeerLedger ledger({}, TPeerLimits{.RequestsPerAddressPerSecond = 4});
  struct TStep {
    std::chrono::milliseconds At;
    bool Admitted;
  };
  // A burst of four, then one per quarter second; closing a connection gives nothing back.
  const TStep steps[] = {{0ms, true},    {0ms, true},    {0ms, true},    {0ms, true},
                         {0ms, false},   {200ms, false}, {250ms, true},  {250ms, false},
                         {500ms, true},  {3000ms, true}, {3000ms, true}, {3000ms, true},
                         {3000ms, true}, {3000ms, false}};
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.At.count());
    const auto refusal = ledger.Admit(Desk, T0 + step.At);
    if (step.Admitted) {
      EXPECT_EQ(refusal, std::nullopt);
      ledger.Leave(Desk);
    } else {
      EXPECT_EQ(refusal, TRefusal::TooManyRequests);
    }
  }
  EXPECT_EQ(ledger.Admit(OtherDesk, T0 + 3000ms), std::nullopt);
}

TEST(PeerLedger, PendingBytesAreSharedByAllAndGivenBack) {
  TPeerLedger ledger({}, TPeerLimits{.PendingBytes = 1000});
  EXPECT_TRUE(ledger.Hold(600));
  EXPECT_FALSE(ledger.Hold(401));
  EXPECT_EQ(ledger.HeldBytes(), 600u);
  EXPECT_TRUE(ledger.Hold(400));
  EXPECT_FALSE(ledger.Hold(1));
  ledger.Release(600);
  EXPECT_TRUE(ledger.Hold(600));
  EXPECT_EQ(ledger.HeldBytes(), 1000u);
}

}  // namespace
