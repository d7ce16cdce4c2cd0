/*
 * Builds transfer requests from fixed fields and fixed noise, then undoes the two scrambled layers
 * to check the bytes inside. The outer layer holds two noise bytes, a padding count, the padding,
 * a length word and the inner layer, and the inner layer holds a kind byte followed by
 * length-prefixed fields. Because the noise is passed in, most tests can compare exact bytes,
 * while the tests that draw random noise check ranges and structure. Sizes that do not fit the
 * format must throw.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/checksums.h"
#include "foundation/scramblers.h"
#include "foundation/transfer_request.h"
#include "foundation/tutil.h"

namespace taliq {
namespace {

struct Field {
  uint8_t type;
  std::string data;
};

// Reads a little-endian word and needs at + 1 to be inside s. Going through uint8_t keeps bytes of
// 0x80 and above from being sign-extended.
uint16_t U16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                               (static_cast<uint8_t>(s[at + 1]) << 8));
}

// Starts at the highest byte and shifts down to s[at], so the lowest byte comes first on the wire.
// Needs eight bytes from at.
uint64_t U64(std::string_view s, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Unwraps a request the way the upload side does and returns its kind byte and fields.
std::vector<Field> Unwrap(const std::string& request, uint8_t* kind) {
  const std::string outer = scramble::D3a(request, kTransferOuterKey);
  // The padding starts at offset 3, which puts the length word at n + 3 and the inner layer at n +
  // 5. With three padding bytes these are 6 and 8.
  const size_t n = static_cast<uint8_t>(outer[2]);
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, 16u);
  const uint16_t length = U16(outer, n + 3);
  // The length word covers exactly what follows it. EXPECT is used because the ASSERT macros need
  // a function returning void.
  EXPECT_EQ(outer.size(), n + 5 + length);
  const std::string inner = scramble::D12(outer.substr(n + 5), kTransferInnerKey);
  *kind = static_cast<uint8_t>(inner[0]);
  std::vector<Field> fields;
  // A field is a two-byte data size, a type byte and the data, so the step is 3 + size. The size
  // does not count the three header bytes.
  for (size_t pos = 1; pos + 3 <= inner.size();) {
    const uint16_t size = U16(inner, pos);
    fields.push_back({static_cast<uint8_t>(inner[pos + 2]), inner.substr(pos + 3, size)});
    pos += 3 + size;
  }
  return fields;
}

std::vector<uint8_t> Types(const std::vector<Field>& fields) {
  std::vector<uint8_t> types;
  for (const Field& f : fields) types.push_back(f.type);
  return types;
}

TransferRequestFields SampleFields() {
  TransferRequestFields f;
  f.encryption_branch = 1;
  // The two bytes differ so that a swapped byte order would show in the expected data.
  f.actual_decrypt_key = 0xBEEF;
  f.start_byte = 1000;
  f.end_byte = 1999;
  f.his_servers_count = 0;
  f.hash_sha1 = std::string(20, '\xAB');
  f.size = 50000;
  // The explicit length of 10 is needed because the bytes include zeros, at which a plain literal
  // conversion would stop.
  f.connection_details = std::string("\x0A\x00\x00\x01\x39\x30\x0A\x00\x00\x02", 10);
  f.personal_pin = "AB12CD34";
  f.new_stats = std::string(23, 'N');
  f.old_stats = std::string(23, 'O');
  f.alt_sources = std::string(12, 'S');
  f.public_ip = 0x0100007F;  // 127.0.0.1, first octet in the low byte
  f.peer_port = 0x3039;
  f.piece_size = 262144;
  return f;
}

TransferRequestNoise SampleNoise() {
  TransferRequestNoise noise;
  noise.lead = 7;
  noise.second = 254;
  noise.padding = "\x01\x02\x03";
  noise.stats = {9, 0x12345678, 200};
  return noise;
}

TEST(TransferRequestTest, FieldsInWireOrder) {
  uint8_t kind = 0;
  const std::vector<Field> fields = Unwrap(OutHttpGetReqStr(SampleFields(), SampleNoise()), &kind);
  EXPECT_EQ(kind, 1);
  // Fields go out in this fixed sequence, which is not the numeric order of their types.
  EXPECT_EQ(Types(fields), (std::vector<uint8_t>{0x32, 0x01, 0x0D, 0x02, 0x09, 0x0A, 0x0B, 0x08,
                                                 0x03, 0x06, 0x0C}));
  // The encryption branch comes first, then the key 0xBEEF with its low byte first.
  EXPECT_EQ(fields[0].data, std::string("\x01\xEF\xBE", 3));
  EXPECT_EQ(fields[1].data, std::string(20, '\xAB'));
  EXPECT_EQ(fields[3].data, "AB12CD34");
  EXPECT_EQ(fields[4].data, "ZELK 0.0.1.3054");
  EXPECT_EQ(U64(fields[6].data, 0), 1000u);
  EXPECT_EQ(U64(fields[6].data, 8), 1999u);
  EXPECT_EQ(fields[7].data, std::string(12, 'S'));
  // Six zero bytes, the address 7F 00 00 01, the port 0x3039 as 39 30, and four zero bytes make
  // 16.
  EXPECT_EQ(fields[8].data, std::string("\0\0\0\0\0\0\x7F\0\0\x01\x39\x30\0\0\0\0", 16));
  EXPECT_EQ(fields[9].data, std::string(23, 'O'));
  EXPECT_EQ(fields[10].data, "\x01");
}

TEST(TransferRequestTest, StatisticsFieldUnwrapsWithItsCheckWord) {
  uint8_t kind = 0;
  const std::vector<Field> fields = Unwrap(OutHttpGetReqStr(SampleFields(), SampleNoise()), &kind);
  ASSERT_EQ(fields[5].type, kFieldNewStats);
  const std::string payload =
      scramble::D67(scramble::D64(fields[5].data, kStatsWrapKey64), kStatsWrapKey67);
  // Nine bytes precede the statistics: the lead byte, a four-byte word, a zero, the filler and a
  // two-byte check word.
  ASSERT_EQ(payload.size(), 9u + 23u);
  EXPECT_EQ(static_cast<uint8_t>(payload[0]), 9);
  const std::string rest = payload.substr(1);  // the reader drops the first byte
  EXPECT_EQ(rest.substr(0, 4), std::string("\x78\x56\x34\x12", 4));
  EXPECT_EQ(rest[4], '\0');
  EXPECT_EQ(static_cast<uint8_t>(rest[5]), 200);
  // The check word is the hash of the four word bytes plus an addend, cut to its low 16 bits.
  // Changing the word without recomputing it breaks the match.
  EXPECT_EQ(U16(rest, 6),
            static_cast<uint16_t>(QrpHashLower(rest.substr(0, 4)) + kStatsCheckAddend));
  EXPECT_EQ(rest.substr(8), std::string(23, 'N'));
}

TEST(TransferRequestTest, UnknownSizeAsksForMetadataAndNoRange) {
  TransferRequestFields f = SampleFields();
  f.size = 0;
  f.his_servers_count = 2;
  f.has_piece_hashes = true;
  uint8_t kind = 0;
  std::vector<Field> fields = Unwrap(OutHttpGetReqStr(f, SampleNoise()), &kind);
  // Compared with a known size, 0x05 appears in place of the statistics field, and 0x03, 0x06 and
  // 0x0C drop out. The range field 0x0B stays but carries 16 zero bytes.
  EXPECT_EQ(Types(fields), (std::vector<uint8_t>{0x32, 0x01, 0x0D, 0x02, 0x09, 0x05, 0x0B, 0x08}));
  EXPECT_EQ(fields[5].data, "\x01");
  EXPECT_EQ(fields[6].data, std::string(16, '\0'));

  f.source_has_piece = true;  // a piece is assigned: no metadata request
  fields = Unwrap(OutHttpGetReqStr(f, SampleNoise()), &kind);
  EXPECT_EQ(Types(fields), (std::vector<uint8_t>{0x32, 0x01, 0x0D, 0x02, 0x09, 0x0B, 0x08}));
}

TEST(TransferRequestTest, PrefixCarriesThePaddingCount) {
  const std::string outer =
      scramble::D3a(OutHttpGetReqStr(SampleFields(), SampleNoise()), kTransferOuterKey);
  EXPECT_EQ(static_cast<uint8_t>(outer[0]), 7);
  EXPECT_EQ(static_cast<uint8_t>(outer[1]), 254);
  EXPECT_EQ(static_cast<uint8_t>(outer[2]), 3);
  EXPECT_EQ(outer.substr(3, 3), "\x01\x02\x03");
  // Three padding bytes put the length word at offset 6. It must equal the body size computed from
  // the same fields and statistics noise.
  EXPECT_EQ(U16(outer, 6), TransferRequestBody(SampleFields(), SampleNoise().stats).size());
}

TEST(TransferRequestTest, RejectsWhatTheFormatCannotCarry) {
  TransferRequestNoise noise = SampleNoise();
  // The padding count must lie between 1 and 16, so both neighbours, 0 and 17, are tried.
  noise.padding.clear();
  EXPECT_THROW(OutHttpGetReqStr(SampleFields(), noise), std::length_error);
  noise.padding = std::string(17, 'p');
  EXPECT_THROW(OutHttpGetReqStr(SampleFields(), noise), std::length_error);
  TransferRequestFields f = SampleFields();
  // A field's size is a 16-bit word: 65536 bytes must be refused, while 65535 still fit and give
  // 65538 with the header.
  f.alt_sources = std::string(65536, 'S');
  EXPECT_THROW(OutHttpGetReqStr(f, SampleNoise()), std::length_error);
  EXPECT_EQ(TransferField(1, std::string(65535, 'x')).size(), 65538u);
}

TEST(TransferRequestTest, DrawnNoiseStaysInRange) {
  // The draw is random, so the limits are checked over many samples. The value 255 must not come
  // up in the noise bytes.
  for (int i = 0; i < 200; ++i) {
    const TransferRequestNoise noise = DrawTransferRequestNoise();
    ASSERT_GE(noise.padding.size(), 1u);
    ASSERT_LE(noise.padding.size(), 16u);
    EXPECT_NE(noise.lead, 255);
    EXPECT_NE(noise.second, 255);
    EXPECT_NE(noise.stats.lead, 255);
    EXPECT_NE(noise.stats.filler, 255);
    for (char c : noise.padding) EXPECT_NE(static_cast<uint8_t>(c), 255);
  }
}

TEST(TutilTransferRequestTest, ObjectDrawsFreshNoise) {
  tutil util;
  uint8_t kind = 0;
  const std::string request = util.out_http_get_req_str(SampleFields());
  EXPECT_EQ(Types(Unwrap(request, &kind)).size(), 11u);
  // The wrapped field is 3 header bytes, the 9 leading bytes and the 5 of "block", 17 in total, so
  // its size word reads 14.
  const std::string field = util.encap_new_stat_string("block");
  EXPECT_EQ(static_cast<uint8_t>(field[2]), kFieldNewStats);
  EXPECT_EQ(U16(field, 0), field.size() - 3);
  EXPECT_EQ(field.size(), 3u + 9u + 5u);
}

}  // namespace
}  // namespace taliq
