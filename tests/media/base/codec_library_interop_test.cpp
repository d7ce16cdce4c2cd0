// The optional codec bindings over Debian's libraries against Debian's own tools: libmpg123
// decoding `lame` files as `mpg123 -w` does, Speex decoding the packets of `speexenc` files as
// `speexdec` does, and our LAME stream decoded by `mpg123` back to the speech it was made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "media/base/lame_encoder.h"
#include "media/base/mpg123_decoder.h"
#include "media/base/speex_coder.h"
#include "tests/media/base/codec_fixtures.h"

namespace taliq::media {
namespace {

// espeak-ng's speech at `rate` Hz, `channels` channels, as a WAVE file and its samples.
struct Speech {
  // The path of the file, not its contents.
  std::string wav;
  // Interleaved when there are two channels, so the size counts values, not sample frames.
  std::vector<int16_t> samples;
};

Speech MakeSpeech(const test::TempDir& dir, int rate, int channels) {
  const std::string spoken = dir / "spoken.wav";
  // The name carries the rate but not the channel count: a second call with the same directory and
  // rate overwrites the first file.
  Speech speech{dir / ("speech-" + std::to_string(rate) + ".wav"), {}};
  test::MustRun({"espeak-ng", "-w", spoken, test::kSpeechText});
  test::MustRun({"sox", "-D", spoken, "-r", std::to_string(rate), "-c", std::to_string(channels),
                 "-b", "16", "-e", "signed", speech.wav, "gain", "-3"});
  // The samples are taken from the finished WAVE file, so they are exactly what the command-line
  // tools read.
  const std::string raw = dir / "speech.raw";
  test::MustRun({"sox", speech.wav, "-t", "raw", raw});
  speech.samples = test::Samples(test::ReadFile(raw));
  return speech;
}

// The samples of a WAVE file's data chunk.
std::vector<int16_t> WaveSamples(const std::string& bytes) {
  // Skips the RIFF tag, the size and the WAVE tag, four bytes each, to reach the first chunk.
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    // The chunk size is little-endian. The top byte is widened to unsigned before its shift, since
    // 0x80 or more shifted by 24 does not fit a signed int.
    const uint32_t size = static_cast<uint8_t>(bytes[at + 4]) |
                          static_cast<uint8_t>(bytes[at + 5]) << 8 |
                          static_cast<uint8_t>(bytes[at + 6]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 7])) << 24;
    // The size is limited to the bytes present, so a header that claims more than the file holds
    // still yields the samples that are there.
    if (bytes.compare(at, 4, "data") == 0)
      return test::Samples(bytes.substr(at + 8, std::min<size_t>(size, bytes.size() - at - 8)));
    // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

// Records each format passed to the virtual hook, in order, so a test can look at the last one or
// see that none came.
class Mpg123Collector : public unaLibmpg123Decoder {
 public:
  std::vector<std::vector<int32_t>> formats;

