// The bytes of the peer port: first-byte rules, the envelope's edges, request fields as the
// foundation writer makes them, statistics blocks, push greetings, ranges, and the reply head
// the download side reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/checksums.h"
#include "foundation/encodings.h"
#include "foundation/scramblers.h"
#include "foundation/transfer_request.h"
#include "overlay/source_messages.h"
#include "transfer/peer/envelope.h"
#include "transfer/peer/replies.h"
#include "transfer/peer/reply_reader.h"
#include "transfer/peer/request_fields.h"

namespace taliq::transfer::peer {
namespace {

using namespace std::string_literals;

// Feeds bytes to the peer-port readers and compares what they decode with known values. Raw bytes
// go through IdentifyFirstBytes, which waits, closes or yields an inner block; the tests strip its
// leading kind byte and pass the rest to the field or push-greeting readers. The later tests build
// reply heads with the serving side's functions and read them back with ReadReplyHead. The tests
// share constants and helpers but no changing state, so they may run in any order. Within a reply
// test the cipher key is a running variable, so the order of the encipher calls matters there.
std::string Le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// An envelope built by hand, so n and L can take values the writer never uses.
std::string RawEnvelope(std::string_view inner, uint8_t n, uint16_t length) {
  // The plain layout is two leading bytes, n, n filler bytes, a 16-bit length with the low byte
  // first, then the enciphered inner block. That makes n + L + 5 bytes when the length is honest.
  // The outer cipher is applied last, over the count and length as well.
  std::string message = "\x07\x09";
  message.push_back(static_cast<char>(n));
  message += std::string(n, '\x33');
  message += Le(length, 2);
  message += scramble::E12(inner, kTransferInnerKey);
  return scramble::E3a(message, kTransferOuterKey);
}

// None of the 20 bytes is zero, which matters because a string built from a plain literal ends at
// the first zero byte.
const std::string kSha1 = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14";

// The inner block is 7 bytes: the kind, a 3-byte field header and "pin". A filler count of 1 or 16
// is accepted and 17 is refused. A stated length of 4 is refused although more bytes follow, while
// 5 is the shortest length shown to be read.
TEST(PeerEnvelope, EdgesOfCountAndLength) {
  const std::string inner = std::string(1, '\x01') + TransferField(kFieldNickname, "pin");
  struct Case {
    uint8_t n;
    uint16_t length;
    FirstBytes expected;
  };
  const Case cases[] = {
      {16, static_cast<uint16_t>(inner.size()), FirstBytes::kRequest},
      {17, static_cast<uint16_t>(inner.size()), FirstBytes::kClose},
      {1, static_cast<uint16_t>(inner.size()), FirstBytes::kRequest},
      {3, 4, FirstBytes::kClose},
  };
  for (const Case& c : cases) {
    std::string bytes = RawEnvelope(inner, c.n, c.length);
    if (c.n == 17) bytes += std::string(40, 'x');  // enough bytes that only n decides
    EXPECT_EQ(IdentifyFirstBytes(bytes).kind, c.expected) << int{c.n} << " " << c.length;
  }
  // L of 5 is read: a 5-byte inner block.
  const std::string five = std::string(1, '\x01') + "\x00\x00\x63\x00"s;
  const Identified read = IdentifyFirstBytes(RawEnvelope(five, 4, 5));
  EXPECT_EQ(read.kind, FirstBytes::kRequest);
  EXPECT_EQ(read.inner, five);
  // Short of n + L + 5 bytes the connection waits, and then reads the same.
  const std::string whole = RawEnvelope(inner, 8, static_cast<uint16_t>(inner.size()));
  // The whole envelope is 8 + 7 + 5 = 20 bytes, so the cuts run from 10 to 19 and each lacks at
  // least one byte.
  for (size_t cut = 10; cut < whole.size(); ++cut) {
    EXPECT_EQ(IdentifyFirstBytes(whole.substr(0, cut)).kind, FirstBytes::kWait) << cut;
  }
}

// The first byte of the inner block picks the outcome. Kinds 0 and 1 are requests in both
// positions. Kind 2 is a push greeting when it opens a connection, but closes one that is already
// in use. Kinds 3 to 5 close in either case.
TEST(PeerEnvelope, KindsDecide) {
  for (int kind = 0; kind < 6; ++kind) {
    const std::string inner = std::string(1, static_cast<char>(kind)) + "\x00\x00\x63\x00\x00"s;
    const Identified first = IdentifyFirstBytes(WrapEnvelope(inner));
    const Identified later = IdentifyFollowUp(WrapEnvelope(inner));
    const FirstBytes expected = kind <= 1    ? FirstBytes::kRequest
                                : kind == 2 ? FirstBytes::kPushGreeting
                                            : FirstBytes::kClose;
    EXPECT_EQ(first.kind, expected) << kind;
    EXPECT_EQ(later.kind, kind <= 1 ? FirstBytes::kRequest : FirstBytes::kClose) << kind;
  }
}

// Bytes that can still grow into something known must give kWait, and bytes that cannot must give
// kClose. A mistake one way hangs up on slow peers, and the other way keeps useless connections
// open.
TEST(PeerFirstBytes, TextsTestWordsAndHandshakes) {
  const std::string hex = BytesToHex(kSha1);
  std::string handshake(kBitTorrentPrefix);
  // After the prefix come 8 reserved bytes, the 20-byte hash and a 20-byte peer id. With the
  // 20-byte prefix that is the 68 checked below.
  handshake += std::string(8, '\0') + kSha1 + std::string(20, 'P');
  ASSERT_EQ(handshake.size(), 68u);
  struct Case {
    std::string bytes;
    FirstBytes expected;
  };
  // The end of a text decides as much as its start: the same PUSH line is accepted with "\n\n",
  // refused with "\r\n\r\n", and waits while it has no end. A test word closes at exactly 7 bytes,
  // yet waits once an eighth byte follows. Text that has reached 4,097 bytes without an end is
  // closed.
  const std::vector<Case> cases = {
      {"FIRETST", FirstBytes::kClose},
      {"KORVPGT", FirstBytes::kClose},
      {"FIRETSTx", FirstBytes::kWait},
      {"PUSH SHA1:" + hex + "tok\n\n", FirstBytes::kPushedText},
      {"PUSH SHA1:" + hex + "tok\r\n\r\n", FirstBytes::kClose},
      {"PUSH SHA1:" + hex, FirstBytes::kWait},
      {"GET /x HTTP/1.1\r\n\r\n", FirstBytes::kClose},
      {"CHAT CONNECT/0.1\n\n", FirstBytes::kClose},
      {"CHAT PUSH/1.0 abc\n\n", FirstBytes::kClose},
      // 68 bytes of text without its end are text, not a handshake.
      {"GET " + std::string(64, 'a'), FirstBytes::kWait},
      {handshake, FirstBytes::kBitTorrent},
      {handshake.substr(0, 67), FirstBytes::kWait},
      {handshake.substr(0, 5), FirstBytes::kWait},
      {handshake.substr(0, 19), FirstBytes::kWait},
      // A peer that pipelines its first message behind the handshake.
      {handshake + "\x00\x00\x00\x05\x14\x00\x64\x31\x3A"s, FirstBytes::kBitTorrent},
      {std::string(4097, 'G'), FirstBytes::kClose},
  };
  for (const Case& c : cases) {
    // The message is cut to 24 bytes so that a failure of the 4,097-byte case stays readable.
    EXPECT_EQ(IdentifyFirstBytes(c.bytes).kind, c.expected) << c.bytes.substr(0, 24);
  }
  // Split anywhere, the handshake waits until 68 bytes are in.
  for (size_t cut = 1; cut < 68; ++cut) {
    EXPECT_EQ(IdentifyFirstBytes(handshake.substr(0, cut)).kind, FirstBytes::kWait) << cut;
  }
  // 68 bytes that are an envelope read as one.
  std::string inner = std::string(1, '\x01') + TransferField(kFieldNickname, std::string(43, 'n'));
  // The inner block is 1 + 3 + 43 = 47 bytes; 16 filler bytes and the 5 fixed ones bring it to 68.
  // The size of a handshake alone must therefore not make these bytes one.
  std::string padding(16, 'p');
  std::string envelope = WrapEnvelope(inner, 1, 2, padding);
  ASSERT_EQ(envelope.size(), 68u);
  EXPECT_EQ(IdentifyFirstBytes(envelope).kind, FirstBytes::kRequest);
}

// The offsets are chosen to break narrow integers: the start, 2^31 + 5, does not fit a signed
// 32-bit value, and the end, 2^32 + 9, does not fit an unsigned one. Each part gets a distinct
// value where a mix-up between fields would otherwise go unnoticed.
TransferRequestFields WriterFields() {
  TransferRequestFields f;
  f.encryption_branch = 1;
  f.actual_decrypt_key = 0xBEEF;
  f.start_byte = (1ull << 31) + 5;
  f.end_byte = (1ull << 32) + 9;
  f.hash_sha1 = kSha1;
  f.size = int64_t{1} << 33;
  f.piece_size = 1 << 20;
  // The order is the peer's own address and port, its LAN address, then address and port pairs of
  // 6 bytes each. Le turns 0x0200007F into the bytes 7F 00 00 02, so the numbers hold addresses in
  // network byte order. The first pair reads back as ip_server, and both pairs as candidates.
  f.connection_details = Le(0x0200007F, 4) + Le(4711, 2) + Le(0x0A00000A, 4) +
                         Le(0x0900007F, 4) + Le(5000, 2) + Le(0x0800007F, 4) + Le(5001, 2);
  f.personal_pin = "123456789";
  overlay::tdownload d;
  d.size = f.size;
  // 2^30 of 2^33 bytes is 12.5 percent, which the stats block carries as the whole number 12.
  d.progress = 1 << 30;
  d.speed = 123456;
  overlay::SourceStatsCopies copies;
  copies.shared_count = 321;
  f.new_stats = overlay::stats_to_str(d, copies, false, true);
  f.old_stats = overlay::stats_to_str(d, copies, false, false);
  f.alt_sources = std::string(24, '\x05');
  f.public_ip = 0x0200007F;
  f.peer_port = 4711;
  return f;
}

// The request passes through noise and ciphers on its way out, so the test compares parsed fields
// and not wire bytes.
TEST(PeerRequestFields, WriterOutputReadsBack) {
  const TransferRequestFields f = WriterFields();
  const std::string wire = OutHttpGetReqStr(f, DrawTransferRequestNoise());
  const Identified id = IdentifyFirstBytes(wire);
  ASSERT_EQ(id.kind, FirstBytes::kRequest);
  // The first inner byte is the kind that IdentifyFirstBytes has already used; the field reader
  // expects to start at the first field header.
  const PeerRequest r = ReadRequestFields(std::string_view(id.inner).substr(1));
  EXPECT_FALSE(r.not_implemented);
  EXPECT_EQ(r.encryption_key, 0xBEEF);
  EXPECT_EQ(r.hash_sha1, kSha1);
  // The checksum is derived by the reader from the SHA-1 it found, not sent as a field of its own
  // in the writer's input.
  EXPECT_EQ(r.crcsha1, CrcString(kSha1));
  EXPECT_EQ(r.nickname, "123456789");
  EXPECT_EQ(r.agent, "ZELK 0.0.1.3054");
  EXPECT_EQ(r.agent_name, "ZELK");
  // The build is the fourth number of the agent's version.
  EXPECT_EQ(r.build, 3054);
  EXPECT_TRUE(r.has_range);
  EXPECT_EQ(r.start, int64_t{(1ll << 31) + 5});
  EXPECT_EQ(r.end, int64_t{(1ll << 32) + 9});
  EXPECT_TRUE(r.wants_phash);
  EXPECT_FALSE(r.wants_metadata);
  EXPECT_EQ(r.ip_user, 0x0200007Fu);
  EXPECT_EQ(r.port_user, 4711);
  EXPECT_EQ(r.ip_lan, 0x0A00000Au);
  EXPECT_EQ(r.ip_server, 0x0900007Fu);
  ASSERT_EQ(r.candidates.size(), 2u);
  EXPECT_EQ(r.candidates[1].ip, 0x0800007Fu);
  ASSERT_TRUE(r.bootstrap.has_value());
  EXPECT_EQ(r.bootstrap->second, 4711);
  const PeerStats stats = ReadStatsBlock(r.stats);
  EXPECT_EQ(stats.sources, 0);
  EXPECT_EQ(stats.progress, 12);
  EXPECT_EQ(stats.speed, 123456u);
  EXPECT_EQ(stats.shared_files, 321);
  EXPECT_EQ(stats.uploads, 10);
  EXPECT_EQ(stats.downloads, 1);
}

// The cipher field holds a branch byte and a 16-bit key, low byte first, so 01 34 12 gives 0x1234.
// A complete field with another branch or too few data bytes marks the request as not implemented.
// A field cut short by the end of the input, here 5 of its 6 bytes, is simply not read and leaves
// the key 0.
TEST(PeerRequestFields, CipherFieldAndTruncation) {
  struct Case {
    std::string fields;
    bool not_implemented;
    uint16_t key;
  };
  const std::vector<Case> cases = {
      {TransferField(kFieldCipher, "\x01\x34\x12"), false, 0x1234},
      {TransferField(kFieldCipher, "\x02\x34\x12"), true, 0},
      {TransferField(kFieldCipher, "\x01\x34"), true, 0},
      // A field whose data is cut off ends the reading before it.
      {TransferField(kFieldCipher, "\x01\x34\x12").substr(0, 5), false, 0},
  };
  for (const Case& c : cases) {
    const PeerRequest r = ReadRequestFields(c.fields);
    EXPECT_EQ(r.not_implemented, c.not_implemented);
    EXPECT_EQ(r.encryption_key, c.key);
  }
  // Reading stops at the refused field 50: the SHA-1 behind it is not read.
  const PeerRequest stopped = ReadRequestFields(TransferField(kFieldCipher, "\x00\x01\x02") +
                                                TransferField(kFieldSha1, kSha1));
  EXPECT_TRUE(stopped.hash_sha1.empty());
  // Field 3 is taken only while nothing set the addresses before it.
  const std::string three = Le(0x0900007F, 4) + Le(1, 2) + Le(0x0300007F, 4) + Le(2, 2) + Le(0, 4);
  // The second address field differs from the first in its leading four bytes alone. Had it been
  // taken, ip_server would be 0x0400007F. The range field behind it is still read, so ignoring a
  // repeated field does not end the reading.
  const PeerRequest twice = ReadRequestFields(
      TransferField(kFieldAddresses, three) +
      TransferField(kFieldAddresses, Le(0x0400007F, 4) + three.substr(4)) +
      TransferField(kFieldRange32, Le(10, 4) + Le(20, 4)));
  EXPECT_EQ(twice.ip_server, 0x0900007Fu);
  EXPECT_EQ(twice.candidates.size(), 1u);
  EXPECT_EQ(twice.start, 10);
  EXPECT_EQ(twice.end, 20);
  EXPECT_FALSE(twice.bootstrap.has_value());
}

// Spaces around the text are dropped, and the name runs up to the first space. A version with a
// missing or non-numeric fourth part gives build 0. The build is kept in 16 bits, so 70000 becomes
// 70000 - 65536 = 4464.
TEST(PeerRequestFields, AgentTable) {
  struct Case {
    const char* text;
    const char* name;
    uint16_t build;
  };
  const Case cases[] = {
      {"ZELK 0.0.1.3054", "ZELK", 3054}, {"  ZELK 0.0.1.2995 ", "ZELK", 2995},
      {"ZELK 0.0.1", "ZELK", 0},         {"ZELK 1.2.3.x", "ZELK", 0},
      {"Other", "Other", 0},             {"A 0.0.1.70000", "A", 4464},
  };
  for (const Case& c : cases) {
    const auto [name, build] = ParseAgent(c.text);
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(build, c.build) << c.text;
  }
}

// The block grew over time in length, and the reader goes by how much is there. With 18 bytes the
// shared files and uploads are -1 for unknown and downloads is 40. Three more bytes give shared
// files, low byte first (05 01 is 0x105), and uploads. A 22nd byte replaces the assumed downloads.
TEST(PeerStatistics, BlockLengthsAndWrap) {
  std::string block(18, '\0');
  block[5] = 9;
  block[6] = 44;
  block[7] = 0x10;
  block[17] = 17;
  PeerStats s = ReadStatsBlock(block);
  EXPECT_EQ(s.sources, 9);
  EXPECT_EQ(s.progress, 44);
  EXPECT_EQ(s.speed, 16u);
  EXPECT_EQ(s.shared_files, -1);
  EXPECT_EQ(s.uploads, -1);
  EXPECT_EQ(s.downloads, 40);
  // Byte 17 affects how the rest is read: with 16 there the source count comes out as 1, although
  // byte 5 still holds 9.
  block[17] = 16;
  EXPECT_EQ(ReadStatsBlock(block).sources, 1);
  block[17] = 17;
  block += "\x05\x01\x07";
  s = ReadStatsBlock(block);
  EXPECT_EQ(s.shared_files, 0x105);
  EXPECT_EQ(s.uploads, 7);
  EXPECT_EQ(s.downloads, 40);
  block += "\x03";
  EXPECT_EQ(ReadStatsBlock(block).downloads, 3);

  overlay::tdownload d;
  const std::string plain = overlay::StatsBlock(d, {}, true, true, {});
  const std::string field = EncapNewStatString(overlay::stats_to_str(d, {}, true, true), {3, 0xA1B2C3D4, 9});
  // The first 3 bytes are the field header; UnwrapNewStats takes the field's data alone.
  const std::string data = field.substr(3);
  EXPECT_EQ(UnwrapNewStats(data), plain);
  // Any altered byte of the wrap's header drops the block.
  for (size_t at = 1; at < 9; ++at) {
    // Both cipher layers are taken off, the 64 layer first because it is the outer one, so that
    // one known plain byte can be flipped. They are put back in the opposite order.
    std::string plain_wrap = scramble::D67(scramble::D64(data, kStatsWrapKey64), kStatsWrapKey67);
    plain_wrap[at] ^= 0x01;
    const std::string damaged =
        scramble::E64(scramble::E67(plain_wrap, kStatsWrapKey67), kStatsWrapKey64);
    if (at == 6) continue;  // the filler byte is not checked
    EXPECT_FALSE(UnwrapNewStats(damaged).has_value()) << at;
  }
  EXPECT_FALSE(UnwrapNewStats(data.substr(0, 27)).has_value());
}

// Field 2 carries the SHA-1 and field 1 the token, and the token must come first to be used. The
// result has the same form as a PUSH text sent in the clear, with control bytes in the token kept
// as they are. A missing or 19-byte SHA-1 gives no text.
TEST(PeerPushGreeting, TextAndEdges) {
  const std::string hex = BytesToHex(kSha1);
  const Identified id = IdentifyFirstBytes(overlay::get_out_push_string(kSha1, "\x01\x02tok"));
  ASSERT_EQ(id.kind, FirstBytes::kPushGreeting);
  EXPECT_EQ(PushGreetingText(std::string_view(id.inner).substr(1)),
            "PUSH SHA1:" + hex + "\x01\x02tok\n\n");
  EXPECT_FALSE(PushGreetingText(TransferField(1, "t") + TransferField(2, kSha1.substr(0, 19))));
  EXPECT_FALSE(PushGreetingText(TransferField(1, "t")));
  // A token behind the SHA-1 is never read.
  EXPECT_EQ(PushGreetingText(TransferField(2, kSha1) + TransferField(1, "late")),
            "PUSH SHA1:" + hex + "\n\n");
}

// Both ends of a range are inclusive and -1 means not given. An end past the file is pulled back
// to its last byte, so 0-99 of 50 bytes becomes 0-49. A start at the size, or an end before the
// start, cannot be served. In the last case the cap gives start + kMaxReplyRange - 1, which is
// 2^31 + kMaxReplyRange.
TEST(PeerRanges, ServedRanges) {
  struct Case {
    int64_t start, end, size;
    bool ok;
    int64_t served_start, served_end;
  };
  const int64_t big = int64_t{5} << 30;
  const Case cases[] = {
      {-1, -1, 30 << 20, true, 0, kMaxReplyRange - 1},
      {0, 99, 50, true, 0, 49},
      {50, 60, 50, false, 0, 0},
      {10, 9, 50, false, 0, 0},
      {49, -1, 50, true, 49, 49},
      {(int64_t{1} << 31) + 1, big, big, true, (int64_t{1} << 31) + 1,
       (int64_t{1} << 31) + kMaxReplyRange},
  };
  for (const Case& c : cases) {
    const ServedRange r = ServeRange(c.start, c.end, c.size);
    EXPECT_EQ(r.satisfiable, c.ok) << c.start;
    // The bounds of a refused range are not part of what is checked.
    if (!c.ok) continue;
    EXPECT_EQ(r.start, c.served_start);
    EXPECT_EQ(r.end, c.served_end);
  }
  const ServedRange r = ServeRange(0, 99, 50);
  const std::string header = FileReplyHeader({"pin", "det"}, {}, true, r, 50);
  EXPECT_NE(header.find("\r\nContent-range: bytes=0-49/50\r\n"), std::string::npos);
  // The length counts both ends, 49 - 0 + 1 = 50, and must agree with the range line above.
  EXPECT_NE(header.find("\r\nContent-Length: 50\r\n\r\n"), std::string::npos);
}

// The size and offsets lie past 2^31 so that a 32-bit step on either side would show. The range
// covers 3 bytes, the length of the body "abc".
TEST(PeerReplies, ReadBackEncipheredSplitAndPlain) {
  uint16_t key = 0x4242;
  const ReplyIdentity me{"12345", "details"};
  std::vector<AltSource> alt(8, AltSource{0x0900007F, 1, 0x0300007F, 2});
  const int64_t size = int64_t{3} << 31;
  const ServedRange range{true, (int64_t{1} << 31) + 7, (int64_t{1} << 31) + 9};
  std::string wire = EncipheredReply(FileReplyHeader(me, alt, true, range, size), key);
  // The body continues with the key as the head left it, so the head has to be enciphered first.
  // The reader starts from the original 0x4242 and must arrive at the same point.
  const std::string body = EncipherReply("abc", key);
  wire += body;
  for (size_t cut = 0; cut < wire.size(); ++cut) {
    const ReplyHead head = ReadReplyHead(wire.substr(0, cut), 0x4242);
    // Later cuts fall inside the body, where the head may already be complete, so the check rules
    // out kBroken instead of demanding kWait.
    ASSERT_NE(head.status, ReplyReadStatus::kBroken) << cut;
  }
  const ReplyHead head = ReadReplyHead(wire, 0x4242);
  ASSERT_EQ(head.status, ReplyReadStatus::kComplete);
  EXPECT_FALSE(head.plain);
  EXPECT_EQ(head.code, 206);
  EXPECT_EQ(head.body, "abc");
  EXPECT_EQ(FindHeader(head.fields, "x-my-nick"), "12345");
  EXPECT_EQ(DecodeBase64(*FindHeader(head.fields, "x-acdet")), "details");
  size_t alt_lines = 0;
  for (const auto& [name, value] : head.fields) alt_lines += name == "x-alt";
  // Eight sources are offered, but the header writer stops at its own limit.
  EXPECT_EQ(alt_lines, kMaxAltLines);
  const auto cr = ParseContentRange(*FindHeader(head.fields, "content-range"));
  ASSERT_TRUE(cr.has_value());
  EXPECT_EQ(cr->start, range.start);
  EXPECT_EQ(cr->end, range.end);
  EXPECT_EQ(cr->size, size);

  const std::string meta = MetadataReply(me, {"A B", "", "", "", "", "", ""}, size);
  // The key passed here plays no part, because the reply is recognised as plain text.
  const ReplyHead plain = ReadReplyHead(meta, 1);
  ASSERT_EQ(plain.status, ReplyReadStatus::kComplete);
  EXPECT_TRUE(plain.plain);
  EXPECT_EQ(ParseXSize(*FindHeader(plain.fields, "x-size")), size);
  EXPECT_EQ(FindHeader(plain.fields, "x-title"), "A%20B");

  uint16_t k2 = 7;
  const ReplyHead busy =
      ReadReplyHead(EncipheredReply(BusyReplyHeader(me, {}, {4, 5, 25, 60, 120}), k2), 7);
  ASSERT_EQ(busy.code, 503);
  EXPECT_EQ(FindHeader(busy.fields, "x-queued"),
            "position=4,length=5,limit=25,pollMin=60,pollMax=120");
  EXPECT_EQ(ParseQueuePosition(*FindHeader(busy.fields, "x-queued")), 4u);
  // The position counts when a comma and further values follow it; the bare text falls back to 1
  // instead of giving 9.
  EXPECT_EQ(ParseQueuePosition("position=9"), 1u);
}

// A head that can no longer become valid must be reported as broken at once, so the reader does
// not collect bytes without limit. The opening text is 24 bytes and the closing line break 2,
// which the padding fills up to 3,072.
TEST(PeerReplies, BrokenHeads) {
  // A plain head may take 3,072 bytes before its blank line, not one more.
  const std::string fits = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(3072 - 24 - 2, 'a') + "\r\n";
  ASSERT_EQ(fits.size(), 3072u);
  // The line break cut off here is the first half of the blank line added back, so the limit is
  // met exactly.
  EXPECT_EQ(ReadReplyHead(fits.substr(0, 3070) + "\r\n\r\n", 0).status, ReplyReadStatus::kComplete);
  EXPECT_EQ(ReadReplyHead(fits + "a\r\n\r\n", 0).status, ReplyReadStatus::kBroken);
  EXPECT_EQ(ReadReplyHead(fits + "aaaa", 0).status, ReplyReadStatus::kBroken);
  EXPECT_EQ(ReadReplyHead(fits.substr(0, 3000), 0).status, ReplyReadStatus::kWait);
  // Enciphered: 17 filler bytes, no "HTTP/", or too long a head.
  uint16_t key = 5;
  std::string seventeen = "\x01\x02\x11" + std::string(17, 'f') + "HTTP/1.1 200 OK\r\n\r\n";
  EXPECT_EQ(ReadReplyHead(EncipherReply(seventeen, key), 5).status, ReplyReadStatus::kBroken);
  // Enciphering moves the key on, so it is set back to the value the reader is given.
  key = 5;
  EXPECT_EQ(ReadReplyHead(EncipherReply("\x01\x02\x01xHTTX/1.1 200\r\n\r\n", key), 5).status,
            ReplyReadStatus::kBroken);
  key = 5;
  EXPECT_EQ(ReadReplyHead(EncipherReply("\x01\x02\x01x" + std::string(3100, 'h'), key), 5).status,
            ReplyReadStatus::kBroken);
  // A content range without the total size after a slash is refused.
  EXPECT_EQ(ParseContentRange("bytes=1-2"), std::nullopt);
  EXPECT_EQ(ParseXSize("junk"), 0);
  EXPECT_EQ(ParseXSize(" 4294967296 "), int64_t{1} << 32);
}

// An error reply has nothing but the status line and the server line: no identity, no length and
// no body.
TEST(PeerReplies, ErrorRepliesCarryStatusAndServer) {
  for (std::string_view status : {kStatusForbidden, kStatusNotFound, kStatusBadRange,
                                  kStatusServerError, kStatusNotImplemented, kStatusRehashing}) {
    EXPECT_EQ(ErrorReplyHeader(status),
              "HTTP/1.1 " + std::string(status) + "\r\nServer: 0.0.1.3054 0.0.1.3054\r\n\r\n");
  }
}

}  // namespace
}  // namespace taliq::transfer::peer
