// The bit readers against a table of bit and byte operations, and the MPEG audio frame parser
// on hand-made headers whose lengths come from the ISO layer tables.
#include "media/base/mpeg_audio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/bit_reader.h"

namespace taliq::media {
namespace {

unaBitReader_stream* Reader(const std::string& bytes, unaPtr<unaBitReader_stream>& owner) {
  owner = unaPtr<unaBitReader_stream>(unaNew<unaBitReader_stream>());
  owner->write(bytes.data(), static_cast<int32_t>(bytes.size()));
  return owner.get();
}

TEST(BitReader, BitAndByteOperationsFollowTheTable) {
  const std::string bytes("\xA5\x3C\xFF\x00\x12\x34\x56\x78\x9A\xBC\xDE\xF0", 12);
  unaPtr<unaBitReader_stream> owner;
  unaBitReader_stream* r = Reader(bytes, owner);
  uint8_t out[4] = {};
  r->setOutfillBuf(out, 3);
  struct Step {
    int32_t bits;
    uint32_t value;
    int64_t ofs;
  };
  const Step steps[] = {
      {33, 0, 0}, {1, 1, 1}, {3, 2, 4}, {8, 0x53, 12}, {4, 0xC, 16}, {12, 0xFF0, 28}, {4, 0, 32},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(r->nextBits(s.bits), s.value) << s.bits;
    EXPECT_EQ(r->bitOfs(), s.ofs) << s.bits;
  }
  // Four bytes passed, three held: the out-fill stops at its capacity and says so.
  EXPECT_EQ(r->outfillOfs(), 4);
  EXPECT_TRUE(r->outfillOverflow());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), bytes.substr(0, 3));
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(r->nextBits(32), 0x12345678U);
  r->nextBits(4);
  r->moveBitOfs(-4);
  EXPECT_EQ(r->bitOfs(), 64);
  uint8_t two[2];
  EXPECT_EQ(r->readBytes(2, two), 2);
  EXPECT_EQ(two[0], 0x9A);
  EXPECT_EQ(two[1], 0xBC);
  r->nextBits(3);
  r->skipToByte();
  EXPECT_EQ(r->bitOfs(), 88);
  EXPECT_EQ(r->nextBits(16), 0U);  // only 8 bits left: nothing read
  EXPECT_EQ(r->bitOfs(), 88);
  r->skipBytes(10);  // stops where the data ends
  EXPECT_EQ(r->bitOfs(), 96);
  EXPECT_TRUE(r->isEOF());
  r->restart();
  EXPECT_EQ(r->bitOfs(), 0);
  EXPECT_TRUE(r->isEOF());
}

TEST(BitReader, RunsAcrossRefillBlocksReachTheOutfill) {
  std::string bytes(3 * unaBitReader_stream::kBlockSize + 77, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 9));
  unaPtr<unaBitReader_stream> owner;
  unaBitReader_stream* r = Reader(bytes, owner);
  r->nextBits(4);
  r->skipBytes(3);  // inside a byte: the bit position within the byte stays
  EXPECT_EQ(r->bitOfs(), 28);
  r->skipBytes(5);  // finishes the byte, then four more
  EXPECT_EQ(r->bitOfs(), 64);
  std::vector<uint8_t> out(300000);
  r->setOutfillBuf(out.data(), static_cast<int32_t>(out.size()));
  r->skipBytes(250000);
  ASSERT_EQ(r->outfillOfs(), 250000);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 250000), bytes.substr(8, 250000));
  EXPECT_EQ(r->nextBits(8), static_cast<uint8_t>(bytes[250008]));
  std::vector<uint8_t> tail(200000);
  EXPECT_EQ(r->readBytes(200000, tail.data()), static_cast<int32_t>(bytes.size()) - 250009);
  EXPECT_TRUE(r->isEOF());
}

