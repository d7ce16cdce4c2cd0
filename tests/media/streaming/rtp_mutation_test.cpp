// Seeded mutations of what arrives from the network at the RTP receiver (datagram
// classification and delivery), at the relay's gate and relaying, at the call-video assembly
// and at the RTSP server.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "media/base/object.h"
#include "foundation/socket_interface.h"
#include "media/streaming/rtp_datagram.h"
#include "media/streaming/rtp_tunnel.h"
#include "media/streaming/rtsp.h"
#include "platform/call_video_frame.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/support/mutation.h"

namespace taliq::media::test {
namespace {

// Feeds mutated copies of well-formed inputs to four entry points and asserts what must hold for
// whatever bytes arrive, whether they are accepted or refused. Each input is first copied into a
// vector of exactly its size, so that a read past its end leaves the allocation. The relay, the
// video assembly and the RTSP server live through their whole run, so an input also meets the
// state left by earlier ones. Checks after those loops look at what has built up.
TEST(RtpDatagramMutation, HeaderAndPaddingStayInsideTheDatagram) {
  const std::vector<std::string> valid = {
      RtpPacket(8, 1, 0xABCD, std::string(160, 'a')),
      RtpPacket(13, 2, 0xABCD, std::string(1, '\0')),
      RtpPacket(96, 3, 0xABCD, Be32(1) + Be32(2) + std::string(30, 'c') + "\0\0\x03", 0, 0xA2),
      RtpPacket(26, 4, 0xABCD, std::string("\x00\x0a\x01STREAM", 9) + std::string(10, 'v')),
  };
  taliq::test::RunMutations(valid, [&](const std::string& input) {
    const std::vector<char> bytes(input.begin(), input.end());  // exactly sized
    const std::string_view datagram(bytes.data(), bytes.size());
    for (bool raw : {false, true}) {
      const unaRTPDatagram info = rtpClassify(datagram, raw);
      const unaRTPDelivery where = rtpDelivery(datagram, info);
      if (info.kind == unaRTPKind::rtp) {
        // The sum has to fit, not just each part, or the payload size computed below as a
        // difference would wrap around to a huge value.
        ASSERT_LE(info.headerLen + info.paddingLen, datagram.size());
        ASSERT_GE(info.headerLen, 12u);
      }
      if (where == unaRTPDelivery::payload) {
        ASSERT_TRUE(info.kind == unaRTPKind::rtp || info.kind == unaRTPKind::raw);
        const size_t payload = datagram.size() - info.headerLen - info.paddingLen;
        // A payload no longer than the call-video header may be delivered only as comfort noise.
        // The second seed is such a case in size: 13 bytes less a 12-byte header leave one.
        ASSERT_TRUE(payload > kCallVideoHeaderSize || info.payloadType == kRtpComfortNoisePT);
      }
      if (info.kind != unaRTPKind::rtp && info.kind != unaRTPKind::raw) {
        ASSERT_EQ(where, unaRTPDelivery::drop);
      }
    }
  }, 20000);
}

// Whatever a stranger's host sends, the relay's gate refuses it and relaying it moves nothing;
// the sides' own hosts are let through only with their SSRCs.
TEST(RtpRelayMutation, StrangersNeverPassTheGate) {
  ASSERT_TRUE(net::InitSocketInterface());
  auto relay = unaMake<unaRTPTunnelServer>(Loopback("127.0.0.62", 0), 0, false, true, -1, nullptr);
  const uint32_t sideA = Loopback("127.0.0.63", 0).sin_addr.s_addr;
  const uint32_t sideB = Loopback("127.0.0.64", 0).sin_addr.s_addr;
  ASSERT_EQ(relay->addTunnel(7u, 9u, unaTunnelHosts::only({sideA}), unaTunnelHosts::only({sideB})),
            0);
  const sockaddr_in stranger = Loopback("127.0.0.70", 5000);
  const sockaddr_in a = Loopback("127.0.0.63", 5000);
  const std::vector<std::string> valid = {
      RtpPacket(8, 1, 7, std::string(160, 'a')),
      RtpPacket(13, 2, 9, std::string(1, '\0')),
      RtpPacket(26, 3, 7, std::string("\x00\x0a\x01STREAM", 9) + std::string(10, 'v')),
  };
  taliq::test::RunMutations(valid, [&](const std::string& input) {
    const std::vector<char> bytes(input.begin(), input.end());  // exactly sized
    const std::string_view datagram(bytes.data(), bytes.size());
    ASSERT_FALSE(relay->acceptDatagram(stranger, datagram));
    // Called even though the gate has just refused the datagram, so relaying must turn the
    // stranger away by itself.
    relay->onPayload(stranger, datagram, datagram);
    if (relay->acceptDatagram(a, datagram)) {
      // Checked before the SSRC is read from bytes 8 to 11. From side A's host only 7 may pass;
      // the second seed carries side B's 9.
      ASSERT_GE(datagram.size(), 12u);
      ASSERT_EQ(datagram.substr(8, 4), Be32(7));
    }
  }, 20000);
  const std::optional<unaTunnelMap> tunnel = relay->getTM(0);
  ASSERT_TRUE(tunnel.has_value());
  // Side A's datagrams went only to the gate, never to onPayload, so the counters must still be
  // zero and no source port may have been learned.
  EXPECT_EQ(tunnel->r_num_packets_src + tunnel->r_num_packets_dst, 0u);
  EXPECT_EQ(tunnel->r_known_src_addr.sin_port, 0);
  EXPECT_EQ(relay->packetsSent(), 0u);
}

TEST(CallVideoMutation, ChunksNeverPassTheAnnouncedSize) {
  const std::string frame(3000, 'j');
  const std::vector<std::string> valid = callVideoPackets(frame);
  taliq::test::RunMutations(valid, [&](const std::string& input) {
    const std::vector<char> bytes(input.begin(), input.end());
    callVideoTake(std::string_view(bytes.data(), bytes.size()));
    // Taken after callVideoTake has returned, and held over both reads so that position and size
    // belong to the same state.
    std::lock_guard<std::mutex> lock(platform::VideoFrameMutex());
    const platform::TVideoFrameStream& stream = platform::VideoFrameStream();
    ASSERT_LE(stream.Position(), stream.Size());
    ASSERT_LE(stream.Size(), 0xFFFFu);
  }, 20000);
  // A whole frame still assembles afterwards.
  for (const std::string& packet : valid) callVideoTake(packet);
  std::string taken;
  ASSERT_TRUE(platform::TakeCompleteVideoFrame(taken));
  EXPECT_EQ(taken, frame);
}

class CountingServer : public unaRTSPServer {
 public:
  void onRequest(int32_t method, const std::string&, unaRTSPServerParser& request, std::string&,
                 std::string& body, std::string&, int32_t&) override {
    ++requests;
    EXPECT_GE(method, 0);
    EXPECT_LE(method, kRtspTeardown);
    // Echoing the payload puts the parsed bytes into the answer too, beyond the request parsing
    // itself.
    body = request.getPayload();
  }
  int requests = 0;
};

TEST(RtspRequestMutation, ServerParsesWithinBounds) {
  auto server = unaMake<CountingServer>();
  const std::vector<std::string> valid = {
      "OPTIONS rtsp://127.0.0.1/a RTSP/1.0\r\nCSeq: 1\r\n\r\n",
      "SETUP rtsp://127.0.0.1/a/stream=0 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;"
      "client_port=5000-5001\r\nSession: 1234\r\n\r\n",
      "ANNOUNCE rtsp://127.0.0.1/a RTSP/1.0\r\nCSeq: 4\r\nContent-Length: 12\r\n\r\nv=0\r\ns=Grüß",
      "PLAY rtsp://127.0.0.1/a RTSP/1.0\r\nCSeq: 5\r\n\r\nTEARDOWN * RTSP/1.0\r\nCSeq: 6\r\n\r\n",
  };
  // A new number for each input keeps one connection's leftover bytes apart from the next one's.
  uint32_t connection = 4001;
  taliq::test::RunMutations(valid, [&](const std::string& input) {
    const std::vector<char> bytes(input.begin(), input.end());
    server->event(unaseServerConnect, 0, connection, nullptr, 0);
    // Two pieces, as TCP may deliver them.
    const size_t half = bytes.size() / 2;
    // Data events carry the mark in the connection number, while connect and disconnect use the
    // bare number. An odd size puts the extra byte in the second piece: 5 bytes go as 2 and 3.
    server->event(unaseServerData, 0, connection | kSocksDataMark, bytes.data(),
                  static_cast<uint32_t>(half));
    server->event(unaseServerData, 0, connection | kSocksDataMark, bytes.data() + half,
                  static_cast<uint32_t>(bytes.size() - half));
    server->event(unaseServerDisconnect, 0, connection, nullptr, 0);
    ++connection;
  }, 5000);
  // Guards against an empty success: if few inputs got as far as onRequest, its checks on the
  // method would hardly have run.
  EXPECT_GT(server->requests, 5000);
}

}  // namespace
}  // namespace taliq::media::test
