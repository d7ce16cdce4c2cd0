/*
 * Checks how link packets are built, ciphered and cut back out of a byte stream. BuildFrame puts a
 * two-byte length and a command byte before the payload, FrameParser takes the stream in pieces of
 * any size and hands back whole frames, and LinkCipher enciphers a payload before it is framed.
 * ParseAll joins feeding and parsing, so the tests can compare the frames from different splits of
 * one stream.
 */
#include "overlay/packet.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/scramblers.h"
#include "overlay/commands.h"

namespace taliq::overlay {
namespace {

using Frames = std::vector<std::pair<uint8_t, std::string>>;

// Feeds the stream in pieces that end at the given offsets, then the rest, and takes out every
// complete frame after each piece. The offsets must not decrease or exceed the stream's length. No
// offsets means one single feed.
Frames ParseAll(const std::string& stream, const std::vector<size_t>& cuts,
                FrameParser::Status* last = nullptr) {
  FrameParser parser;
  Frames frames;
  size_t at = 0;
  FrameParser::Status status = FrameParser::Status::kNeedMore;
  auto drain = [&] {
    FrameView view;
    while ((status = parser.Next(&view)) == FrameParser::Status::kFrame) {
      // Copies the payload, so the collected frames do not depend on the parser's buffer.
      frames.emplace_back(view.command, std::string(view.payload));
    }
  };
  for (size_t cut : cuts) {
    parser.Feed(std::string_view(stream).substr(at, cut - at));
    at = cut;
    drain();
  }
  parser.Feed(std::string_view(stream).substr(at));
  drain();
  if (last != nullptr) *last = status;
  return frames;
}

TEST(PacketTest, FrameIsLittleEndianLengthCommandPayload) {
  EXPECT_EQ(BuildFrame(CMD_GREETING, std::string("\x06\x06\x05", 3)),
            std::string("\x03\x00\x5A\x06\x06\x05", 6));
  EXPECT_EQ(BuildFrame(CMD_WITHDRAW_SHARED_LIST, ""), std::string("\x00\x00\x67", 3));
  const std::string big(300, 'x');
  // 300 is 0x012C, so the low byte 2C comes first and 01 second.
  EXPECT_EQ(BuildFrame(7, big).substr(0, 3), std::string("\x2C\x01\x07", 3));
  EXPECT_NO_THROW(BuildFrame(1, std::string(kMaxPayloadLength, 'a')));
  EXPECT_THROW(BuildFrame(1, std::string(kMaxPayloadLength + 1, 'a')), std::length_error);
}

TEST(PacketTest, ZeroLengthPacketNamesItsCommand) {
  // Two bare headers of three bytes each: with length zero the command byte still follows and
  // makes a frame.
  const Frames frames = ParseAll(std::string("\x00\x00\x67\x00\x00\x01", 6), {});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (std::pair<uint8_t, std::string>{CMD_WITHDRAW_SHARED_LIST, ""}));
  EXPECT_EQ(frames[1].first, CMD_LOGIN_ACK);
}

TEST(PacketTest, LengthOf65533PassesAnd65534EndsTheLink) {
  FrameParser::Status status;
  const std::string largest = BuildFrame(9, std::string(65533, 'z'));
  const Frames frames = ParseAll(largest, {}, &status);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second.size(), 65533u);
  EXPECT_EQ(status, FrameParser::Status::kNeedMore);

  // The lengths are 65534 and 65535. The header alone ends the link, with no payload fed. A good
  // frame before it is still delivered, and one fed afterwards is not.
  for (const char* header : {"\xFE\xFF\x09", "\xFF\xFF\x09"}) {
    FrameParser parser;
    parser.Feed(BuildFrame(1, "ok"));
    parser.Feed(std::string(header, 3));
    FrameView view;
    EXPECT_EQ(parser.Next(&view), FrameParser::Status::kFrame);
    EXPECT_EQ(parser.Next(&view), FrameParser::Status::kEndOfLink);
    parser.Feed(BuildFrame(1, "after"));
    EXPECT_EQ(parser.Next(&view), FrameParser::Status::kEndOfLink);
  }
}

