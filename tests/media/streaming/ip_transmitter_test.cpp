// The streaming transmitter: round trips into our own receiver by codec (MPEG audio through
// LAME and CELT through the encoder glue among them), the texts without those libraries, the
// L16 cipher and the prefixes on the wire, MPEG audio framed a frame a packet, custom data, the
// commands with a handler, a GStreamer receiver, and a duplex pair.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/aes128.h"
#include "media/base/codec_library.h"
#include "media/base/object.h"
#include "media/streaming/ip_duplex.h"
#include "media/streaming/ip_receiver.h"
#include "media/streaming/ip_transmitter.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/stream_fixtures.h"
#include "tests/servers/media_peers.h"
#include "tests/support/build_paths.h"

namespace taliq::media::test {
namespace {

using namespace std::chrono_literals;
using taliq::test::ChildProcess;
using taliq::test::ReadWholeFile;
using taliq::test::RunProgram;

const char* const kCeltLibrary = ::taliq::test::BuildPath(TALIQ_CELT_OVER_OPUS);

class IpTransmitterTest : public SocketLayerTest {
 protected:
  // A transmitter that sends to `uri` (the host taken as a remote one even on this machine).
  static unaPtr<TunaIPTransmitter> Sender(const std::string& sdp, const std::string& uri,
                                          const std::string& key = {}) {
    auto tx = unaMake<TunaIPTransmitter>();
    tx->setSDP(sdp);
    tx->setPayloadKey(key);
    tx->setIgnoreLocalIPs(true);
    tx->setEnableRTCP(false);
    tx->setURI(uri);
    EXPECT_TRUE(tx->open()) << tx->descriptionError();
    return tx;
  }
  // Writes `pcm` in blocks of `block` bytes at about real-time pace.
  static void Feed(unavclInOutPipe& pipe, const std::string& pcm, size_t block, int rate) {
    const auto step = std::chrono::microseconds(1000000LL * static_cast<int64_t>(block / 2) / rate);
    auto next = std::chrono::steady_clock::now();
    for (size_t at = 0; at + block <= pcm.size(); at += block) {
      pipe.write(pcm.data() + at, static_cast<uint32_t>(block));
      next += step / 4;
      std::this_thread::sleep_until(next);
    }
  }
  std::string log(const std::string& name) const { return scratch(name).string(); }
};

TEST_F(IpTransmitterTest, RoundTripsThroughOurReceiverByCodec) {
  struct Case {
    const char* name;
    const char* sdp;
    const char* key;
    size_t block;
  };
  const Case cases[] = {
      {"pcmu", "v=0\r\nm=audio 0 RTP/AVP 0\r\n", "", 320},
      {"pcma", "v=0\r\nm=audio 0 RTP/AVP 8\r\n", "", 320},
      {"l16", "v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/8000/1\r\n", "", 320},
      {"l16-key", "v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/8000/1\r\n",
       "00112233445566778899aabbccddeeff", 320},
      {"gsm", "v=0\r\nm=audio 0 RTP/AVP 3\r\n", "", 320},
      {"dvi4", "v=0\r\nm=audio 0 RTP/AVP 5\r\n", "", 320},
      {"vdvi", "v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 VDVI/8000/1\r\n", "", 320},
  };
  const std::string tone = Tone(8000, 1000, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = FreeLoopbackPort("127.0.0.81");
    const std::string uri = "rtp://127.0.0.81:" + std::to_string(port);
    auto rx = unaMake<TunaIPReceiver>();
    rx->setReconnectIfNoData(false);
    rx->setSDP(c.sdp);
    rx->setPayloadKey(c.key);
    rx->setURI(uri);
    PcmSink out(*rx);
    ASSERT_TRUE(rx->open()) << rx->descriptionError();
    ASSERT_TRUE(rx->rec()->waitStarted(5000));
    auto tx = Sender(c.sdp, uri, c.key);
    Feed(*tx, tone, c.block, 8000);
    ASSERT_TRUE(out.WaitFor(8000)) << out.All().size() << " " << rx->descriptionError();
    double hz = 0;
    double rms = 0;
    // The coders settle within the first blocks.
    MeasureTone(out.All().substr(1600), 8000, hz, rms);
    EXPECT_NEAR(hz, 1000, 40);
    EXPECT_NEAR(rms, 0.5 * 32767 / std::sqrt(2.0), 2500);
    EXPECT_GT(tx->getOutBytes(1), 1500u);
    rx->close();
  }
}

TEST_F(IpTransmitterTest, EncodesMpegAudioAndCeltIntoOurReceiver) {
  struct Case {
    const char* name;
    const char* sdp;
    int rate;
    int32_t bitrate;  // kbit/s; 0: the coder's own
    const char* celtLibrary;
  };
  const Case cases[] = {
      {"mpa", "v=0\r\nm=audio 0 RTP/AVP 14\r\n", 44100, 128, ""},
      {"celt", "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 CELT/48000/1\r\n", 48000, 0,
       kCeltLibrary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tone = Tone(c.rate, 1000, 1.0);
    const uint16_t port = FreeLoopbackPort("127.0.0.91");
    const std::string uri = "rtp://127.0.0.91:" + std::to_string(port);
    auto rx = unaMake<TunaIPReceiver>();
    rx->setReconnectIfNoData(false);
    rx->setExLib(c_lib_celt, c.celtLibrary);
    rx->setSDP(c.sdp);
    rx->setURI(uri);
    PcmSink out(*rx);
    ASSERT_TRUE(rx->open()) << rx->descriptionError();
    ASSERT_TRUE(rx->rec()->waitStarted(5000));

    auto tx = unaMake<TunaIPTransmitter>();
    tx->setExLib(c_lib_celt, c.celtLibrary);
    tx->setSDP(c.sdp);
    tx->setNewFormat(c.rate, 1, 16, 0, c.bitrate);
    EXPECT_EQ(tx->descriptionError(), "");
    tx->setIgnoreLocalIPs(true);
    tx->setEnableRTCP(false);
    tx->setURI(uri);
    ASSERT_TRUE(tx->open()) << tx->descriptionError();
    Feed(*tx, tone, size_t(c.rate / 50 * 2), c.rate);
    ASSERT_TRUE(out.WaitFor(tone.size() * 8 / 10))
        << out.All().size() << " " << rx->descriptionError();
    EXPECT_EQ(rx->samplingRate(), c.rate);
    EXPECT_EQ(rx->numChannels(), 1);
    // Nothing goes out twice: the decoded stream is no longer than the tone and the coder's
    // delay.
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(out.All().size(), tone.size() + size_t(c.rate / 10 * 2));
    double hz = 0;
    double rms = 0;
    // Past the coders' delay the tone is steady.
    MeasureTone(out.All().substr(size_t(c.rate / 5 * 2), size_t(c.rate)), c.rate, hz, rms);
    EXPECT_NEAR(hz, 1000, 20);
    EXPECT_NEAR(rms, 0.5 * 32767 / std::sqrt(2.0), 2000);
    EXPECT_GT(tx->getOutBytes(1), 1500u);
    tx->close();
    rx->close();
  }
}

TEST_F(IpTransmitterTest, EncodingWithoutItsLibraryFailsToOpen) {
  struct Case {
    const char* name;
    unaCodecLibrary library;
    const char* sdp;
    const char* formatError;
    const char* openError;
  };
  const Case cases[] = {
      {"mpa", unaCodecLibrary::lame, "v=0\r\nm=audio 0 RTP/AVP 14\r\n", "",
       "No mpeg encoding library"},
      {"celt", unaCodecLibrary::celt,
       "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 CELT/48000/1\r\n", "No CELT library",
       "No CELT library."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unaCodecLibraryOverride none(c.library, "");
    auto tx = unaMake<TunaIPTransmitter>();
    tx->setSDP(c.sdp);
    tx->setNewFormat(44100, 1, 16, 0, 128);
    EXPECT_EQ(tx->descriptionError(), c.formatError);
    tx->setIgnoreLocalIPs(true);
    tx->setEnableRTCP(false);
    tx->setURI("rtp://127.0.0.92:" + std::to_string(FreeLoopbackPort("127.0.0.92")));
    EXPECT_FALSE(tx->open());
    EXPECT_EQ(tx->descriptionError(), c.openError);
    EXPECT_EQ(tx->transRoot(), nullptr);
  }
}

TEST_F(IpTransmitterTest, WithoutTheKeyL16ComesOutScrambled) {
  const char* sdp = "v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/8000/1\r\n";
  const uint16_t port = FreeLoopbackPort("127.0.0.82");
  const std::string uri = "rtp://127.0.0.82:" + std::to_string(port);
  auto rx = unaMake<TunaIPReceiver>();
  rx->setReconnectIfNoData(false);
  rx->setSDP(sdp);
  rx->setURI(uri);
  PcmSink out(*rx);
  ASSERT_TRUE(rx->open());
  ASSERT_TRUE(rx->rec()->waitStarted(5000));
  auto tx = Sender(sdp, uri, "00112233445566778899aabbccddeeff");
  Feed(*tx, Tone(8000, 1000, 0.5), 320, 8000);
  ASSERT_TRUE(out.WaitFor(4000));
  double hz = 0;
  double rms = 0;
  MeasureTone(out.All(), 8000, hz, rms);
  EXPECT_GT(std::abs(hz - 1000), 300);
  rx->close();
}

TEST_F(IpTransmitterTest, L16IsSwappedThenCipheredByWholeBlocks) {
  UdpPeer peer("127.0.0.83");
  const std::string key = "000102030405060708090a0b0c0d0e0f";
  auto tx = Sender("v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L16/8000/1\r\n",
                   "rtp://127.0.0.83:" + std::to_string(peer.port()), key);
  std::string block(20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 11 + 3);
  EXPECT_EQ(tx->write(block.data(), 20), 20u);
  const std::string packet = peer.Receive(3000);
  ASSERT_EQ(packet.size(), 32u);
  EXPECT_EQ(static_cast<uint8_t>(packet[1]) & 0x7F, 96);
  std::string swapped = block;
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  std::string head = swapped.substr(0, 16);
  TBTAES128().encrypt(key, head, head);
  EXPECT_EQ(packet.substr(12, 16), head);
  EXPECT_EQ(packet.substr(28), swapped.substr(16));
}

TEST_F(IpTransmitterTest, CeltLengthPrefixesAndCustomData) {
  UdpPeer peer("127.0.0.84");
  auto tx = unaMake<TunaIPTransmitter>();
  EXPECT_EQ(tx->sendData("closed"), static_cast<int32_t>(0x80004005));
  tx->setDoEncode(false);
  tx->setSDP("v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 CELT/48000/1\r\n");
  EXPECT_EQ(tx->descriptionError(), "No CELT library");
  tx->setIgnoreLocalIPs(true);
  tx->setEnableRTCP(false);
  tx->setURI("rtp://127.0.0.84:" + std::to_string(peer.port()));
  ASSERT_TRUE(tx->open()) << tx->descriptionError();
  const std::pair<size_t, std::string> cases[] = {
      {300, "\xFF\x2D"}, {254, "\xFE"}, {255, std::string("\xFF\x00", 2)}, {10, "\x0A"}};
  for (const auto& [size, prefix] : cases) {
    const std::string frame(size, 'c');
    tx->write(frame.data(), static_cast<uint32_t>(size));
    const std::string packet = peer.Receive(3000);
    ASSERT_EQ(packet.size(), 12 + prefix.size() + size) << size;
    EXPECT_EQ(packet.substr(12, prefix.size()), prefix) << size;
  }
  EXPECT_EQ(tx->sendData("hello"), 0);
  const std::string data = peer.Receive(3000);
  ASSERT_GE(data.size(), 12u);
  EXPECT_EQ(static_cast<uint8_t>(data[1]) & 0x7F, 113);
  EXPECT_EQ(data.substr(12), "hello");
  EXPECT_EQ(tx->sendText(""), static_cast<int32_t>(0x80004005));
}

TEST_F(IpTransmitterTest, MpegAudioPassedThroughGoesAFrameAPacket) {
  const std::string wav = scratch("tone.wav").string();
  const std::string mp3 = scratch("tone.mp3").string();
  taliq::test::WriteWholeFile(wav, WavFile(Tone(44100, 440, 0.5), 44100, 1));
  ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "64", wav, mp3}, log("lame.log")), 0);
  const std::string bytes = ReadWholeFile(mp3);
  UdpPeer peer("127.0.0.85");
  auto tx = unaMake<TunaIPTransmitter>();
  tx->setDoEncode(false);
  tx->setSDP("v=0\r\nm=audio 0 RTP/AVP 14\r\n");
  tx->setIgnoreLocalIPs(true);
  tx->setEnableRTCP(false);
  tx->setURI("rtp://127.0.0.85:" + std::to_string(peer.port()));
  ASSERT_TRUE(tx->open()) << tx->descriptionError();
  for (size_t at = 0; at < bytes.size(); at += 1000)
    tx->write(bytes.data() + at, static_cast<uint32_t>(std::min<size_t>(1000, bytes.size() - at)));
  // A 64 kbit/s frame at 44.1 kHz holds 208 or 209 bytes; the file holds about 20 of them.
  int frames = 0;
  for (std::string packet = peer.Receive(2000); !packet.empty(); packet = peer.Receive(500)) {
    ASSERT_GE(packet.size(), 12u + 4 + 4);
    EXPECT_EQ(static_cast<uint8_t>(packet[1]) & 0x7F, 14);
    EXPECT_EQ(packet.substr(12, 4), std::string(4, '\0'));
    EXPECT_EQ(static_cast<uint8_t>(packet[16]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(packet[17]) & 0xE0, 0xE0);
    EXPECT_LE(packet.size(), 12u + 4 + 209);
    ++frames;
  }
  EXPECT_GE(frames, 15);
  EXPECT_EQ(tx->frameSize(), 1152);
}

TEST_F(IpTransmitterTest, CommandsGoThroughTheHandlerFirst) {
  auto tx = unaMake<TunaIPTransmitter>();
  tx->setSDP("v=0\r\nm=audio 0 RTP/AVP 0\r\n");
  std::string sdp;
  EXPECT_EQ(tx->ExTransCmd(kTransCmdGetSDP, sdp, 0), 0);
  EXPECT_EQ(sdp, "v=0\r\nm=audio 0 RTP/AVP 0\r\n");
  std::vector<int32_t> seen;
  tx->setOnExTransCmd([&](TunaIPTransmitter*, uint32_t, int32_t cmd, std::string& data) {
    seen.push_back(cmd);
    EXPECT_EQ(data, kTransGoAhead);
    if (cmd == kTransCmdGetSDP) data = "handled";
  });
  std::string answer = "before";
  EXPECT_EQ(tx->ExTransCmd(kTransCmdGetSDP, answer, 0), 0);
  EXPECT_EQ(answer, "handled");
  std::string add = "*/x*4V*rtp://127.0.0.86:5000/";
  EXPECT_EQ(tx->ExTransCmd(kTransCmdAddDest, add, 7), 0);
  EXPECT_EQ(add, "*/x*4V*rtp://127.0.0.86:5000/");
  ASSERT_EQ(tx->getDestCount(), 1);
  unaIPTransRTSPSession session("", 0, 0, "");
  ASSERT_TRUE(tx->sessionBySession("4V", session));
  EXPECT_EQ(session.f_id, 4 * 32 + 31);
  EXPECT_EQ(session.f_recSSRC, 7u);
  EXPECT_EQ(session.f_destHost, "127.0.0.86");
  EXPECT_EQ(session.f_destPort, "5000");
  // The same session again keeps the first.
  EXPECT_EQ(tx->destAdd(false, "rtp://127.0.0.87:6000/", -1, 0, "4V", true), 0);
  std::string gone = "4V";
  tx->ExTransCmd(kTransCmdRemoveDest, gone, 0);
  EXPECT_EQ(tx->getDestCount(), 0);
  EXPECT_EQ(seen, (std::vector<int32_t>{kTransCmdGetSDP, kTransCmdAddDest, kTransCmdRemoveDest}));
  EXPECT_EQ(unaIPTransRTSPSession::session2id("not*base32"), -1);
}

TEST_F(IpTransmitterTest, GStreamerReceivesTheTone) {
  const uint16_t port = FreeLoopbackPort("127.0.0.88");
  const std::string wav = log("gst.wav");
  ChildProcess gst({"gst-launch-1.0", "-q", "-e", "udpsrc", "address=127.0.0.88",
                    "port=" + std::to_string(port),
                    "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0",
                    "!", "rtppcmudepay", "!", "mulawdec", "!", "wavenc", "!", "filesink",
                    "location=" + wav},
                   log("gst.log"));
  ASSERT_TRUE(taliq::test::WaitForPort("127.0.0.88", port, true, 20s));
  auto tx = Sender("v=0\r\nm=audio 0 RTP/AVP 0\r\n", "rtp://127.0.0.88:" + std::to_string(port));
  const std::string tone = Tone(8000, 700, 2.0, 0.4);
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at + 320 <= tone.size(); at += 320) {
    tx->write(tone.data() + at, 320);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (at / 320 + 1)));
  }
  tx->close();
  // An interrupt with -e ends the stream, and wavenc completes the file.
  std::this_thread::sleep_for(300ms);
  ::kill(gst.pid(), SIGINT);
  EXPECT_EQ(gst.Wait(), 0) << ReadWholeFile(log("gst.log"));
  const std::string pcm = WavData(ReadWholeFile(wav));
  ASSERT_GT(pcm.size(), 16000u) << ReadWholeFile(log("gst.log"));
  double hz = 0;
  double rms = 0;
  MeasureTone(pcm, 8000, hz, rms);
  EXPECT_NEAR(hz, 700, 30);
  EXPECT_NEAR(rms, 0.4 * 32767 / std::sqrt(2.0), 2000);
}

