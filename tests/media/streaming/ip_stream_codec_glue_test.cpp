// The codec glue over the optional libraries: the receiver's descriptionError with and without
// each library, payloads dropped without one, MPEG audio from FFmpeg and Speex from GStreamer
// decoded by the receiver, our LAME, Speex and CELT encoder glue decoded by the receiver and
// (MPEG audio) by mpg123 and ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/base/codec_library.h"
#include "media/base/object.h"
#include "media/streaming/ip_receiver.h"
#include "media/streaming/ip_stream_codec_glue.h"
#include "tests/media/base/codec_fixtures.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/receiver_fixtures.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/servers/media_peers.h"
#include "tests/support/build_paths.h"

namespace taliq::media::test {
namespace {

using namespace std::chrono_literals;
using taliq::test::ChildProcess;
using taliq::test::ReadWholeFile;

const char* const kCeltLibrary = ::taliq::test::BuildPath(TALIQ_CELT_OVER_OPUS);

// How long a second of sent packets may take to come out of the receiver decoded: only a lost
// or undecoded packet keeps it from there, however slowly a loaded machine decodes.
constexpr std::chrono::seconds kDecoded{60};

// Collects what encoder glue hands its sending component.
struct Sink : unaEncodedDataSink {
  void onDataEncoded(int32_t samples, const void* data, int32_t payloadType, bool marker,
                     uint32_t len) override {
    blocks.emplace_back(static_cast<const char*>(data), len);
    this->samples.push_back(samples);
    payloadTypes.push_back(payloadType);
    markers += marker ? 1 : 0;
  }
  std::vector<std::string> blocks;
  std::vector<int32_t> samples;
  std::vector<int32_t> payloadTypes;
  int markers = 0;
};

// `frames` frames of a sine at `hz` and `amplitude` on every channel.
std::vector<int16_t> Sine(size_t frames, int rate, double hz, double amplitude, int channels) {
  std::vector<int16_t> out(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(
          std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
  return out;
}

class CodecGlueTest : public SocketLayerTest {
 protected:
  // A receiver that loads CELT from `celtLibrary` (empty: the default).
  static unaPtr<TunaIPReceiver> Make(const std::string& celtLibrary = {}) {
    auto receiver = unaMake<TunaIPReceiver>();
    receiver->setReconnectIfNoData(false);
    receiver->setExLib(c_lib_celt, celtLibrary);
    return receiver;
  }
  // A receiver opened on an RTP URI of `ip` at a free port, what it hands on collected in `out`
  // (attached before its receiving thread starts).
  unaPtr<TunaIPReceiver> Open(const char* ip, std::optional<Output>& out,
                              const std::string& celtLibrary = {}) {
    auto receiver = Make(celtLibrary);
    out.emplace(*receiver);
    return OpenOn(std::move(receiver), ip);
  }
  unaPtr<TunaIPReceiver> OpenOn(unaPtr<TunaIPReceiver> receiver, const char* ip) {
    port_ = FreePort(ip);
    receiver->setURI(std::string("rtp://") + ip + ":" + std::to_string(port_));
    EXPECT_TRUE(receiver->open()) << receiver->descriptionError();
    // open() returns once the receive thread runs, which binds the port a moment later; what
    // is sent before that is refused by the system, however slowly the machine runs.
    EXPECT_TRUE(receiver->rec() != nullptr && receiver->rec()->waitStarted(60000))
        << "the receiver's port bound within 60 s";
    return receiver;
  }
  std::string log(const std::string& name) const { return scratch(name).string(); }
  // Sends each block from `ip` to the receiver's port as one RTP packet of payload type `pt`,
  // `prefix(block)` before it, the timestamp moving by `ticks`, 2 ms apart.
  void SendRtp(const char* ip, uint8_t pt, const std::vector<std::string>& blocks, uint32_t ticks,
               const std::function<std::string(const std::string&)>& prefix) const {
    UdpPeer sender(ip);
    for (size_t i = 0; i < blocks.size(); ++i) {
      sender.SendTo(Loopback(ip, port_),
                    RtpPacket(pt, static_cast<uint16_t>(i), 0x51, prefix(blocks[i]) + blocks[i],
                              static_cast<uint32_t>(i) * ticks));
      std::this_thread::sleep_for(2ms);
    }
  }

  uint16_t port_ = 0;
};

TEST_F(CodecGlueTest, DescriptionErrorNamesEachMissingLibrary) {
  const struct {
    bool mpg123, speex;
    const char* text;
  } cases[] = {
      {false, false, "No mpeg decoderNo Speex library"},
      {false, true, "No mpeg decoder"},
      {true, false, "No Speex library"},
      {true, true, ""},
  };
  for (const auto& c : cases) {
    std::optional<unaCodecLibraryOverride> mpg123, speex;
    if (!c.mpg123) mpg123.emplace(unaCodecLibrary::mpg123, "");
    if (!c.speex) speex.emplace(unaCodecLibrary::speex, "");
    auto receiver = unaMake<TunaIPReceiver>();
    EXPECT_EQ(receiver->descriptionError(), c.text) << c.mpg123 << c.speex;
  }
}

TEST_F(CodecGlueTest, PayloadsWithoutTheirLibraryAreDroppedWithTheTexts) {
  unaCodecLibraryOverride noMpg123(unaCodecLibrary::mpg123, "");
  unaCodecLibraryOverride noSpeex(unaCodecLibrary::speex, "");
  const struct {
    const char* name;
    std::string sdp;
    const char* formatError;  // after the format change; null: unchanged
    const char* dropError;
  } cases[] = {
      {"mpa", "v=0\r\nm=audio 0 RTP/AVP 14\r\n\r\n", nullptr, "No mpeg decodign library"},
      {"speex", "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 speex/16000\r\n\r\n",
       "No Speex library", "No Speex decodign library"},
      {"celt", "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 CELT/48000/2\r\n\r\n",
       "No CELT library", "No CELT decodign library"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = Make();
    receiver->setSDP(c.sdp);
    if (c.formatError != nullptr) {
      EXPECT_EQ(receiver->descriptionError(), c.formatError);
    }
    receiver = OpenOn(std::move(receiver), "127.0.0.121");
    Output out(*receiver);
    const std::string payload(200, '\x5A');
    EXPECT_EQ(receiver->write(payload.data(), 200), 200u);
    EXPECT_EQ(receiver->descriptionError(), c.dropError);
    EXPECT_TRUE(out.Blocks().empty());
    // Without decoding the payload goes on as it came.
    receiver->setDoEncode(false);
    receiver->write(payload.data(), 200);
    ASSERT_EQ(out.Blocks().size(), 1u);
    EXPECT_EQ(out.Blocks()[0], payload);
    receiver->close();
  }
}

TEST_F(CodecGlueTest, DecodesFFmpegMpegAudioOverRtp) {
  std::optional<Output> out;
  auto receiver = Open("127.0.0.122", out);
  EXPECT_EQ(receiver->descriptionError(), "");
  ChildProcess ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
                       "-i", "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:a", "mp2",
                       "-b:a", "128k", "-f", "rtp", "rtp://127.0.0.122:" + std::to_string(port_)},
                      log("mpa.log"));
  ASSERT_TRUE(out->WaitFor(44100 * 2)) << out->All().size() << receiver->descriptionError()
                                      << ReadWholeFile(log("mpa.log"));
  EXPECT_EQ(receiver->encoding(), 17);
  EXPECT_EQ(receiver->samplingRate(), 44100);
  EXPECT_EQ(receiver->numChannels(), 1);
  EXPECT_EQ(receiver->bitsPerSample(), 16);
  EXPECT_EQ(receiver->bitrate(), 128);
  double hz = 0;
  double rms = 0;
  Measure(out->All(), 44100, hz, rms);
  EXPECT_NEAR(hz, 440, 20);
  // FFmpeg's sine source is an eighth of full scale.
  EXPECT_NEAR(rms, 32767 / 8.0 / std::sqrt(2.0), 300);
  receiver->close();
}

TEST_F(CodecGlueTest, DecodesGStreamerSpeexOverRtp) {
  const struct {
    int rate;
    int pt;
  } cases[] = {{8000, 110}, {16000, 111}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    std::optional<Output> out;
    auto receiver = Open("127.0.0.123", out);
    const std::string name = "speex" + std::to_string(c.rate);
    ChildProcess gst({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=100",
                      "samplesperbuffer=" + std::to_string(c.rate / 50), "freq=1000",
                      "volume=0.5", "!",
                      "audio/x-raw,rate=" + std::to_string(c.rate) + ",channels=1", "!",
                      "speexenc", "!", "rtpspeexpay", "pt=" + std::to_string(c.pt), "!",
                      "udpsink", "host=127.0.0.123", "port=" + std::to_string(port_)},
                     log(name + ".log"));
    ASSERT_TRUE(out->WaitFor(size_t(c.rate))) << out->All().size() << receiver->descriptionError()
                                             << ReadWholeFile(log(name + ".log"));
    EXPECT_EQ(receiver->encoding(), 101);
    EXPECT_EQ(receiver->descriptionError(), "");
    EXPECT_EQ(receiver->samplingRate(), c.rate);
    // Every block is one whole frame of 20 ms.
    for (const std::string& block : out->Blocks()) EXPECT_EQ(block.size(), size_t(c.rate / 50 * 2));
    // Past the coder's first frames the tone is steady.
    const std::string pcm = out->All().substr(size_t(c.rate) / 5);
    double hz = 0;
    double rms = 0;
    Measure(pcm, c.rate, hz, rms);
    EXPECT_NEAR(hz, 1000, 60);
    EXPECT_NEAR(rms, 0.5 * 32767 / std::sqrt(2.0), 4000);
    receiver->close();
  }
}

TEST_F(CodecGlueTest, CeltFromOurEncoderGlueDecodedByTheReceiver) {
  const struct {
    uint8_t pt;
    int rate;
    int channels;
  } cases[] = {{116, 16000, 1}, {118, 48000, 2}};  // libopus's custom mode fails at 24000 Hz
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.pt));
    Sink sink;
    auto encoder = unaMake<celtEncoder>(c.rate, kCeltLibrary, c.channels, c.rate / 50);
    ASSERT_TRUE(encoder->active()) << encoder->lastError();
    encoder->setMaster(&sink);
    const std::vector<int16_t> tone = Sine(size_t(c.rate), c.rate, 1000, 12000, c.channels);
    // Uneven writes: frames are collected across them.
    for (size_t at = 0; at < tone.size();) {
      const size_t n = std::min<size_t>(tone.size() - at, 777);
      encoder->encode(tone.data() + at, static_cast<int32_t>(n * 2));
      at += n;
    }
    ASSERT_EQ(sink.blocks.size(), 50u);
    for (int32_t s : sink.samples) EXPECT_EQ(s, c.rate / 50);
    for (int32_t pt : sink.payloadTypes) EXPECT_EQ(pt, kDefaultPayloadType);
    EXPECT_EQ(sink.markers, 0);

