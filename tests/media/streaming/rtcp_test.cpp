// RTP encodings and the RTCP stack: the RFC 3550 sequence table, report intervals on an
// injected random source, report building for many members, and two stacks on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/base/clock.h"
#include "media/base/net_settings.h"
#include "media/streaming/rtcp_stack.h"
#include "media/streaming/rtp_encodings.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/rtcp_fixtures.h"
#include "tests/servers/bittorrent_peers.h"
#include "tests/support/run_tool.h"

namespace taliq::media::test {
namespace {

TEST(RtpEncodings, TableBothWaysAndMaps) {
  EXPECT_EQ(mapMediaType2rtpEncoding(" pcma "), 18);
  EXPECT_EQ(mapMediaType2rtpEncoding("SPEEX"), 101);
  EXPECT_EQ(mapMediaType2rtpEncoding("G7221"), 106);
  EXPECT_EQ(mapMediaType2rtpEncoding("opus"), -1);
  EXPECT_EQ(mapRtpEncoding2mediaType(19), "PCMU");
  EXPECT_EQ(mapRtpEncoding2mediaType(104), "CELT");
  EXPECT_EQ(mapRtpEncoding2mediaType(22), "");
  for (int code : {1, 4, 7, 13, 21, 101, 106})
    EXPECT_EQ(mapMediaType2rtpEncoding(mapRtpEncoding2mediaType(code)), code);

  unaRTPMap map;
  ASSERT_TRUE(parseRTPMap("97 speex/16000", "", map));
  EXPECT_EQ(map.r_dynType, 97);
  EXPECT_STREQ(map.r_mediaType, "speex");
  EXPECT_EQ(map.r_rtpEncoding, 101);
  EXPECT_EQ(map.r_samplingRate, 16000);
  EXPECT_EQ(map.r_numChannels, 1);
  ASSERT_TRUE(parseRTPMap("0 PCMU/8000/2\r\nrest", "96 frame-size=320;bitrate=24000", map));
  EXPECT_EQ(map.r_numChannels, 2);
  EXPECT_EQ(map.r_fmt_frameSize, 320);
  EXPECT_EQ(map.r_fmt_bitrate, 24000);
  unaRTPMap before = map;
  EXPECT_FALSE(parseRTPMap("97/speex", "", map));
  EXPECT_EQ(map.r_dynType, before.r_dynType);
  ASSERT_TRUE(parseRTPMap("x VERYLONGNAME/abc", "", map));
  EXPECT_EQ(map.r_dynType, 96);
  EXPECT_STREQ(map.r_mediaType, "VERYLON");
  EXPECT_EQ(map.r_samplingRate, 8000);
  EXPECT_FALSE(parseRTPfmtp("", map));

  EXPECT_EQ(rtpLength(28), htons(6));
  EXPECT_EQ(rtpLength(0), 0);
  EXPECT_EQ(rtpLength2bytes(htons(6)), 28u);
  EXPECT_EQ(align32(13), 16u);
  EXPECT_EQ(align32(16), 16u);
}

class RtcpTest : public SocketLayerTest {
 protected:
  void SetUp() override {
    g_tickSkew = 0;
    setTickSource(&SkewedTick);
    setNetSettings({});
  }
  void TearDown() override { setTickSource(nullptr); }
};

TEST_F(RtcpTest, SequenceValidationFollowsRfc3550) {
  RecordingStreamer streamer(0x1111, "own@test");
  auto stack = unaMake<unaRTCPstack>(&streamer, false);
  const uint32_t peer = 0xAB;
  EXPECT_FALSE(stack->update_seq(0x1111, 5));
  struct Step {
    uint16_t seq;
    bool accepted;
    uint32_t received;
  } steps[] = {
      {1000, true, 1}, {1001, true, 1},  // probation ends: statistics start at 1001
      {1002, true, 2}, {5000, false, 2},  // a jump: remembered as bad
      {5001, true, 1},                   // the next one restarts the statistics
      {5001, true, 2},                   // a duplicate counts as in order (RFC 3550 A.1)
      {4990, false, 2},                  // reordered, too old
      {5010, true, 3},                   // a small gap
  };
  for (const Step& step : steps) {
    EXPECT_EQ(stack->update_seq(peer, step.seq), step.accepted) << step.seq;
    rtp_member_info info;
    ASSERT_TRUE(stack->copyMember(peer, info));
    EXPECT_EQ(info.r_received, step.received) << step.seq;
  }
  // A wrap adds a cycle.
  const uint32_t wrapper = 0xCD;
  for (uint16_t seq : {65534, 65535, 0, 1}) EXPECT_TRUE(stack->update_seq(wrapper, seq)) << seq;
  rtp_member_info info;
  ASSERT_TRUE(stack->copyMember(wrapper, info));
  EXPECT_EQ(info.r_cycles, 65536u);
  EXPECT_EQ(info.r_max_seq, 1);
  // A new member whose second packet is out of order stays on probation.
  EXPECT_TRUE(stack->update_seq(0xEF, 10));
  EXPECT_FALSE(stack->update_seq(0xEF, 20));
  EXPECT_TRUE(stack->update_seq(0xEF, 21));
  EXPECT_EQ(stack->getMemberCount(), 4);
}

TEST_F(RtcpTest, IntervalBoundsWithAnInjectedRandomSource) {
  RecordingStreamer streamer(0x2222, "own@test");
  auto stack = unaMake<unaRTCPstack>(&streamer, false);
  uint32_t r = 0;
  stack->setRandomSource([&] { return r; });
  EXPECT_EQ(stack->calcTI(), 1026u);
  r = 99;
  EXPECT_EQ(stack->calcTI(), 3057u);
  // After the first report Tmin is 5000 ms.
  ASSERT_TRUE(stack->sendRTCP(false));
  EXPECT_FALSE(stack->initial());
  r = 0;
  EXPECT_EQ(stack->calcTI(), 2052u);
  r = 99;
  EXPECT_EQ(stack->calcTI(), 6115u);
  for (r = 0; r < 100; ++r) {
    const uint32_t t = stack->calcTI();
    EXPECT_GE(t, 2052u);
    EXPECT_LE(t, 6115u);
  }
}

// Parses a compound report into (type, count, size) triples; every length must fit.
struct Part {
  uint8_t type;
  uint8_t count;
  size_t size;
};
std::vector<Part> SplitCompound(const std::string& report) {
  std::vector<Part> parts;
  size_t at = 0;
  while (at + 4 <= report.size()) {
    const size_t size =
        ((static_cast<uint8_t>(report[at + 2]) << 8) | static_cast<uint8_t>(report[at + 3])) * 4 + 4;
    EXPECT_LE(at + size, report.size());
    parts.push_back({static_cast<uint8_t>(report[at + 1]),
                     static_cast<uint8_t>(report[at] & 0x1F), size});
    at += size;
  }
  EXPECT_EQ(at, report.size());
  return parts;
}

TEST_F(RtcpTest, FortyMembersGoOutAcrossTwoPackets) {
  RecordingStreamer streamer(0x3333, "own@example.test");
  auto stack = unaMake<unaRTCPstack>(&streamer, false);
  for (uint32_t i = 0; i < 40; ++i) {
    const sockaddr_in from = Loopback("127.0.0.2", static_cast<uint16_t>(20000 + i));
    stack->gotPacket(from, Rr(0x1000 + i), true);
    stack->update_seq(0x1000 + i, 7);
    stack->gotRTPpacket(from, RtpPacket(0x1000 + i, 7, 160));
  }
  EXPECT_EQ(stack->getMemberCount(), 41);
  const std::string report = stack->buildReport(false);
  const std::vector<Part> parts = SplitCompound(report);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].type, 201);
  EXPECT_EQ(parts[0].count, 31);
  EXPECT_EQ(parts[0].size, 8u + 31 * 24);
  EXPECT_EQ(parts[1].type, 201);
  EXPECT_EQ(parts[1].count, 9);
  EXPECT_EQ(parts[2].type, 202);
  EXPECT_LT(report.size(), 1450u);
  // The members were visited: the next report has no news of them.
  const std::vector<Part> next = SplitCompound(stack->buildReport(false));
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].count, 0);

  // A sender report carries the local clock's NTP time when no NTP server is set.
  stack->weSentRTP(nullptr, RtpPacket(0x3333, 1, 1234), 160);
  const std::string sr = stack->buildReport(false);
  ASSERT_EQ(static_cast<uint8_t>(sr[1]), 200);
  const uint32_t seconds = (static_cast<uint8_t>(sr[8]) << 24) | (static_cast<uint8_t>(sr[9]) << 16) |
                           (static_cast<uint8_t>(sr[10]) << 8) | static_cast<uint8_t>(sr[11]);
  EXPECT_LE(std::llabs(static_cast<int64_t>(seconds) - 2208988800LL - time(nullptr)), 2);
  EXPECT_EQ(sr.substr(16, 4), Be32(1234));
  EXPECT_EQ(sr.substr(20, 4), Be32(1));
  EXPECT_EQ(sr.substr(24, 4), Be32(160));
}

