// The GSM 06.10 coder's routines, frame layouts and buffering classes.
#include "media/base/gsm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/base/gsm_coder.h"
#include "tests/media/base/codec_fixtures.h"

namespace taliq::media {
namespace {

// The widths of the 76 parameters in transmission order.
std::vector<int> FieldWidths() {
  std::vector<int> widths = {6, 6, 5, 5, 4, 4, 3, 3};
  for (int j = 0; j < 4; ++j) {
    for (int w : {7, 2, 2, 6}) widths.push_back(w);
    for (int i = 0; i < 13; ++i) widths.push_back(3);
  }
  return widths;
}

// The parameters of a frame read from `bytes` starting at bit `first`, most significant bit
// of each byte first (RTP) or least significant first (WAVE).
std::vector<int> Fields(const uint8_t* bytes, int first, bool msbFirst) {
  std::vector<int> out;
  int bit = first;
  auto next = [&] {
    const int byte = bytes[bit / 8];
    const int value = msbFirst ? (byte >> (7 - bit % 8)) & 1 : (byte >> (bit % 8)) & 1;
    ++bit;
    return value;
  };
  for (int width : FieldWidths()) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
      if (msbFirst) {
        value = value << 1 | next();
      } else {
        value |= next() << i;
      }
    }
    out.push_back(value);
  }
  return out;
}

std::string Pcm(const std::vector<int16_t>& samples) { return test::Bytes(samples); }

class Encoder : public unaGSMEncoder {
 public:
  using unaGSMEncoder::unaGSMEncoder;
  std::vector<std::string> units;

 protected:
  void onNewData(const void* data, int32_t len) override {
    units.emplace_back(static_cast<const char*>(data), static_cast<size_t>(len));
  }
};

class Decoder : public unaGSMDecoder {
 public:
  using unaGSMDecoder::unaGSMDecoder;
  std::vector<std::string> blocks;

 protected:
  void onNewData(const void* data, int32_t len) override {
    blocks.emplace_back(static_cast<const char*>(data), static_cast<size_t>(len));
  }
};

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += part;
  return out;
}

TEST(MediaGsm, SilenceCodesToTheKnownFrame) {
  static const uint8_t kSilence[33] = {0xD8, 0x20, 0xA2, 0xE1, 0x5A, 0x50, 0x00, 0x49, 0x24,
                                       0x92, 0x49, 0x24, 0x50, 0x00, 0x49, 0x24, 0x92, 0x49,
                                       0x24, 0x50, 0x00, 0x49, 0x24, 0x92, 0x49, 0x24, 0x50,
                                       0x00, 0x49, 0x24, 0x92, 0x49, 0x24};
  GsmStatePtr state(gsm_create());
  ASSERT_NE(state, nullptr);
  const std::vector<int16_t> zeros(160, 0);
  for (int frame = 0; frame < 3; ++frame) {
    uint8_t out[33];
    gsm_encode(state.get(), zeros.data(), out);
    EXPECT_EQ(0, std::memcmp(out, kSilence, 33)) << "frame " << frame;
  }
  // Its pulses are the smallest the quantiser has, not zero: a faint hiss.
  std::vector<int16_t> decoded(160, 1000);
  EXPECT_EQ(gsm_decode(state.get(), kSilence, 33, decoded.data()), 0);
  for (int16_t sample : decoded) {
    EXPECT_LE(std::abs(sample), 16);
    EXPECT_EQ(sample % 8, 0) << "13-bit output";
  }
}

TEST(MediaGsm, OptionsAreFourFiveAndSixOnly) {
  GsmStatePtr state(gsm_create());
  for (int option : {0, 1, 2, 3, 7, -1}) {
    const int value = 1;
    EXPECT_EQ(gsm_option(state.get(), option, &value), -1) << option;
  }
  for (int option : {GSM_OPT_WAV49, GSM_OPT_FRAME_INDEX, GSM_OPT_FRAME_CHAIN}) {
    const int value = 0x1A5;  // stored as a byte
    EXPECT_EQ(gsm_option(state.get(), option, nullptr), 0) << option;
    EXPECT_EQ(gsm_option(state.get(), option, &value), 0) << option;
    EXPECT_EQ(gsm_option(state.get(), option, nullptr), 0xA5) << option;
  }
  EXPECT_EQ(gsm_option(nullptr, GSM_OPT_WAV49, nullptr), -1);
}