    std::optional<Output> out;
    auto receiver = Open("127.0.0.124", out, kCeltLibrary);
    SendRtp("127.0.0.124", c.pt, sink.blocks, uint32_t(c.rate / 50), [](const std::string& b) {
      return celtLengthPrefix(static_cast<uint32_t>(b.size()));
    });
    const size_t bytes = size_t(c.rate) * 2 * size_t(c.channels);
    // The RTCP stack's sequence check may hold back the first packet of a new source.
    ASSERT_TRUE(out->WaitFor(bytes * 9 / 10, kDecoded))
        << "the receiver's decoded tone reaching 90% of " << bytes << " bytes within 60 s: "
        << out->All().size() << " bytes " << receiver->descriptionError();
    EXPECT_EQ(receiver->encoding(), 104);
    EXPECT_EQ(receiver->descriptionError(), "") << "the CELT library was found";
    EXPECT_EQ(receiver->samplingRate(), c.rate);
    EXPECT_EQ(receiver->numChannels(), c.channels);
    EXPECT_EQ(receiver->frameSize(), c.rate / 50);
    double hz = 0;
    double rms = 0;
    Measure(out->All().substr(bytes / 5), c.rate, hz, rms, c.channels);
    EXPECT_NEAR(hz, 1000, 30);
    EXPECT_NEAR(rms, 12000 / std::sqrt(2.0), 2000);
    receiver->close();
  }
}

