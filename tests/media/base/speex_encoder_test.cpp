// The Speex encoder over Debian's libspeex: frames collected from uneven writes into packets
// byte for byte those of `speexenc` at the same mode, quality and complexity, and the answers
// without the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/codec_library.h"
#include "media/base/speex_coder.h"
#include "tests/media/base/codec_fixtures.h"

namespace taliq::media {
namespace {

class CollectingEncoder : public unaSpeexEncoder {
 public:
  using unaSpeexEncoder::unaSpeexEncoder;
  std::vector<std::string> packets;
  std::vector<int32_t> samples;
  // speexenc's default complexity is 3 (the library's, 2).
  void setComplexity(int32_t value) { setIntValue(16, value); }

 protected:
  void encoder_write(int32_t frameSamples, const void* data, int32_t len) override {
    packets.emplace_back(static_cast<const char*>(data), static_cast<size_t>(len));
    samples.push_back(frameSamples);
  }
};

TEST(SpeexEncoder, CodesWholeFramesAsSpeexencDoes) {
  test::TempDir dir;
  const std::vector<int16_t> speech = test::Speech(dir, test::kSpeechText);
  test::MustRun({"sox", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1",
                 (dir / "speech.raw"), (dir / "nb.wav")});
  test::MustRun({"speexenc", "--narrowband", "--quality", "8", (dir / "nb.wav"), (dir / "nb.spx")});
  std::vector<std::string> reference = test::OggPackets(test::ReadFile(dir / "nb.spx"));
  ASSERT_GT(reference.size(), 10u);

  unaSpeexLib lib;
  ASSERT_TRUE(lib.libOK());
  CollectingEncoder encoder(&lib, 0);
  ASSERT_TRUE(encoder.open());
  encoder.setQuality(8);
  encoder.setComplexity(3);
  ASSERT_EQ(encoder.frameSize(), 160);
  ASSERT_EQ(encoder.samplingRate(), 8000);
  const auto* bytes = reinterpret_cast<const uint8_t*>(speech.data());
  // One and a half frames: one packet, half a frame waits; the next half completes the second.
  EXPECT_EQ(encoder.encode(bytes, 480), 480);
  EXPECT_EQ(encoder.packets.size(), 1u);
  EXPECT_EQ(encoder.encode(bytes + 480, 160), 160);
  EXPECT_EQ(encoder.packets.size(), 2u);
  size_t at = 640;
  for (size_t piece = 77; at < speech.size() * 2; piece = piece * 7 % 1021 + 2) {
    const size_t n = std::min(piece & ~size_t{1}, speech.size() * 2 - at);
    encoder.encode(bytes + at, static_cast<int32_t>(n));
    at += n;
  }
  EXPECT_EQ(encoder.packets.size(), speech.size() / 160);
  for (size_t i = 0; i < encoder.packets.size(); ++i) {
    EXPECT_EQ(encoder.samples[i], 160);
  }

  // speexenc's audio packets follow its header and comments.
  size_t same = 0;
  for (size_t i = 0; i + 2 < reference.size() && i < encoder.packets.size(); ++i)
    same += encoder.packets[i] == reference[i + 2];
  EXPECT_EQ(same, encoder.packets.size());
  encoder.close();
  EXPECT_FALSE(encoder.active());
  EXPECT_EQ(encoder.encode(bytes, 320), 0);
}

TEST(SpeexEncoder, AnswersNothingWithoutTheLibrary) {
  unaCodecLibraryOverride absent(unaCodecLibrary::speex, "");
  unaSpeexLib lib;
  CollectingEncoder encoder(&lib, 1);
  EXPECT_FALSE(encoder.open());
  const int16_t pcm[320] = {};
  EXPECT_EQ(encoder.encode(pcm, sizeof pcm), 0);
  EXPECT_TRUE(encoder.packets.empty());
  EXPECT_EQ(encoder.frameSize(), 0);
}

}  // namespace
}  // namespace taliq::media