TEST(PacketTest, EverySplitGivesTheSameFrames) {
  // A fixed seed keeps the stream and the cuts the same in each run.
  std::mt19937 rng(2024);
  std::string stream;
  Frames expected;
  for (int i = 0; i < 60; ++i) {
    // Every tenth payload has 4000 to 6999 bytes, the others 0 to 39.
    const size_t size = i % 10 == 0 ? 4000 + rng() % 3000 : rng() % 40;
    std::string payload(size, '\0');
    for (char& c : payload) c = static_cast<char>(rng());
    const auto command = static_cast<uint8_t>(rng());
    stream += BuildFrame(command, payload);
    expected.emplace_back(command, payload);
  }
  EXPECT_EQ(ParseAll(stream, {}), expected);

  std::vector<size_t> every_byte;
  // Cuts at every offset, so the parser gets single bytes and each header arrives in parts.
  for (size_t i = 1; i < stream.size(); ++i) every_byte.push_back(i);
  EXPECT_EQ(ParseAll(stream, every_byte), expected);

  for (int round = 0; round < 50; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = rng() % 1600; at < stream.size(); at += 1 + rng() % 1600) cuts.push_back(at);
    EXPECT_EQ(ParseAll(stream, cuts), expected) << "round " << round;
  }
}

TEST(PacketTest, CipherAddsTwoBytesAndEmptyStaysEmpty) {
  const LinkCipher cipher(0x37, 0xBEEF);
  EXPECT_FALSE(cipher.plain());
  EXPECT_EQ(cipher.Encipher(""), "");
  EXPECT_EQ(cipher.Decipher(""), "");
  for (const std::string& payload : {std::string("a"), std::string(500, '\0'), std::string("x;y")}) {
    const std::string enciphered = cipher.Encipher(payload);
    EXPECT_EQ(enciphered.size(), payload.size() + kCipherOverhead);
    // The scrambler, given the same two numbers, undoes Encipher, which ties the cipher to that
    // routine.
    EXPECT_EQ(scramble::D1(0x37, 0xBEEF, enciphered), payload);
    EXPECT_EQ(cipher.Decipher(enciphered), payload);
  }
}

TEST(PacketTest, PlainLinkAndSharedFileListsTravelUnchanged) {
  const LinkCipher plain = LinkCipher::Plain();
  EXPECT_TRUE(plain.plain());
  EXPECT_EQ(plain.Encipher("abc"), "abc");
  EXPECT_EQ(plain.LinkFrame(CMD_STATUS, "abc"), BuildFrame(CMD_STATUS, "abc"));

  const LinkCipher cipher(1, 2);
  // This command skips the cipher even on a ciphered link.
  EXPECT_EQ(cipher.LinkFrame(CMD_SHARED_FILE_LIST, "zlib"), BuildFrame(CMD_SHARED_FILE_LIST, "zlib"));
  const std::string frame = cipher.LinkFrame(CMD_STATUS, "abc");
  // Three header bytes, three of payload and two that the cipher adds. The length field counts the
  // last five.
  ASSERT_EQ(frame.size(), 3u + 5u);
  EXPECT_EQ(frame.substr(0, 3), std::string("\x05\x00\x6B", 3));
  EXPECT_EQ(cipher.Decipher(frame.substr(3)), "abc");
  EXPECT_EQ(cipher.LinkFrame(CMD_STATUS, ""), BuildFrame(CMD_STATUS, ""));
  // The payload alone would fit, but the cipher's two bytes take it one past the limit.
  EXPECT_THROW(cipher.LinkFrame(CMD_STATUS, std::string(kMaxPayloadLength - 1, 'a')),
               std::length_error);
}

}  // namespace
}  // namespace taliq::overlay
