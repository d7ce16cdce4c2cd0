// Frames of our GSM encoder decoded by FFmpeg's native decoders (gsm for the RTP layout,
// gsm_ms for WAV49 blocks in a WAVE file) beside our own decoder, for speech from espeak-ng
// and for tones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/base/gsm_coder.h"
#include "tests/media/base/codec_fixtures.h"

namespace taliq::media {
namespace {

class Collector {
 public:
  std::string bytes;
  void take(const void* data, int32_t len) {
    bytes.append(static_cast<const char*>(data), static_cast<size_t>(len));
  }
};

class Encoder : public unaGSMEncoder, public Collector {
 public:
  using unaGSMEncoder::unaGSMEncoder;

 protected:
  void onNewData(const void* data, int32_t len) override { take(data, len); }
};

class Decoder : public unaGSMDecoder, public Collector {
 public:
  using unaGSMDecoder::unaGSMDecoder;

 protected:
  void onNewData(const void* data, int32_t len) override { take(data, len); }
};

struct Signal {
  const char* name;
  std::vector<int16_t> samples;
  // The least segmental SNR our coding must reach against the source.
  double minSegmentalSnr;
};

class GsmInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::TempDir dir;
    signals_ = new std::vector<Signal>{
        {"speech", test::Speech(dir, test::kSpeechText), 7.0},
        {"tones", test::Tones(8000 * 3), 10.0},
    };
  }
  static void TearDownTestSuite() { delete signals_; }

  // Codes `samples` (whole pairs of frames) in the layout, decodes the result with FFmpeg and
  // with our decoder, and checks both.
  void Check(const Signal& signal, bool wav49) {
    SCOPED_TRACE(std::string(signal.name) + (wav49 ? " WAV49" : " plain"));
    std::vector<int16_t> source = signal.samples;
    source.resize(source.size() / 320 * 320);
    Encoder encoder(wav49);
    const std::string pcm = test::Bytes(source);
    ASSERT_EQ(encoder.write(pcm.data(), static_cast<int32_t>(pcm.size())),
              static_cast<int32_t>(pcm.size()));
    ASSERT_EQ(encoder.bytes.size(), source.size() / 160 * 33 - (wav49 ? source.size() / 320 : 0));

    Decoder decoder(wav49);
    decoder.write(encoder.bytes.data(), static_cast<int32_t>(encoder.bytes.size()));
    const std::vector<int16_t> ours = test::Samples(decoder.bytes);
    ASSERT_EQ(ours.size(), source.size());

    test::TempDir dir;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
    if (wav49) {
      const std::string path = dir / "ours.wav";
      test::WriteFile(path, test::BlockWave(0x31, 65, 0, 320, encoder.bytes));
      argv.insert(argv.end(), {"-c:a", "gsm_ms", "-i", path});
    } else {
      const std::string path = dir / "ours.gsm";
      test::WriteFile(path, encoder.bytes);
      argv.insert(argv.end(), {"-c:a", "gsm", "-f", "gsm", "-i", path});
    }
    argv.insert(argv.end(), {"-f", "s16le", "-"});
    const std::vector<int16_t> ffmpeg = test::Samples(test::MustRun(argv));

    const size_t differing = test::DifferingSamples(ffmpeg, ours);
    const double segmental = test::SegmentalSnr(source, ours);
    std::printf(
        "%s %s: %zu frames, ffmpeg and ours differ on %zu samples; segmental SNR %.2f dB, "
        "SNR %.2f dB\n",
        signal.name, wav49 ? "WAV49" : "plain", source.size() / 160, differing, segmental,
        test::Snr(source, ours));
    EXPECT_EQ(differing, 0u);
    EXPECT_GE(segmental, signal.minSegmentalSnr);
    // Beyond the usual range for this coder something is off too (the source leaking
    // through, say).
    EXPECT_LE(segmental, 25.0);
  }

  static std::vector<Signal>* signals_;
};

std::vector<Signal>* GsmInterop::signals_ = nullptr;

TEST_F(GsmInterop, PlainFramesDecodeAlikeInFfmpeg) {
  for (const Signal& signal : *signals_) Check(signal, false);
}

TEST_F(GsmInterop, Wav49BlocksDecodeAlikeInFfmpeg) {
  for (const Signal& signal : *signals_) Check(signal, true);
}

}  // namespace
}  // namespace taliq::media
