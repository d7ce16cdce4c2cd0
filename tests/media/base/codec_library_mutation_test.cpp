// Seeded mutations of coded packets handed to the library bindings, the way bytes from the
// network reach them: Speex packets (every frame handed out is one whole frame, the bytes
// consumed never exceed the packet) and MP3 streams fed to libmpg123 (every read stays within
// the caller's room). Made from short `speexenc` and `lame` files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/mpg123_decoder.h"
#include "media/base/speex_coder.h"
#include "tests/media/base/codec_fixtures.h"
#include "tests/support/mutation.h"

namespace taliq::media {
namespace {

// The audio packets of a Speex file: all but the header and the comments.
std::vector<std::string> OggAudioPackets(const std::string& ogg) {
  std::vector<std::string> packets = test::OggPackets(ogg);
  if (packets.size() > 2) packets.erase(packets.begin(), packets.begin() + 2);
  return packets;
}

std::string ToneWave(const test::TempDir& dir, int rate) {
  const std::string wav = dir / "tone.wav";
  test::MustRun({"sox", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", wav, "synth",
                 "0.3", "sine", "440", "sine", "1200"});
  return wav;
}

class FrameCounter : public unaSpeexDecoder {
 public:
  using unaSpeexDecoder::unaSpeexDecoder;
  int32_t badFrames = 0;

 protected:
  void decoder_write_int(const void*, int32_t len) override {
    if (len != frameSize() * 2) ++badFrames;
  }
};

TEST(CodecLibraryMutation, SpeexPackets) {
  test::TempDir dir;
  const std::string spx = dir / "tone.spx";
  test::MustRun({"speexenc", "--wideband", "--nframes", "2", ToneWave(dir, 16000), spx});
  std::vector<std::string> packets = OggAudioPackets(test::ReadFile(spx));
  ASSERT_GT(packets.size(), 3u);
  packets.resize(6);
  unaSpeexLib lib;
  ASSERT_TRUE(lib.libOK());
  FrameCounter decoder(&lib, 1);
  ASSERT_TRUE(decoder.open());
  test::RunMutations(packets, [&](const std::string& mutant) {
    const int32_t size = static_cast<int32_t>(mutant.size());
    const int32_t used = decoder.decode(mutant.data(), size);
    EXPECT_LE(used, size);
    EXPECT_GE(used, 0);
  });
  EXPECT_EQ(decoder.badFrames, 0);
}

TEST(CodecLibraryMutation, Mp3Streams) {
  test::TempDir dir;
  const std::string mp3 = dir / "tone.mp3";
  test::MustRun({"lame", "--quiet", "-b", "32", ToneWave(dir, 22050), mp3});
  const std::string stream = test::ReadFile(mp3);
  ASSERT_GT(stream.size(), 1000u);
  unaLibmpg123Decoder decoder;
  ASSERT_TRUE(decoder.libOK());
  std::vector<uint8_t> out(4608 + 64, 0xA5);
  test::RunMutations({stream, stream.substr(0, 1500)}, [&](const std::string& mutant) {
    ASSERT_EQ(decoder.open(), 0);
    decoder.feed(mutant.data(), mutant.size());
    for (int reads = 0; reads < 200; ++reads) {
      size_t size = 4608;
      const int32_t code = decoder.read(out.data(), size);
      ASSERT_LE(size, 4608u);
      if (code != 0 && code != -11) break;
    }
    for (size_t i = 4608; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5);
  }, 600);
}

}  // namespace
}  // namespace taliq::media
