/*
 * Checks the small text helpers of the socket code: splitting and trimming, address tests, line
 * end search, tick arithmetic and URL cracking. They need no socket and no loaded library, so each
 * test is a table or a few direct calls. The tables put accepted forms beside near misses, which
 * shows where each rule ends.
 */
#include "foundation/socket_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace taliq::net {
namespace {

TEST(SocketText, SeparateAndFetchTrim) {
  EXPECT_EQ(SeparateLeft(" a : b ", ":"), "a");
  // The split is at the first separator, so later ones stay in the right part. Without a
  // separator, both sides return the whole text.
  EXPECT_EQ(SeparateRight(" a : b : c", ":"), "b : c");
  EXPECT_EQ(SeparateLeft("abc", ":"), "abc");
  EXPECT_EQ(SeparateRight("abc", ":"), "abc");
  std::string value = " x ; y ; z ";
  EXPECT_EQ(Fetch(value, ";"), "x");
  EXPECT_EQ(value, "y ; z");
  std::string last = "only";
  // When no separator is left, Fetch takes everything and empties the value, so a loop can run
  // until it is empty.
  EXPECT_EQ(Fetch(last, ";"), "only");
  EXPECT_EQ(last, "");
}

TEST(SocketText, ByteAndIPv4Tests) {
  const struct {
    const char* text;
    bool byte_ok;
  } bytes[] = {{"0", true}, {"255", true}, {"256", false}, {"-1", false},
               {"", false}, {"1a", false}, {"007", true}};
  for (const auto& c : bytes) EXPECT_EQ(ByteIsOk(c.text), c.byte_ok) << c.text;

  // Exactly four parts from 0 to 255 are needed. Spaces around a part are allowed, but an empty
  // last part, as in "1.2.3.", is not.
  const struct {
    const char* text;
    bool ip;
  } ips[] = {{"10.0.0.1", true},   {" 10 . 0 . 0 . 1 ", true}, {"10.0.0", false},
             {"1.2.3.4.5", false}, {"256.1.1.1", false},       {"1.2.3.", false},
             {"", false},          {"a.b.c.d", false}};
  for (const auto& c : ips) EXPECT_EQ(IsIP(c.text), c.ip) << c.text;
}

TEST(SocketText, IPv6Test) {
  const struct {
    const char* text;
    // A group has at most four hex digits, "::" may occur once, and a "%" must be followed by a
    // scope.
    bool ip6;
  } cases[] = {
      {"::1", true},
      {"fe80::1%5", true},
      {"2001:db8::ff00:42:8329", true},
      {"1:2:3:4:5:6:7:8", true},
      {"::", false},
      {"1::2::3", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"12345::1", false},
      {"fe80::1%", false},
      {"g::1", false},
      {"10.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIP6(c.text), c.ip6) << c.text;
}

TEST(SocketText, TickDeltaAcrossTheWrap) {
  EXPECT_EQ(TickDelta(100, 100), 0u);
  EXPECT_EQ(TickDelta(100, 350), 250u);
  // The counter wraps between the two readings: 295 ticks up to 0xFFFFFFFF, one more to 0 and then
  // 200 make 496.
  EXPECT_EQ(TickDelta(0xFFFFFFFFu - 295, 200), 496u);
}

TEST(SocketText, PosCRLFFindsTheEarliestLineEnd) {
  // Positions count from 1, so 0 can mean that no line end was found. In "\r\r\n" the first "\r"
  // stands alone because no "\n" follows it directly.
  const struct {
    std::string text;
    int32_t position;
    std::string terminator;
  } cases[] = {
      {"a\n\rb", 2, "\n\r"}, {"a\r\n", 2, "\r\n"}, {"ab\r", 3, "\r"},
      {"ab\ncd", 3, "\n"},   {"abc", 0, ""},       {"\r\r\n", 1, "\r"},
  };
  for (const auto& c : cases) {
    // The preset "x" proves that the terminator is cleared when nothing is found.
    std::string terminator = "x";
    EXPECT_EQ(PosCRLF(c.text, terminator), c.position);
    EXPECT_EQ(terminator, c.terminator);
  }
}

TEST(SocketText, SucceededAndIncPoint) {
  EXPECT_TRUE(SUCCEEDED(0));
  EXPECT_TRUE(SUCCEEDED(7));
  EXPECT_FALSE(SUCCEEDED(-1));
  const char text[] = "abcdef";
  EXPECT_EQ(IncPoint(text, 3), text + 3);
}

TEST(SocketText, CracksSchemeHostAndPort) {
  const std::u16string url = u"rtsp://media.local:8554";
  UrlComponents parts;
  ASSERT_TRUE(InternetCrackUrlW(url, parts));
  // The parts come as a pointer and a length, so both are needed to read them.
  EXPECT_EQ(std::u16string(parts.lpszScheme, parts.dwSchemeLength), u"rtsp");
  EXPECT_EQ(std::u16string(parts.lpszHostName, parts.dwHostNameLength), u"media.local");
  EXPECT_EQ(parts.nPort, 8554);

  const std::u16string bare = u"http://host";
  UrlComponents no_port;
  ASSERT_TRUE(InternetCrackUrlW(bare, no_port));
  EXPECT_EQ(std::u16string(no_port.lpszHostName, no_port.dwHostNameLength), u"host");
  // A missing port gives 0, not the usual port of the scheme. A failed call leaves 0 too, so only
  // the return value separates the two.
  EXPECT_EQ(no_port.nPort, 0);

}

TEST(SocketText, CrackFailsOnABadPort) {
  // Ports past 65535 must fail, not wrap: in 16 bits 65536 would become 0 and 70000 would become
  // 4464.
  const std::u16string cases[] = {u"http://host:80x", u"http://host:", u"http://host:70000",
                                  u"http://host:65536", u"http://host:-1",
                                  u"http://host:99999999999999999999"};
  for (const std::u16string& url : cases) {
    UrlComponents parts;
    EXPECT_FALSE(InternetCrackUrlW(url, parts));
    EXPECT_EQ(parts.nPort, 0);
  }
  UrlComponents top;
  ASSERT_TRUE(InternetCrackUrlW(u"http://host:65535", top));
  EXPECT_EQ(top.nPort, 65535);
}

}  // namespace
}  // namespace taliq::net