TEST_F(RtcpTest, HostileLengthsAndLongNamesAreBounded) {
  RecordingStreamer streamer(0x4444, "own@test");
  auto stack = unaMake<unaRTCPstack>(&streamer, false);
  const sockaddr_in from = Loopback("127.0.0.3", 5005);
  // An SDES whose item runs past the packet is not read; a length past the datagram stops it.
  std::string sdes = Sdes(0x77, "good");
  stack->gotPacket(from, sdes, true);
  std::string lying = Sdes(0x78, "abcdefgh");
  lying[9] = static_cast<char>(200);
  stack->gotPacket(from, lying, true);
  std::string longer = Rr(0x79) + Sdes(0x79, "x");
  longer[3] = 40;  // the RR claims more than arrived
  stack->gotPacket(from, longer, true);
  const auto cnames = streamer.Cnames();
  ASSERT_EQ(cnames.size(), 1u);
  EXPECT_EQ(cnames[0], std::make_pair(0x77u, std::string("good")));
  std::string cname;
  EXPECT_TRUE(stack->getMemberCNAME(0x77, cname));
  EXPECT_EQ(cname, "good");
  EXPECT_FALSE(stack->getMemberCNAME(0x79, cname));

  // A CNAME is cut to 255 bytes on sending.
  RecordingStreamer wordy(0x4445, std::string(400, 'n'));
  auto other = unaMake<unaRTCPstack>(&wordy, false);
  const std::vector<Part> parts = SplitCompound(other->buildReport(false));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].size, align32(8 + 2 + 255 + 1));
}