// A header's four bytes: version code (3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5), layer code,
// bit-rate and sampling indices, padding; protection off, stereo.
std::string Header(int version, int layer, int rate, int sr, int pad, int mode = 0,
                   int protection = 1) {
  const uint32_t word = (0x7FFU << 21) | (static_cast<uint32_t>(version) << 19) |
                        (static_cast<uint32_t>(layer) << 17) |
                        (static_cast<uint32_t>(protection) << 16) |
                        (static_cast<uint32_t>(rate) << 12) | (static_cast<uint32_t>(sr) << 10) |
                        (static_cast<uint32_t>(pad) << 9) | (static_cast<uint32_t>(mode) << 6);
  return {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
          static_cast<char>(word >> 8), static_cast<char>(word)};
}

std::string Frame(int version, int layer, int rate, int sr, int pad, size_t length, int mode = 0) {
  std::string frame = Header(version, layer, rate, sr, pad, mode);
  frame.resize(length, '\x11');
  return frame;
}

struct Found {
  int32_t result;
  int64_t at;
  int32_t skipped;
  int32_t size;
};

std::vector<Found> Scan(unaMpegAudio_layer123& parser, bool panic = false,
                        int32_t capacity = unaMpegAudio_layer123::kMaxFrameSize) {
  std::vector<Found> found;
  std::vector<uint8_t> buf(static_cast<size_t>(capacity));
  for (;;) {
    unaMpegHeader h;
    Found f{};
    f.result = parser.nextFrame(h, f.at, f.skipped, buf.data(), capacity, f.size, panic);
    if (f.result != 0) {
      if (f.result == -2) found.push_back(f);
      return found;
    }
    found.push_back(f);
  }
}