 protected:
  void formatChange(int32_t rate, int32_t channels, int32_t encoding) override {
    formats.push_back({rate, channels, encoding});
  }
};

// Feeds `mp3` in uneven pieces and reads until the decoder wants more; returns the PCM.
std::string DecodeFed(Mpg123Collector& decoder, const std::string& mp3) {
  EXPECT_EQ(decoder.open(), 0);
  std::string pcm;
  std::vector<uint8_t> out(8192);
  size_t at = 0;
  // Piece sizes run 417, 2920, 2435 and so on. The step gives 1 to 3001, never 0, so the loop
  // always advances and the cuts fall at varied places in the MP3 frames.
  size_t piece = 417;
  while (at < mp3.size()) {
    const size_t n = std::min(piece, mp3.size() - at);
    EXPECT_EQ(decoder.feed(mp3.data() + at, n), 0);
    at += n;
    piece = piece * 7 % 3001 + 1;
    for (;;) {
      // Holds the buffer's capacity going in and the byte count coming out, so it is set again
      // before every read.
      size_t size = out.size();
      const int32_t code = decoder.read(out.data(), size);
      // Appended before the code is examined, so bytes delivered together with a stopping code are
      // kept.
      pcm.append(reinterpret_cast<const char*>(out.data()), size);
      // 0 and -11 keep the reading going; any other code ends it, and -10, the request for more
      // input, is the one expected.
      if (code != 0 && code != -11) {
        EXPECT_EQ(code, -10);
        break;
      }
    }
  }
  return pcm;
}

// The tool's output is the reference: the fed decoder must contain it sample for sample after an
// offset found by search.
TEST(Mpg123Interop, DecodesLameFilesAsTheMpg123ToolDoes) {
  test::TempDir dir;
  struct Case {
    int rate, channels;
    std::vector<std::string> lameArgs;
  } cases[] = {
      {44100, 2, {"-b", "128"}},
      {22050, 1, {"-V", "4"}},
  };
  // Both cases reuse the same MP3 and reference names, so each pass must finish with its files
  // before the next begins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const Speech speech = MakeSpeech(dir, c.rate, c.channels);
    const std::string mp3 = dir / "speech.mp3";
    std::vector<std::string> argv = {"lame", "--quiet"};
    argv.insert(argv.end(), c.lameArgs.begin(), c.lameArgs.end());
    argv.insert(argv.end(), {speech.wav, mp3});
    test::MustRun(argv);
    const std::string reference = dir / "reference.wav";
    test::MustRun({"mpg123", "-q", "-w", reference, mp3});
    const std::vector<int16_t> expected = WaveSamples(test::ReadFile(reference));
    // Guards against an empty or tiny reference, which the search below would match trivially. For
    // 44100 Hz stereo the bound is half a second, as both channels are counted.
    ASSERT_GT(expected.size(), static_cast<size_t>(c.rate));

    Mpg123Collector decoder;
    ASSERT_TRUE(decoder.libOK());
    std::vector<int32_t> announced;
    // The callback reports bits per sample, whereas the hook above receives the encoding number:
    // 16 here goes with 208 there.
    decoder.setOnFormatChange([&](unaObject*, int32_t rate, int32_t channels, int32_t bits,
                                  int32_t) { announced = {rate, channels, bits}; });
    const std::vector<int16_t> ours = test::Samples(DecodeFed(decoder, test::ReadFile(mp3)));
    ASSERT_FALSE(decoder.formats.empty());
    EXPECT_EQ(decoder.formats.back(), (std::vector<int32_t>{c.rate, c.channels, 208}));
    EXPECT_EQ(announced, (std::vector<int32_t>{c.rate, c.channels, 16}));
    EXPECT_GT(decoder.bitrate(), 0);
    // The tool trims the decoder's delay and padding with the whole file in view (gapless);
    // fed data decodes the same samples, so ours holds the tool's output.
    const auto found = std::search(ours.begin(), ours.end(), expected.begin(),
                                   expected.begin() + static_cast<long>(expected.size() / 2));
    // Only the first half of the reference served to find the offset, so the comparison that
    // follows is what checks the second half. It stops here on failure because found is then no
    // valid start.
    ASSERT_NE(found, ours.end()) << "ours " << ours.size() << ", tool " << expected.size();
    const std::vector<int16_t> aligned(found, ours.end());
    // Both sides are cut to the shorter length, since DifferingSamples counts any surplus as
    // differences.
    EXPECT_EQ(test::DifferingSamples(
                  std::vector<int16_t>(aligned.begin(),
                                       aligned.begin() + static_cast<long>(std::min(
                                                             aligned.size(), expected.size()))),
                  std::vector<int16_t>(expected.begin(),
                                       expected.begin() + static_cast<long>(std::min(
                                                              aligned.size(), expected.size())))),
              0u);
    // Lets our tail fall short by a tenth of the rate in values: 4410 for the stereo case, which
    // is 50 ms.
    EXPECT_GE(aligned.size() + c.rate / 10, expected.size());
  }
}

