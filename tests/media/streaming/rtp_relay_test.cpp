// The RTP relay: its table limits and codes, SSRC tunnels learning their two sides from real
// traffic (GStreamer senders with fixed SSRCs, test peers), counters, reopening, and the relay
// inside taliq-supernode opened and closed by a leaf's RTP start and stop commands.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/base/object.h"
#include "media/streaming/rtp_tunnel.h"
#include "overlay/commands.h"
#include "overlay/text_payloads.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/servers/media_peers.h"
#include "tests/servers/scripted_leaf.h"
#include "tests/servers/supernode_server.h"

namespace taliq::media::test {
namespace {

using namespace std::chrono_literals;
using taliq::test::ReadWholeFile;
using taliq::test::RunProgram;
using taliq::test::WaitUntil;

class RtpRelayTest : public SocketLayerTest {
 protected:
  std::string log(const std::string& name) const { return scratch(name).string(); }
};

TEST_F(RtpRelayTest, TableLimitsAndCodes) {
  tsip relay("127.0.0.61", taliq::test::FreePort("127.0.0.61"));
  ASSERT_TRUE(relay.active());
  unaRTPTunnelServer& server = *relay.tunnel;
  EXPECT_EQ(server.addTunnel(5u, 0u), kTunnelZeroSSRC);
  EXPECT_EQ(server.addTunnel(Loopback("127.0.0.1", 5000), Loopback("127.0.0.1", 0)),
            kTunnelBadAddress);
  EXPECT_EQ(server.addTunnel("127.0.0.1:5000", "127.0.0.1:0"), kTunnelBadAddress);
  EXPECT_EQ(server.updateTunnel(0, 1u, 2u), kTunnelInvalidArg);
  for (uint32_t i = 1; i <= 256; ++i) ASSERT_EQ(server.addTunnel(i, i + 1000), 0);
  EXPECT_EQ(server.addTunnel(7u, 9u), kTunnelFull);
  EXPECT_EQ(server.tunnelCount(), 256);
  EXPECT_EQ(server.getTM(255)->r_src_ssrc, htonl(256));
  EXPECT_FALSE(server.getTM(256).has_value());
  while (server.tunnelCount() > 3) ASSERT_EQ(server.removeTunnel(3), 0);

  EXPECT_EQ(server.removeTunnel(1), 0);  // the middle one of three
  ASSERT_EQ(server.tunnelCount(), 2);
  EXPECT_EQ(server.getTM(0)->r_src_ssrc, htonl(1));
  EXPECT_EQ(server.getTM(1)->r_src_ssrc, htonl(3));
  EXPECT_EQ(server.removeTunnel(2), kTunnelNotFound);
  EXPECT_EQ(server.updateTunnel(1, 0u, 5u), kTunnelZeroSSRC);
  EXPECT_EQ(server.updateTunnel(1, "127.0.0.7:4000", "127.0.0.8:4002"), 0);
  EXPECT_EQ(server.getTM(1)->r_mapType, 1);
  EXPECT_EQ(server.updateTunnel(1, "127.0.0.7:4000", "127.0.0.8:0"), kTunnelBadAddress);
  EXPECT_EQ(server.removeTunnel(3u, 1003u), kTunnelNotFound);  // now an address tunnel

  relay.AddTunnel(7, 9);
  relay.AddTunnel(7, 9);
  EXPECT_EQ(relay.TunnelsCount(), 4);
  relay.RemoveTunnel(7, 9);
  EXPECT_EQ(relay.TunnelsCount(), 3);
  relay.RemoveTunnel(7, 9);
  relay.RemoveTunnel(7, 9);
  EXPECT_EQ(relay.TunnelsCount(), 2);
}

std::string Relayed(uint32_t ssrc, uint16_t seq) {
  return RtpPacket(8, seq, ssrc, std::string(160, static_cast<char>(seq)));
}

TEST_F(RtpRelayTest, SsrcTunnelsLearnTheirSidesAndForward) {
  const uint16_t port = taliq::test::FreePort("127.0.0.62");
  tsip relay("127.0.0.62", port);
  ASSERT_TRUE(relay.active());
  unaRTPTunnelServer& server = *relay.tunnel;
  const sockaddr_in to = Loopback("127.0.0.62", port);
  UdpPeer a("127.0.0.63");
  UdpPeer b("127.0.0.64");
  relay.AddTunnel(7, 9);

  // A's first packet is counted, with nowhere to go yet.
  a.SendTo(to, Relayed(7, 1));
  ASSERT_TRUE(WaitUntil([&] { return server.packetsReceived() == 1; }, 5s));
  EXPECT_EQ(server.packetsSent(), 0u);
  // B's goes to A; from then on A's go to B.
  b.SendTo(to, Relayed(9, 1));
  sockaddr_in from{};
  EXPECT_EQ(a.Receive(2000, &from), Relayed(9, 1));
  EXPECT_EQ(ntohs(from.sin_port), port);
  a.SendTo(to, Relayed(7, 2));
  EXPECT_EQ(b.Receive(), Relayed(7, 2));
  auto tunnel = server.getTM(0);
  ASSERT_TRUE(tunnel.has_value());
  EXPECT_EQ(tunnel->r_num_packets_src, 2u);
  EXPECT_EQ(tunnel->r_num_packets_dst, 1u);
  EXPECT_EQ(tunnel->r_num_packets_sent, 2u);
  EXPECT_EQ(tunnel->r_known_src_addr.sin_port, a.address().sin_port);
  EXPECT_EQ(server.packetsReceived(), 3u);
  EXPECT_EQ(server.packetsSent(), 2u);

  // A GStreamer sender with a fixed SSRC reaches the peer that spoke first on its tunnel.
  UdpPeer listener("127.0.0.64");
  relay.AddTunnel(11, 13);
  listener.SendTo(to, Relayed(13, 1));
  ASSERT_TRUE(WaitUntil([&] { return server.packetsReceived() == 4; }, 5s));
  ASSERT_EQ(RunProgram({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=20",
                        "samplesperbuffer=160", "is-live=true", "!",
                        "audio/x-raw,rate=8000,channels=1", "!", "alawenc", "!", "rtppcmapay",
                        "ssrc=11", "!", "udpsink", "host=127.0.0.62",
                        "port=" + std::to_string(port), "bind-address=127.0.0.65"},
                       log("gst.log")),
            0)
      << ReadWholeFile(log("gst.log"));
  int relayed = 0;
  for (std::string p = listener.Receive(); !p.empty(); p = listener.Receive(500)) {
    EXPECT_EQ(p.size(), 172u);
    EXPECT_EQ(p.substr(8, 4), Be32(11));
    ++relayed;
  }
  EXPECT_EQ(relayed, 20);
  EXPECT_EQ(server.getTM(1)->r_num_packets_src, 20u);
  EXPECT_EQ(server.getTM(1)->r_num_packets_sent, 20u);
  EXPECT_EQ(server.getTM(1)->r_known_src_addr.sin_addr.s_addr, Loopback("127.0.0.65", 0).sin_addr.s_addr);
  EXPECT_EQ(a.Receive(200), "");  // the first tunnel saw none of it

  // Reopening forgets the learned sides and the counts.
  server.close();
  ASSERT_TRUE(server.open());
  EXPECT_EQ(server.packetsReceived(), 0u);
  EXPECT_EQ(server.packetsSent(), 0u);
  tunnel = server.getTM(0);
  EXPECT_EQ(tunnel->r_num_packets_src, 0u);
  EXPECT_EQ(tunnel->r_known_src_addr.sin_port, 0);
  a.SendTo(to, Relayed(7, 3));
  ASSERT_TRUE(WaitUntil([&] { return server.packetsReceived() == 1; }, 5s));
  EXPECT_EQ(b.Receive(300), "");
}

// A tunnel whose sides are bound to hosts learns a side only from its host, and then takes
// that side's SSRC only from the address it learned; junk and strangers' datagrams are counted
// and dropped before they touch the relay's receiver, which therefore never turns raw.
TEST_F(RtpRelayTest, HostBoundSidesTakeNothingFromStrangers) {
  const uint16_t port = taliq::test::FreePort("127.0.0.62");
  tsip relay("127.0.0.62", port);
  ASSERT_TRUE(relay.active());
  unaRTPTunnelServer& server = *relay.tunnel;
  const sockaddr_in to = Loopback("127.0.0.62", port);
  UdpPeer a("127.0.0.63");
  UdpPeer b("127.0.0.64");
  UdpPeer stranger("127.0.0.70");
  UdpPeer sameHost("127.0.0.63");  // A's host, another port
  relay.AddTunnel(7, 9, {Loopback("127.0.0.63", 0).sin_addr.s_addr},
                  {Loopback("127.0.0.64", 0).sin_addr.s_addr});

  // Before A has spoken, a stranger with A's SSRC is not learned; nor is junk, five of it.
  uint16_t seqStranger = 1;
  for (int i = 0; i < 5; ++i) stranger.SendTo(to, Relayed(7, seqStranger++));
  for (int i = 0; i < 5; ++i) stranger.SendTo(to, std::string(12, '\x11'));
  ASSERT_TRUE(WaitUntil([&] { return server.packetsRefused() == 10; }, 5s))
      << server.packetsRefused();
  EXPECT_EQ(server.packetsReceived(), 0u);
  EXPECT_FALSE(relay.tunnel->receiver()->isRAW());

  // A and B learn their sides from their own hosts and talk.
  a.SendTo(to, Relayed(7, 1));
  ASSERT_TRUE(WaitUntil([&] { return server.packetsReceived() == 1; }, 5s));
  b.SendTo(to, Relayed(9, 1));
  EXPECT_EQ(a.Receive(), Relayed(9, 1));
  a.SendTo(to, Relayed(7, 2));
  EXPECT_EQ(b.Receive(), Relayed(7, 2));

  // Once learned, A's SSRC from A's own host but another port goes nowhere, and neither does a
  // stranger's with B's SSRC.
  const uint64_t refused = server.packetsRefused();
  sameHost.SendTo(to, Relayed(7, 3));
  stranger.SendTo(to, Relayed(9, 2));
  ASSERT_TRUE(WaitUntil([&] { return server.packetsRefused() == refused + 2; }, 5s));
  EXPECT_EQ(b.Receive(300), "");
  EXPECT_EQ(a.Receive(300), "");
  EXPECT_EQ(stranger.Receive(300), "");
  EXPECT_EQ(sameHost.Receive(300), "");
  a.SendTo(to, Relayed(7, 3));
  EXPECT_EQ(b.Receive(), Relayed(7, 3));
  EXPECT_EQ(server.getTM(0)->r_num_packets_src, 3u);
}

TEST_F(RtpRelayTest, InsideTheSupernodeOpenedAndClosedByALeaf) {
  const uint16_t port = taliq::test::FreePort("127.0.0.66");
  taliq::test::SupernodeServer server;
  ASSERT_EQ(server.Start("127.0.0.66", {"--rtp-port", std::to_string(port)}), "");
  EXPECT_NE(server.Log().find("RTP relay on 127.0.0.66:" + std::to_string(port)),
            std::string::npos)
      << server.Log();
  // The starting leaf on 127.0.0.67 and the one it calls on 127.0.0.69.
  auto login = [&](taliq::test::ScriptedLeaf& leaf, const char* from, const char* pin,
                   const char* contact) {
    if (!leaf.Connect("127.0.0.66", server.port(), from)) return false;
    if (!leaf.Greet(std::string_view("\x03\x00\x5A\x01\x02\x05", 6))) return false;
    overlay::LoginFields fields;
    fields.pin = pin;
    fields.device_id = "A";
    fields.contacts = {contact};
    return leaf.Login(fields) && leaf.Await(overlay::CMD_YOUR_ADDRESS);
  };
  taliq::test::ScriptedLeaf leaf;
  ASSERT_TRUE(login(leaf, "127.0.0.67", "1a2b3c4d", "2b3c4d5e"));
  taliq::test::ScriptedLeaf callee;
  ASSERT_TRUE(login(callee, "127.0.0.69", "2b3c4d5e", "1a2b3c4d"));

  const sockaddr_in to = Loopback("127.0.0.66", port);
  // Each side's media comes from its own leaf's host; the stranger's from a third one.
  UdpPeer a("127.0.0.67");
  UdpPeer b("127.0.0.69");
  UdpPeer stranger("127.0.0.68");
  // Each side numbers its packets in order, as a call does.
  uint16_t seqA = 0;
  uint16_t seqB = 0;
  auto exchange = [&] {
    a.SendTo(to, Relayed(21, ++seqA));
    std::this_thread::sleep_for(50ms);
    b.SendTo(to, Relayed(22, ++seqB));
    const std::string atA = a.Receive(1000);
    a.SendTo(to, Relayed(21, ++seqA));
    return atA == Relayed(22, seqB) && b.Receive(1000) == Relayed(21, seqA);
  };
  EXPECT_FALSE(exchange());  // no tunnel yet
  ASSERT_TRUE(leaf.SendFrame(overlay::CMD_RTP_START,
                             overlay::BuildRtpStart({{21, 22, 23, 24}, "2b3c4d5e"})));
  std::this_thread::sleep_for(300ms);
  // A stranger that speaks first with either SSRC is not taken for a side.
  stranger.SendTo(to, Relayed(21, 1));
  stranger.SendTo(to, Relayed(22, 1));
  EXPECT_TRUE(exchange()) << server.Log();
  EXPECT_EQ(stranger.Receive(300), "");
  stranger.SendTo(to, Relayed(21, 2));
  EXPECT_EQ(b.Receive(300), "");
  ASSERT_TRUE(leaf.SendFrame(overlay::CMD_RTP_STOP, "2b3c4d5e"));
  std::this_thread::sleep_for(300ms);
  a.SendTo(to, Relayed(21, ++seqA));
  EXPECT_EQ(b.Receive(500), "");

  // A second server cannot bind the same relay port: it says so and serves without relay.
  taliq::test::SupernodeServer second;
  ASSERT_EQ(second.Start("127.0.0.66", {"--rtp-port", std::to_string(port)}), "");
  EXPECT_NE(second.Log().find("RTP relay not started"), std::string::npos) << second.Log();
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}

}  // namespace
}  // namespace taliq::media::test