// Two stacks on loopback, each on a bound RTCP port, with the report clock moved on.
TEST_F(RtcpTest, TwoStacksExchangeReportsProbesAndByes) {
  RecordingStreamer alice(0xA11CE, "alice@127.0.0.11");
  RecordingStreamer bob(0xB0B, "bob@127.0.0.12");
  alice.bindIp = "127.0.0.11";
  bob.bindIp = "127.0.0.12";
  auto a = unaMake<unaRTCPstack>(&alice, false);
  auto b = unaMake<unaRTCPstack>(&bob, false);
  a->setBind2port("45000");
  b->setBind2port("45000");
  // tshark records what both stacks send, to check later that every packet decodes.
  taliq::test::TempDir dir;
  const std::string capture = dir / "rtcp.pcap";
  taliq::test::ChildProcess tshark(
      {"tshark", "-i", "lo", "-f", "udp port 45000", "-w", capture}, dir / "tshark.log");
  // The capture file appears once tshark captures.
  for (int i = 0; i < 1200 && !std::filesystem::exists(capture); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(capture));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(a->start());
  ASSERT_TRUE(b->start());
  ASSERT_TRUE(a->waitReady(5000));
  ASSERT_TRUE(b->waitReady(5000));
  EXPECT_EQ(a->socketError(), 0);

  // Alice sends RTP and introduces herself to Bob with an SDES and an APP packet.
  a->weSentRTP(nullptr, RtpPacket(0xA11CE, 1, 160), 160);
  const sockaddr_in bobAddress = Loopback("127.0.0.12", 45000);
  ASSERT_EQ(a->sendAPPto(&bobAddress, 3, "TEST", "hello!", true), 0);
  // Alice keeps sending RTP while the clock moves on.
  const auto waitFor = [&](auto condition) {
    for (int i = 0; i < 500 && !condition(); ++i) {
      if (a != nullptr) a->weSentRTP(nullptr, RtpPacket(0xA11CE, 2, 320), 160);
      g_tickSkew += 200;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  };
  ASSERT_TRUE(waitFor([&] { return !bob.Cnames().empty(); }));
  EXPECT_EQ(bob.Cnames()[0], std::make_pair(0xA11CEu, std::string("alice@127.0.0.11")));
  // Bob's reports reach Alice, hers reach Bob; round trips get measured both ways.
  ASSERT_TRUE(waitFor([&] { return !alice.Cnames().empty(); }));
  EXPECT_EQ(alice.Cnames()[0].second, "bob@127.0.0.12");
  ASSERT_TRUE(waitFor([&] {
    rtp_member_info ofBob, ofAlice;
    return a->copyMember(0xB0B, ofBob) && b->copyMember(0xA11CE, ofAlice) &&
           ofBob.r_rttTMU != 0 && ofAlice.r_rttTMU != 0 && ofBob.r_lastRRreceivedTM != 0 &&
           ofAlice.r_lastSRreceived != 0;
  }));
  // Alice's echo of Bob's probe comes back under her SSRC.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& [ssrc, packet] : bob.Packets())
      if (static_cast<uint8_t>(packet[1]) == 204 && (packet[0] & 0x1F) == 2 &&
          packet.substr(8, 4) == "_RTT")
        return true;
    return false;
  }));
  std::set<uint8_t> typesSeenByBob;
  for (const auto& [ssrc, packet] : bob.Packets()) {
    EXPECT_EQ(ssrc, 0xA11CEu);
    for (const Part& part : SplitCompound(packet)) typesSeenByBob.insert(part.type);
  }
  EXPECT_TRUE(typesSeenByBob.count(200));  // Alice sends: sender reports
  EXPECT_TRUE(typesSeenByBob.count(202));
  EXPECT_TRUE(typesSeenByBob.count(204));

  // Alice stops: her BYE reaches Bob, who reports it at once, and drops her at his next report.
  a.reset();
  ASSERT_TRUE(waitFor([&] { return !bob.Byes().empty(); }));
  EXPECT_EQ(bob.Byes()[0], std::make_pair(0xA11CEu, false));
  ASSERT_TRUE(waitFor([&] { return b->getMemberCount() == 1; }));
  b.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(tshark.pid(), SIGINT);
  tshark.Wait();

  const std::string decoded = taliq::test::MustRun(
      {"tshark", "-r", capture, "-d", "udp.port==45000,rtcp", "-T", "fields", "-e", "rtcp.pt",
       "-e", "_ws.malformed", "-e", "_ws.expert.severity"});
  EXPECT_NE(decoded.find("200"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("203"), std::string::npos) << decoded;
  EXPECT_EQ(decoded.find("malformed"), std::string::npos) << decoded;
  const std::string bad = taliq::test::MustRun(
      {"tshark", "-r", capture, "-d", "udp.port==45000,rtcp", "-Y",
       "_ws.malformed || _ws.expert.severity >= \"error\""});
  EXPECT_EQ(bad, "") << bad;
}