TEST_F(CodecGlueTest, SpeexFromOurEncoderGlueDecodedByTheReceiver) {
  const struct {
    uint8_t pt;
    int rate;
    int32_t mode;
  } cases[] = {{110, 8000, 0}, {111, 16000, 1}, {112, 32000, 2}};
  unaSpeexLib lib;
  ASSERT_TRUE(lib.libOK());
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.pt));
    Sink sink;
    speexEncoder encoder(&lib, c.mode);
    encoder.setMaster(&sink);
    ASSERT_TRUE(encoder.open());
    // Silence first: a Speex decoder that misses the first packet of a pure tone (the RTCP
    // stack's sequence check may hold it back) drifts away from the encoder.
    std::vector<int16_t> tone = Sine(size_t(c.rate), c.rate, 1000, 12000, 1);
    std::fill(tone.begin(), tone.begin() + c.rate / 10, int16_t{0});
    for (size_t at = 0; at < tone.size();) {
      const size_t n = std::min<size_t>(tone.size() - at, 333);
      EXPECT_EQ(encoder.encode(tone.data() + at, static_cast<int32_t>(n * 2)),
                static_cast<int32_t>(n * 2));
      at += n;
    }
    ASSERT_EQ(sink.blocks.size(), 50u);
    for (int32_t s : sink.samples) EXPECT_EQ(s, c.rate / 50);
    for (int32_t pt : sink.payloadTypes) EXPECT_EQ(pt, kDefaultPayloadType);

    std::optional<Output> out;
    auto receiver = Open("127.0.0.127", out);
    SendRtp("127.0.0.127", c.pt, sink.blocks, uint32_t(c.rate / 50),
            [](const std::string&) { return std::string(); });
    // The RTCP stack's sequence check may hold back the first packet of a new source.
    ASSERT_TRUE(out->WaitFor(size_t(c.rate) * 2 * 9 / 10, kDecoded))
        << "the receiver's decoded tone reaching 90% of " << c.rate * 2 << " bytes within 60 s: "
        << out->All().size() << " bytes " << receiver->descriptionError();
    EXPECT_EQ(receiver->encoding(), 101);
    EXPECT_EQ(receiver->descriptionError(), "");
    EXPECT_EQ(receiver->samplingRate(), c.rate);
    double hz = 0;
    double rms = 0;
    Measure(out->All().substr(size_t(c.rate) * 2 / 5), c.rate, hz, rms);
    EXPECT_NEAR(hz, 1000, 30);
    EXPECT_NEAR(rms, 12000 / std::sqrt(2.0), 3000);
    receiver->close();
  }
}

