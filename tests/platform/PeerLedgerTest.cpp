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
  EXPECT_TRUE(ledger.Hold(Desk, 1 << 30));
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

TEST(PeerLedger, RequestsPerSecondReadABurstAtOnceAndTheRestAtTheRate) {
  TPeerLedger ledger({}, TPeerLimits{.RequestsPerAddressPerSecond = 4});
  struct TStep {
    std::chrono::milliseconds At;
    std::chrono::milliseconds ReadFrom;
  };
  // A burst of four at once, then one per quarter second; closing a connection gives nothing
  // back. Nothing is refused for its rate.
  const TStep steps[] = {{0ms, 0ms},       {0ms, 0ms},       {0ms, 0ms},       {0ms, 0ms},
                         {0ms, 250ms},     {200ms, 500ms},   {250ms, 750ms},   {3000ms, 3000ms},
                         {3000ms, 3000ms}, {3000ms, 3000ms}, {3000ms, 3000ms}, {3000ms, 3250ms}};
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.At.count());
    TClock::time_point readFrom;
    EXPECT_EQ(ledger.Admit(Desk, T0 + step.At, readFrom), std::nullopt);
    EXPECT_EQ(readFrom, T0 + step.ReadFrom);
    ledger.Leave(Desk);
  }
  TClock::time_point readFrom;
  EXPECT_EQ(ledger.Admit(OtherDesk, T0 + 3000ms, readFrom), std::nullopt);
  EXPECT_EQ(readFrom, T0 + 3000ms);
}

TEST(PeerLedger, ConnectionsOfAllAddressesStayWithinTheirTotal) {
  TPeerLedger ledger({}, TPeerLimits{.TotalConnections = 2});
  EXPECT_EQ(ledger.Admit(Desk, T0), std::nullopt);
  EXPECT_EQ(ledger.Admit(OtherDesk, T0), std::nullopt);
  EXPECT_TRUE(ledger.AtConnectionTotal());
  EXPECT_EQ(ledger.Admit(OtherDesk, T0), TRefusal::TooManyConnectionsInTotal);
  EXPECT_EQ(ledger.ConnectionsOf(OtherDesk), 1u);
  ledger.Leave(Desk);
  EXPECT_EQ(ledger.Admit(OtherDesk, T0), std::nullopt);
  EXPECT_EQ(ledger.ConnectionsOf(OtherDesk), 2u);
}

TEST(PeerLedger, PendingBytesAreSharedByAllCountedByAddressAndGivenBack) {
  TPeerLedger ledger({}, TPeerLimits{.PendingBytes = 1000});
  EXPECT_TRUE(ledger.Hold(Desk, 600));
  EXPECT_FALSE(ledger.Hold(OtherDesk, 401));
  EXPECT_EQ(ledger.HeldBytes(), 600u);
  EXPECT_TRUE(ledger.Hold(OtherDesk, 400));
  EXPECT_FALSE(ledger.Hold(Desk, 1));
  EXPECT_EQ(ledger.HeldBy(Desk), 600u);
  EXPECT_EQ(ledger.HeldBy(OtherDesk), 400u);
  ledger.Release(Desk, 600);
  EXPECT_TRUE(ledger.Hold(OtherDesk, 600));
  EXPECT_EQ(ledger.HeldBytes(), 1000u);
  EXPECT_EQ(ledger.HeldBy(OtherDesk), 1000u);
}

}  // namespace