TEST(Mpg123Interop, OpensAFileByName) {
  test::TempDir dir;
  const Speech speech = MakeSpeech(dir, 32000, 1);
  const std::string mp3 = dir / "speech.mp3";
  test::MustRun({"lame", "--quiet", "-b", "64", speech.wav, mp3});
  Mpg123Collector decoder;
  // With a path the decoder takes its input from the file itself, so no feed calls follow.
  ASSERT_EQ(decoder.open(mp3), 0);
  std::vector<uint8_t> out(4096);
  size_t total = 0;
  int32_t code = 0;
  // The size of the last read is added too, whatever code came with it.
  while (code == 0 || code == -11) {
    size_t size = out.size();
    code = decoder.read(out.data(), size);
    total += size;
  }
  EXPECT_EQ(code, -12) << "the end of the file";
  // Two bytes make one mono sample. The slack of 2000 samples, 62.5 ms at 32000 Hz, leaves room
  // for the delay and padding MP3 coding adds.
  EXPECT_NEAR(static_cast<double>(total / 2), static_cast<double>(speech.samples.size()), 2000);
  EXPECT_EQ(decoder.formats.back(), (std::vector<int32_t>{32000, 1, 208}));
}

// Joins the decoded PCM and counts the deliveries, which the test takes as one per frame.
class SpeexCollector : public unaSpeexDecoder {
 public:
  using unaSpeexDecoder::unaSpeexDecoder;
  std::string pcm;
  int calls = 0;

 protected:
  void decoder_write_int(const void* data, int32_t len) override {
    pcm.append(static_cast<const char*>(data), static_cast<size_t>(len));
    ++calls;
  }
};

TEST(SpeexInterop, DecodesSpeexencPacketsAsSpeexdecDoes) {
  test::TempDir dir;
  struct Case {
    const char* band;
    // Both frame sizes last 20 ms at their rate; the wideband case puts three in a packet, so
    // decode has to go on past the first.
    int32_t mode, rate, frame, framesPerPacket;
  } cases[] = {
      {"--narrowband", 0, 8000, 160, 1},
      {"--wideband", 1, 16000, 320, 3},
  };
  // One library object serves both decoders and is declared outside the loop, so it outlives each
  // decoder that is given its address.
  unaSpeexLib lib;
  ASSERT_TRUE(lib.libOK());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.band);
    const Speech speech = MakeSpeech(dir, c.rate, 1);
    const std::string spx = dir / "speech.spx";
    test::MustRun({"speexenc", c.band, "--nframes", std::to_string(c.framesPerPacket),
                   speech.wav, spx});
    const std::string reference = dir / "reference.raw";
    test::MustRun({"speexdec", spx, reference});
    const std::vector<int16_t> expected = test::Samples(test::ReadFile(reference));

    SpeexCollector decoder(&lib, c.mode);
    ASSERT_TRUE(decoder.open());
    EXPECT_EQ(decoder.frameSize(), c.frame);
    EXPECT_EQ(decoder.samplingRate(), c.rate);
    const std::vector<std::string> packets = test::OggPackets(test::ReadFile(spx));
    ASSERT_GT(packets.size(), 3u);
    ASSERT_EQ(packets[0].compare(0, 8, "Speex   "), 0);
    int audioPackets = 0;
    // An Ogg Speex stream opens with a header packet and a comment packet; audio starts at the
    // third.
    for (size_t i = 2; i < packets.size(); ++i) {
      const int32_t size = static_cast<int32_t>(packets[i].size());
      // The result is the number of bytes taken, here the whole packet.
      EXPECT_EQ(decoder.decode(packets[i].data(), size), size);
      ++audioPackets;
    }
    // The last packet may end early, with a terminator.
    EXPECT_LE(decoder.calls, audioPackets * c.framesPerPacket);
    // Together the bounds let just the last packet be short, by less than its full count. With 100
    // packets of three frames, 298 to 300 calls pass; with one frame per packet the count must be
    // exact.
    EXPECT_GT(decoder.calls, (audioPackets - 1) * c.framesPerPacket);
    const std::vector<int16_t> ours = test::Samples(decoder.pcm);
    // speexdec drops the encoder's look-ahead at the start and the padding of the last packet.
    const auto found = std::search(ours.begin(), ours.end(), expected.begin(),
                                   expected.begin() + static_cast<long>(expected.size() / 2));
    ASSERT_NE(found, ours.end()) << "ours " << ours.size() << ", speexdec " << expected.size();
    // Overlap from the matched offset on; cutting both sides to it keeps a difference in length
    // from counting as wrong samples.
    const size_t common = std::min(static_cast<size_t>(ours.end() - found), expected.size());
    EXPECT_EQ(test::DifferingSamples(std::vector<int16_t>(found, found + static_cast<long>(common)),
                                     std::vector<int16_t>(expected.begin(),
                                                          expected.begin() +
                                                              static_cast<long>(common))),
              0u);
    // The overlap may miss at most one packet of the reference: 160 samples narrowband, 960
    // wideband.
    EXPECT_GE(common + static_cast<size_t>(c.frame * c.framesPerPacket), expected.size());
    decoder.close();
    EXPECT_FALSE(decoder.active());
    // A closed decoder takes no bytes, even from a packet it accepted before.
    EXPECT_EQ(decoder.decode(packets[2].data(), 10), 0);
  }
}

