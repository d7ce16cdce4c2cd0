// The RTP transmitter read by real decoders (FFmpeg from an SDP file, GStreamer's depayloader),
// its headers as tshark dissects them, and its destinations: paused ones, ones learned from
// comfort-noise holes or refused, and time-outs with the clock moved on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/base/clock.h"
#include "media/base/g711.h"
#include "media/base/object.h"
#include "media/streaming/rtp_datagram.h"
#include "media/streaming/rtp_transmitter.h"
#include "tests/media/base/dns_fixtures.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/servers/media_peers.h"

namespace taliq::media::test {
namespace {

using namespace std::chrono_literals;
using taliq::test::ChildProcess;
using taliq::test::ReadWholeFile;
using taliq::test::WaitUntil;

// Sends RTP over loopback sockets and judges it from outside: as audio decoded by other programs,
// as header fields in a packet capture, and as datagrams at plain UDP peers. The fixture installs
// a skewable tick source before each test and removes it afterwards, so the last test can jump
// past a time-out instead of waiting for it. Open() yields a transmitter on a port the system
// picks, and the tests add or learn destinations before they expect media there. Receivers have to
// be listening first, since UDP keeps nothing for a late one.
class RtpTransmitterTest : public SocketLayerTest {
 protected:
  void SetUp() override {
    g_tickSkew = 0;
    setTickSource(&SkewedTick);
  }
  void TearDown() override { setTickSource(nullptr); }

  // T lets a test open a subclass that has the same constructor. The bind address is set before
  // open(), and a failure is only recorded with EXPECT_TRUE, because ASSERT macros need a function
  // that returns void.
  template <class T = unaRTPTransmitter>
  unaPtr<T> Open(const char* ip, int32_t payload) {
    auto transmitter = unaMake<T>(Loopback(ip, 0), payload, false, false, 1, nullptr);
    transmitter->receiver()->setBind2ip(ip);
    EXPECT_TRUE(transmitter->open());
    return transmitter;
  }
  std::string log(const std::string& name) const { return scratch(name).string(); }
};

// 20 ms of a 440 Hz tone as A-law, packet `n` of the stream.
std::string AlawPacket(int n) {
  std::vector<int16_t> pcm(160);
  // The phase runs on from packet to packet: packet 1 starts at sample 160. One packet holds 440 *
  // 160 / 8000 = 8.8 cycles, so neighbouring packets differ and a lost or swapped one breaks the
  // comparison with the stream.
  for (int i = 0; i < 160; ++i)
    pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (n * 160 + i) / 8000.0));
  std::string bytes(160, '\0');
  alaw_compress(160, pcm.data(), reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

// Whether `decoded` (16-bit samples) is a run of the A-law stream expanded, at a packet edge.
bool IsRunOfStream(const std::string& decoded, const std::string& stream) {
  std::vector<int16_t> expanded(stream.size());
  alaw_expand(static_cast<int32_t>(stream.size()), reinterpret_cast<const uint8_t*>(stream.data()),
              expanded.data());
  const std::string bytes(reinterpret_cast<const char*>(expanded.data()), expanded.size() * 2);
  // Less than one packet (160 samples, 320 bytes) is no match; without this, empty output would
  // compare equal at offset 0.
  if (decoded.size() < 320) return false;
  // A decoder may join late, so each packet edge is tried as the start. Adding the sizes, rather
  // than subtracting them, keeps the unsigned bound right when the decoded data is longer than the
  // stream.
  for (size_t at = 0; at + decoded.size() <= bytes.size(); at += 320)
    if (bytes.compare(at, decoded.size(), decoded) == 0) return true;
  return false;
}

TEST_F(RtpTransmitterTest, FfmpegAndGStreamerDecodeOurPcma) {
  // Clearing the lowest bit gives an even port, 40001 becoming 40000, in line with the RTP custom
  // of an even media port and RTCP on the odd one above it.
  const uint16_t ffPort = taliq::test::FreePort("127.0.0.51") & ~1;
  const uint16_t gstPort = taliq::test::FreePort("127.0.0.52") & ~1;
  const std::string sdp = log("ours.sdp");
  taliq::test::WriteWholeFile(sdp, "v=0\r\no=- 0 0 IN IP4 127.0.0.51\r\ns=ours\r\n"
                                   "c=IN IP4 127.0.0.51\r\nt=0 0\r\nm=audio " +
                                       std::to_string(ffPort) +
                                       " RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");
  ChildProcess ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                       "file,udp,rtp", "-i", sdp, "-t", "0.4", "-f", "s16le", "-acodec",
                       "pcm_s16le", log("ffmpeg.raw")},
                      log("ffmpeg.log"));
  // num-buffers ends the pipeline after 20 datagrams, so gst-launch exits by itself, as ffmpeg
  // does at its -t limit.
  ChildProcess gst({"gst-launch-1.0", "-q", "udpsrc", "address=127.0.0.52",
                    "port=" + std::to_string(gstPort), "num-buffers=20",
                    "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMA,"
                    "payload=8",
                    "!", "rtppcmadepay", "!", "alawdec", "!", "filesink",
                    "location=" + log("gst.raw")},
                   log("gst.log"));
  // Transmission has to wait for both decoders to bind. For ffmpeg either the SDP's address or the
  // wildcard address counts.
  ASSERT_TRUE(WaitUntil([&] {
    return taliq::test::PortBound("127.0.0.51", ffPort, true) ||
           taliq::test::PortBound("0.0.0.0", ffPort, true);
  }, 10s)) << ReadWholeFile(log("ffmpeg.log"));
  ASSERT_TRUE(taliq::test::WaitForPort("127.0.0.52", gstPort, true));

