/*
 * Checks the opening exchange of a connection: the fixed greeting and the reply that answers it. A
 * reply is a 3-byte header, with the length low byte first and then the kind, followed by a body
 * scrambled with the port. The body holds 21 fixed bytes and then supernode entries of 6 bytes.
 * Tests build a frame with BuildHandshakeReply, or with RawReply when the length field has to
 * disagree with the body, and read it back with the same port. REPLY_FULL stands apart: it is read
 * from whatever has arrived.
 */
#include "overlay/handshake.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/scramblers.h"
#include "overlay/commands.h"
#include "overlay/packet.h"

namespace taliq::overlay {
namespace {

constexpr uint16_t kPort = 4321;

HandshakeReply SampleReply(uint8_t kind) {
  HandshakeReply reply;
  reply.kind = kind;
  // 513 is 0x0201, two different bytes, so swapped bytes would read as 258 and be noticed.
  reply.users = 513;
  reply.challenge = "0123456789ABCDEF";
  reply.sc = 0xA1B2;
  reply.fc = 0x7C;
  reply.supernodes = {{0x0100007F, 4000}, {0x0A000000, 1}, {0x0200007F, 4001}};
  return reply;
}

// A reply frame with its length field set to `length` and `body_bytes` of scrambled body.
std::string RawReply(uint8_t kind, uint16_t length, size_t body_bytes) {
  std::string body(body_bytes, '\x11');
  std::string frame;
  frame += static_cast<char>(length & 0xFF);
  frame += static_cast<char>(length >> 8);
  frame += static_cast<char>(kind);
  return frame + scramble::E3a(body, kPort);
}

TEST(HandshakeTest, GreetingBytes) {
  // The first two bytes give the payload length 3, then comes the kind and then the payload, which
  // substr(3) cuts out below.
  EXPECT_EQ(kGreeting, std::string_view("\x03\x00\x5A\x06\x06\x05", 6));
  EXPECT_EQ(BuildFrame(CMD_GREETING, kGreeting.substr(3)), kGreeting);
  bool plain = false;
  EXPECT_EQ(ReadGreetingPayload(kGreeting.substr(3), &plain), WireError::kOk);
  EXPECT_TRUE(plain);
  // plain is still true from the call before, so this also shows that the reader sets it to false.
  EXPECT_EQ(ReadGreetingPayload(std::string("\x01\x02\x05", 3), &plain), WireError::kOk);
  EXPECT_FALSE(plain);
  EXPECT_EQ(ReadGreetingPayload(std::string("\x06\x06\x04", 3), &plain), WireError::kBadKind);
  EXPECT_EQ(ReadGreetingPayload(std::string("\x06\x06", 2), &plain), WireError::kTooShort);
}

TEST(HandshakeTest, ReplyRoundTripsForEveryKind) {
  for (uint8_t kind : {REPLY_OLD_PROTOCOL, REPLY_PLAIN, REPLY_NORMAL, REPLY_FULL}) {
    const HandshakeReply sent = SampleReply(kind);
    const std::string frame = BuildHandshakeReply(sent, kPort);
    // The header takes 3 bytes, the fixed part 21 (users 2, challenge 16, sc 2, fc 1) and the
    // three entries 18, together 42.
    ASSERT_EQ(frame.size(), 3u + 21u + 18u);
    EXPECT_EQ(static_cast<uint8_t>(frame[2]), kind);
    HandshakeReply read;
    size_t consumed = 0;
    ASSERT_EQ(ReadHandshakeReply(frame + "next", kPort, &read, &consumed), WireError::kOk);
    EXPECT_EQ(read.kind, kind);
    EXPECT_EQ(read.users, 513);
    EXPECT_EQ(read.challenge, sent.challenge);
    EXPECT_EQ(read.sc, 0xA1B2);
    EXPECT_EQ(read.fc, 0x7C);
    // A full reply swallows the four bytes of "next" too, 46 in all; the other kinds stop at 42
    // and leave them for the next frame.
    EXPECT_EQ(consumed, kind == REPLY_FULL ? frame.size() + 4 : frame.size());
    const bool lists = kind == REPLY_FULL || kind == REPLY_OLD_PROTOCOL;
    // The entry whose first byte is 0 is skipped.
    EXPECT_EQ(read.supernodes.size(), lists ? 2u : 0u);
    if (lists) {
      EXPECT_EQ(read.supernodes[0], (SupernodeAddress{0x0100007F, 4000}));
      EXPECT_EQ(read.supernodes[1], (SupernodeAddress{0x0200007F, 4001}));
    }
  }
}

TEST(HandshakeTest, ReplyLengthEdges) {
  HandshakeReply read;
  size_t consumed = 0;
  // The bodies here are complete, so it is the length itself that is refused: 20 is one below the
  // minimum and 2049 one above the maximum.
  EXPECT_EQ(ReadHandshakeReply(RawReply(REPLY_OLD_PROTOCOL, 20, 20), kPort, &read, &consumed),
            WireError::kBadLength);
  EXPECT_EQ(ReadHandshakeReply(RawReply(REPLY_OLD_PROTOCOL, 2049, 2049), kPort, &read, &consumed),
            WireError::kBadLength);
  // One body byte is missing, which gives kTooShort and not kBadLength: the length is allowed and
  // the frame is just not complete yet.
  EXPECT_EQ(ReadHandshakeReply(RawReply(REPLY_NORMAL, 21, 20), kPort, &read, &consumed),
            WireError::kTooShort);
  EXPECT_EQ(ReadHandshakeReply(RawReply(REPLY_NORMAL, 21, 21), kPort, &read, &consumed),
            WireError::kOk);
  EXPECT_EQ(consumed, 24u);
  EXPECT_EQ(ReadHandshakeReply(RawReply(REPLY_PLAIN, 2048, 2047), kPort, &read, &consumed),
            WireError::kTooShort);
  EXPECT_EQ(ReadHandshakeReply(RawReply(REPLY_PLAIN, 2048, 2048), kPort, &read, &consumed),
            WireError::kOk);
  EXPECT_EQ(consumed, 2051u);
  EXPECT_EQ(ReadHandshakeReply(std::string("\x15\x00", 2), kPort, &read, &consumed),
            WireError::kTooShort);
  EXPECT_EQ(ReadHandshakeReply(RawReply('9', 21, 21), kPort, &read, &consumed),
            WireError::kBadKind);
}

TEST(HandshakeTest, RefusalTakesWhatArrivedWhateverItsLength) {
  const std::string frame = BuildHandshakeReply(SampleReply(REPLY_FULL), kPort);
  HandshakeReply read;
  size_t consumed = 0;
  // Cut in the middle of the third entry: the first one whole is read, the rest waits for no one.
  const std::string partial = frame.substr(0, 3 + 21 + 6 + 3);
  ASSERT_EQ(ReadHandshakeReply(partial, kPort, &read, &consumed), WireError::kOk);
  EXPECT_EQ(consumed, partial.size());
  // Of the 33 bytes, 9 follow the fixed part: one whole entry and 3 bytes that are too few for
  // another.
  ASSERT_EQ(read.supernodes.size(), 1u);
  EXPECT_EQ(read.supernodes[0].port, 4000);
  // Only the header: a refusal with nothing in it.
  ASSERT_EQ(ReadHandshakeReply(frame.substr(0, 3), kPort, &read, &consumed), WireError::kOk);
  EXPECT_EQ(read.kind, REPLY_FULL);
  // read still held an entry from the call before, so the reader must clear the list even when no
  // body has arrived.
  EXPECT_TRUE(read.supernodes.empty());
}

TEST(HandshakeTest, AddressEntriesAreFirstOctetFirst) {
  EXPECT_EQ(AddressEntry({0x0403020A, 0x1F90}), std::string("\x0A\x02\x03\x04\x90\x1F", 6));
  // The 13 bytes are one good entry, one skipped because its first byte is 0, and a single byte
  // left over.
  const auto entries = ReadAddressEntries(std::string("\x0A\x02\x03\x04\x90\x1F\x00\x01\x01\x01\x01\x01\x0B", 13));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (SupernodeAddress{0x0403020A, 0x1F90}));
}

}  // namespace
}  // namespace taliq::overlay
