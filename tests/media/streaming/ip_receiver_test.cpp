// The streaming receiver: GStreamer senders decoded to PCM, the L16 cipher and swap, G.711
// pieces, hole punching towards a peer, and the watchdog on a moved clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/aes128.h"
#include "media/base/clock.h"
#include "media/base/codec_library.h"
#include "media/base/object.h"
#include "media/streaming/ip_receiver.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/receiver_fixtures.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/media/streaming/stream_fixtures.h"
#include "tests/servers/media_peers.h"

namespace taliq::media::test {
namespace {

using namespace std::chrono_literals;
using taliq::test::ChildProcess;
using taliq::test::ReadWholeFile;

class IpReceiverTest : public SocketLayerTest {
 protected:
  // Opens a receiver with the watchdog off, so that silence during a test does not reopen it. A
  // failed open is reported with EXPECT, since ASSERT cannot be used in a function that returns a
  // value.
  unaPtr<TunaIPReceiver> Open(const std::string& uri) {
    auto receiver = unaMake<TunaIPReceiver>();
    receiver->setReconnectIfNoData(false);
    receiver->setURI(uri);
    EXPECT_TRUE(receiver->open()) << receiver->descriptionError();
    return receiver;
  }
  std::string log(const std::string& name) const { return scratch(name).string(); }
};

TEST_F(IpReceiverTest, NewReceiverNamesTheMissingLibraries) {
  // The empty names make both libraries count as missing while the overrides live. They come
  // before the receiver because its error text is already set once it is made; the two texts are
  // joined without a separator.
  unaCodecLibraryOverride noMpg123(unaCodecLibrary::mpg123, "");
  unaCodecLibraryOverride noSpeex(unaCodecLibrary::speex, "");
  auto receiver = unaMake<TunaIPReceiver>();
  EXPECT_EQ(receiver->descriptionError(), "No mpeg decoderNo Speex library");
  EXPECT_TRUE(receiver->reconnectIfNoData());
  EXPECT_EQ(receiver->getCNRI(), 12000);
  receiver->setURI("gopher://127.0.0.1");
  EXPECT_FALSE(receiver->open());
}

TEST_F(IpReceiverTest, OnlyPublicRtspHostsAskTheStunServer) {
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", false},      {"0.1.2.3", false},       {"10.9.8.7", false},
      {"127.0.0.5", false},    {"169.254.1.1", false},   {"172.16.0.1", false},
      {"172.31.255.255", false}, {"172.32.0.1", true},   {"192.0.0.9", false},
      {"192.0.2.1", false},    {"192.168.44.1", false},  {"198.18.0.1", false},
      {"198.19.255.1", false}, {"198.20.0.1", true},     {"198.51.100.7", false},
      {"203.0.113.9", false},  {"203.0.114.9", true},    {"8.8.4.4", true},
      {"169.253.1.1", true},   {"11.0.0.1", true},
  };
  for (auto [ip, isPublic] : cases) EXPECT_EQ(isPublicIPv4(str2ipH(ip)), isPublic) << ip;
}

TEST_F(IpReceiverTest, RtspErrorTextsAsWritten) {
  auto receiver = unaMake<TunaIPReceiver>();
  const struct {
    int32_t method;
    int32_t error;
    const char* text;
  } cases[] = {
      {kRtspSetup, -2, "Could not SETUP session"},
      {kRtspTeardown, kRtspNoResponse, "Incomplete response, connection was broken"},
      {kRtspSetParameter, kRtspNotWritable, "Could not connect to server, please check URI"},
      {kRtspTeardown, kRtspNoConnection, "Could not connect to server, please check URI"},
      {kRtspTeardown, -7, "Uknown RTSP error: -7"},
  };
  // The errors are reported straight to one receiver, without a server, and the texts are compared
  // letter for letter, spelling included.
  for (const auto& c : cases) {
    receiver->rtspGotError("rtsp://127.0.0.1/x", "", c.method, c.error);
    EXPECT_EQ(receiver->descriptionError(), c.text);
  }
  // PLAY with -2 sets no text of its own, so the one from the table's last row stays. This check
  // relies on that row being last.
  receiver->rtspGotError("rtsp://127.0.0.1/x", "", kRtspPlay, -2);
  EXPECT_EQ(receiver->descriptionError(), "Uknown RTSP error: -7");
}

TEST_F(IpReceiverTest, DecodesGStreamerStreamsToPcm) {
  struct Case {
    const char* name;
    std::vector<std::string> encoder;
    int rate;
    const char* format;
  };
  const Case cases[] = {
      {"pcmu", {"mulawenc", "!", "rtppcmupay"}, 8000, "S16LE"},
      {"pcma", {"alawenc", "!", "rtppcmapay"}, 8000, "S16LE"},
      {"l16", {"rtpL16pay"}, 44100, "S16BE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = FreePort("127.0.0.65");
    auto receiver = unaMake<TunaIPReceiver>();
    receiver->setReconnectIfNoData(false);
    // Payload type 96 is dynamic and names no codec by itself, so L16 needs the SDP to map it. The
    // two G.711 cases manage without one.
    if (c.rate == 44100)
      receiver->setSDP("v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/44100/1\r\n\r\n");
    receiver->setURI("rtp://127.0.0.65:" + std::to_string(port));
    // Attached before open(), so that no decoded block is missed.
    Output out(*receiver);
    ASSERT_TRUE(receiver->open()) << receiver->descriptionError();
    // A buffer holds a fiftieth of a second, 160 samples at 8000 Hz or 882 at 44100 Hz, so 50
    // buffers make one second of tone. L16 travels in network byte order, hence S16BE for that
    // case.
    std::vector<std::string> argv = {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=50",
                                     "samplesperbuffer=" + std::to_string(c.rate / 50),
                                     "freq=1000", "volume=0.5", "!",
                                     "audio/x-raw,rate=" + std::to_string(c.rate) +
                                         ",channels=1,format=" + c.format,
                                     "!"};
    argv.insert(argv.end(), c.encoder.begin(), c.encoder.end());
    argv.insert(argv.end(), {"!", "udpsink", "host=127.0.0.65", "port=" + std::to_string(port)});
    ChildProcess gst(argv, log(std::string(c.name) + ".log"));
    // Two bytes a sample, halved for half a second: 8000 bytes at 8000 Hz, 44100 at 44100 Hz.
    // Waiting for only half of what is sent leaves room for packets lost at the start.
    const size_t want = size_t(c.rate) * 2 / 2;  // half a second of PCM
    ASSERT_TRUE(out.WaitFor(want)) << out.All().size() << ReadWholeFile(log(std::string(c.name) + ".log"));
    double hz = 0;
    double rms = 0;
    MeasureTone(out.All(), c.rate, hz, rms);
    EXPECT_NEAR(hz, 1000, 60);
    // A sine at half of full scale has an RMS of 16383.5 / 1.414, about 11585. A wrong byte order
    // or the wrong G.711 law would distort this level or the frequency.
    EXPECT_NEAR(rms, 0.5 * 32767 / std::sqrt(2.0), 2500);
    EXPECT_GT(receiver->getInBytes(1), 0u);
    // The output goes before the receiver; nothing may reach it after this.
    receiver->close();
  }
}

TEST_F(IpReceiverTest, L16IsDecipheredByWholeBlocksThenSwapped) {
  const uint16_t port = FreePort("127.0.0.66");
  auto receiver = Open("rtp://127.0.0.66:" + std::to_string(port));
  const std::string key = "000102030405060708090a0b0c0d0e0f";
  receiver->setPayloadKey(key);
  Output out(*receiver);
  // 40 bytes are two AES blocks of 16 and a tail of 8. Only the first 32 are enciphered below, as
  // the receiver passes an incomplete last block through undeciphered.
  std::string plain(40, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7 + 1);
  std::string wire = plain;
  std::string head = plain.substr(0, 32);
  TBTAES128().encrypt(key, head, head);
  wire.replace(0, 32, head);
  // The payload is handed over directly instead of through the socket, and the output block is
  // there as soon as write() returns.
  receiver->write(wire.data(), static_cast<uint32_t>(wire.size()));
  ASSERT_EQ(out.Blocks().size(), 1u);
  std::string expected = plain;
  // Neighbouring bytes trade places, so 1, 8 becomes 8, 1. The swap has to follow the deciphering:
  // swapping first would alter the cipher blocks and yield garbage.
  for (size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
  EXPECT_EQ(out.Blocks()[0], expected);
  // Without a key only the swap is made.
  receiver->setPayloadKey("");
  receiver->write(plain.data(), static_cast<uint32_t>(plain.size()));
  EXPECT_EQ(out.Blocks()[1], expected);
}

TEST_F(IpReceiverTest, G711IsExpandedPieceByPiece) {
  const uint16_t port = FreePort("127.0.0.67");
  auto receiver = unaMake<TunaIPReceiver>();
  receiver->setReconnectIfNoData(false);
  receiver->setSDP("v=0\r\nm=audio 0 RTP/AVP 0\r\n\r\n");
  receiver->setURI("rtp://127.0.0.67:" + std::to_string(port));
  ASSERT_TRUE(receiver->open());
  Output out(*receiver);
  // The receiver expands at most 4000 input bytes at a time, each to a 16-bit sample: 10000 bytes
  // give blocks of 8000, 8000 and 4000. The two marked bytes open the second and third piece, so a
  // piece that began elsewhere would show a different first sample.
  std::string payload(10000, '\xFF');
  payload[4000] = '\x00';
  payload[8000] = '\x80';
  EXPECT_EQ(receiver->write(payload.data(), 10000), 0u);
  const std::vector<std::string> blocks = out.Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].size(), 8000u);
  EXPECT_EQ(blocks[1].size(), 8000u);
  EXPECT_EQ(blocks[2].size(), 4000u);
  int16_t first = 0;
  std::memcpy(&first, blocks[1].data(), 2);
  EXPECT_EQ(first, -32124);  // u-law 0x00
  std::memcpy(&first, blocks[2].data(), 2);
  EXPECT_EQ(first, 32124);  // u-law 0x80
}

TEST_F(IpReceiverTest, HolesGoToTheSenderAndItsRtcpPort) {
  UdpPeer rtp("127.0.0.68");
  // RTCP conventionally uses the port after RTP's, so the second peer must listen exactly there.
  UdpPeer rtcp("127.0.0.68", static_cast<uint16_t>(rtp.port() + 1));
  auto receiver = Open("rtp://127.0.0.69:" + std::to_string(FreePort("127.0.0.69")));
  // The receiving thread has to be up before the holes are asked for.
  ASSERT_TRUE(receiver->rec()->waitStarted(5000));
  receiver->needHoles(1, "127.0.0.68", std::to_string(rtp.port()), " ");
  const std::string cn = rtp.Receive(3000);
  ASSERT_GE(cn.size(), 12u);
  // The RTP port gets a packet with at least the 12-byte RTP header. The mask removes the marker
  // bit, leaving payload type 13, comfort noise.
  EXPECT_EQ(static_cast<uint8_t>(cn[1]) & 0x7F, 13);
  EXPECT_EQ(ntohs(receiver->holeAddrRTCP().sin_port), rtp.port() + 1);
  EXPECT_EQ(receiver->holeAddressKind(), 1);
  // The RTCP port gets a text instead, recognised by the word it contains.
  EXPECT_NE(rtcp.Receive(3000).find("HELO"), std::string::npos);
}

TEST_F(IpReceiverTest, PullsAnRtspStreamFromGstRtspServer) {
  taliq::test::GstRtspServer server("127.0.0.71", scratch("gst.log"));
  ASSERT_TRUE(server.ready()) << ReadWholeFile(scratch("gst.log"));
  auto receiver = unaMake<TunaIPReceiver>();
  receiver->setReconnectIfNoData(false);
  receiver->setURI(server.url("/alaw"));
  Output out(*receiver);
  ASSERT_TRUE(receiver->open());
  // 8000 bytes are half a second of 16-bit mono at 8000 Hz.
  ASSERT_TRUE(out.WaitFor(8000)) << receiver->descriptionError() << ReadWholeFile(scratch("gst.log"));
  EXPECT_EQ(receiver->encoding(), 18);
  EXPECT_FALSE(receiver->rtspSession().empty());
  double hz = 0;
  double rms = 0;
  MeasureTone(out.All(), 8000, hz, rms);
  EXPECT_NEAR(hz, 440, 40);
  EXPECT_GT(rms, 3000);
  // RTCP runs beside the stream: the holes punched at the answer to SETUP do not stop the
  // stack, and the server's sender reports reach the port SETUP named.
  unaRTCPstack* rtcp = receiver->rec()->rtcp();
  ASSERT_NE(rtcp, nullptr);
  EXPECT_EQ(static_cast<int>(rtcp->status()), static_cast<int>(unatsRunning));
  EXPECT_EQ(rtcp->socketError(), 0);
  // RTCP reports are sent seconds apart, hence the generous wait. The count reaches two once the
  // server has been heard.
  EXPECT_TRUE(taliq::test::WaitUntil([&] { return rtcp->getMemberCount() >= 2; }, 10s))
      << "no sender report from the server";
  receiver->close();
  // Gives the server time to log the TEARDOWN that close() sends.
  std::this_thread::sleep_for(500ms);
  const std::string log = ReadWholeFile(scratch("gst.log"));
  // A missing request yields npos, the largest value, so the two order checks alone would pass
  // without a PLAY. With the npos check on play, they prove that DESCRIBE, SETUP and PLAY were all
  // logged, in that order.
  const size_t describe = log.find("request DESCRIBE");
  const size_t setup = log.find("request SETUP");
  const size_t play = log.find("request PLAY");
  EXPECT_LT(describe, setup) << log;
  EXPECT_LT(setup, play) << log;
  EXPECT_NE(play, std::string::npos) << log;
  EXPECT_NE(log.find("request TEARDOWN"), std::string::npos) << log;
}

// The false clock, in milliseconds, shared by both watchdog tests. It is atomic because the
// receiver's threads read it while a test moves it, and it is not set back between tests, so only
// differences count.
std::atomic<uint32_t> g_tick{5000};
uint32_t TestTick() { return g_tick.load(); }

TEST_F(IpReceiverTest, WatchdogReopensOnceAfterTwentySecondsOfSilence) {
  setTickSource(&TestTick);
  {
    // The inner scope destroys the receiver before the real clock returns, so its watchdog never
    // sees time jump between the two sources. The watchdog is on by default.
    auto receiver = unaMake<TunaIPReceiver>();
    receiver->setURI("rtp://127.0.0.70:" + std::to_string(FreePort("127.0.0.70")));
    ASSERT_TRUE(receiver->open());
    std::this_thread::sleep_for(300ms);
    // Ten seconds of silence are not enough; the real pause gives the watchdog time to look and do
    // nothing.
    g_tick += 10000;
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(receiver->watchdogReopens(), 0);
    // Brings the silence to 20001 ms, just past the limit. The loop then allows up to 5 real
    // seconds for the reopen.
    g_tick += 10001;
    for (int i = 0; i < 100 && receiver->watchdogReopens() == 0; ++i)
      std::this_thread::sleep_for(50ms);
    // With the clock standing still, further looks must not reopen again: the reopened stream
    // starts a new count of silence.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(receiver->watchdogReopens(), 1);
    EXPECT_TRUE(receiver->active());
    receiver->close();
  }
  setTickSource(nullptr);
}

// Turned off on an open stream, the watchdog looks on but reopens nothing until turned on.
TEST_F(IpReceiverTest, AWatchdogTurnedOffWhileOpenReopensNothing) {
  setTickSource(&TestTick);
  {
    auto receiver = unaMake<TunaIPReceiver>();
    receiver->setURI("rtp://127.0.0.70:" + std::to_string(FreePort("127.0.0.70")));
    ASSERT_TRUE(receiver->open());
    // Turned off only after open(), so this covers a watchdog already at work, unlike a receiver
    // opened with it off.
    receiver->setReconnectIfNoData(false);
    g_tick += 30000;
    std::this_thread::sleep_for(1200ms);  // two of the watchdog's looks
    EXPECT_EQ(receiver->watchdogReopens(), 0);
    receiver->setReconnectIfNoData(true);
    // Silence keeps growing until the watchdog, however late its thread began, sees it.
    for (int i = 0; i < 1200 && receiver->watchdogReopens() == 0; ++i) {
      // One step alone exceeds the 20 seconds, whenever the watchdog took its first reading. At 50
      // ms a pass the loop gives up after about 60 real seconds.
      g_tick += 30000;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(receiver->watchdogReopens(), 1);
    receiver->close();
  }
  setTickSource(nullptr);
}

}  // namespace
}  // namespace taliq::media::test