  auto transmitter = Open("127.0.0.53", 8);
  ASSERT_GE(transmitter->destAdd(true, "rtp://127.0.0.51:" + std::to_string(ffPort), true, 1, 0), 0);
  ASSERT_GE(transmitter->destAdd(true, "rtp://127.0.0.52:" + std::to_string(gstPort), true, 1, 0), 0);
  EXPECT_EQ(transmitter->destGetCount(), 2);
  std::string stream;
  // 75 packets 20 ms apart last 1.5 s at the pace of live audio. Each decoder needs only 0.4 s of
  // that, which leaves room for ffmpeg to probe its input first.
  for (int n = 0; n < 75; ++n) {
    const std::string packet = AlawPacket(n);
    stream += packet;
    EXPECT_EQ(transmitter->transmit(160, packet), 0);
    std::this_thread::sleep_for(20ms);
  }
  // Waiting for the exits before reading the raw files makes sure that the output is complete.
  EXPECT_EQ(ffmpeg.Wait(), 0) << ReadWholeFile(log("ffmpeg.log"));
  EXPECT_EQ(gst.Wait(), 0) << ReadWholeFile(log("gst.log"));
  const std::string fromFfmpeg = ReadWholeFile(log("ffmpeg.raw"));
  const std::string fromGst = ReadWholeFile(log("gst.raw"));
  // 0.4 s * 8000 samples/s * 2 bytes = 6400 bytes, the same amount as GStreamer's 20 packets of
  // 320 bytes.
  EXPECT_EQ(fromFfmpeg.size(), 6400u);  // 0.4 s of 16-bit samples
  EXPECT_EQ(fromGst.size(), 20u * 320u);
  EXPECT_TRUE(IsRunOfStream(fromFfmpeg, stream));
  EXPECT_TRUE(IsRunOfStream(fromGst, stream));
}

// The RTP rows tshark printed so far: its fields for each packet it read as RTP.
std::vector<std::vector<std::string>> TsharkRtpRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Rows of fields are separated by tabs; a line without one is a message that tshark wrote to
    // the same log.
    if (line.find('\t') == std::string::npos) continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
    // A probe datagram has an empty version column, so its row starts with a tab and its first
    // field is "". Only rows with RTP version 2 are kept.
    if (!fields.empty() && fields[0] == "2") rows.push_back(fields);
  }
  return rows;
}

