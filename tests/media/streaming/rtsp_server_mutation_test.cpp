// Seeded mutations of what RTSP clients send the transmitter's server: whole requests through
// the server's parser into the request handler, and SETUP's Transport values alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/base/object.h"
#include "media/streaming/ip_transmitter.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/support/mutation.h"

namespace taliq::media::test {
namespace {

class RtspServerMutation : public SocketLayerTest {};

TEST_F(RtspServerMutation, TransportValuesStayInBounds) {
  // The seeds are not all acceptable requests: among them are interleaved TCP, RAW, a port of
  // 65535 paired with 0, and an ssrc of 99999999999, which does not fit in 32 bits. Mutations
  // therefore start close to the refusals and number limits as well as from plain cases.
  const std::vector<std::string> valid = {
      "RTP/AVP;unicast;client_port=5000-5001",
      "RTP/AVP/TCP;unicast;interleaved=0-1",
      "RTP/AVP;multicast;destination=224.2.0.1;ttl=16;client_port=6000-6001;ssrc=1234567",
      "rtp/avp;unicast;destination=127.0.0.1;client_port=65535-0;ssrc=99999999999",
      "RAW/RAW/UDP;unicast;client_port=1-2",
  };
  taliq::test::RunMutations(valid, [](const std::string& input) {
    // The bytes are copied to a block of exactly their size, with no zero after them as a
    // std::string has, so a parser that reads past its view leaves the allocation and a memory
    // checker can see it.
    const std::vector<char> bytes(input.begin(), input.end());
    unaRTSPSetupTransport out;
    parseSetupTransport(std::string_view(bytes.data(), bytes.size()), out);
    EXPECT_TRUE(out.code == 200 || out.code == 406 || out.code == 456 || out.code == 461)
        << out.code;
    // What is served unicast always names the port to send to.
    if (out.code == 200 && !out.multicast) {
      EXPECT_FALSE(out.rtpPort.empty());
    }
    // Ten characters are enough for the largest unsigned 32-bit number, 4294967295.
    EXPECT_LE(out.rtpPort.size(), 10u);
    EXPECT_LE(out.rtcpPort.size(), 10u);
    // The destination is a piece of the input, so it can never be longer than it.
    EXPECT_LE(out.destination.size(), input.size());
  }, 20000);
}

TEST_F(RtspServerMutation, RequestsReachTheHandlerSafely) {
  // One transmitter serves every mutant, so whatever a round leaves behind would show up in the
  // next one.
  auto tx = unaMake<TunaIPTransmitter>();
  tx->setSDP("v=0\r\nm=audio 0 RTP/AVP 8\r\n");
  // The root is answered for, so no socket is opened per mutant.
  tx->setOnExTransCmd([](TunaIPTransmitter*, uint32_t, int32_t cmd, std::string& data) {
    if (cmd == kTransCmdOpenRoot) data = "5000-5001";
  });
  const std::string uri = "rtsp://127.0.0.1:8554/live";
  const std::vector<std::string> valid = {
      "DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n",
      "SETUP " + uri + " RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n",
      "SETUP " + uri + " RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;destination=127.0.0.1;"
      "client_port=5002-5003;ssrc=77\r\nSession: 12AB\r\n\r\n",
      "PLAY " + uri + " RTSP/1.0\r\nCSeq: 4\r\nSession: 12AB;timeout=60\r\nRange: npt=0-\r\n\r\n",
      "PAUSE " + uri + " RTSP/1.0\r\nCSeq: 5\r\nSession: 12AB\r\n\r\n",
      "TEARDOWN " + uri + " RTSP/1.0\r\nCSeq: 6\r\nSession: 12AB\r\n\r\n",
      "SET_PARAMETER " + uri + " RTSP/1.0\r\nCSeq: 7\r\nContent-Length: 4\r\n\r\nx: y",
  };
  int setUp = 0;
  taliq::test::RunMutations(valid, [&](const std::string& input) {
    unaRTSPServerParser request(1);
    request.feed(input);
    // A mutant that no longer forms a complete request is skipped, not failed: the handler is only
    // given whole requests.
    if (!request.getPayloadComplete(true, 0)) return;
    std::string headers;
    std::string body;
    std::string message = "OK";
    int32_t code = 200;
    // The peer address equals the destination named in the third seed, since a SETUP that sends
    // the stream to another address is refused with 403.
    tx->RTSPSrvReqest(rtspMethodNumber(request.getReqMethod()), "127.0.0.1", request, headers,
                      body, message, code);
    EXPECT_TRUE(code == 200 || code == 403 || code == 405 || code == 406 || code == 412 ||
                code == 454 || code == 456 || code == 461)
        << code;
    if (tx->getDestCount() > 0) ++setUp;
    // The connection's end removes what its requests set up.
    tx->RTSPSrvReqest(kRtspTeardown, "", request, headers, body, message, code);
    // Teardown runs after refused requests too, where there is nothing to remove; either way no
    // destination may remain.
    EXPECT_EQ(tx->getDestCount(), 0);
  }, 10000);
  // Guards against an empty success: if mutation broke nearly every SETUP, the checks above would
  // pass without a session ever being made.
  EXPECT_GT(setUp, 100);
}

}  // namespace
}  // namespace taliq::media::test