// Joins the coded chunks into one stream and keeps the sample count reported with the latest one.
class LameCollector : public unaLameEncoder {
 public:
  std::string mp3;
  int32_t samplesPerFrame = 0;

 protected:
  void onEncodedData(int32_t sampleDelta, const void* data, uint32_t len) override {
    samplesPerFrame = sampleDelta;
    mp3.append(static_cast<const char*>(data), len);
  }
};

// The best SNR of a window of `decoded` against the same window of `source`, over the lags (in
// whole sample frames) that an MP3 decoder's delay may take.
double AlignedSnr(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded,
                  int channels) {
  // Around the loudest sample, so the window holds speech rather than a pause.
  const size_t window = std::min<size_t>(20000, source.size() / 2);
  // Compares magnitudes, so a deep negative peak counts too; abs works on int, where -32768 has a
  // positive counterpart.
  const auto loudest = std::max_element(source.begin(), source.end(), [](int16_t a, int16_t b) {
    return std::abs(a) < std::abs(b);
  });
  const size_t peak = static_cast<size_t>(loudest - source.begin());
  // Centres the window on the peak, rounded down to a whole sample frame: stereo with the peak at
  // 30001 and a window of 20000 gives 20001, then 20000. A peak near either end is held inside the
  // source; the window is at most half of it, so the subtraction cannot wrap.
  const size_t start =
      std::min(peak > window / 2 ? (peak - window / 2) / static_cast<size_t>(channels) *
                                       static_cast<size_t>(channels)
                                 : 0,
               source.size() - window);
  const std::vector<int16_t> reference(source.begin() + static_cast<long>(start),
                                       source.begin() + static_cast<long>(start + window));
  // Stays the result when no lag leaves room for a whole window, which fails any sensible
  // threshold.
  double best = -100;
  // Steps by whole sample frames, so left is always compared with left; stereo covers 4000 frames
  // as 8000 values.
  for (size_t lag = 0; lag < 4000 * static_cast<size_t>(channels); lag += static_cast<size_t>(channels)) {
    // Larger lags reach further still, so none after this one can fit.
    if (start + lag + window > decoded.size()) break;
    const auto from = decoded.begin() + static_cast<long>(start + lag);
    best = std::max(best, test::Snr(reference, std::vector<int16_t>(from, from + static_cast<long>(window))));
  }
  return best;
}

