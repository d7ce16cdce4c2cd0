// What the node tells sources (statistics block, push request, contact details) and how it
// reads their reply headers.
#include "overlay/source_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "foundation/scramblers.h"
#include "foundation/transfer_request.h"
#include "overlay/address_policy.h"
#include "overlay/http_header.h"
#include "overlay/node.h"
#include "overlay/wire_fields.h"
#include "tests/support/temp_home.h"
#include "tests/overlay/offline_node.h"

namespace taliq::overlay {
namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error for char.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// 333 of 1000 bytes is 33 percent after rounding down. The speed has four different bytes, so a
// wrong byte order would show.
std::unique_ptr<tdownload> ThreeSourceDownload() {
  auto download = std::make_unique<tdownload>();
  download->size = 1000;
  download->progress = 333;
  download->speed = 0x01020304;
  for (int i = 0; i < 3; ++i)
    download->lista_risorse.push_back(std::make_unique<trisorsa_download>());
  return download;
}

// Values are chosen so that each byte can be told apart in the block. The uptime needs more than
// 16 bits, which shows what is cut off.
SourceStatsCopies Copies() {
  SourceStatsCopies copies;
  copies.upload_speed = 0x1234;
  copies.download_speed = 0x0A0B;
  copies.kilobytes_sent = 0x00BEEF01;
  copies.uptime = 0x12345678;
  copies.shared_count = 0x0102;
  return copies;
}

// Numbers are written low byte first. After the flag byte come both speeds, the source count, the
// percentage, the download's own speed and the kilobytes sent in 32 bits (01 EF BE 00). Of the
// uptime only the low 16 bits go in, 0x5678 of 0x12345678. The shared count sits at offset 18.
TEST(StatsBlockTest, CurrentForm) {
  const auto download = ThreeSourceDownload();
  const std::string expected =
      Bytes({0xFE, 0x34, 0x12, 0x0B, 0x0A, 3,    33,   0x04, 0x03, 0x02, 0x01, 0x01,
             0xEF, 0xBE, 0x00, 0x78, 0x56, 0x11, 0x02, 0x01, 0x0A, 0x01, 0xFF});
  ASSERT_EQ(expected.size(), kStatsBlockSize);
  EXPECT_EQ(stats_to_str(*download, Copies(), true), expected);
  // The call with a fourth argument returns the block scrambled, so D2 with the same key must give
  // back the plain bytes. The check after it makes sure that scrambling changed something.
  EXPECT_EQ(scramble::D2(stats_to_str(*download, Copies(), true, true), kStatsBlockKey), expected);
  EXPECT_NE(stats_to_str(*download, Copies(), true, true), expected);

  // With false as the third argument, the plain block differs in its first byte alone: 0xFF in
  // place of 0xFE.
  std::string open = expected;
  open[0] = static_cast<char>(0xFF);
  EXPECT_EQ(stats_to_str(*download, Copies(), false), open);
}

// In this form the download's speed is written as zero, and the shared count and the byte after it
// come from the noise instead of the node's figures. The remaining counters are still the real
// ones. Fixed noise makes the block exact: 504 is 0x01F8, sent as F8 01.
TEST(StatsBlockTest, RandomForm) {
  const auto download = ThreeSourceDownload();
  StatsNoise noise;
  noise.shared_count = 504;
  noise.ten = 14;
  EXPECT_EQ(StatsBlock(*download, Copies(), false, false, noise),
            Bytes({0xFF, 0x34, 0x12, 0x0B, 0x0A, 3,    33,   0,    0,  0,    0,   0x01,
                   0xEF, 0xBE, 0x00, 0x78, 0x56, 0x11, 0xF8, 0x01, 14, 0x00, 0xFF}));
  // Here the noise is drawn inside the call, so only its ranges can be checked: 250 to 504 for the
  // shared count and 5 to 14 for the next byte. Fifty rounds make a value outside them likely to
  // show.
  for (int i = 0; i < 50; ++i) {
    const std::string block =
        scramble::D2(stats_to_str(*download, Copies(), false, false), kStatsBlockKey);
    ASSERT_EQ(block.size(), kStatsBlockSize);
    const uint16_t shared = wire::U16(block, 18);
    EXPECT_GE(shared, 250);
    EXPECT_LE(shared, 504);
    EXPECT_GE(wire::U8(block, 20), 5);
    EXPECT_LE(wire::U8(block, 20), 14);
    EXPECT_EQ(wire::U8(block, 21), 0);
    EXPECT_EQ(wire::U32(block, 7), 0u);
  }
}

// A size of zero must not be divided by, and gives 0 percent even with progress recorded. The
// source count has one byte and is held at 255; plain truncation of 300 would give 44.
TEST(StatsBlockTest, EdgeCounts) {
  tdownload empty;
  empty.progress = 5;
  EXPECT_EQ(wire::U8(stats_to_str(empty, {}, false), 6), 0);  // size 0: 0 percent
  tdownload crowded;
  crowded.size = 10;
  crowded.progress = 10;
  for (int i = 0; i < 300; ++i)
    crowded.lista_risorse.push_back(std::make_unique<trisorsa_download>());
  const std::string block = stats_to_str(crowded, {}, false);
  EXPECT_EQ(wire::U8(block, 5), 255);
  EXPECT_EQ(wire::U8(block, 6), 100);
}

// The fields of a push request, read back.
struct PushFields {
  uint8_t lead[2];
  std::string padding;
  std::string identifiers;
  std::string sha1;
  std::string tail;
};

// Undoes the outer layer first, since the padding length that locates the rest is hidden under it.
// With 3 padding bytes the body's length is at offset 6 and the body at 8, and the body has a
// scramble of its own. Each size is checked before the bytes behind it are read. On false, some
// fields may already have been filled.
bool ReadPush(const std::string& request, PushFields* fields) {
  const std::string plain = scramble::D3a(request, kPushOuterKey);
  if (plain.size() < 3) return false;
  fields->lead[0] = wire::U8(plain, 0);
  fields->lead[1] = wire::U8(plain, 1);
  const size_t n = wire::U8(plain, 2);
  if (plain.size() < 3 + n + 2) return false;
  fields->padding = plain.substr(3, n);
  const size_t length = wire::U16(plain, 3 + n);
  const std::string body = scramble::D12(plain.substr(5 + n), kPushBodyKey);
  // The length counts the body alone, so a lost or extra byte fails here before any field is
  // compared.
  if (body.size() != length || body.size() < 4) return false;
  if (wire::U8(body, 0) != 2 || wire::U8(body, 2) != 0 || wire::U8(body, 3) != 1) return false;
  const size_t ids = wire::U8(body, 1);
  // 27 bytes plus the identifiers is the least a body can have; at exactly that size the tail
  // comes out empty. With 8 identifier bytes the marker is at 12, the hash at 15 and the tail at
  // 35.
  if (body.size() < 4 + ids + 3 + 20) return false;
  fields->identifiers = body.substr(4, ids);
  if (body.substr(4 + ids, 3) != Bytes({0x14, 0x00, 0x02})) return false;
  fields->sha1 = body.substr(7 + ids, 20);
  fields->tail = body.substr(27 + ids);
  return true;
}

// Fixed noise first proves that each part lands in its own place. The loop then lets the function
// draw the noise and checks its ranges, while identifiers and hash must come back unchanged each
// time.
TEST(PushRequestTest, DecodesBackToItsFields) {
  const std::string sha1 = "0123456789abcdefghij";
  PushNoise noise;
  noise.lead[0] = 7;
  noise.lead[1] = 254;
  noise.padding = Bytes({1, 2, 3});
  noise.tail = Bytes({0xFF, 0x00});
  PushFields fields;
  ASSERT_TRUE(ReadPush(get_out_push_string(sha1, "IDENTIFY", noise), &fields));
  EXPECT_EQ(fields.lead[0], 7);
  EXPECT_EQ(fields.lead[1], 254);
  EXPECT_EQ(fields.padding, noise.padding);
  EXPECT_EQ(fields.identifiers, "IDENTIFY");
  EXPECT_EQ(fields.sha1, sha1);
  EXPECT_EQ(fields.tail, noise.tail);

  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(ReadPush(get_out_push_string(sha1, "ids"), &fields));
    EXPECT_LT(fields.lead[0], 255);
    EXPECT_LT(fields.lead[1], 255);
    EXPECT_GE(fields.padding.size(), 1u);
    EXPECT_LE(fields.padding.size(), 16u);
    // The cast is needed because char may be signed, and then 0xFF would compare as -1 and the
    // check could not fail.
    for (char c : fields.padding) EXPECT_NE(static_cast<unsigned char>(c), 255);
    EXPECT_EQ(fields.identifiers, "ids");
    EXPECT_EQ(fields.sha1, sha1);
    EXPECT_GE(fields.tail.size(), 2u);
    EXPECT_LE(fields.tail.size(), 9u);
  }
}