TEST_F(RtpTransmitterTest, TsharkShowsHeaderFieldsAndTimestampSteps) {
  UdpPeer sink("127.0.0.54");
  // tshark says "Capturing on" before its capture runs; datagrams to this second port, which
  // it does not read as RTP, show when it does.
  UdpPeer probe("127.0.0.54");
  UdpPeer prober("127.0.0.56");
  const std::string port = std::to_string(sink.port());
  // The order of the -e options fixes the column indexes used below: version 0, payload type 1,
  // sequence 2, timestamp 3, SSRC 4, marker 5. With -l each packet's row is flushed at once, which
  // the polling relies on.
  ChildProcess tshark({"tshark", "-l", "-n", "-i", "lo", "-f",
                       "udp dst port " + port + " or udp dst port " + std::to_string(probe.port()),
                       "-d", "udp.port==" + port + ",rtp", "-T", "fields", "-e", "rtp.version",
                       "-e", "rtp.p_type", "-e", "rtp.seq", "-e", "rtp.timestamp", "-e",
                       "rtp.ssrc", "-e", "rtp.marker", "-e", "udp.dstport"},
                      log("tshark.log"));
  // The destination port is the last column, so it follows a tab even when the RTP columns are
  // empty.
  const std::string probeRow = "\t" + std::to_string(probe.port());
  ASSERT_TRUE(WaitUntil(
      [&] {
        prober.SendTo(probe.address(), "probe");
        return ReadWholeFile(log("tshark.log")).find(probeRow) != std::string::npos;
      },
      60s))
      << "a probe datagram in tshark's capture within 60 s\n" << ReadWholeFile(log("tshark.log"));
  auto transmitter = Open("127.0.0.55", 8);
  ASSERT_GE(transmitter->destAdd(true, sink.address(), nullptr, true, false, 0), 0);
  struct Step {
    int32_t pt;
    uint32_t step;  // timestamp units for 1152 samples
  };
  // Payload type 14 (MPEG audio) has a 90000 Hz RTP clock whatever the sampling rate: 1152 samples
  // at 44100 Hz make 1152 * 90000 / 44100 = 2351.02, hence 2351. The other types advance one unit
  // per sample.
  const std::vector<Step> steps = {{10, 1152}, {11, 1152}, {14, 2351}, {8, 1152}};
  for (const Step& s : steps) {
    transmitter->setPayload(s.pt);
    for (int i = 0; i < 2; ++i) {
      transmitter->transmit(1152, std::string(40, 'x'), i == 1);
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return TsharkRtpRows(ReadWholeFile(log("tshark.log"))).size() >= 8; },
                        60s))
      << "eight RTP rows from tshark within 60 s";
  ::kill(tshark.pid(), SIGINT);
  // The log is read again after tshark has gone, since the last row seen while polling may have
  // been half written.
  tshark.Wait();
  const std::vector<std::vector<std::string>> rows = TsharkRtpRows(ReadWholeFile(log("tshark.log")));
  ASSERT_EQ(rows.size(), 8u) << ReadWholeFile(log("tshark.log"));
  char ssrc[16];
  std::snprintf(ssrc, sizeof(ssrc), "0x%08x", transmitter->_SSRC());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(rows[i].size(), 6u);
    EXPECT_EQ(rows[i][0], "2");
    // Two packets go out per payload type, so rows 0 and 1 belong to steps[0], rows 2 and 3 to
    // steps[1].
    EXPECT_EQ(rows[i][1], std::to_string(steps[i / 2].pt));
    EXPECT_EQ(rows[i][4], ssrc);
    EXPECT_EQ(rows[i][5], i % 2 == 1 ? "1" : "0");
    if (i == 0) continue;
    // The narrowing casts make the differences survive a wrap: sequence 0 after 65535 still gives
    // 1, and the timestamp works the same way modulo 2^32.
    EXPECT_EQ(static_cast<uint16_t>(std::stoul(rows[i][2]) - std::stoul(rows[i - 1][2])), 1u);
    // The step belongs to the packet being sent, not to the one before it: row 4, the first of
    // type 14, is already 2351 past row 3, and row 6, the first of type 8, is 1152 past row 5.
    EXPECT_EQ(static_cast<uint32_t>(std::stoul(rows[i][3]) - std::stoul(rows[i - 1][3])),
              steps[i / 2].step);
  }
}

class ByeRecordingTransmitter : public unaRTPTransmitter {
 public:
  using unaRTPTransmitter::unaRTPTransmitter;
  // The address is stored before the base class handles the event, so it is on record by the time
  // that call has any effect. The inner scope releases the mutex first, so the base call runs
  // without it.
  void notifyBye(const rtp_member_info& member, bool timedOut) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      byes.push_back(member.r_remoteAddrRTP);
    }
    unaRTPTransmitter::notifyBye(member, timedOut);
  }
  // Returns a copy, so the caller can look through it without holding the mutex.
  std::vector<sockaddr_in> Byes() {
    std::lock_guard<std::mutex> lock(mutex);
    return byes;
  }
  std::mutex mutex;
  std::vector<sockaddr_in> byes;
};