TEST(MediaGsm, DecoderRefusesWrongSignaturesAndShortFrames) {
  GsmStatePtr state(gsm_create());
  uint8_t frame[33];
  const std::vector<int16_t> tone = test::Tones(160);
  gsm_encode(state.get(), tone.data(), frame);
  EXPECT_EQ(frame[0] >> 4, 0xD);
  std::vector<int16_t> samples(160, 77);
  EXPECT_EQ(gsm_decode(state.get(), frame, 32, samples.data()), -1);
  for (uint8_t signature = 0; signature < 16; ++signature) {
    if (signature == 0xD) continue;
    frame[0] = static_cast<uint8_t>(signature << 4 | (frame[0] & 0x0F));
    EXPECT_EQ(gsm_decode(state.get(), frame, 33, samples.data()), -1);
  }
  EXPECT_EQ(samples, std::vector<int16_t>(160, 77));
}

// The same signal coded in both layouts from fresh states gives the same parameters: the
// plain frames' behind the signature, most significant bit first; the pairs' least
// significant first, the first frame ending in the low nibble of byte 32 and the second
// starting in its high nibble.
TEST(MediaGsm, BothLayoutsCarryTheSameParameters) {
  const std::vector<int16_t> signal = test::Tones(160 * 8);
  GsmStatePtr plain(gsm_create());
  GsmStatePtr paired(gsm_create());
  const int on = 1;
  gsm_option(paired.get(), GSM_OPT_WAV49, &on);
  for (size_t pair = 0; pair < 4; ++pair) {
    uint8_t frames[2][33];
    uint8_t block[65] = {};
    for (int half = 0; half < 2; ++half) {
      const int16_t* samples = signal.data() + (pair * 2 + static_cast<size_t>(half)) * 160;
      gsm_encode(plain.get(), samples, frames[half]);
      gsm_encode(paired.get(), samples, block + 32 * half);
    }
    for (int half = 0; half < 2; ++half) {
      SCOPED_TRACE("pair " + std::to_string(pair) + " half " + std::to_string(half));
      EXPECT_EQ(frames[half][0] >> 4, 0xD);
      const std::vector<int> fields = Fields(frames[half], 4, true);
      EXPECT_EQ(Fields(block, half == 0 ? 0 : 260, false), fields);
      // The first log-area ratio: the signature's low nibble and two bits of the next byte,
      // or the six low bits of the pair's first byte.
      if (half == 0) {
        EXPECT_EQ(fields[0], (frames[0][0] & 0x0F) << 2 | frames[0][1] >> 6);
        EXPECT_EQ(fields[0], block[0] & 0x3F);
      } else {
        EXPECT_EQ(fields[0] & 0x0F, block[32] >> 4);
      }
    }
    // Byte 32's low nibble holds the first frame's last four bits: all of its last pulse and
    // the low bit of the pulse before.
    const std::vector<int> first = Fields(frames[0], 4, true);
    EXPECT_EQ(block[32] & 0x0F, (first[75] << 1 | (first[74] >> 2)) & 0x0F);
  }
}