TEST(MpegAudio, FrameLengthsFollowTheLayerTables) {
  struct Case {
    int version, layer, rate, sr, pad;
    int32_t length;
  };
  const Case cases[] = {
      {3, 1, 9, 0, 0, 417},   {3, 1, 9, 0, 1, 418},  {3, 1, 9, 1, 0, 384},   {3, 1, 14, 2, 1, 1441},
      {3, 2, 14, 2, 0, 1728}, {3, 3, 14, 2, 1, 676}, {3, 3, 1, 1, 0, 32},    {2, 1, 14, 1, 0, 480},
      {2, 2, 14, 2, 1, 1441}, {2, 3, 14, 2, 0, 768}, {0, 2, 14, 2, 1, 2881}, {0, 1, 1, 0, 0, 52},
      {3, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    unaPtr<unaBitReader_stream> owner;
    const std::string header = Header(c.version, c.layer, c.rate, c.sr, c.pad);
    unaMpegHeader h{};
    h.ID = c.version == 3;
    h.layer = static_cast<uint8_t>(c.layer);
    h.bitrate_index = static_cast<uint8_t>(c.rate);
    h.sampling_frequency = static_cast<uint8_t>(c.sr);
    h.padding_bit = static_cast<uint8_t>(c.pad);
    const int32_t id = c.version == 3 ? 1 : (c.version == 2 ? 2 : 3);
    EXPECT_EQ(mpegFrameLength(h, id), c.length) << c.version << " " << c.layer << " " << c.rate;
  }
}

TEST(MpegAudio, FindsFramesAndRecordsTheirParameters) {
  struct Case {
    std::string frames;
    int32_t id, layer, rate, channels, spf;
  };
  const Case cases[] = {
      {Frame(3, 1, 9, 0, 0, 417) + Frame(3, 1, 9, 0, 1, 418), 1, 3, 44100, 2, 1152},
      {Frame(2, 1, 8, 1, 0, 192, 3) + Frame(2, 1, 8, 1, 0, 192, 3), 2, 3, 24000, 1, 576},
      {Frame(0, 1, 8, 2, 0, 576) + Frame(0, 1, 8, 2, 0, 576), 3, 3, 8000, 2, 576},
      {Frame(3, 2, 14, 1, 0, 1152) + Frame(3, 2, 14, 1, 0, 1152), 1, 2, 48000, 2, 1152},
      {Frame(3, 3, 14, 0, 1, 488) + Frame(3, 3, 14, 0, 0, 484), 1, 1, 44100, 2, 384},
  };
  for (const Case& c : cases) {
    unaPtr<unaBitReader_stream> owner;
    const std::string data = c.frames + std::string(400, '\0');
    unaMpegAudio_layer123 parser(Reader(data, owner));
    EXPECT_EQ(parser.mpegID(), -1);
    const std::vector<Found> found = Scan(parser);
    ASSERT_GE(found.size(), 2U) << c.id << c.layer;
    const int32_t first = static_cast<int32_t>(c.frames.size()) / 2;
    EXPECT_EQ(found[0].at, 0);
    EXPECT_EQ(found[1].at, found[0].size);
    EXPECT_EQ(found[0].size + found[1].size, static_cast<int32_t>(c.frames.size()));
    EXPECT_NEAR(found[0].size, first, 2);
    EXPECT_EQ(parser.mpegID(), c.id);
    EXPECT_EQ(parser.mpegLayer(), c.layer);
    EXPECT_EQ(parser.mpegSamplingRate(), c.rate);
    EXPECT_EQ(parser.mpegChannels(), c.channels);
    EXPECT_EQ(parser.mpegSamplesPerFrame(), c.spf);
  }
}

TEST(MpegAudio, PassesOverTagsGarbageAndOtherStreams) {
  // ID3v2.4 of 257 body bytes holding a false sync, then a frame.
  std::string tag("ID3\x04\x00\x00\x00\x00\x02\x01", 10);
  std::string body(257, '\x22');
  body.replace(40, 4, Header(3, 1, 9, 0, 0));
  const std::string frame = Frame(3, 1, 9, 0, 0, 417);
  // A refused header (bit-rate index 15) whose third byte starts a real frame, a layer II
  // frame after the layer III lock, a bad tag ("ID3" with flags 0x01), then the frame.
  const std::string refused = std::string("\xFF\xFF", 2) + frame;
  const std::string layer2 = Frame(3, 2, 9, 0, 0, 417);
  const std::string badTag("ID3\x03\x00\x01\x00\x00\x00\x00", 10);
  const std::string data =
      tag + body + frame + refused + layer2 + badTag + frame + std::string(300, '\0');
  unaPtr<unaBitReader_stream> owner;
  unaMpegAudio_layer123 parser(Reader(data, owner));
  const std::vector<Found> found = Scan(parser);
  ASSERT_EQ(found.size(), 3U);
  EXPECT_EQ(found[0].at, 267);
  EXPECT_EQ(found[0].skipped, 267);
  EXPECT_EQ(found[1].at, 267 + 417 + 2);
  EXPECT_EQ(found[1].skipped, 2);
  EXPECT_EQ(found[2].at, 267 + 417 * 3 + 2 + 10);
  EXPECT_EQ(found[2].skipped, 417 + 10);
  for (const Found& f : found) EXPECT_EQ(f.size, 417);
}

TEST(MpegAudio, MarginsEndAndSmallBuffers) {
  const std::string frame = Frame(3, 1, 9, 0, 0, 417);
  {
    // With the large margin, fewer than 2000 bytes give -1 and consume nothing.
    unaPtr<unaBitReader_stream> owner;
    unaBitReader_stream* r = Reader(frame + frame + frame + frame, owner);
    unaMpegAudio_layer123 parser(r);
    EXPECT_TRUE(Scan(parser, true).empty());
    EXPECT_EQ(r->bitOfs(), 0);
    // The small margin finds them; the last is cut short where the data ends.
    const std::vector<Found> found = Scan(parser);
    ASSERT_EQ(found.size(), 4U);
    EXPECT_EQ(found[3].size, 417);
  }
  {
    unaPtr<unaBitReader_stream> owner;
    unaMpegAudio_layer123 parser(Reader(frame + frame + std::string(100, '\0'), owner));
    // A 100-byte buffer holds no frame of 417: both are passed over as garbage.
    const std::vector<Found> found = Scan(parser, false, 100);
    EXPECT_TRUE(found.empty());
  }
}

}  // namespace
}  // namespace taliq::media
