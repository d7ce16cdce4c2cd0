// Seeded mutations of RTSP messages and session descriptions: whatever the bytes, the parsers
// stay within what they hold and within their bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/streaming/http_parser.h"
#include "media/streaming/sdp_parser.h"
#include "tests/support/mutation.h"

namespace taliq::media {
namespace {

// The seeds cover a response whose 12-byte body matches its Content-Length, two pipelined requests
// with CRLF and bare LF line ends, bare CR line ends with trailing bytes, and a negative
// Content-Length.
const std::vector<std::string> kMessages = {
    "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\nContent-Length: 12\r\n\r\n"
    "v=0\r\ns=x\r\n\r\n",
    "SETUP rtsp://127.0.0.5/a/stream=0 RTSP/1.0\r\nCSeq: 3\r\n"
    "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n"
    "PLAY rtsp://127.0.0.5/a RTSP/1.0\nCSeq: 4\nSession: 12345678\n\n",
    "RTSP/1.0 454 Not Found\rCSeq: 9\r\rtrailing",
    "GET / HTTP/1.0\r\nContent-Length: -5\r\n\r\nbody",
};

// The seeds range from a multicast range of three addresses, through two media with their own
// connection lines, to a description with a non-numeric payload type and rarely used fields.
const std::vector<std::string> kDescriptions = {
    "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=x\r\nc=IN IP4 224.2.1.1/127/3\r\nt=0 0\r\n"
    "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L16/8000\r\na=fmtp:96 bitrate=1\r\n",
    "v=0\no=- 8886519495930491740 1 IN IP4 127.0.0.9\ns=Session streamed with GStreamer\n"
    "i=rtsp-server\nt=0 0\na=tool:GStreamer\na=control:*\nm=audio 0 RTP/AVP 96\n"
    "c=IN IP4 0.0.0.0\na=rtpmap:96 L16/8000/1\na=control:stream=0\nm=video 0 RTP/AVP 26\n"
    "c=IN IP4 0.0.0.0\na=rtpmap:26 JPEG/90000\na=control:stream=1\n",
    "v=1\r\nb=AS:1\r\nt=1 2\r\nr=1 2 3\r\nz=z\r\nk=k\r\na=x\r\nm=video 0 RTP/AVP x\r\ni=i\r\n"
    "k=k\r\nb=b\r\n",
};

TEST(ParserMutation, HttpMessages) {
  test::RunMutations(kMessages, [](const std::string& bytes) {
    // Whole, then in pieces of 7 bytes with pipelined messages dropped as they complete.
    for (const size_t piece : {bytes.size(), size_t{7}}) {
      unaHTTPparser parser;
      // Empty input never enters the loop; the step of 1 only keeps the increment from being zero.
      // substr shortens the last piece when fewer than 7 bytes remain.
      for (size_t at = 0; at < bytes.size(); at += piece == 0 ? 1 : piece) {
        parser.feed(bytes.substr(at, piece));
        ASSERT_LE(parser.dataSize(), kHttpMaxBuffer);
        if (parser.getHC()) {
          ASSERT_GT(parser.headerSize(), 0);
          ASSERT_LE(parser.headerSize(), parser.dataSize());
          ASSERT_LE(parser.headerSize(), kHttpMaxHeader);
          ASSERT_EQ(parser.getFullHeader().size(), static_cast<size_t>(parser.headerSize()));
        }
        const int32_t headers = parser.getHeaderCount();
        // -1 and the count itself lie just outside the valid indexes, so both ends of the range
        // check are tried after each piece.
        for (int32_t i = -1; i <= headers; ++i) {
          ASSERT_LE(parser.getHeaderName(i).size(), static_cast<size_t>(parser.dataSize()));
          ASSERT_LE(parser.getHeaderValue(i, false).size(), static_cast<size_t>(parser.dataSize()));
        }
        // The results are ignored: these calls only have to cope with headers that may be
        // incomplete or damaged.
        parser.getHeaderValue("cseq", true);
        parser.getReqMethod();
        parser.getReqURI();
        parser.getReqProtoVersion();
        parser.getRespCode();
        const int32_t payload = parser.getPayloadSize();
        // Holds whatever Content-Length claims, whether negative or larger than what has arrived.
        ASSERT_GE(payload, 0);
        ASSERT_LE(payload, parser.dataSize());
        ASSERT_EQ(parser.getPayload().size(), static_cast<size_t>(payload));
        parser.getPayloadComplete(false, -1);
        // Each drop must shrink the buffer, or a caller looping like this would never finish. The
        // guard stops the test itself after 64 rounds.
        for (int guard = 0; guard < 64 && parser.getPayloadComplete(true, 0); ++guard) {
          const int32_t before = parser.dataSize();
          parser.dropIfComplete(0);
          ASSERT_LT(parser.dataSize(), before);
        }
      }
    }
  });
}

TEST(ParserMutation, SessionDescriptions) {
  test::RunMutations(kDescriptions, [](const std::string& bytes) {
    unaSDPParser sdp;
    sdp.applyPayload(bytes);
    ASSERT_GE(sdp.v(), -1);
    // A media description needs some input of its own, so there can be no more of them than bytes.
    ASSERT_LE(sdp.getMDCount(), static_cast<int32_t>(bytes.size()));
    for (int32_t i = 0; i < sdp.getMDCount(); ++i) {
      const unaSDPMediaDescription* md = sdp.getMD(i);
      ASSERT_NE(md, nullptr);
      ASSERT_LE(md->r_a.size(), bytes.size() * 2);
      ASSERT_GE(md->r_c.r_numberOfAddresses, 0);
    }
    // At session level at least one address is reported even without a connection line, as in the
    // last two seeds, while a media description may report none.
    ASSERT_GE(sdp.c()->r_numberOfAddresses, 1);
    // A second description replaces the first completely.
    sdp.applyPayload("v=0\r\n");
    // Fails if the version, or media from the mutated text, survives the second call.
    ASSERT_EQ(sdp.v(), 0);
    ASSERT_EQ(sdp.getMDCount(), 0);
  });
}

}  // namespace
}  // namespace taliq::media