TEST(MediaGsm, Wav49EncoderKeepsTheChainAndAlternates) {
  GsmStatePtr state(gsm_create());
  const int on = 1;
  gsm_option(state.get(), GSM_OPT_WAV49, &on);
  const std::vector<int16_t> signal = test::Tones(320);
  uint8_t block[65];
  std::memset(block, 0xEE, sizeof block);
  gsm_encode(state.get(), signal.data(), block);
  EXPECT_EQ(gsm_option(state.get(), GSM_OPT_FRAME_INDEX, nullptr), 1);
  EXPECT_EQ(block[32] >> 4, 0) << "the first frame leaves the high nibble for the second";
  EXPECT_EQ(gsm_option(state.get(), GSM_OPT_FRAME_CHAIN, nullptr), block[32]);
  EXPECT_EQ(block[33], 0xEE) << "the first frame writes 33 bytes only";
  const uint8_t chain = block[32];
  gsm_encode(state.get(), signal.data() + 160, block + 32);
  EXPECT_EQ(gsm_option(state.get(), GSM_OPT_FRAME_INDEX, nullptr), 0);
  EXPECT_EQ(block[32] & 0x0F, chain);
}

// ---- the buffering classes ----

TEST(MediaGsmCoder, PartialUnitsWaitForTheNextWrite) {
  const std::string pcm = Pcm(test::Tones(8 * 160));
  Encoder encoder;
  EXPECT_EQ(encoder.frameSizeIn(), 320);
  EXPECT_EQ(encoder.frameSizeOut(), 33);
  EXPECT_EQ(encoder.write(pcm.data(), 1000), 960);
  EXPECT_EQ(encoder.units.size(), 3u);
  EXPECT_EQ(encoder.write(pcm.data() + 1000, 280), 320);
  ASSERT_EQ(encoder.units.size(), 4u);
  for (const std::string& unit : encoder.units) EXPECT_EQ(unit.size(), 33u);

  // Cut anywhere, the coded stream is the one a single write makes.
  Encoder whole;
  EXPECT_EQ(whole.write(pcm.data(), 1280), 1280);
  EXPECT_EQ(Joined(encoder.units), Joined(whole.units));
  std::mt19937 random(7);
  Encoder pieces;
  for (size_t at = 0; at < pcm.size();) {
    const size_t size = std::min<size_t>(1 + random() % 700, pcm.size() - at);
    pieces.write(pcm.data() + at, static_cast<int32_t>(size));
    at += size;
  }
  Encoder reference;
  reference.write(pcm.data(), static_cast<int32_t>(pcm.size()));
  EXPECT_EQ(Joined(pieces.units), Joined(reference.units));
  EXPECT_EQ(pieces.units.size(), 8u);
}

TEST(MediaGsmCoder, ByteByByteAndNothingAtAll) {
  const std::string pcm = Pcm(test::Tones(2 * 160));
  Encoder encoder;
  int32_t consumed = 0;
  for (char byte : pcm) consumed += encoder.write(&byte, 1);
  EXPECT_EQ(consumed, 640);
  EXPECT_EQ(encoder.units.size(), 2u);
  EXPECT_EQ(encoder.write(nullptr, 10), 0);
  EXPECT_EQ(encoder.write(pcm.data(), 0), 0);
  EXPECT_EQ(encoder.write(pcm.data(), -4), 0);
  EXPECT_EQ(encoder.units.size(), 2u);
}

TEST(MediaGsmCoder, PlainDecoderTakesSeveralFramesInOneWrite) {
  const std::string pcm = Pcm(test::Tones(2 * 160));
  Encoder encoder;
  encoder.write(pcm.data(), 640);
  const std::string frames = Joined(encoder.units);
  ASSERT_EQ(frames.size(), 66u);
  Decoder decoder;
  EXPECT_EQ(decoder.frameSizeIn(), 33);
  EXPECT_EQ(decoder.frameSizeOut(), 320);
  EXPECT_EQ(decoder.write(frames.data(), 66), 66);
  ASSERT_EQ(decoder.blocks.size(), 2u);
  EXPECT_EQ(decoder.blocks[0].size(), 320u);
}

