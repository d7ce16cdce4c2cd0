/*
 * Pins down the rules by which the overlay judges and converts IPv4 addresses, and the ban list
 * and list shuffles beside them. Most cases pass dotted text through Ip into the integer form,
 * then compare a predicate or conversion with a table of expected answers. Each test builds its
 * own data, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "foundation/string_list.h"
#include "overlay/address_policy.h"

namespace taliq::overlay {
namespace {

uint32_t Ip(const char* dotted) { return dotstring_to_ipint(dotted); }

TEST(AddressPolicyTest, PrivateAddresses) {
  struct Case {
    const char* ip;
    bool firewalled;
  } cases[] = {
      {"0.1.2.3", true},       {"10.0.0.1", true},      {"224.0.0.1", true},
      {"255.255.255.255", true}, {"223.1.1.1", false},  {"127.0.0.1", true},
      {"127.0.0.2", false},    {"127.1.0.1", false},    {"172.15.0.1", false},
      {"172.16.0.1", true},    {"172.31.0.1", true},    {"172.32.0.1", false},
      {"192.168.1.1", true},   {"192.169.1.1", false},  {"192.0.2.1", false},
      {"8.8.8.8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ip_firewalled(Ip(c.ip)), c.firewalled) << c.ip;
    EXPECT_EQ(ip_firewalled(std::string_view(c.ip)), c.firewalled) << c.ip;
  }
  EXPECT_TRUE(ip_firewalled(std::string_view("not an address")));
}

TEST(AddressPolicyTest, BlockedRangesTellingRows) {
  struct Case {
    const char* ip;
    bool blocked;
  } cases[] = {
      {"38.118.11.0", true},    {"38.118.11.255", true},  {"38.118.12.0", false},
      {"38.100.23.255", false}, {"38.100.24.0", true},    {"38.100.27.255", true},
      {"38.100.28.0", false},   {"208.10.22.255", false}, {"208.10.23.0", true},
      {"208.10.29.255", true},  {"208.10.30.0", false},   {"64.62.127.255", false},
      {"64.62.128.0", true},    {"64.62.255.255", true},  {"81.179.88.79", true},
      {"81.179.88.78", false},  {"81.179.88.80", false},  {"213.219.9.191", false},
      {"213.219.9.192", true},  {"213.219.9.255", true},  {"208.47.255.255", false},
      {"208.48.0.0", true},     {"208.50.255.255", true}, {"208.51.0.0", false},
      {"216.9.159.255", false}, {"216.9.160.0", true},    {"216.9.175.255", true},
      {"216.9.176.0", false},   {"216.9.191.255", false}, {"216.9.192.0", true},
      {"216.9.207.255", true},  {"216.9.208.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isAntiP2PIP(Ip(c.ip)), c.blocked) << c.ip;
  // Adding or dropping a range must change this count too, as the rows above touch only some of
  // the ranges.
  EXPECT_EQ(BlockedRangeCount(), 95);
}

TEST(AddressPolicyTest, BlockedRangesSpareLoopbackAndDocumentationBlocks) {
  for (const char* prefix : {"127.0.0.", "127.0.1.", "192.0.2.", "198.51.100.", "203.0.113."}) {
    for (int d = 0; d < 256; ++d) {
      const std::string ip = prefix + std::to_string(d);
      EXPECT_FALSE(isAntiP2PIP(Ip(ip.c_str()))) << ip;
    }
  }
}

TEST(AddressPolicyTest, IsIp) {
  // The bare "..." passes, so a true result does not promise that the text holds four numbers.
  for (const char* good : {"10.0.0.1", "...", "255.255.255.255"}) EXPECT_TRUE(is_ip(good)) << good;
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "1.2.3.a", "", " 1.2.3.4"}) {
    EXPECT_FALSE(is_ip(bad)) << bad;
  }
}

TEST(AddressPolicyTest, Conversions) {
  const uint32_t ip = Ip("1.2.3.250");
  EXPECT_EQ(ip, 0xFA030201u);  // first octet in the low byte
  EXPECT_EQ(ipint_to_dotstring(ip), "1.2.3.250");
  EXPECT_EQ(ip_int_to_dotted_reverse(ip), "1.2.3.250");
  EXPECT_EQ(ip_to_hex_str(ip), "010203fa");
  EXPECT_EQ(ipint_to_anonick(ip), "taliq_010203fa");
  EXPECT_EQ(ipdotstring_to_anonnick("1.2.3.250"), "taliq_010203fa");
  // Zero is the answer for text that does not parse, including an octet above 255 or a trailing
  // space.
  for (const char* bad : {"", "1.2.3", "1.2.3.256", "a.b.c.d", "1.2.3.4 "}) {
    EXPECT_EQ(dotstring_to_ipint(bad), 0u) << bad;
  }
  EXPECT_EQ(resolve_name_to_ip("127.0.0.9"), "127.0.0.9");
}

TEST(AddressPolicyTest, BansAreKeptOnce) {
  tprocess process;
  EXPECT_FALSE(is_banned_ip(process, Ip("1.2.3.4")));
  add_ban(process, Ip("1.2.3.4"));
  add_ban(process, Ip("1.2.3.4"));
  add_ban(process, Ip("200.2.3.4"));  // high bit set: the id is negative
  EXPECT_TRUE(is_banned_ip(process, Ip("1.2.3.4")));
  EXPECT_TRUE(is_banned_ip(process, Ip("200.2.3.4")));
  EXPECT_FALSE(is_banned_ip(process, Ip("1.2.3.5")));
  EXPECT_EQ(process.lista_banned_ip->Count(), 2);
}

TEST(AddressPolicyTest, ShufflesKeepEveryItem) {
  TMyStringList list;
  for (int i = 0; i < 20; ++i) list.Add(std::to_string(i));
  shuffle_list(list);
  // The new order is not checked, only that 20 distinct items remain; a swap that overwrote one
  // would leave 19.
  std::set<std::string> seen;
  for (int i = 0; i < list.Count(); ++i) seen.insert(list.Get(i));
  EXPECT_EQ(seen.size(), 20u);

  TMyStringList tail;
  for (int i = 0; i < 10; ++i) tail.Add(std::to_string(i));
  // The second argument is the first index that may move: 0 to 5 stay in place and 6 to 9 trade
  // places among themselves.
  shuffle_mylist(tail, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tail.Get(i), std::to_string(i));
  std::set<std::string> rest;
  for (int i = 6; i < 10; ++i) rest.insert(tail.Get(i));
  EXPECT_EQ(rest, (std::set<std::string>{"6", "7", "8", "9"}));

  // A single item has no partner to swap with, and both shuffles must leave it alone.
  TMyStringList one;
  one.Add("x");
  shuffle_list(one);
  shuffle_mylist(one, 0);
  EXPECT_EQ(one.Get(0), "x");
}

}  // namespace
}  // namespace taliq::overlay
