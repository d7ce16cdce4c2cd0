/*
 * Checks how a 20-byte peer id is made and turned into a client name, and the small wire helpers
 * for big-endian fields, percent encoding and tracker URLs. Two tables drive parameterised tests,
 * one pairing peer ids with names and one pairing URLs with their parts. The builders above the
 * first table pad or compute ids to the full 20 bytes, since length alone can decide the result.
 * The remaining tests call the helpers directly with edge cases such as short input and
 * unprintable bytes.
 */
#include "bittorrent/peer_id.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bittorrent/wire_helpers.h"

namespace taliq::bittorrent {
namespace {

// A 20-byte peer id: `head` followed by `fill` bytes.
std::string Id(std::string head, char fill = 'x') {
  // A head containing a zero byte must come in as a std::string with an explicit length, because
  // conversion from a plain literal stops at the first zero.
  head.resize(20, fill);
  return head;
}

TEST(PeerIdTest, OwnIdAndVersion) {
  EXPECT_EQ(GetSerialized4CharVersionNumber(), "0014");
  const std::string id = MakePeerId();
  ASSERT_EQ(id.size(), 20u);
  EXPECT_EQ(id.substr(0, 8), "-QJ0014-");
  for (char c : id.substr(8)) EXPECT_NE(kPeerIdAlphabet.find(c), std::string::npos);
  // Our own id goes through the same naming as any peer's, so the QJ code and the four version
  // digits must stay in step with it.
  EXPECT_EQ(BTIDtoClientName(id), "ZELK 0.0.1.4");
  EXPECT_NE(MakePeerId(), id);
}

TEST(PeerIdTest, RandomCharactersCoverTheAlphabet) {
  const std::string text = GetrandomAsciiChars(20000);
  ASSERT_EQ(text.size(), 20000u);
  // With 20000 draws, missing a character is practically impossible: 64 characters would each turn
  // up about 312 times. The equality holds only while the alphabet repeats no character.
  EXPECT_EQ(std::set<char>(text.begin(), text.end()).size(), kPeerIdAlphabet.size());
  EXPECT_EQ(GetrandomAsciiChars(0), "");
}

struct NameCase {
  std::string id;
  std::string name;
};

class ClientNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ClientNames, NamesThePeer) {
  // The failure message goes through DisplayClientName because many of these ids hold raw control
  // bytes.
  EXPECT_EQ(BTIDtoClientName(GetParam().id), GetParam().name) << DisplayClientName(GetParam().id);
}

// The tail must be four bytes long to make a full 20-byte id.
std::string Zeros(std::string tail_at_16) {
  std::string id(16, '\0');
  return id + tail_at_16;
}

std::string Shareaza() {
  std::string id = "Abcdefghijklmnop";
  // Each of the last four bytes is the XOR of two earlier ones, taken inwards from both ends: byte
  // 16 is 'A' ^ 'p' = '1', byte 17 is 'b' ^ 'o' = 0x0D.
  for (int i = 16; i < 20; ++i) id += static_cast<char>(id[i - 16] ^ id[31 - i]);
  return id;
}

// Neighbouring rows differ in one detail that changes the outcome. The 19-byte id is Unknown
// because of its length. In the BitLord rows 0x3B is 59, shown whole after major 0 but as 9 after
// major 1; in the Rufus row 0x17 is 23, shown as 2.3. The BitSpirit literal is split because \x07
// followed directly by B would be read as one longer hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientNames,
    ::testing::Values(
        NameCase{std::string(19, 'a'), "Unknown"}, NameCase{Id("-AZ2060-"), "Azureus 2.0.6.0"},
        NameCase{Id("-ZZ1234-"), "Unknown (ZZ 1.2.3.4)"}, NameCase{Id("-G31234-"), "G3 Torrent "},
        NameCase{Id("-BOWA0C-"), "BitsOnWheels 1.03"}, NameCase{Id("-BOWA0B-"), "BitsOnWheels 1.02"},
        NameCase{Id("-BOabcd-"), "BitsOnWheels "}, NameCase{Id("-ML2.7.2-"), "MLDonkey 2.7.2"},
        NameCase{Id("-UT1800-"), "\xB5Torrent 1.8.0.0"},
        NameCase{Id("-TR2940-"), "Transmission 2.9.4.0"},
        NameCase{Id("M4-4-0--", '-'), "BitTorrent 4.4.0"},
        NameCase{Id("S58B-----"), "Shadown 5.8.B"}, NameCase{Id("T0312----"), "BitTornado 0.3.1.2"},
        NameCase{Id("Z123----"), "Unknown (" + Id("Z123----") + ")"},
        NameCase{Id("AZ2500BT"), "BitTyrant"}, NameCase{Id("xxxxxAzureus"), "Azureus 2.0.3.2"},
        NameCase{Id("A310--"), "ABC 3.1"}, NameCase{Id("OP7890"), "Opera 7.8.9.0"},
        NameCase{Id("xBOW123"), "BitsOnWheels W12"},
        NameCase{Id("eXabc", 'y'), "eXeem [abcyyyyyyyyyyyyyyy]"},
        NameCase{Id("martini"), "Martini Man"}, NameCase{Id("BtUgA"), "BTugaXP"},
        NameCase{Id("turbobt1.2.3"), "TurboBT 1.2.3"}, NameCase{Id("btpd123"),
                                                                "BT Protocol Daemon 123"},
        NameCase{Id("Plus123"), "Plus! 1.2.3"}, NameCase{Id("XBT054"), "XBT 0.5.4"},
        NameCase{Id("\x01\x17RS"), "Rufus 1.2.3"},
        NameCase{Id(std::string("exbc\x00\x3bxx", 8)), "BitComet 0.59"},
        NameCase{Id(std::string("FUTB\x01\x02xx", 8)), "BitComet Mod1 1.02"},
        NameCase{Id(std::string("exbc\x00\x3bLORD", 10)), "BitLord 0.59"},
        NameCase{Id(std::string("exbc\x01\x3bLORD", 10)), "BitLord 1.9"},
        NameCase{Id("x\x07" "BS"), "BitSpirit v7"}, NameCase{Id("271-"), "GreedBT 2.7.1"},
        NameCase{Id("xxxxxxxxxxBG"), "BTGetit"}, // "----" at byte 4 makes it four-dash style before the fixed marks are tried.
        NameCase{Id("10-------"), "Unknown (" + Id("10-------") + ")"},
        NameCase{Zeros("UDP0"), "BitComet UDP"},
        NameCase{std::string(14, '\0') + "HTTPBT", "BitComet HTTP"},
        NameCase{std::string(20, '\0'), ""},
        NameCase{Id(std::string("S\x05\x08", 3), '\0'), "Shad0w 5.8"},
        NameCase{Id("Sabc"), "Unknown (" + Id("Sabc") + ")"}, NameCase{Shareaza(), "Shareaza"},
        NameCase{Id("Qrstu"), "Unknown (" + Id("Qrstu") + ")"}));