TEST(MediaGsmCoder, Wav49UnitsArePairs) {
  const std::string pcm = Pcm(test::Tones(2 * 160));
  Encoder encoder(true);
  EXPECT_EQ(encoder.frameSizeIn(), 640);
  EXPECT_EQ(encoder.frameSizeOut(), 65);
  EXPECT_EQ(encoder.write(pcm.data(), 640), 640);
  ASSERT_EQ(encoder.units.size(), 1u);
  ASSERT_EQ(encoder.units[0].size(), 65u);

  Decoder decoder(true);
  EXPECT_EQ(decoder.frameSizeIn(), 65);
  EXPECT_EQ(decoder.frameSizeOut(), 640);
  // A pair cut short waits in the stream.
  EXPECT_EQ(decoder.write(encoder.units[0].data(), 40), 0);
  EXPECT_TRUE(decoder.blocks.empty());
  EXPECT_EQ(decoder.write(encoder.units[0].data() + 40, 25), 65);
  ASSERT_EQ(decoder.blocks.size(), 2u);
  EXPECT_EQ(decoder.blocks[0].size(), 320u);
  EXPECT_EQ(decoder.blocks[1].size(), 320u);

  // The same frames in the plain layout decode to the same samples.
  Encoder plainEncoder;
  plainEncoder.write(pcm.data(), 640);
  Decoder plainDecoder;
  plainDecoder.write(Joined(plainEncoder.units).data(), 66);
  EXPECT_EQ(Joined(plainDecoder.blocks), Joined(decoder.blocks));
}

TEST(MediaGsmCoder, SetOptSwitchesTheUnitsAndKeepsBufferedBytes) {
  const std::string pcm = Pcm(test::Tones(4 * 160));
  Encoder encoder;
  EXPECT_EQ(encoder.write(pcm.data(), 100), 0);
  EXPECT_EQ(encoder.setOpt(GSM_OPT_WAV49, 1), 0);
  EXPECT_EQ(encoder.getOpt(GSM_OPT_WAV49), 1);
  EXPECT_EQ(encoder.frameSizeIn(), 640);
  EXPECT_EQ(encoder.frameSizeOut(), 65);
  EXPECT_EQ(encoder.write(pcm.data() + 100, 540), 640);
  ASSERT_EQ(encoder.units.size(), 1u);
  EXPECT_EQ(encoder.units[0].size(), 65u);
  EXPECT_EQ(encoder.setOpt(3, 1), -1);
  EXPECT_EQ(encoder.getOpt(1), -1);
  EXPECT_EQ(encoder.setOpt(GSM_OPT_WAV49, 0), 1);
  EXPECT_EQ(encoder.frameSizeIn(), 320);
}

// A plain frame with a wrong signature is reported as silence, even right after a frame that
// was not silent.
TEST(MediaGsmCoder, WrongSignatureGivesSilence) {
  const std::string pcm = Pcm(test::Tones(2 * 160));
  Encoder encoder;
  encoder.write(pcm.data(), 640);
  std::string frames = Joined(encoder.units);
  frames[33] = static_cast<char>(0x5 << 4 | (frames[33] & 0x0F));
  Decoder decoder;
  EXPECT_EQ(decoder.write(frames.data(), 66), 66);
  ASSERT_EQ(decoder.blocks.size(), 2u);
  EXPECT_NE(decoder.blocks[0], std::string(320, '\0'));
  EXPECT_EQ(decoder.blocks[1], std::string(320, '\0'));

  Decoder first;
  first.write(frames.data() + 33, 33);
  ASSERT_EQ(first.blocks.size(), 1u);
  EXPECT_EQ(first.blocks[0], std::string(320, '\0'));
}

// A unit whose lock another thread holds for longer than 100 ms is consumed without output.
TEST(MediaGsmCoder, UnitWithoutTheLockIsDropped) {
  const std::string pcm = Pcm(test::Tones(2 * 160));
  Encoder encoder;
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  std::thread holder([&] {
    ASSERT_TRUE(encoder.acquire(false, 1000));
    held = true;
    while (!done) std::this_thread::yield();
    encoder.releaseWO();
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(encoder.write(pcm.data(), 320), 320);
  EXPECT_TRUE(encoder.units.empty());
  done = true;
  holder.join();
  EXPECT_EQ(encoder.write(pcm.data() + 320, 320), 320);
  EXPECT_EQ(encoder.units.size(), 1u);
}

}  // namespace
}  // namespace taliq::media