TEST_F(RtpTransmitterTest, DestinationsPausedLearnedRefusedAndTimedOut) {
  auto transmitter = Open<ByeRecordingTransmitter>("127.0.0.56", 8);
  const sockaddr_in self = Loopback("127.0.0.56", BoundPort(*transmitter->receiver()));
  UdpPeer a("127.0.0.57");
  UdpPeer b("127.0.0.57");
  // destAdd() returns the index of the new destination, which destEnable() takes below, or -1 for
  // an address already present. Both peers share an IP, so the port alone tells them apart.
  ASSERT_EQ(transmitter->destAdd(true, a.address(), nullptr, true, false, 0), 0);
  ASSERT_EQ(transmitter->destAdd(true, b.address(), nullptr, true, false, 0), 1);
  EXPECT_EQ(transmitter->destAdd(true, b.address(), nullptr, true, false, 0), -1);
  ASSERT_TRUE(transmitter->destEnable(1, false));
  EXPECT_EQ(transmitter->transmit(160, std::string(160, 'a')), 0);
  // 12 bytes of RTP header and 160 of payload make 172.
  EXPECT_EQ(a.Receive().size(), 172u);
  EXPECT_EQ(b.Receive(300), "");

  transmitter->setPaused(true);
  // While paused, retransmit() still returns 0; that nothing was sent shows only at the peer.
  EXPECT_EQ(transmitter->retransmit(std::string(20, 'r'), false, false), 0);
  EXPECT_EQ(a.Receive(300), "");
  transmitter->setPaused(false);

  // A comfort-noise hole from a new address adds it once; a refusal adds nothing.
  UdpPeer hole("127.0.0.58");
  hole.SendTo(self, rtpComfortNoise(1, 0xAB));
  ASSERT_TRUE(WaitUntil([&] { return transmitter->destGetCount() == 3; }, 5s));
  hole.SendTo(self, rtpComfortNoise(2, 0xAB));
  hole.SendTo(self, RtpPacket(13, 3, 0xAB, std::string(18, '\0')));  // 30 bytes
  // Nothing signals that a datagram was ignored, so the test allows some time before it checks
  // that the count is unchanged.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(transmitter->destGetCount(), 3);
  EXPECT_EQ(transmitter->transmit(160, std::string(160, 'b')), 0);
  EXPECT_EQ(hole.Receive().size(), 172u);
  std::mutex askedLock;
  std::vector<std::pair<sockaddr_in, bool>> asked;
  // The hole above was accepted with no callback installed. From here on the callback decides
  // through `accept`, and the lock covers the list it shares with the test thread.
  transmitter->setOnAddDest([&](unaRTPTransmitter*, bool fromHole, const sockaddr_in& rtp,
                                const sockaddr_in&, bool& accept) {
    std::lock_guard<std::mutex> lock(askedLock);
    asked.emplace_back(rtp, fromHole);
    accept = false;
  });
  UdpPeer refused("127.0.0.59");
  refused.SendTo(self, rtpComfortNoise(1, 0xCD));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(askedLock);
    return !asked.empty();
  }, 5s));
  {
    std::lock_guard<std::mutex> lock(askedLock);
    EXPECT_TRUE(asked[0].second);
    EXPECT_EQ(ntohs(asked[0].first.sin_port), refused.port());
  }
  EXPECT_EQ(transmitter->destGetCount(), 3);

  // Without reports for more than 25 s the learned destination goes; static ones stay.
  g_tickSkew += 26000;
  // The skew is in milliseconds, so 26000 is one second past the limit. A count of 2 leaves the
  // two destinations added by hand, including the disabled one.
  ASSERT_TRUE(WaitUntil([&] { return transmitter->destGetCount() == 2; }, 5s));
  const std::vector<sockaddr_in> byes = transmitter->Byes();
  ASSERT_FALSE(byes.empty());
  EXPECT_EQ(ntohs(byes[0].sin_port), hole.port());
  EXPECT_EQ(byes[0].sin_addr.s_addr, hole.address().sin_addr.s_addr);
}

}  // namespace
}  // namespace taliq::media::test