// Checks the encoder from outside: a separate decoder must accept the stream, report the right
// rate and return recognisable speech.
TEST(LameInterop, EncodesStreamsThatMpg123DecodesBackToTheSpeech) {
  test::TempDir dir;
  struct Case {
    int rate, channels;
    bool vbr;
    // Samples per channel in one MP3 frame: 1152 at 44100 and 48000 Hz, half that at 16000 Hz.
    int32_t frame;
  } cases[] = {
      {44100, 2, false, 1152},
      {16000, 1, false, 576},
      {48000, 1, true, 1152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const Speech speech = MakeSpeech(dir, c.rate, c.channels);
    LameCollector encoder;
    encoder.setNSamplesPerSecond(static_cast<uint32_t>(c.rate));
    encoder.setNNumChannels(static_cast<uint32_t>(c.channels));
    encoder.setBOriginal(true);
    ASSERT_EQ(c.vbr ? encoder.openVBR(32, 160, 2) : encoder.open(c.rate > 20000 ? 128 : 48), 0);
    ASSERT_TRUE(encoder.active());
    EXPECT_EQ(encoder.frameSize(), c.frame);
    // A chunk counts the values of all channels, so 44100 Hz stereo expects 1152 * 2 = 2304.
    EXPECT_EQ(encoder.nSamplesPerChunk(), static_cast<uint32_t>(c.frame * c.channels));
    const std::string pcm = test::Bytes(speech.samples);
    // Uneven pieces, one of them a single byte short of a sample.
    size_t at = 0;
    for (size_t piece = 1001; at < pcm.size(); piece = piece * 3 % 9001 + 2) {
      // Clearing the low bit keeps each write to whole 16-bit samples: pieces of 1001 and 3005
      // bytes become 1000 and 3004. The next piece size is at least 2, so n is 0 only if a lone
      // byte is left.
      const size_t n = std::min(piece, pcm.size() - at) & ~size_t{1};
      if (n == 0) break;
      ASSERT_EQ(encoder.encode(pcm.data() + at, static_cast<uint32_t>(n)), 0);
      at += n;
    }
    // Half a sample is turned down with code 5. It is tried while the encoder is still open, so
    // the answer concerns the length and not the state.
    EXPECT_EQ(encoder.encode(pcm.data(), 1), 5);
    // The collected stream is examined only after this, once the encoder has nothing more to
    // deliver.
    encoder.close();
    EXPECT_FALSE(encoder.active());
    EXPECT_EQ(encoder.samplesPerFrame, c.frame);
    ASSERT_GT(encoder.mp3.size(), 1000u);
    // MPEG audio frames begin with a sync pattern whose first byte is all ones; a tag in front of
    // the audio would fail here.
    EXPECT_EQ(static_cast<uint8_t>(encoder.mp3[0]), 0xFF) << "a frame header first";

    const std::string mp3 = dir / "ours.mp3";
    test::WriteFile(mp3, encoder.mp3);
    const std::string decoded = dir / "decoded.wav";
    test::MustRun({"mpg123", "-q", "-w", decoded, mp3});
    const std::vector<int16_t> back = WaveSamples(test::ReadFile(decoded));
    // A lower bound on length only: at least nine tenths of the speech must return, while extra
    // delay and padding are allowed.
    EXPECT_GT(back.size(), speech.samples.size() * 9 / 10);
    const std::string info = test::MustRun({"sox", "--i", decoded});
    EXPECT_NE(info.find(std::to_string(c.rate)), std::string::npos) << info;
    // The decoded audio is shifted by the codec's delay and is not bit-exact, so the best aligned
    // window is measured instead of comparing samples.
    EXPECT_GT(AlignedSnr(speech.samples, back, c.channels), 10.0);
  }
}

}  // namespace
}  // namespace taliq::media
