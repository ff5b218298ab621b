/*
 * Checks dotted-decimal IPv4 parsing, the test for addresses held by this machine, and lists of
 * addresses and prefix ranges separated by commas. Addresses are plain 32-bit numbers with the
 * first part in the highest byte. The list tests parse a text, then ask the list about
 * neighbouring addresses on both sides of each limit. A bad list makes Parse throw, with the
 * offending item alone as the message.
 */
#include "platform/AddressList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Ipv4Address.h"

namespace {

std::uint32_t Address(const std::string& text) {
  const auto address = ParseIpv4(text);
  EXPECT_TRUE(address.has_value()) << text;
  return address.value_or(0);
}

TEST(Ipv4Address, DottedDecimalOnly) {
  EXPECT_EQ(ParseIpv4("127.0.0.1"), 0x7F000001u);
  EXPECT_EQ(ParseIpv4("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseIpv4("0.0.0.0"), 0u);
  EXPECT_EQ(FormatIpv4(0xC0A80A05u), "192.168.10.5");
  for (const char* text : {"", "10.1.2", "10.1.2.3.4", "10.1.2.", ".10.1.2", "256.1.1.1",
                           "10.1.2.03", "010.1.2.3", "10.1.2.3 ", " 10.1.2.3", "10..2.3", "a.b.c.d",
                           "0x7f.0.0.1", "-1.2.3.4", "+1.2.3.4", "2130706433", "::1"}) {
    EXPECT_FALSE(ParseIpv4(text).has_value()) << text;
  }
}

TEST(Ipv4Address, LocalMeansHeldByThisMachine) {
  EXPECT_TRUE(IsLocalIpv4(Address("127.0.0.1")));
  EXPECT_TRUE(IsLocalIpv4(Address("127.1.2.3")));  // all of 127.0.0.0/8 is loopback
  // A documentation address that no machine holds, multicast, broadcast and "any".
  for (const char* text : {"192.0.2.1", "224.0.0.1", "255.255.255.255", "0.0.0.0"}) {
    EXPECT_FALSE(IsLocalIpv4(Address(text))) << text;
  }
}

TEST(AddressList, WhatEachListLetsIn) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> In;
    std::vector<std::string> Out;
  };
  const TCase cases[] = {
      {"no text", "", {"127.0.0.1", "8.8.8.8", "0.0.0.0"}, {}},
      {"blanks only", " \t ", {"127.0.0.1", "8.8.8.8"}, {}},
      {"one address", "10.1.2.3", {"10.1.2.3"}, {"10.1.2.2", "10.1.2.4", "127.0.0.1"}},
      {"a range and an address, blanks around them",
       " 192.168.10.0/24 ,\t10.1.2.3 ",
       {"192.168.10.0", "192.168.10.255", "10.1.2.3"},
       {"192.168.9.255", "192.168.11.0", "10.1.2.4"}},
      {"/32 is one address", "10.1.2.3/32", {"10.1.2.3"}, {"10.1.2.2", "10.1.2.4"}},
      {"/31 at a bit boundary", "10.0.0.2/31", {"10.0.0.2", "10.0.0.3"}, {"10.0.0.1", "10.0.0.4"}},
      {"loopback's /8",
       "127.0.0.0/8",
       {"127.0.0.1", "127.255.255.255"},
       {"126.255.255.255", "128.0.0.0"}},
      {"/0 is everyone", "0.0.0.0/0", {"0.0.0.0", "127.0.0.1", "255.255.255.255"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TAddressList list = TAddressList::Parse(c.Text);
    for (const std::string& in : c.In) {
      EXPECT_TRUE(list.Allows(Address(in))) << in;
    }
    for (const std::string& out : c.Out) {
      EXPECT_FALSE(list.Allows(Address(out))) << out;
    }
  }
  // A default-constructed list lets everyone in, just like one parsed from empty text.
  EXPECT_TRUE(TAddressList().Allows(Address("8.8.8.8")));
}

TEST(AddressList, OneBadItemRejectsTheWholeListAndIsNamed) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Item;
  };
  // Item is the expected message: the item without the blanks around it but with those inside it.
  // An empty item gives an empty message. The NUL case passes its length, 20, because a plain
  // literal would end at the NUL.
  const TCase cases[] = {
      {"three parts", "10.1.2", "10.1.2"},
      {"a part over 255", "10.1.2.3, 10.1.2.256", "10.1.2.256"},
      {"a leading zero", "10.1.2.03", "10.1.2.03"},
      {"a name", "frontdesk", "frontdesk"},
      {"IPv6", "::1", "::1"},
      {"prefix over 32", "10.1.2.3/33", "10.1.2.3/33"},
      {"prefix missing", "10.1.2.0/", "10.1.2.0/"},
      {"prefix with a leading zero", "10.1.2.0/024", "10.1.2.0/024"},
      {"prefix negative", "10.1.2.0/-1", "10.1.2.0/-1"},
      {"blank inside an item", "10.1.2.0/ 24", "10.1.2.0/ 24"},
      {"host bits beyond the prefix", "192.168.10.5/24", "192.168.10.5/24"},
      {"host bits beyond /0", "0.0.0.1/0", "0.0.0.1/0"},
      {"an empty item between two", "10.1.2.3,,10.1.2.4", ""},
      {"a comma at the end", "10.1.2.3,", ""},
      {"commas only", " , ", ""},
      {"another separator", "10.1.2.3;10.1.2.4", "10.1.2.3;10.1.2.4"},
      {"blank for a separator", "10.1.2.3 10.1.2.4", "10.1.2.3 10.1.2.4"},
      // Shown whole: a message cut at the NUL would name a valid address.
      {"a NUL inside an item", std::string("10.1.2.4, 10.1.2.3\0x", 20), "10.1.2.3\\x00x"},
      {"an escape inside an item", "10.1.2.3\x1B", "10.1.2.3\\x1B"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      TAddressList::Parse(c.Text);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const EAddressListError& error) {
      EXPECT_EQ(std::string(error.what()), c.Item);
    }
  }
}

}  // namespace