TEST(PeerIdTest, DisplayEscapesWhatIsNotPrintable) {
  // The backslash is escaped too, so a peer's own text cannot pass for an escape written here.
  EXPECT_EQ(DisplayClientName("Unknown (a\x01\x1b[2J\\z)"), "Unknown (a\\x01\\x1B[2J\\x5Cz)");
  // 0xB5 is the Latin-1 micro sign and comes out as its UTF-8 form, C2 B5.
  EXPECT_EQ(DisplayClientName("\xB5Torrent 1.8"), "\xC2\xB5Torrent 1.8");
  EXPECT_EQ(AddBoolString("x", true), "x");
  EXPECT_EQ(AddBoolString("x", false), "");
  EXPECT_EQ(stripChar("a-b--c", "-"), "abc");
  EXPECT_EQ(stripChar("abc", ""), "abc");
}

TEST(WireHelpersTest, BigEndianFields) {
  EXPECT_EQ(int_2_word_stringRev(6881), std::string("\x1a\xe1"));
  EXPECT_EQ(int_2_dword_stringRev(0x01020304), std::string("\x01\x02\x03\x04"));
  // Input that is too short gives 0, and bytes beyond the field are ignored: 1A E1 FF still reads
  // as 0x1AE1 = 6881.
  EXPECT_EQ(chars_2_wordRev("\x1a"), 0);
  EXPECT_EQ(chars_2_wordRev("\x1a\xe1\xff"), 6881);
  EXPECT_EQ(chars_2_dwordRev("\xff\x02\x03"), 0u);
  EXPECT_EQ(chars_2_dwordRev("\xff\x02\x03\x04"), 0xff020304u);
  // Every byte is encoded, even a letter such as z, so a 20-byte hash always takes 60 characters.
  EXPECT_EQ(fullUrlEncode(std::string("\x00\xab z", 4)), "%00%AB%20%7A");
  EXPECT_EQ(fullUrlEncode(std::string(20, 'a')).size(), 60u);
}

struct UrlCase {
  std::string url;
  std::string host;
  uint16_t port;
  std::string path;
  std::string scrape;
};

class Urls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(Urls, SplitsIntoParts) {
  const UrlCase& c = GetParam();
  EXPECT_EQ(GetHostFromUrl(c.url), c.host);
  EXPECT_EQ(GetPortFromUrl(c.url), c.port);
  EXPECT_EQ(GetPathFromUrl(c.url), c.path);
  EXPECT_EQ(GetFullScrapeURL(c.url), c.scrape);
  // The scrape path must agree with the path of the full scrape URL, so both have to replace the
  // same part.
  EXPECT_EQ(GetScrapePathFromUrl(c.url), GetPathFromUrl(c.scrape));
}

// The host is lowered while the path keeps its case. A missing or non-numeric port gives 80, and
// 70000 wraps at 16 bits to 70000 - 65536 = 4464. "ANNOUNCE" matches in any case and keeps its
// ".php" ending; a URL without it comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, Urls,
    ::testing::Values(
        UrlCase{"udp://Tracker.Example.invalid:6969/announce", "tracker.example.invalid", 6969,
                "//Tracker.Example.invalid:6969/announce", "udp://Tracker.Example.invalid:6969/scrape"},
        UrlCase{"http://host.invalid/announce?x=1", "host.invalid", 80, "/announce?x=1",
                "http://host.invalid/scrape?x=1"},
        UrlCase{"HTTP://h.invalid:8080/a/ANNOUNCE.php", "h.invalid", 8080, "/a/ANNOUNCE.php",
                "HTTP://h.invalid:8080/a/scrape.php"},
        UrlCase{"h.invalid:70000", "h.invalid", 4464, "", "h.invalid:70000"},
        UrlCase{"http://h.invalid:x1/", "h.invalid", 80, "/", "http://h.invalid:x1/"}));

}  // namespace
}  // namespace taliq::bittorrent
