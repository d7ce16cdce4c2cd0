// The receiving glue on real traffic: GStreamer and FFmpeg senders on loopback feed an
// rtpReceiver whose streamer records what the payload dispatch hands on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/base/object.h"
#include "media/streaming/ip_stream_glue.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/ip_streamer_fixtures.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/servers/media_peers.h"

namespace taliq::media::test {
namespace {

using taliq::test::ChildProcess;
using taliq::test::ReadWholeFile;
using taliq::test::RunProgram;

class IpStreamPeersTest : public SocketLayerTest {
 protected:
  // A streamer with a started receiver on `ip`, on a free port.
  void Start(const char* ip, bool raw) {
    streamer_ = unaMake<RecordingIPStreamer>();
    const sockaddr_in bind = Loopback(ip, 0);
    receiver_ = unaMake<rtpReceiver>(&bind, nullptr, raw, nullptr, 1, true, raw);
    receiver_->setBind2ip(ip);
    receiver_->setMaster(streamer_.get());
    ASSERT_TRUE(receiver_->start());
    port_ = std::to_string(BoundPort(*receiver_));
  }
  void TearDown() override {
    receiver_.reset();
    streamer_.reset();
    SocketLayerTest::TearDown();
  }
  std::string log(const std::string& name) const { return scratch(name).string(); }

  unaPtr<RecordingIPStreamer> streamer_;
  unaPtr<rtpReceiver> receiver_;
  std::string port_;
};

struct GstCase {
  const char* name;
  std::vector<std::string> encoder;  // elements between the raw source and udpsink
  int32_t encoding;
  int32_t rate;
  int32_t channels;
  size_t bytes;  // payload bytes expected at least
};

TEST_F(IpStreamPeersTest, GStreamerPayloadsSetTheFormatAndArrive) {
  const GstCase cases[] = {
      {"pcmu", {"mulawenc", "!", "rtppcmupay"}, 19, 8000, 1, 20 * 160},
      {"pcma", {"alawenc", "!", "rtppcmapay"}, 18, 8000, 1, 20 * 160},
      {"l16", {"rtpL16pay"}, 15, 44100, 1, 20 * 320},
  };
  for (const GstCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start("127.0.0.61", false);
    // GStreamer sends L16 under dynamic payload type 96, which only an SDP names.
    if (c.encoding == 15)
      streamer_->setSDP("v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/44100/1\r\n\r\n");
    const std::string caps = std::string(c.name) == "l16"
                                 ? "audio/x-raw,rate=44100,channels=1,format=S16BE"
                                 : "audio/x-raw,rate=8000,channels=1";
    std::vector<std::string> argv = {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=20",
                                     "samplesperbuffer=160", "!", caps, "!"};
    argv.insert(argv.end(), c.encoder.begin(), c.encoder.end());
    for (const char* s : {"!", "udpsink", "host=127.0.0.61"}) argv.emplace_back(s);
    argv.push_back("port=" + port_);
    ChildProcess gst(argv, log(std::string(c.name) + ".log"));
    ASSERT_TRUE(streamer_->WaitForBytes(c.bytes)) << streamer_->WrittenBytes() << "\n"
                                                  << ReadWholeFile(log(std::string(c.name) + ".log"));
    EXPECT_EQ(streamer_->encoding(), c.encoding);
    EXPECT_EQ(streamer_->samplingRate(), c.rate);
    EXPECT_EQ(streamer_->numChannels(), c.channels);
    receiver_.reset();
  }
}

TEST_F(IpStreamPeersTest, FFmpegMpegAudioOverRtpDropsTheAudioHeader) {
  Start("127.0.0.62", false);
  ChildProcess ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
                       "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:a", "mp2",
                       "-b:a", "128k", "-f", "rtp", "rtp://127.0.0.62:" + port_},
                      log("mpa.log"));
  ASSERT_TRUE(streamer_->WaitForBytes(4000)) << ReadWholeFile(log("mpa.log"));
  EXPECT_EQ(streamer_->encoding(), 17);
  // Every delivered payload starts with an MPEG audio frame sync (the RTP header is gone).
  for (const std::string& w : streamer_->Writes()) {
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(w[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(w[1]) & 0xE0, 0xE0);
  }
}

// The audio PID FFmpeg's transport-stream muxer gives its first stream.
constexpr uint32_t kFFmpegAudioPID = 0x100;

TEST_F(IpStreamPeersTest, FFmpegTransportStreamsOverRtpAndRawUdp) {
  struct Case {
    const char* name;
    bool raw;
    std::vector<std::string> output;
  };
  const Case cases[] = {
      {"rtp_mpegts", false, {"-f", "rtp_mpegts", "rtp://127.0.0.63:"}},
      {"udp", true, {"-f", "mpegts", "udp://127.0.0.63:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("127.0.0.63", c.raw);
    streamer_->setMpegTS_PID(kFFmpegAudioPID);
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-re",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                     "-t", "2", "-c:a", "mp2", "-b:a", "128k"};
    argv.insert(argv.end(), c.output.begin(), c.output.end());
    argv.back() += port_ + (c.raw ? "?pkt_size=1316" : "");
    ChildProcess ffmpeg(argv, log(std::string(c.name) + ".log"));
    ASSERT_TRUE(streamer_->WaitForBytes(4000)) << ReadWholeFile(log(std::string(c.name) + ".log"));
    EXPECT_TRUE(streamer_->mpegTS_enabled());
    EXPECT_EQ(streamer_->encoding(), 17);
    receiver_.reset();
  }
}

}  // namespace
}  // namespace taliq::media::test
