// Seeded mutations and blocks of every length up to two units for the GSM and IMA ADPCM
// decoders: whatever the bytes, they stay within the caller's buffers, report whole units
// only and give the counts their layouts promise.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "media/base/adpcm.h"
#include "media/base/gsm.h"
#include "media/base/gsm_coder.h"
#include "tests/media/base/codec_fixtures.h"
#include "tests/support/mutation.h"

namespace taliq::media {
namespace {

// Mutants longer than this are cut: the decoders' work grows with the input, not their
// reach, and the cap keeps each round short.
constexpr size_t kMaxInput = 4096;

class CountingDecoder : public unaGSMDecoder {
 public:
  using unaGSMDecoder::unaGSMDecoder;
  int32_t notifications = 0;
  bool wrongSize = false;

 protected:
  void onNewData(const void* data, int32_t len) override {
    ++notifications;
    // Every sample of the block is read, so a short or stale buffer shows under ASan.
    int32_t sum = 0;
    const auto* samples = static_cast<const int16_t*>(data);
    for (int32_t i = 0; i < len / 2; ++i) sum += samples[i];
    (void)sum;
    wrongSize |= len != 320;
  }
};

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Writes `bytes` to a GSM decoder in the layout, in one piece or cut at `cut`, and checks the
// notifications against the whole units given.
void CheckGsm(const std::string& bytes, bool wav49, size_t cut) {
  CountingDecoder decoder(wav49);
  const int32_t unit = wav49 ? 65 : 33;
  const size_t first = std::min(cut, bytes.size());
  int32_t consumed = decoder.write(bytes.data(), static_cast<int32_t>(first));
  consumed += decoder.write(bytes.data() + first, static_cast<int32_t>(bytes.size() - first));
  const int32_t units = static_cast<int32_t>(bytes.size()) / unit;
  ASSERT_EQ(consumed, units * unit);
  ASSERT_EQ(decoder.notifications, units * (wav49 ? 2 : 1));
  ASSERT_FALSE(decoder.wrongSize);
}

// Decodes `bytes` as one block of the variant into exactly the room the layout asks for.
void CheckAdpcm(const std::string& bytes, una_ADPCM_type variant) {
  una_ADPCM_state state;
  adpcm_init(&state, variant);
  std::vector<int16_t> room;
  const int32_t size = static_cast<int32_t>(bytes.size());
  const int32_t worst = adpcm_allocbuf_decode(&state, room, size);
  if (worst <= 0) room.clear();
  // A heap block of exactly that size: one sample past it is an ASan report.
  std::vector<int16_t> samples(room.size());
  const int32_t n = adpcm_decode(&state, samples.empty() ? nullptr : samples.data(),
                                 static_cast<int32_t>(samples.size()),
                                 reinterpret_cast<const uint8_t*>(bytes.data()), size);
  ASSERT_GE(n, 0);
  ASSERT_LE(n, static_cast<int32_t>(samples.size()));
  if (size <= 4) {
    ASSERT_EQ(n, 0);
  } else if (variant == adpcm_IMA4) {
    ASSERT_EQ(n, 1 + 2 * (size - 4));
  } else if (variant == adpcm_DVI4) {
    ASSERT_EQ(n, 2 * (size - 4));
  } else {
    // Each VDVI word takes 2 to 8 bits, and fewer than 8 bits stay undecoded.
    ASSERT_GE(n, size - 4);
    ASSERT_LE(n, (size - 4) * 4);
  }
}

std::vector<std::string> GsmStreams(bool wav49) {
  GsmStatePtr state(gsm_create());
  const int on = wav49 ? 1 : 0;
  gsm_option(state.get(), GSM_OPT_WAV49, &on);
  const std::vector<int16_t> signal = test::Tones(160 * 6);
  std::string frames;
  for (size_t pair = 0; pair < 3; ++pair) {
    uint8_t block[66] = {};
    gsm_encode(state.get(), signal.data() + pair * 320, block);
    gsm_encode(state.get(), signal.data() + pair * 320 + 160, block + (wav49 ? 32 : 33));
    frames.append(reinterpret_cast<const char*>(block), wav49 ? 65 : 66);
  }
  return {frames.substr(0, wav49 ? 65 : 33), frames};
}

TEST(MediaCodecsMutation, GsmDecoderFrames) {
  for (bool wav49 : {false, true}) {
    SCOPED_TRACE(wav49 ? "WAV49" : "plain");
    test::RunMutations(
        GsmStreams(wav49),
        [&](const std::string& mutant) {
          const std::string bytes = mutant.substr(0, kMaxInput);
          CheckGsm(bytes, wav49, bytes.size() / 3);
          // The routine on its own, told the true size.
          GsmStatePtr state(gsm_create());
          const int on = wav49 ? 1 : 0;
          gsm_option(state.get(), GSM_OPT_WAV49, &on);
          std::vector<int16_t> samples(160);
          const int rc = gsm_decode(state.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<int32_t>(bytes.size()), samples.data());
          if (bytes.size() < 33) {
            ASSERT_EQ(rc, -1);
          }
        },
        2000);
  }
}

TEST(MediaCodecsMutation, GsmDecoderEveryLengthUpToTwoUnits) {
  std::mt19937 random(11);
  for (bool wav49 : {false, true}) {
    const size_t unit = wav49 ? 65 : 33;
    for (size_t size = 0; size <= 2 * unit; ++size) {
      SCOPED_TRACE(std::to_string(size) + (wav49 ? " bytes WAV49" : " bytes plain"));
      std::string bytes = RandomBytes(random, size);
      // Half of them with the signature, so plain frames get decoded too.
      if (!wav49 && size > 0 && size % 2 == 0)
        bytes[0] = static_cast<char>(0xD0 | (bytes[0] & 0x0F));
      CheckGsm(bytes, wav49, random() % (size + 1));
    }
  }
}

TEST(MediaCodecsMutation, AdpcmDecoderBlocks) {
  std::vector<std::string> valid;
  const std::vector<int16_t> signal = test::Tones(200);
  for (una_ADPCM_type variant : {adpcm_IMA4, adpcm_DVI4, adpcm_VDVI}) {
    una_ADPCM_state state;
    adpcm_init(&state, variant);
    std::vector<uint8_t> block;
    const int32_t room = adpcm_allocbuf_encode(&state, block, 200);
    const int32_t size = adpcm_encode(&state, block.data(), room, signal.data(), 200);
    valid.emplace_back(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(size));
  }
  test::RunMutations(valid, [](const std::string& mutant) {
    const std::string bytes = mutant.substr(0, kMaxInput);
    for (una_ADPCM_type variant : {adpcm_IMA4, adpcm_DVI4, adpcm_VDVI}) CheckAdpcm(bytes, variant);
  });
}

TEST(MediaCodecsMutation, AdpcmDecoderEveryLengthUpToTwoBlocks) {
  // Blocks of the streaming receiver's usual size: 20 ms of DVI4 at 8 kHz is 84 bytes.
  std::mt19937 random(13);
  for (size_t size = 0; size <= 2 * 84; ++size) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    for (int round = 0; round < 4; ++round) {
      const std::string bytes = RandomBytes(random, size);
      for (una_ADPCM_type variant : {adpcm_IMA4, adpcm_DVI4, adpcm_VDVI}) {
        CheckAdpcm(bytes, variant);
      }
    }
  }
}

}  // namespace
}  // namespace taliq::media
