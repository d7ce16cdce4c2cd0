// Seeded mutations of what reaches a streamer from outside: RTP and raw payloads through the
// dispatch (every payload type, CELT length tables, transport-stream detection), SDP texts,
// URIs and RTCP APP datagrams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/base/object.h"
#include "media/streaming/ip_stream_glue.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/ip_streamer_fixtures.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/support/mutation.h"

namespace taliq::media::test {
namespace {

class IpStreamMutation : public SocketLayerTest {};

// The exact bytes of a mutant, so that a read past them is seen by the sanitizer.
std::vector<char> Exact(const std::string& input) { return {input.begin(), input.end()}; }

TEST_F(IpStreamMutation, DispatchStaysInsideEveryPayload) {
  std::vector<std::string> valid;
  for (uint8_t pt : {0, 3, 5, 8, 10, 14, 33, 96, 110, 113, 116, 118, 120, 127})
    valid.push_back(RtpPacket(pt, 1, 0x1234, std::string("\x03\x02\x01", 3) + std::string(40, 'p')));
  std::string ts(376, 'x');
  ts[0] = ts[188] = '\x47';
  valid.push_back(RtpPacket(33, 2, 0x1234, ts));
  valid.push_back(ts);
  valid.push_back(RtpPacket(117, 3, 0x1234, std::string(60, '\xFF') + "\x01z"));
  taliq::test::RunMutations(valid, [&](const std::string& input) {
    const std::vector<char> bytes = Exact(input);
    const std::string_view datagram(bytes.data(), bytes.size());
    for (bool raw : {false, true}) {
      auto streamer = unaMake<RecordingIPStreamer>();
      streamer->setMpegTS_PID(0x100);
      streamer->SetCeltStreams(1 + static_cast<int32_t>(bytes.size() % 17));
      auto receiver = unaMake<rtpReceiver>(raw);
      receiver->setMaster(streamer.get());
      const size_t header = raw || datagram.size() < 12 ? 0 : 12;
      // Twice: the first packet sets the state the second one meets.
      receiver->dispatch(datagram, datagram.substr(header));
      receiver->dispatch(datagram, datagram.substr(header));
      size_t total = 0;
      for (const std::string& w : streamer->Writes()) total += w.size();
      ASSERT_LE(total, 2 * datagram.size());
    }
  }, 20000);
}

TEST_F(IpStreamMutation, CeltTablesAndTransportStreamDetection) {
  const std::vector<std::string> valid = {
      std::string("\x03\xFF\x2D", 3) + std::string(303, 'c'),
      std::string("\x02\x01\x01\x02", 4) + "abcdef",
      std::string(50, '\x01') + std::string(50, 'f'),
  };
  taliq::test::RunMutations(valid, [&](const std::string& input) {
    const std::vector<char> bytes = Exact(input);
    const std::string_view payload(bytes.data(), bytes.size());
    for (int32_t streams : {0, 1, 2, 16, 17}) {
      std::vector<std::string_view> parts;
      if (!celtSplitFrames(payload, streams, parts)) {
        ASSERT_TRUE(parts.empty());
        continue;
      }
      ASSERT_GE(streams, 1);
      ASSERT_LE(parts.size(), static_cast<size_t>(kCeltMaxFrames * streams));
      for (std::string_view part : parts) {
        ASSERT_GE(part.data(), payload.data());
        ASSERT_LE(part.data() + part.size(), payload.data() + payload.size());
      }
    }
    (void)looksLikeMpegTS(payload);
  }, 20000);
}

TEST_F(IpStreamMutation, SdpUriAndRtcpAppTexts) {
  const std::vector<std::string> valid = {
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 239.1.2.3/16\r\nt=0 0\r\n"
      "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L16/16000/2\r\na=fmtp:96 bitrate=64\r\n\r\n",
      "v=0\r\nm=audio 5000 RTP/AVP 14\r\na=control:trackID=1\r\n\r\n",
      "rtsp://user:pass@127.0.0.1:8554/stream?x=1",
      "stun://127.0.0.1:3479",
      RtcpPacket(0x85, 204, 0x22222222, "HELOabcd") + RtcpPacket(0x80, 204, 7, "PING"),
  };
  taliq::test::RunMutations(valid, [&](const std::string& input) {
    auto streamer = unaMake<RecordingIPStreamer>();
    int events = 0;
    streamer->setOnRTCPApp([&](unaIPStreamer*, const unaIPStreamOnRTCPAppParams& p) {
      ++events;
      ASSERT_LE(p.r_len, input.size());
    });
    streamer->setSDP(input);
    streamer->setURI(input);
    streamer->setSTUNserver(input);
    const std::vector<char> bytes = Exact(input);
    streamer->onRTCP(0, Loopback("127.0.0.1", 5), std::string_view(bytes.data(), bytes.size()));
    ASSERT_LE(events, static_cast<int>(input.size() / 4));
    ASSERT_GE(streamer->samplingRate(), 0);
  }, 5000);
}

}  // namespace
}  // namespace taliq::media::test