// Starts from noise with the shortest accepted padding and tail, then spoils one part at a time.
// Copying it afresh before each case ensures that a throw comes from that part alone: padding of 0
// or 17 bytes, a tail of 1, or a lead byte of 255.
TEST(PushRequestTest, RefusesNoiseOutOfRange) {
  PushNoise noise;
  noise.padding = "x";
  noise.tail = "yy";
  EXPECT_NO_THROW(get_out_push_string(std::string(20, 'h'), "", noise));
  PushNoise bad = noise;
  bad.padding.clear();
  EXPECT_THROW(get_out_push_string(std::string(20, 'h'), "", bad), std::invalid_argument);
  bad = noise;
  bad.padding = std::string(17, 'p');
  EXPECT_THROW(get_out_push_string(std::string(20, 'h'), "", bad), std::invalid_argument);
  bad = noise;
  bad.tail = "t";
  EXPECT_THROW(get_out_push_string(std::string(20, 'h'), "", bad), std::invalid_argument);
  bad = noise;
  bad.lead[1] = 255;
  EXPECT_THROW(get_out_push_string(std::string(20, 'h'), "", bad), std::invalid_argument);
}

class ContactDetailsTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    NodeOptions options = test::OfflineNodeOptions();
    node_ = std::make_unique<tzelk>(process_, std::move(options));
  }
  void TearDown() override { node_.reset(); }

  tprocess process_;
  std::unique_ptr<tzelk> node_;
};

