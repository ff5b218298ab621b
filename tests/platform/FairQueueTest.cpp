#include "platform/FairQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A request as "A1": its address is the letter, its number its order within the address.
std::uint32_t AddressOf(const std::string& item) {
  return static_cast<std::uint32_t>(item.front());
}

TEST(FairQueue, AddressesTakeTurnsInTheOrderTheyStartedWaiting) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Steps;  // "+A1" queues A1, "-" takes a turn
    std::string Served;              // the turns taken, in order
  };
  const TCase cases[] = {
      {"one address is served in its own order", {"+A1", "+A2", "+A3", "-", "-", "-"}, "A1A2A3"},
      {"addresses take turns", {"+A1", "+A2", "+B1", "+B2", "-", "-", "-", "-"}, "A1B1A2B2"},
      {"an address that starts waiting goes behind every one already waiting",
       {"+A1", "+A2", "+B1", "-", "+C1", "-", "-", "-"},
       "A1B1A2C1"},
      {"an address served and waiting again goes to the tail",
       {"+A1", "-", "+B1", "+A2", "-", "-"},
       "A1B1A2"},
      {"an address new to the queue is not put first",
       {"+A1", "+A2", "+A3", "+B1", "-", "+C1", "-", "-", "-", "-"},
       "A1B1A2C1A3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFairQueue<std::string> queue;
    std::string served;
    for (const std::string& step : c.Steps) {
      if (step == "-") {
        ASSERT_FALSE(queue.Empty());
        served += queue.Pop();
      } else {
        ASSERT_TRUE(queue.Push(AddressOf(step.substr(1)), step.substr(1)));
      }
    }
    EXPECT_EQ(served, c.Served);
    EXPECT_TRUE(queue.Empty());
  }
}

TEST(FairQueue, AnAddressMayHaveOnlySoManyWaiting) {
  TFairQueue<std::string> queue(2);
  EXPECT_TRUE(queue.Push('A', "A1"));
  EXPECT_TRUE(queue.Push('A', "A2"));
  EXPECT_FALSE(queue.Push('A', "A3"));
  // Another address has a share of its own, and a turn taken frees one.
  EXPECT_TRUE(queue.Push('B', "B1"));
  EXPECT_EQ(queue.Pop(), "A1");
  EXPECT_TRUE(queue.Push('A', "A3"));
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.WaitingOf('A'), 2u);
}

// A client that keeps requests in flight, each from the next of many addresses, against one desk
// that sends its next request as soon as it is served: every desk request is served within one
// turn of each address waiting ahead of it, however many addresses the client rotates through.
TEST(FairQueue, RotatingAddressesDelayADeskByOneTurnEachAtMost) {
  constexpr std::uint32_t Desk = 1;
  constexpr std::uint32_t FirstRotating = 1000;
  constexpr std::uint32_t RotatingAddresses = 1000;
  constexpr std::uint32_t InFlight = 8;
  TFairQueue<std::uint32_t> queue(4);
  std::uint32_t next = 0;
  const auto sendRotating = [&] {
    const std::uint32_t address = FirstRotating + next++ % RotatingAddresses;
    ASSERT_TRUE(queue.Push(address, address));
  };
  for (std::uint32_t i = 0; i < InFlight; ++i) {
    sendRotating();
  }
  for (int deskRequest = 0; deskRequest < 5000; ++deskRequest) {
    const std::size_t ahead = queue.Size();  // at most one per address: they rotate
    ASSERT_TRUE(queue.Push(Desk, Desk));
    std::size_t turnsBefore = 0;
    for (;;) {
      const std::uint32_t served = queue.Pop();
      if (served == Desk) {
        break;
      }
      ++turnsBefore;
      sendRotating();
    }
    ASSERT_LE(turnsBefore, ahead) << "desk request " << deskRequest;
  }
}

}  // namespace