TEST_F(IpTransmitterTest, DuplexPairExchangesAudio) {
  const char* sdp = "v=0\r\nm=audio 0 RTP/AVP 8\r\n";
  const uint16_t portA = FreeLoopbackPort("127.0.0.89");
  const uint16_t portB = FreeLoopbackPort("127.0.0.90");
  const auto make = [&](const char* ip, uint16_t own, const char* peerIP, uint16_t peer) {
    auto duplex = unaMake<TunaIPDuplex>();
    duplex->setSDP(sdp);
    duplex->setIgnoreLocalIPs(true);
    duplex->setBind2ip(ip);
    duplex->setBind2port(std::to_string(own));
    duplex->setURI("rtp://" + std::string(peerIP) + ":" + std::to_string(peer));
    return duplex;
  };
  auto a = make("127.0.0.89", portA, "127.0.0.90", portB);
  auto b = make("127.0.0.90", portB, "127.0.0.89", portA);
  PcmSink heardByA(*a->receiver());
  PcmSink heardByB(*b->receiver());
  ASSERT_TRUE(a->open()) << a->descriptionError();
  ASSERT_TRUE(b->open()) << b->descriptionError();
  std::thread talkA([&] { Feed(*a, Tone(8000, 500, 1.0), 320, 8000); });
  Feed(*b, Tone(8000, 1500, 1.0), 320, 8000);
  talkA.join();
  ASSERT_TRUE(heardByA.WaitFor(8000));
  ASSERT_TRUE(heardByB.WaitFor(8000));
  double hz = 0;
  double rms = 0;
  MeasureTone(heardByA.All(), 8000, hz, rms);
  EXPECT_NEAR(hz, 1500, 50);
  MeasureTone(heardByB.All(), 8000, hz, rms);
  EXPECT_NEAR(hz, 500, 30);
  EXPECT_GT(a->getInBytes(1), 4000u);
  a->close();
  b->close();
}

}  // namespace
}  // namespace taliq::media::test