TEST_F(RtcpTest, SilentMembersTimeOutAndAreRemovedTwoReportsLater) {
  RecordingStreamer streamer(0x5555, "own@127.0.0.13");
  streamer.bindIp = "127.0.0.13";
  auto stack = unaMake<unaRTCPstack>(&streamer, false);
  stack->setBind2port("45100");
  stack->setRandomSource([] { return 50u; });
  ASSERT_TRUE(stack->start());
  ASSERT_TRUE(stack->waitReady(5000));
  // Two peers introduce themselves with an RR; one then says BYE.
  const sockaddr_in from = Loopback("127.0.0.14", 45102);
  stack->gotPacket(from, Rr(0x51) + Sdes(0x51, "quiet"), true);
  stack->gotPacket(from, Rr(0x52) + Sdes(0x52, "leaving"), true);
  EXPECT_EQ(stack->getMemberCount(), 3);
  stack->gotPacket(from, Bye(0x52), true);
  ASSERT_EQ(streamer.Byes().size(), 1u);
  EXPECT_EQ(streamer.Byes()[0], std::make_pair(0x52u, false));
  // The next report removes the one that left; the silent one is reported after six intervals
  // and removed two reports after that.
  const auto reports = [&] { return streamer.Reports().size(); };
  const auto tick = [&](size_t count) {
    for (int i = 0; i < 1000 && reports() < count; ++i) {
      g_tickSkew += 500;
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  };
  tick(reports() + 1);
  tick(reports() + 1);
  EXPECT_EQ(stack->getMemberCount(), 2);
  while (streamer.Byes().size() < 2 && reports() < 40) tick(reports() + 1);
  ASSERT_EQ(streamer.Byes().size(), 2u);
  EXPECT_EQ(streamer.Byes()[1], std::make_pair(0x51u, true));
  EXPECT_EQ(stack->getMemberCount(), 2);
  tick(reports() + 1);
  EXPECT_EQ(stack->getMemberCount(), 2);
  tick(reports() + 1);
  EXPECT_EQ(stack->getMemberCount(), 1);
}

// Quiet, the receive wait doubles from 100 ms to 3.2 s; neither an owner's stop (asked, then
// forced) nor freeing the stack may wait it out, and the BYE still goes out. Hanging up stops
// these stacks on the caller's thread.
TEST_F(RtcpTest, StoppingOrFreeingEndsTheGrownReceiveWaitAndStillSaysBye) {
  RecordingStreamer stopped(0x7777, "own@127.0.0.15");
  RecordingStreamer freed(0x7778, "own@127.0.0.16");
  stopped.bindIp = "127.0.0.15";
  freed.bindIp = "127.0.0.16";
  auto a = unaMake<unaRTCPstack>(&stopped, false);
  auto b = unaMake<unaRTCPstack>(&freed, false);
  for (auto* stack : {a.get(), b.get()}) {
    stack->setBind2port("45200");
    ASSERT_TRUE(stack->start());
    ASSERT_TRUE(stack->waitReady(5000));
    stack->weSentRTP(nullptr, RtpPacket(0x7777, 1, 160), 160);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  // Both at once, so that neither ends merely because the other's wait outlasted its own.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration freedAfter{};
  std::thread freeing([&] {
    b.reset();
    freedAfter = std::chrono::steady_clock::now() - start;
  });
  a->askStop();
  EXPECT_TRUE(a->stop(3000, true));
  const auto stoppedAfter = std::chrono::steady_clock::now() - start;
  freeing.join();
  EXPECT_LT(stoppedAfter, std::chrono::milliseconds(1500));
  EXPECT_LT(freedAfter, std::chrono::milliseconds(1500));
  for (RecordingStreamer* streamer : {&stopped, &freed}) {
    const auto reports = streamer->Reports();
    ASSERT_FALSE(reports.empty());
    std::set<uint8_t> types;
    for (const Part& part : SplitCompound(reports.back())) types.insert(part.type);
    EXPECT_TRUE(types.count(203)) << streamer->cname8();
  }
}

}  // namespace
}  // namespace taliq::media::test

