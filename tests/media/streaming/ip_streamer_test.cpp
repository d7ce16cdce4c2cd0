// The streamer base: URIs, SDPs and the format they give, the STUN setting, bandwidth over
// a moved clock, RTCP APP events; and the receiving glue's payload dispatch, CELT frame
// splitting, transport-stream detection and the bit reader.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <string>
#include <vector>

#include "media/base/clock.h"
#include "media/base/object.h"
#include "media/streaming/ip_stream_glue.h"
#include "media/streaming/ip_streamer.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/ip_streamer_fixtures.h"
#include "tests/media/streaming/rtp_fixtures.h"

namespace taliq::media::test {
namespace {

// Address and URI parsing go through the process's socket interface.
class IpStreamerTest : public SocketLayerTest {};
class IpStreamDispatchTest : public SocketLayerTest {};
class IpStreamGlueTest : public SocketLayerTest {};

struct UriCase {
  const char* uri;
  int32_t protocol;
  int32_t socketType;
  const char* port;
};

TEST_F(IpStreamerTest, UriSchemesGiveProtocolSocketTypeAndPort) {
  const UriCase cases[] = {
      {"rtp://127.0.0.1", 2, 1, "5004"},
      {"rtp://127.0.0.1:6000", 2, 1, "6000"},
      {"rtsp://127.0.0.1/stream", 3, 4, "554"},
      {"rtspu://127.0.0.1:8554/x", 3, 1, "8554"},
      {"udp://239.1.2.3:5000", 1, 2, "5000"},
      {"udp://127.0.0.1:5000", 1, 1, "5000"},
      {"tcp://127.0.0.1:7000", 1, 4, "7000"},
      {"rtp://239.255.0.1", 2, 2, "5004"},
  };
  for (const UriCase& c : cases) {
    auto streamer = unaMake<RecordingIPStreamer>();
    streamer->setURI(c.uri);
    EXPECT_EQ(streamer->protocol(), c.protocol) << c.uri;
    EXPECT_EQ(streamer->socketType(), c.socketType) << c.uri;
    EXPECT_EQ(streamer->uriPort(), c.port) << c.uri;
    EXPECT_EQ(streamer->URI(), c.uri);
  }
  auto streamer = unaMake<RecordingIPStreamer>();
  streamer->setURI("rtp://user:secret@127.0.0.2:5006");
  EXPECT_EQ(streamer->URIuserName(), "user");
  EXPECT_EQ(streamer->URIuserPass(), "secret");
  EXPECT_EQ(streamer->uriHost(), "127.0.0.2");
  // Another scheme: protocol unknown, socket type kept.
  streamer->setURI("gopher://127.0.0.1:70");
  EXPECT_EQ(streamer->protocol(), -1);
  EXPECT_EQ(streamer->socketType(), 1);
  // An unparsable URI changes nothing but the error.
  streamer->setURI("rtp://127.0.0.1:5008");
  streamer->setURI("rtp://127.0.0.1:99999");
  EXPECT_EQ(streamer->URI(), "rtp://127.0.0.1:5008");
  EXPECT_EQ(streamer->uriPort(), "5008");
  EXPECT_EQ(streamer->descriptionError().rfind("Invalid URI, err=", 0), 0u)
      << streamer->descriptionError();
  EXPECT_GT(streamer->descriptionError().size(), std::string("Invalid URI, err=").size());
}

TEST_F(IpStreamerTest, DefaultAndSdpFormats) {
  auto streamer = unaMake<RecordingIPStreamer>();
  EXPECT_EQ(streamer->samplingRate(), 8000);
  EXPECT_EQ(streamer->numChannels(), 1);
  EXPECT_EQ(streamer->bitsPerSample(), 16);
  EXPECT_EQ(streamer->encoding(), 15);
  EXPECT_EQ(streamer->mapping().r_dynType, 98);
  EXPECT_STREQ(streamer->mapping().r_mediaType, "L16");

  streamer->setSDP("v=0\r\nm=audio 5000 RTP/AVP 0\r\n\r\n");
  EXPECT_EQ(streamer->encoding(), 19);
  EXPECT_EQ(streamer->samplingRate(), 8000);
  EXPECT_EQ(streamer->mapping().r_dynType, 0);
  EXPECT_STREQ(streamer->mapping().r_mediaType, "PCMU");
  EXPECT_EQ(streamer->bind2port(), "5000");

  // A new SDP port moves a bind port that came from the old one.
  streamer->setSDP("v=0\r\nm=audio 5010 RTP/AVP 96\r\na=rtpmap:96 L16/16000/2\r\n\r\n");
  EXPECT_EQ(streamer->bind2port(), "5010");
  EXPECT_EQ(streamer->samplingRate(), 16000);
  EXPECT_EQ(streamer->numChannels(), 2);
  EXPECT_EQ(streamer->mapping().r_dynType, 96);

  // Static types without rtpmap, MPA keeping rate and channels.
  struct Static {
    int pt;
    int rate;
    int channels;
    int encoding;
  };
  const Static statics[] = {{3, 8000, 1, 12},   {5, 8000, 1, 1},    {6, 16000, 1, 1},
                            {8, 8000, 1, 18},   {10, 44100, 2, 15}, {11, 44100, 1, 15},
                            {16, 11025, 1, 1},  {17, 22050, 1, 1},  {18, 8000, 1, 9},
                            {14, 8000, 1, 17}};
  for (const Static& s : statics) {
    streamer->setSDP("v=0\r\nm=audio 5010 RTP/AVP " + std::to_string(s.pt) + "\r\n\r\n");
    EXPECT_EQ(streamer->encoding(), s.encoding) << s.pt;
    EXPECT_EQ(streamer->samplingRate(), s.rate) << s.pt;
    EXPECT_EQ(streamer->numChannels(), s.channels) << s.pt;
    EXPECT_EQ(streamer->mapping().r_dynType, s.pt);
  }
  // No media description: L16 at 8000 Hz mono.
  streamer->setSDP("v=0\r\ns=-\r\n\r\n");
  EXPECT_EQ(streamer->encoding(), 15);
  EXPECT_EQ(streamer->samplingRate(), 8000);
  EXPECT_EQ(streamer->numChannels(), 1);
}

TEST_F(IpStreamerTest, StunServerSetting) {
  auto streamer = unaMake<RecordingIPStreamer>();
  EXPECT_EQ(streamer->STUNserver(), "");
  streamer->setSTUNserver("stun://127.0.0.5:3479");
  EXPECT_EQ(streamer->STUNserver(), "127.0.0.5");
  EXPECT_EQ(streamer->STUNPort(), "3479");
  streamer->setSTUNserver("127.0.0.6");
  EXPECT_EQ(streamer->STUNserver(), "127.0.0.6");
  EXPECT_EQ(streamer->STUNPort(), "3478");
  streamer->setSTUNserver("stun:127.0.0.7:3500");
  EXPECT_EQ(streamer->STUNserver(), "127.0.0.7");
  EXPECT_EQ(streamer->STUNPort(), "3500");
  streamer->setSTUNserver("http://127.0.0.8:80");
  EXPECT_EQ(streamer->STUNserver(), "127.0.0.7");
  streamer->setSTUNserver("stun://127.0.0.9:77777");
  EXPECT_EQ(streamer->STUNserver(), "127.0.0.7");
  EXPECT_EQ(streamer->STUNPort(), "3500");
}

TEST_F(IpStreamerTest, NewFormatRaisesOneChangePerRealChange) {
  auto streamer = unaMake<RecordingIPStreamer>();
  int before = 0;
  int after = 0;
  streamer->setOnFormatChangeBefore(
      [&](unaComponent*, unaComponent*, const void*, uint32_t, bool&) { ++before; });
  streamer->setOnFormatChangeAfter(
      [&](unaComponent*, unaComponent*, const void* format, uint32_t len) {
        ++after;
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(static_cast<const unaRTPMap*>(format)->r_rtpEncoding, 17);
      });
  streamer->setNewFormat(-1, -1, -1, 17, 0);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(streamer->encoding(), 17);
  EXPECT_EQ(streamer->samplingRate(), 8000);
  streamer->setNewFormat(-1, -1, -1, 17, 0);
  streamer->setNewFormat(8000, 1, 16, 17, -1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(streamer->mapping().r_rtpEncoding, 17);
}

std::atomic<uint32_t> g_tick{1000};
uint32_t TestTick() { return g_tick.load(); }

TEST_F(IpStreamerTest, BandwidthOverTwoSecondWindows) {
  setTickSource(&TestTick);
  {
    auto streamer = unaMake<RecordingIPStreamer>();
    streamer->updateBW(true, 3000);
    streamer->updateBW(false, 100);
    g_tick += 1500;
    streamer->updateBW(true, 2000);
    EXPECT_EQ(streamer->inBandwidth(), 0u);
    g_tick += 501;
    streamer->onIdle();
    EXPECT_EQ(streamer->inBandwidth(), 20000u);
    EXPECT_EQ(streamer->outBandwidth(), 400u);
    // The next window starts empty.
    g_tick += 2001;
    streamer->onIdle();
    EXPECT_EQ(streamer->inBandwidth(), 0u);
  }
  setTickSource(nullptr);
}

TEST_F(IpStreamerTest, RtcpAppPacketsRaiseEventsButNotOurOwn) {
  auto streamer = unaMake<RecordingIPStreamer>();
  streamer->set_SSRC(0x11111111);
  std::vector<unaIPStreamOnRTCPAppParams> got;
  std::vector<std::string> data;
  streamer->setOnRTCPApp([&](unaIPStreamer*, const unaIPStreamOnRTCPAppParams& p) {
    got.push_back(p);
    data.emplace_back(reinterpret_cast<const char*>(p.r_data), p.r_len);
  });
  const std::string app1 = RtcpPacket(0x85, 204, 0x22222222, "HELO" + std::string("abcd"));
  const std::string own = RtcpPacket(0x80, 204, 0x11111111, "HELO");
  const std::string app2 = RtcpPacket(0x9F, 204, 0x33333333, "PING");
  const sockaddr_in from = Loopback("127.0.0.9", 6001);
  streamer->onRTCP(0, from, Rr(0x22222222) + app1 + own + app2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].r_SSRC, 0x22222222u);
  EXPECT_STREQ(got[0].r_cmd, "HELO");
  EXPECT_EQ(got[0].r_subtype, 5);
  EXPECT_EQ(data[0], "abcd");
  EXPECT_EQ(got[0].r_fromIP4, 0x7F000009u);
  EXPECT_EQ(got[0].r_fromPort, 6001);
  EXPECT_STREQ(got[1].r_cmd, "PING");
  EXPECT_EQ(got[1].r_subtype, 31);
  EXPECT_EQ(got[1].r_len, 0u);
  EXPECT_EQ(streamer->getInBytes(1), (Rr(0) + app1 + own + app2).size());
  // A padded first packet or a length past the datagram stops the parse.
  got.clear();
  streamer->onRTCP(0, from, RtcpPacket(0xA0, 204, 5, "HELO"));
  std::string cut = app1;
  cut[3] = 20;
  streamer->onRTCP(0, from, cut);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(streamer->sendRTCPApp(0, "HELO", nullptr, false, {}), ENOTSOCK);
}

// A receiver without sockets whose dispatch is driven directly.
struct Dispatcher {
  Dispatcher(bool raw = false)
      : streamer(unaMake<RecordingIPStreamer>()), receiver(unaMake<rtpReceiver>(raw)) {
    receiver->setMaster(streamer.get());
  }
  void Rtp(uint8_t pt, const std::string& payload) {
    const std::string packet = RtpPacket(pt, seq++, 0x1234, payload);
    receiver->dispatch(packet, std::string_view(packet).substr(12));
  }
  void Raw(const std::string& datagram) { receiver->dispatch(datagram, datagram); }
  unaPtr<RecordingIPStreamer> streamer;
  unaPtr<rtpReceiver> receiver;
  uint16_t seq = 1;
};

TEST_F(IpStreamDispatchTest, CustomPayloadTypesSetTheFormatOnTheFirstPacket) {
  struct Case {
    uint8_t pt;
    int32_t encoding;
    int32_t rate;
    int32_t channels;
    int32_t bitrate;
  };
  const Case cases[] = {{110, 101, 8000, 1, 0},   {111, 101, 16000, 1, 0},
                        {112, 101, 32000, 1, 0},  {114, 102, 8000, 1, 0},
                        {115, 21, 8000, 1, 0},    {116, 104, 16000, 1, 0},
                        {117, 104, 24000, 1, 0},  {118, 104, 48000, 2, 0},
                        {119, 105, 8000, 1, 0},   {120, 106, 16000, 1, 24},
                        {121, 106, 32000, 1, 48}};
  for (const Case& c : cases) {
    Dispatcher d;
    d.Rtp(c.pt, "first");
    d.Rtp(c.pt == 120 ? 121 : 120, "other");
    d.Rtp(c.pt, "second");
    EXPECT_EQ(d.streamer->encoding(), c.encoding) << int(c.pt);
    EXPECT_EQ(d.streamer->samplingRate(), c.rate) << int(c.pt);
    EXPECT_EQ(d.streamer->numChannels(), c.channels) << int(c.pt);
    if (c.bitrate > 0) {
      EXPECT_EQ(d.streamer->bitrate(), c.bitrate);
    }
    EXPECT_EQ(d.streamer->Writes(), (std::vector<std::string>{"first", "second"}))
        << int(c.pt);
    EXPECT_EQ(d.streamer->Headers(), 3);
  }
  // T.140 text goes to onNewText; without custom awareness it is a dropped dynamic type.
  Dispatcher text;
  text.Rtp(113, "hello");
  EXPECT_EQ(text.streamer->Texts(), std::vector<std::string>{"hello"});
  EXPECT_EQ(text.streamer->encoding(), 103);
  Dispatcher unaware;
  unaware.streamer->setCustomPayloadAware(false);
  unaware.Rtp(120, "x");
  unaware.Rtp(113, "y");
  EXPECT_TRUE(unaware.streamer->Writes().empty());
  EXPECT_TRUE(unaware.streamer->Texts().empty());
  EXPECT_EQ(unaware.streamer->encoding(), 15);
}

TEST_F(IpStreamDispatchTest, StaticTypesMpaAndDynamicMapping) {
  const std::pair<uint8_t, int32_t> statics[] = {{0, 19}, {3, 12}, {5, 1},  {6, 1},  {8, 18},
                                                 {10, 15}, {11, 15}, {16, 1}, {17, 1}};
  for (auto [pt, encoding] : statics) {
    Dispatcher d;
    d.Rtp(pt, "abc");
    d.Rtp(pt, "def");
    EXPECT_EQ(d.streamer->encoding(), encoding) << int(pt);
    EXPECT_EQ(d.streamer->Writes(), (std::vector<std::string>{"abc", "def"})) << int(pt);
  }
  // MPA: the 4-byte header goes; a header alone leaves nothing.
  Dispatcher mpa;
  mpa.Rtp(14, std::string("\0\0\0\0", 4) + "frame");
  mpa.Rtp(14, std::string("\0\0\0\0", 4));
  mpa.Rtp(14, "ab");
  EXPECT_EQ(mpa.streamer->encoding(), 17);
  EXPECT_EQ(mpa.streamer->Writes(), std::vector<std::string>{"frame"});
  // A dynamic type counts only when the mapping names it.
  Dispatcher dyn;
  dyn.streamer->setSDP("v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 PCMA/8000\r\n\r\n");
  dyn.Rtp(96, "not mapped");
  dyn.Rtp(97, "mapped");
  dyn.Rtp(0, "other");
  EXPECT_EQ(dyn.streamer->encoding(), 18);
  EXPECT_EQ(dyn.streamer->Writes(), std::vector<std::string>{"mapped"});
}

TEST_F(IpStreamDispatchTest, CeltPayloadsAreSplitIntoFrames) {
  Dispatcher d;
  d.streamer->SetCeltStreams(1);
  // Frame lengths 3 and 300 (255 + 45): table bytes 3, 255, 45.
  const std::string a(3, 'a');
  const std::string b(300, 'b');
  d.Rtp(116, std::string("\x03\xFF\x2D", 3) + a + b);
  EXPECT_EQ(d.streamer->encoding(), 104);
  EXPECT_EQ(d.streamer->Writes(), (std::vector<std::string>{a, b}));

  struct Case {
    std::string payload;
    int32_t streams;
    bool ok;
    size_t parts;
  };
  std::string fifty;
  std::string fiftyData;
  for (int i = 0; i < 50; ++i) {
    fifty += '\x01';
    fiftyData += 'x';
  }
  const Case cases[] = {
      {"\x02\x01" "abc", 2, true, 2},
      {fifty + fiftyData, 1, true, 50},
      {fifty + '\x01' + fiftyData + 'y', 1, false, 0},  // 51 frames
      {"\x01" "a", 17, false, 0},                       // too many streams
      {"\x05" "ab", 1, false, 0},                       // length past the end
      {"\xFF\xFF", 1, false, 0},                        // table runs out
      {"\x00\x00", 1, true, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> parts;
    EXPECT_EQ(celtSplitFrames(c.payload, c.streams, parts), c.ok) << c.payload.size();
    EXPECT_EQ(parts.size(), c.parts);
  }
  // Dropped whole when the table is too long.
  Dispatcher big;
  big.streamer->SetCeltStreams(1);
  big.Rtp(116, fifty + '\x01' + fiftyData + 'y');
  EXPECT_TRUE(big.streamer->Writes().empty());
}

TEST_F(IpStreamDispatchTest, RawStreamsAndTransportStreamDetection) {
  std::string ts(376, 'x');
  ts[0] = ts[188] = '\x47';
  EXPECT_TRUE(looksLikeMpegTS(ts));
  EXPECT_FALSE(looksLikeMpegTS(ts.substr(0, 187)));
  EXPECT_TRUE(looksLikeMpegTS(ts.substr(0, 200)));
  std::string broken = ts;
  broken[188] = 'x';
  EXPECT_FALSE(looksLikeMpegTS(broken));

  Dispatcher tsStream(true);
  tsStream.Raw(ts);
  EXPECT_TRUE(tsStream.streamer->mpegTS_enabled());
  EXPECT_TRUE(tsStream.streamer->Writes().empty());

  Dispatcher plain(true);
  plain.Raw(std::string(187, '\x47'));
  plain.Raw("next");
  EXPECT_FALSE(plain.streamer->mpegTS_enabled());
  EXPECT_EQ(plain.streamer->Writes().size(), 2u);

  Dispatcher unaware(true);
  unaware.streamer->setMpegTS_aware(false);
  unaware.Raw(ts);
  EXPECT_EQ(unaware.streamer->Writes(), std::vector<std::string>{ts});
}

TEST_F(IpStreamGlueTest, BitReaderReadsAcrossWrites) {
  auto reader = unaMake<bitReader>();
  EXPECT_TRUE(reader->eof(1));
  reader->write("\xFF", 1);
  reader->write(nullptr, 4);
  EXPECT_FALSE(reader->eof(8));
  EXPECT_TRUE(reader->eof(9));
  EXPECT_EQ(reader->nextBits(4), 0xFu);
  reader->write("\x12\x34", 2);
  EXPECT_EQ(reader->nextBits(12), 0xF12u);
  EXPECT_EQ(reader->nextBits(8), 0x34u);
  EXPECT_TRUE(reader->eof(1));
  EXPECT_EQ(reader->nextBits(1), 0u);
  reader->write("\xAB", 1);
  reader->restart();
  EXPECT_EQ(reader->pending(), 0);
  EXPECT_TRUE(reader->eof(1));
  // MPEG audio frame sync found across two writes.
  reader->write("\x00\x00\xFF", 3);
  reader->write("\xFB\x90\x64", 3);
  int skipped = 0;
  while (!reader->eof(11) && reader->nextBits(8) != 0xFF) ++skipped;
  EXPECT_EQ(skipped, 2);
  EXPECT_EQ(reader->nextBits(3), 7u);
}

}  // namespace
}  // namespace taliq::media::test
