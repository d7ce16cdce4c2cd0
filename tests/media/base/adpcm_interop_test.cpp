// IMA4 blocks of our encoder in an IMA ADPCM WAVE file (format 0x11), decoded by Debian's sox
// and by ffmpeg's adpcm_ima_wav beside our own decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/base/adpcm_coder.h"
#include "tests/media/base/codec_fixtures.h"

namespace taliq::media {
namespace {

// Checks that other programs read the IMA4 blocks as our decoder does. For each block size the
// speech is cut into whole blocks, and each is encoded and decoded at once by one encoder and
// decoder pair, while the coded bytes gather for a single WAVE file. sox and ffmpeg decode that
// file, and their samples are compared with ours, and ours with the source.
TEST(MediaAdpcmInterop, Ima4WaveDecodesInSoxAndFfmpeg) {
  test::TempDir dir;
  const std::vector<int16_t> speech = test::Speech(dir, test::kSpeechText);
  for (uint16_t blockAlign : {36, 256, 1024}) {
    SCOPED_TRACE("block align " + std::to_string(blockAlign));
    // The 4-byte header carries the first sample and each further byte two more, so 36 bytes give
    // 2 * 32 + 1 = 65 samples.
    const int32_t perBlock = 2 * (blockAlign - 4) + 1;
    unaADPCM_encoder encoder(adpcm_IMA4);
    unaADPCM_decoder decoder(adpcm_IMA4);
    std::string data;
    std::vector<int16_t> source;
    std::vector<int16_t> ours;
    // A tail too short for a whole block is left out, so `ours` and `source` stay equally long.
    for (size_t at = 0; at + static_cast<size_t>(perBlock) <= speech.size(); at += perBlock) {
      const uint8_t* block = nullptr;
      ASSERT_EQ(encoder.encode(speech.data() + at, perBlock, &block), blockAlign);
      data.append(reinterpret_cast<const char*>(block), blockAlign);
      const int16_t* samples = nullptr;
      // The decoder returns bytes, not samples: 130 for a block of 65.
      ASSERT_EQ(decoder.decode(block, blockAlign, &samples), perBlock * 2);
      ours.insert(ours.end(), samples, samples + perBlock);
      source.insert(source.end(), speech.begin() + static_cast<ptrdiff_t>(at),
                    speech.begin() + static_cast<ptrdiff_t>(at) + perBlock);
    }
    const std::string wav = dir / "ima.wav";
    test::WriteFile(wav,
                    test::BlockWave(0x11, blockAlign, 4, static_cast<uint16_t>(perBlock), data));
    // -D turns off sox's dither, whose noise could spoil the exact comparison.
    const std::vector<int16_t> sox = test::Samples(
        test::MustRun({"sox", "-D", wav, "-t", "raw", "-e", "signed", "-b", "16", "-"}));
    const std::vector<int16_t> ffmpeg = test::Samples(test::MustRun(
        {"ffmpeg", "-v", "error", "-c:a", "adpcm_ima_wav", "-i", wav, "-f", "s16le", "-"}));
    const size_t soxDiffers = test::DifferingSamples(sox, ours);
    const size_t ffmpegDiffers = test::DifferingSamples(ffmpeg, ours);
    std::printf(
        "IMA4 block %u: %zu samples; sox differs on %zu, ffmpeg on %zu (SNR of ffmpeg "
        "against ours %.1f dB); ours against the source %.2f dB\n",
        blockAlign, ours.size(), soxDiffers, ffmpegDiffers, test::Snr(ours, ffmpeg),
        test::Snr(source, ours));
    // sox's expansion is exactly ours; ffmpeg's rounds differently and drifts by a little.
    EXPECT_EQ(soxDiffers, 0u);
    ASSERT_EQ(ffmpeg.size(), ours.size());
    EXPECT_GE(test::Snr(ours, ffmpeg), 30.0);
    EXPECT_GE(test::Snr(source, ours), 15.0);
  }
}

}  // namespace
}  // namespace taliq::media