namespace taliq::media::test {
namespace {

// GStreamer's rtpbin sends PCMA with RTCP to our stack: it becomes a member with its CNAME,
// its sender reports are taken, and its RTP passes the sequence validation.
TEST_F(RtcpTest, GStreamerRtpbinSenderBecomesAMember) {
  RecordingStreamer streamer(0x6666, "us@127.0.0.21");
  streamer.bindIp = "127.0.0.21";
  auto stack = unaMake<unaRTCPstack>(&streamer, false);
  stack->setBind2port("46001");
  ASSERT_TRUE(stack->start());
  ASSERT_TRUE(stack->waitReady(5000));
  auto rtp = unaMake<unaUdpSocket>();
  rtp->setBindToIP("127.0.0.21");
  ASSERT_EQ(rtp->bindSocketToPort(46000), 0);

  taliq::test::TempDir dir;
  taliq::test::ChildProcess gst(
      {"gst-launch-1.0", "-q", "rtpbin", "name=rb", "audiotestsrc", "is-live=true", "!",
       "audioconvert", "!", "audioresample", "!", "alawenc", "!", "rtppcmapay", "!",
       "rb.send_rtp_sink_0", "rb.send_rtp_src_0", "!", "udpsink", "host=127.0.0.21",
       "port=46000", "bind-address=127.0.0.22", "rb.send_rtcp_src_0", "!", "udpsink",
       "host=127.0.0.21", "port=46001", "bind-address=127.0.0.22", "sync=false", "async=false"},
      dir / "gst.log");
  uint32_t senderSSRC = 0;
  int accepted = 0;
  std::string buffer(2048, '\0');
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && (streamer.Cnames().empty() || accepted < 50)) {
    sockaddr_in from{};
    const int32_t n = rtp->recvfrom(from, buffer.data(), static_cast<int32_t>(buffer.size()),
                                    false, 0, 100);
    if (n < 12) continue;
    const std::string_view packet(buffer.data(), static_cast<size_t>(n));
    senderSSRC = ntohl(*reinterpret_cast<const uint32_t*>(packet.data() + 8));
    EXPECT_EQ(static_cast<uint8_t>(packet[1]) & 0x7F, 8);  // PCMA
    const uint16_t seq = ntohs(*reinterpret_cast<const uint16_t*>(packet.data() + 2));
    if (stack->update_seq(senderSSRC, seq)) ++accepted;
    stack->gotRTPpacket(from, packet);
  }
  ASSERT_FALSE(streamer.Cnames().empty());
  EXPECT_EQ(streamer.Cnames()[0].first, senderSSRC);
  EXPECT_FALSE(streamer.Cnames()[0].second.empty());
  EXPECT_GE(accepted, 50);
  rtp_member_info member;
  ASSERT_TRUE(stack->copyMember(senderSSRC, member));
  EXPECT_NE(member.r_lastSRreceived, 0u);
  EXPECT_TRUE(member.r_isSender);
  EXPECT_TRUE(member.r_remoteAddrRTCPValid);
  EXPECT_EQ(member.r_remoteAddrRTCP.sin_addr.s_addr, htonl(0x7F000016));
  EXPECT_EQ(member.r_cname, streamer.Cnames()[0].second);
  // A steady 20 ms packet clock gives a small jitter (in 8 kHz units).
  EXPECT_LT(member.r_jitter >> 4, 800u);
  gst.Kill();
}

}  // namespace
}  // namespace taliq::media::test