// Addresses are held with the first octet in the low byte, so they are written in reading order,
// while port 0x1F90 appears as 90 1F. The details hold the public address, a port (zero here) and
// the LAN address. Supernodes follow only while firewalled, the one added last coming first.
TEST_F(ContactDetailsTest, SupernodesGoInOnlyWhileFirewalled) {
  node_->localipC = dotstring_to_ipint("198.51.100.7");
  node_->SetLanIp(dotstring_to_ipint("192.168.5.6"), "192.168.5.6");
  // The list must exist before supernodes are added, and the matching free comes at the end of the
  // test.
  node_->mysupernodes_create();
  node_->fMySupernodes()->mysupernodes_add(dotstring_to_ipint("203.0.113.1"), 0x1F90, 3, false);
  node_->fMySupernodes()->mysupernodes_add(dotstring_to_ipint("203.0.113.2"), 0x1F91, 4, false);
  const std::string head = Bytes({198, 51, 100, 7, 0, 0, 192, 168, 5, 6});
  node_->im_firewalled = true;
  EXPECT_EQ(serialize_myConDetails(*node_),
            head + Bytes({203, 0, 113, 2, 0x91, 0x1F, 203, 0, 113, 1, 0x90, 0x1F}));
  node_->im_firewalled = false;
  EXPECT_EQ(serialize_myConDetails(*node_), head);
  EXPECT_EQ(ContactDetails(1, 0x0102, 2, true, "SN"), Bytes({1, 0, 0, 0, 2, 1, 2, 0, 0, 0}) + "SN");

  // Speeds are divided by 100 and bytes by 1024, both rounding down: 123456 gives 1234, and 10 KB
  // plus 1023 bytes still counts as 10. The uptime is copied in full, as the cut to 16 bits
  // happens when the block is written.
  node_->velocita_up = 123456;
  node_->velocita_down = 45000;
  node_->bytes_sent = 10 * 1024 + 1023;
  node_->muptime = 0x10002;
  node_->my_shared_count = 42;
  const SourceStatsCopies copies = StatsCopiesOf(*node_);
  EXPECT_EQ(copies.upload_speed, 1234);
  EXPECT_EQ(copies.download_speed, 450);
  EXPECT_EQ(copies.kilobytes_sent, 10u);
  EXPECT_EQ(copies.uptime, 0x10002u);
  EXPECT_EQ(copies.shared_count, 42);
  node_->mysupernodes_free();
}

// Names are lower-cased and both parts trimmed. Lines without a colon, without a name or without a
// value are dropped, as is the last one, which has no line end and may be incomplete. A repeated
// name keeps both pairs in order.
TEST(HttpHeaderTest, ParsesPairsOfCompleteLines) {
  HttpHeaderList list;
  ParseHTTPHeader(list,
                  "HTTP/1.1 200 OK\r\n"
                  "Content-Length:\r\n"
                  " X-My-Nick :  taliq_0102@????  \r\n"
                  ": orphan\r\n"
                  "X-Alt: a:1|b:2\r\n"
                  "no colon here\r\n"
                  "x-alt: second\r\n"
                  "X-Last: lost");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (std::pair<std::string, std::string>{"x-my-nick", "taliq_0102@????"}));
  EXPECT_EQ(list[1], (std::pair<std::string, std::string>{"x-alt", "a:1|b:2"}));
  EXPECT_EQ(list[2], (std::pair<std::string, std::string>{"x-alt", "second"}));

  // A lookup removes the pair it returns, so asking again yields the next value of that name and
  // then an empty string. Callers must keep the value, as a second call will not repeat it. What
  // remains at the end is the nick, which was not asked for.
  EXPECT_EQ(FindHTTPValue(list, "X-Alt"), "");  // names match exactly
  EXPECT_EQ(FindHTTPValue(list, "x-alt"), "a:1|b:2");
  EXPECT_EQ(FindHTTPValue(list, "x-alt"), "second");
  EXPECT_EQ(FindHTTPValue(list, "x-alt"), "");
  EXPECT_EQ(FindHTTPValue(list, "content-length"), "");
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(FindHTTPValue(list, "x-last"), "");
}

// A line is split at its first colon, so ports stay part of the value. The blank line that ends a
// header adds no pair.
TEST(HttpHeaderTest, ValueKeepsLaterColons) {
  HttpHeaderList list;
  ParseHTTPHeader(list, "Content-range: bytes=0-99/100\r\nHost: 127.0.0.1:8080\r\n\r\n");
  EXPECT_EQ(FindHTTPValue(list, "host"), "127.0.0.1:8080");
  EXPECT_EQ(FindHTTPValue(list, "content-range"), "bytes=0-99/100");
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace taliq::overlay