TEST_F(CodecGlueTest, CeltLengthPrefixIsTheTableTheReceiverSplits) {
  const struct {
    uint32_t len;
    std::string prefix;
  } cases[] = {
      {0, std::string(1, '\0')},        {1, "\x01"},
      {254, "\xFE"},                    {255, std::string("\xFF\x00", 2)},
      {300, "\xFF\x2D"},                {510, std::string("\xFF\xFF\x00", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(celtLengthPrefix(c.len), c.prefix) << c.len;
    if (c.len == 0) continue;
    const std::string block(c.len, 'b');
    const std::string payload = celtLengthPrefix(c.len) + block;
    std::vector<std::string_view> parts;
    ASSERT_TRUE(celtSplitFrames(payload, 1, parts)) << c.len;
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], block);
  }
}

TEST_F(CodecGlueTest, MpegEncoderGlueDecodedByMpg123FFmpegAndTheReceiver) {
  Sink sink;
  mpegEncoder encoder;
  ASSERT_TRUE(encoder.libOK());
  encoder.setMaster(&sink);
  encoder.setNSamplesPerSecond(44100);
  encoder.setNNumChannels(1);
  ASSERT_EQ(encoder.open(128), 0);
  const std::vector<int16_t> tone = Sine(44100 * 2, 44100, 440, 10000, 1);
  for (size_t at = 0; at < tone.size();) {
    const size_t n = std::min<size_t>(tone.size() - at, 1000);
    ASSERT_EQ(encoder.encode(tone.data() + at, static_cast<uint32_t>(n * 2)), 0);
    at += n;
  }
  encoder.close();
  ASSERT_GT(sink.blocks.size(), 10u);
  for (int32_t s : sink.samples) EXPECT_EQ(s, 1152);
  for (int32_t pt : sink.payloadTypes) EXPECT_EQ(pt, kDefaultPayloadType);
  std::string mp3;
  for (const std::string& block : sink.blocks) mp3 += block;
  const std::string file = scratch("ours.mp3").string();
  taliq::test::WriteFile(file, mp3);

  const std::vector<std::vector<std::string>> tools = {
      {"mpg123", "-q", "-s", file},
      {"ffmpeg", "-v", "error", "-i", file, "-f", "s16le", "-ac", "1", "-"},
  };
  for (const auto& argv : tools) {
    SCOPED_TRACE(argv[0]);
    const std::string pcm = taliq::test::MustRun(argv);
    ASSERT_GT(pcm.size(), 44100u * 2);
    double hz = 0;
    double rms = 0;
    Measure(pcm.substr(8820, 44100 * 2), 44100, hz, rms);
    EXPECT_NEAR(hz, 440, 10);
    EXPECT_NEAR(rms, 10000 / std::sqrt(2.0), 500);
  }

  // The same blocks over RTP, each behind the 4-byte MPEG audio header.
  std::optional<Output> out;
  auto receiver = Open("127.0.0.125", out);
  // Each block behind the 4-byte MPEG audio header, on the 90 kHz clock.
  SendRtp("127.0.0.125", 14, sink.blocks, 1152 * 90000 / 44100,
          [](const std::string&) { return std::string(4, '\0'); });
  ASSERT_TRUE(out->WaitFor(44100 * 2 * 9 / 10, kDecoded))
      << "the receiver's decoded tone reaching 90% of " << 44100 * 2 << " bytes within 60 s: "
      << out->All().size() << " bytes " << receiver->descriptionError();
  EXPECT_EQ(receiver->samplingRate(), 44100);
  EXPECT_EQ(receiver->numChannels(), 1);
  double hz = 0;
  double rms = 0;
  Measure(out->All().substr(8820, 44100), 44100, hz, rms);
  EXPECT_NEAR(hz, 440, 10);
  EXPECT_NEAR(rms, 10000 / std::sqrt(2.0), 500);
  receiver->close();
}

}  // namespace
}  // namespace taliq::media::test
