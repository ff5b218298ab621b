/*
 * Drives TPeerLedger, which decides whether an address may connect, from when its request may be
 * read, how many bytes may be held, and whose connection gives way once a total is reached. The
 * tests pass the time in as offsets from T0, so none of them waits. A connection is admitted
 * first, then opened under an id, and may then hold bytes and be marked complete; leaving and
 * releasing give its share back.
 */
#include "platform/PeerLedger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/Ipv4Address.h"

namespace {

using namespace std::chrono_literals;
using TClock = TPeerLedger::TClock;

const std::uint32_t Desk = *ParseIpv4("192.168.10.21");
const std::uint32_t OtherDesk = *ParseIpv4("192.168.10.22");
// Lies away from the clock's zero, so a time_point that was never filled in cannot pass for a
// moment of the test.
const TClock::time_point T0 = TClock::time_point() + 1000s;

TEST(PeerLedger, WithoutListOrLimitsEveryoneIsAdmitted) {
  TPeerLedger ledger;
  // No connection leaves, so all 10000 are open at once and a smaller built-in limit would show.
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
  // An hour changes nothing: only a connection that leaves frees a place. The refused attempt is
  // not counted either, or one Leave below would not be enough to admit the next.
  EXPECT_EQ(ledger.Admit(Desk, T0 + 1h), TRefusal::TooManyConnections);
  // Another address has a share of its own.
  EXPECT_EQ(ledger.Admit(OtherDesk, T0), std::nullopt);

  ledger.Leave(Desk);
  EXPECT_EQ(ledger.Admit(Desk, T0 + 1h), std::nullopt);
  EXPECT_EQ(ledger.Admit(Desk, T0 + 1h), TRefusal::TooManyConnections);
}

TEST(PeerLedger, RequestsPerSecondReadABurstAtOnceAndTheRestAtTheRate) {
  TPeerLedger ledger({}, TPeerLimits{.RequestsPerAddressPerSecond = 4});
  // At is when the connection arrives and ReadFrom the earliest moment its request may be read. At
  // four per second a turn comes every 250 ms, so the fifth at 0 ms waits until 250, and those
  // arriving at 200 and 250 queue behind it for 500 and 750. By 3000 ms the burst is full again,
  // but never above four: the fifth arrival there waits until 3250.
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
  // The same moment at which Desk has to wait: each address has a rate of its own.
  EXPECT_EQ(ledger.Admit(OtherDesk, T0 + 3000ms, readFrom), std::nullopt);
  EXPECT_EQ(readFrom, T0 + 3000ms);
}

TEST(PeerLedger, ConnectionsOfAllAddressesStayWithinTheirTotal) {
  TPeerLedger ledger({}, TPeerLimits{.TotalConnections = 2});
  EXPECT_EQ(ledger.Admit(Desk, T0), std::nullopt);
  EXPECT_EQ(ledger.Admit(OtherDesk, T0), std::nullopt);
  EXPECT_TRUE(ledger.AtConnectionTotal());
  EXPECT_EQ(ledger.Admit(OtherDesk, T0), TRefusal::TooManyConnectionsInTotal);
  // The refused attempt leaves the count as it was.
  EXPECT_EQ(ledger.ConnectionsOf(OtherDesk), 1u);
  ledger.Leave(Desk);
  EXPECT_EQ(ledger.Admit(OtherDesk, T0), std::nullopt);
  // The place Desk gave up went to the other address: the total is one pool, not a share for each.
  EXPECT_EQ(ledger.ConnectionsOf(OtherDesk), 2u);
}

// At the total, the address holding the most gives way: its oldest connection that has not sent a
// whole request. An address's only connection and a whole request are never closed, and the
// newcomer is refused only when its own address holds the most, or when no one may give way.
TEST(PeerLedger, AtTheConnectionTotalTheBiggestHolderGivesWay) {
  constexpr std::uint32_t A = 0x0A000001;
  constexpr std::uint32_t B = 0x0A000002;
  constexpr std::uint32_t C = 0x0A000003;
  struct TOpen {
    std::uint32_t Address;
    std::uint64_t Id;
    bool Complete;
  };
  struct TCase {
    const char* Name;
    std::vector<TOpen> Open;
    std::uint32_t Newcomer;
    TPeerLedger::TGiveWay Expected;
  };
  // Names a connection to close; the address is its holder's, not the newcomer's.
  const auto close = [](std::uint32_t address, std::uint64_t id) {
    return TPeerLedger::TGiveWay{address, id, TRefusal::TooManyConnectionsInTotal};
  };
  // Without a connection id the answer is a refusal, and the address is the newcomer's own.
  const auto refuse = [](std::uint32_t address, TRefusal reason) {
    return TPeerLedger::TGiveWay{address, std::nullopt, reason};
  };
  // Ids rise in the order of opening, so the lowest unfinished id is the oldest. In the tie, A
  // holds two and B would also hold two with its newcomer; A still gives way.
  const TCase cases[] = {
      {"the biggest holder's oldest connection, one byte sent or none",
       {{A, 1, false}, {A, 2, false}, {A, 3, false}, {B, 4, false}},
       C,
       close(A, 1)},
      {"a connection that sent a whole request is never closed",
       {{A, 1, true}, {A, 2, false}, {A, 3, false}},
       C,
       close(A, 2)},
      {"the next holder gives way when the biggest has only whole requests",
       {{A, 1, true}, {A, 2, true}, {A, 3, true}, {B, 4, false}, {B, 5, false}},
       C,
       close(B, 4)},
      {"a tie goes against the holder, not the newcomer",
       {{A, 1, false}, {A, 2, false}, {B, 3, false}},
       B,
       close(A, 1)},
      {"the newcomer of the address holding the most is refused",
       {{A, 1, false}, {A, 2, false}, {A, 3, false}, {B, 4, false}, {B, 5, false}},
       A,
       refuse(A, TRefusal::TooManyConnectionsInTotal)},
      {"an address's only connection is kept, however many addresses there are",
       {{A, 1, false}, {B, 2, false}, {C, 3, false}},
       0x0A000004,
       refuse(0x0A000004, TRefusal::NoneMayGiveWay)},
      {"whole requests everywhere",
       {{A, 1, true}, {A, 2, true}},
       C,
       refuse(C, TRefusal::NoneMayGiveWay)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The total equals the number of connections the case opens, so the ledger is exactly full
    // when the newcomer arrives.
    TPeerLedger ledger({}, TPeerLimits{.TotalConnections = c.Open.size()});
    for (const TOpen& open : c.Open) {
      ASSERT_EQ(ledger.Admit(open.Address, T0), std::nullopt);
      // Admit only counts the connection; the id given here is what the ledger can later name as
      // the one to close.
      ledger.Opened(open.Address, open.Id);
      if (open.Complete) {
        ledger.Completed(open.Address, open.Id);
      }
    }
    ASSERT_TRUE(ledger.AtConnectionTotal());
    const TPeerLedger::TGiveWay giveWay = ledger.GiveWayTo(c.Newcomer);
    EXPECT_EQ(giveWay.Address, c.Expected.Address);
    EXPECT_EQ(giveWay.Connection, c.Expected.Connection);
    EXPECT_EQ(giveWay.Reason, c.Expected.Reason);
  }
}

// At the pending total, the newest request still being received (some of it sent) of the address
// holding the most bytes gives way; a whole request waiting for its turn and a silent connection
// never do, and the requester is refused when its own address holds the most.
TEST(PeerLedger, ANewcomerThatWouldBeRefusedAnywayTakesNoOnesPlaceAtTheTotal) {
  // Desk fills its own limit of two and OtherDesk brings the total to three, so both limits are
  // reached at once.
  TPeerLedger ledger(TAddressList::Parse("192.168.10.0/24"),
                     TPeerLimits{.ConnectionsPerAddress = 2, .TotalConnections = 3});
  for (std::uint64_t id = 1; id <= 2; ++id) {
    ASSERT_EQ(ledger.Admit(Desk, T0), std::nullopt);
    ledger.Opened(Desk, id);
  }
  ASSERT_EQ(ledger.Admit(OtherDesk, T0), std::nullopt);
  ledger.Opened(OtherDesk, 3);

  // The list and the address's own limit are looked at before the total. Only the third newcomer,
  // which passes both, costs Desk its oldest connection.
  EXPECT_EQ(ledger.GiveWayTo(*ParseIpv4("10.0.0.1")),
            (TPeerLedger::TGiveWay{*ParseIpv4("10.0.0.1"), std::nullopt, TRefusal::NotAllowed}));
  EXPECT_EQ(ledger.GiveWayTo(Desk),
            (TPeerLedger::TGiveWay{Desk, std::nullopt, TRefusal::TooManyConnections}));
  EXPECT_EQ(ledger.GiveWayTo(*ParseIpv4("192.168.10.23")),
            (TPeerLedger::TGiveWay{Desk, 1, TRefusal::TooManyConnectionsInTotal}));
}

TEST(PeerLedger, AtThePendingTotalTheNewestUnfinishedRequestOfTheBiggestHolderGivesWay) {
  constexpr std::uint32_t A = 0x0A000001;
  constexpr std::uint32_t B = 0x0A000002;
  struct THeld {
    std::uint32_t Address;
    std::uint64_t Id;
    std::size_t Bytes;
    bool Complete;
  };
  struct TCase {
    const char* Name;
    std::vector<THeld> Held;
    std::uint32_t Requester;
    std::uint64_t RequesterId;
    TPeerLedger::TGiveWay Expected;
  };
  const auto close = [](std::uint32_t address, std::uint64_t id) {
    return TPeerLedger::TGiveWay{address, id, TRefusal::TooManyPendingBytes};
  };
  const auto refuse = [](std::uint32_t address) {
    return TPeerLedger::TGiveWay{address, std::nullopt, TRefusal::TooManyPendingBytes};
  };
  // Each case holds 900 of the 1000 bytes, so 200 more do not fit. In the first, A's two requests
  // are both unfinished and the newer, 2, gives way. In the second, 3 has sent nothing and 2 is
  // whole, which leaves 1.
  const TCase cases[] = {
      {"the biggest holder's newest unfinished request",
       {{A, 1, 450, false}, {A, 2, 450, false}, {B, 3, 0, false}},
       B,
       3,
       close(A, 2)},
      {"whole requests and silent connections are passed over",
       {{A, 1, 300, false}, {A, 2, 600, true}, {A, 3, 0, false}, {B, 4, 0, false}},
       B,
       4,
       close(A, 1)},
      {"the requester's address holds the most",
       {{A, 1, 900, false}, {A, 2, 0, false}},
       A,
       2,
       refuse(A)},
      {"no one else has a request still being received",
       {{A, 1, 900, true}, {B, 2, 0, false}},
       B,
       2,
       refuse(B)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPeerLedger ledger({}, TPeerLimits{.PendingBytes = 1000});
    for (const THeld& held : c.Held) {
      ASSERT_EQ(ledger.Admit(held.Address, T0), std::nullopt);
      ledger.Opened(held.Address, held.Id);
      // Holding 0 bytes stands for a silent connection: it is open but has nothing to give back.
      ASSERT_TRUE(ledger.Hold(held.Address, held.Id, held.Bytes));
      if (held.Complete) {
        ledger.Completed(held.Address, held.Id);
      }
    }
    ASSERT_FALSE(ledger.Hold(c.Requester, c.RequesterId, 200));
    // Asked with the same address, id and size that Hold has just refused.
    const TPeerLedger::TGiveWay giveWay = ledger.GiveWayForBytes(c.Requester, c.RequesterId, 200);
    EXPECT_EQ(giveWay.Address, c.Expected.Address);
    EXPECT_EQ(giveWay.Connection, c.Expected.Connection);
    EXPECT_EQ(giveWay.Reason, c.Expected.Reason);
  }
}

TEST(PeerLedger, PendingBytesAreSharedByAllCountedByAddressAndGivenBack) {
  TPeerLedger ledger({}, TPeerLimits{.PendingBytes = 1000});
  EXPECT_TRUE(ledger.Hold(Desk, 600));
  // 600 + 401 is one byte over the limit, and the refusal takes nothing: the held sum stays 600,
  // and 400 more then fill the limit exactly.
  EXPECT_FALSE(ledger.Hold(OtherDesk, 401));
  EXPECT_EQ(ledger.HeldBytes(), 600u);
  EXPECT_TRUE(ledger.Hold(OtherDesk, 400));
  EXPECT_FALSE(ledger.Hold(Desk, 1));
  EXPECT_EQ(ledger.HeldBy(Desk), 600u);
  EXPECT_EQ(ledger.HeldBy(OtherDesk), 400u);
  ledger.Release(Desk, 600);
  // The released bytes return to the common pool, so a single address may hold all 1000.
  EXPECT_TRUE(ledger.Hold(OtherDesk, 600));
  EXPECT_EQ(ledger.HeldBytes(), 1000u);
  EXPECT_EQ(ledger.HeldBy(OtherDesk), 1000u);
}

}  // namespace
