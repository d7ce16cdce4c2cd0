// The parsers on what real peers write: SDP files of FFmpeg's RTP muxer, DESCRIBE and SETUP
// replies of gst-rtsp-server fetched over the media sockets, and the SETUP that FFmpeg's RTSP
// client sends to a server made of unaSocks; the Transport values go through the header
// patterns of the streaming components.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/socket_interface.h"
#include "media/base/re.h"
#include "media/base/socket.h"
#include "media/base/socks.h"
#include "media/streaming/http_parser.h"
#include "media/streaming/sdp_parser.h"
#include "tests/servers/media_peers.h"
#include "tests/support/temp_home.h"

namespace taliq::media {
namespace {

using namespace std::chrono_literals;
using taliq::test::ChildProcess;
using taliq::test::FreePort;
using taliq::test::ReadWholeFile;

// Runs real RTSP and SDP software against the project's parsers and sockets, in both roles: as a
// client towards gst-rtsp-server and as a server for FFmpeg. Exchange() carries one request and
// fills a parser with the reply, and SDP text then goes on to the SDP parser. Transport values are
// read twice, by ReadClientTransport() with the regular expressions under test and by Field() with
// plain string searches, and the two results must agree. The socket layer is set up once for the
// suite, and logs and SDP files go to a temporary directory.
class RtspPeersTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_TRUE(net::InitSocketInterface()); }

 protected:
  std::string scratch(const std::string& name) const { return dir_ / name; }
  taliq::test::TempDir dir_;
};

// One request over a fresh connection; the reply once the parser has it whole.
std::string Exchange(const std::string& ip, uint16_t port, const std::string& request,
                     unaHTTPparser& reply) {
  unaTcpSocket socket;
  socket.setHost(ip);
  // The two calls report differently: setPort() returns true on success, connect() returns 0.
  if (!socket.setPort(port) || socket.connect() != 0) return "no connection";
  if (socket.send(request, false) != 0) return "send failed";
  const auto end = std::chrono::steady_clock::now() + 15s;
  char buffer[2048];
  while (std::chrono::steady_clock::now() < end) {
    // `size` goes in as the room in the buffer and comes back as the bytes read, so it is reset on
    // each turn.
    int32_t size = sizeof(buffer);
    // A non-zero result, such as a read that ran out of time, is no reason to stop: the loop goes
    // on until the 15 s are over. Success with zero bytes is taken as the end of the connection,
    // and completeness was already checked after the previous read.
    if (socket.read(buffer, size, 200, false) == 0) {
      if (size == 0) break;
      reply.feed(buffer, size);
    }
    if (reply.getPayloadComplete(true, 0)) return "";
  }
  return "no complete reply: " + reply.data();
}

// The Transport value taken apart the way the streaming server reads a client's SETUP.
struct TransportParts {
  std::string rtp, rtcp, destination, ssrc;
  bool multicast = false;
};
TransportParts ReadClientTransport(const std::string& value) {
  TransportParts parts;
  size_t start = 0;
  // With no further ";" the part runs to the end and `start` lands one past the size, which ends
  // the loop. "RTP/AVP;unicast;client_port=51372-51373" gives three parts, the last from 16 to 39,
  // and then start = 40. An empty value gives one empty part that matches nothing.
  while (start <= value.size()) {
    const size_t end = std::min(value.find(';', start), value.size());
    const std::string part = value.substr(start, end - start);
    start = end + 1;
    if (part.starts_with("client_port")) {
      // For "client_port=51372-51373" the first pattern gives "51372". The second finds "-51373",
      // and substr(1) drops the dash; "destination" loses its "=" in the same way.
      parts.rtp = re::rematch(1, std::string_view(part), "[0-9]*");
      parts.rtcp = re::rematch(2, std::string_view(part), "-[0-9]*").substr(1);
    } else if (part.starts_with("multicast")) {
      parts.multicast = true;
    } else if (part.starts_with("destination")) {
      parts.destination = re::rematch(2, std::string_view(part), "=.*").substr(1);
    } else if (part.starts_with("ssrc")) {
      // Only decimal digits match, so a hexadecimal SSRC yields its first run of digits:
      // "AB12CD34" becomes "12".
      parts.ssrc = re::rematch(2, std::string_view(part), "[0-9]*");
    }
  }
  return parts;
}

// What follows "name=" in a Transport value, up to ";" or "-" (an independent reading).
std::string Field(const std::string& value, const std::string& name, char stop = ';') {
  // The search takes the first "name=" anywhere in the value, so the name has to be given in full:
  // "port" would also be found inside "client_port=".
  const size_t at = value.find(name + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 1;
  // If no stop character follows, the count is huge and substr() cuts it at the end of the string.
  return value.substr(from, value.find_first_of(std::string(";") + stop, from) - from);
}

TEST_F(RtspPeersTest, FfmpegSdpFiles) {
  const uint16_t port = FreePort("127.0.0.21");
  const std::string pcmu = scratch("pcmu.sdp");
  ASSERT_EQ(taliq::test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f",
                                     "lavfi", "-i", "sine", "-t", "0.2", "-f", "rtp", "-sdp_file",
                                     pcmu, "rtp://127.0.0.21:" + std::to_string(port)},
                                    scratch("ffmpeg.log")),
            0)
      << ReadWholeFile(scratch("ffmpeg.log"));
  unaSDPParser sdp;
  sdp.applyPayload(ReadWholeFile(pcmu));
  EXPECT_EQ(sdp.v(), 0);
  EXPECT_EQ(sdp.o()->r_nettype, "IN");
  EXPECT_EQ(sdp.c()->r_connAddr, "127.0.0.21");
  // A connection line without a "/ttl" suffix is reported as -1, to be told apart from a real TTL.
  EXPECT_EQ(sdp.c()->r_ttl, -1);
  EXPECT_EQ(sdp.t(), "0 0");
  ASSERT_EQ(sdp.getMDCount(), 1);
  EXPECT_EQ(sdp.getMD(0)->r_type, "audio");
  EXPECT_EQ(sdp.getMD(0)->r_port, std::to_string(port));
  EXPECT_EQ(sdp.getMD(0)->r_proto, "RTP/AVP");
  EXPECT_EQ(sdp.getMD(0)->r_format, 97);
  // The sine source runs at 44100 Hz, while PCMU's static payload type 0 stands for 8000 Hz mono,
  // so FFmpeg announces the dynamic type 97 and an rtpmap line.
  EXPECT_EQ(sdp.getMD(0)->r_rtpmap, "97 PCMU/44100/1");

  // A multicast session with a TTL needs a route for the group: on a private network.
  const std::string l16 = scratch("l16.sdp");
  // Returns -2 when no private network can be had, which becomes a skip below, and otherwise the
  // result of ffmpeg.
  auto multicast = [&]() -> int {
    if (!taliq::test::EnterPrivateNetwork(scratch("net.log"))) return -2;
    return taliq::test::RunProgram(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-re",
         "-f",     "lavfi",        "-i",        "sine",  "-t",
         "0.2",    "-c:a",         "pcm_s16be", "-ar",   "8000",
         "-f",     "rtp",          "-sdp_file", l16,     "rtp://224.2.1.1:5006?ttl=5"},
        scratch("ffmpeg2.log"));
  };
  // Linux ties a network namespace to a thread. Running the lambda on a thread of its own leaves
  // the test's thread in the normal network, while ffmpeg, started from the new thread, inherits
  // the private one.
  const int status = std::async(std::launch::async, multicast).get();
  if (status == -2) GTEST_SKIP() << "no network namespace for multicast";
  ASSERT_EQ(status, 0) << ReadWholeFile(scratch("ffmpeg2.log"));
  // The same parser is used again: one media section afterwards shows that applyPayload() replaces
  // the earlier session instead of adding to it.
  sdp.applyPayload(ReadWholeFile(l16));
  EXPECT_EQ(sdp.c()->r_connAddr, "224.2.1.1");
  EXPECT_EQ(sdp.c()->r_ttl, 5);
  EXPECT_EQ(sdp.c()->r_numberOfAddresses, 1);
  ASSERT_EQ(sdp.getMDCount(), 1);
  EXPECT_EQ(sdp.getMD(0)->r_port, "5006");
  EXPECT_EQ(sdp.getMD(0)->r_rtpmap, "97 L16/8000/1");
}

TEST_F(RtspPeersTest, GstRtspServerDescribeAndSetup) {
  // Runs on a separate thread and returns its verdict as text, since ASSERT and GTEST_SKIP cannot
  // be used in a lambda that returns a string: "skip", a list of failures, or "" when everything
  // held.
  auto scenario = [&]() -> std::string {
    // The multicast SETUP needs a route for the server's address pool.
    if (!taliq::test::EnterPrivateNetwork(scratch("net.log"))) return "skip";
    // Started after the switch to the private network, so that the server and the sockets opened
    // below share it, and stopped when the lambda returns.
    taliq::test::GstRtspServer server("127.0.0.22", scratch("gst.log"));
    if (!server.ready())
      return "gst-rtsp-server did not start: " + ReadWholeFile(scratch("gst.log"));
    std::string failures;
    // Collects failures and goes on, so one run reports each wrong value. Only a failed exchange
    // returns at once, because there is no reply left to examine.
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures += what + "\n";
    };

    unaHTTPparser describe;
    std::string error = Exchange(
        "127.0.0.22", server.port(),
        "DESCRIBE " + server.url("/av") + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n",
        describe);
    if (!error.empty()) return error;
    check(describe.getRespCode() == 200, "DESCRIBE code");
    check(describe.getHeaderValue("cseq", true) == "2", "DESCRIBE CSeq");
    check(describe.getHeaderValue("Content-Type", true) == "application/sdp", "content type");
    unaSDPParser sdp(&describe);
    check(sdp.v() == 0, "version");
    check(sdp.o()->r_unicastAddress == "127.0.0.22", "origin " + sdp.o()->r_unicastAddress);
    check(sdp.a().find("control:*") != std::string::npos, "session control");
    check(sdp.getMDCount() == 2, "two media");
    // check() does not stop the scenario, so this guard keeps getMD(0) and getMD(1) within range
    // when the count is wrong.
    if (sdp.getMDCount() == 2) {
      check(sdp.getMD(0)->r_type == "audio" && sdp.getMD(0)->r_format == 96, "audio media");
      check(sdp.getMD(0)->r_rtpmap == "96 L16/8000/1", "audio rtpmap " + sdp.getMD(0)->r_rtpmap);
      check(sdp.getMD(0)->r_control == "stream=0", "audio control");
      check(sdp.getMD(0)->r_c.r_connAddr == "0.0.0.0", "audio connection");
      check(sdp.getMD(1)->r_type == "video" && sdp.getMD(1)->r_format == 26, "video media");
      check(sdp.getMD(1)->r_rtpmap == "26 JPEG/90000", "video rtpmap");
      check(sdp.getMD(1)->r_control == "stream=1", "video control");
    }

    // A unicast SETUP: the reply's server ports through the receiver's pattern.
    unaHTTPparser unicast;
    error = Exchange("127.0.0.22", server.port(),
                     "SETUP " + server.url("/audio/stream=0") +
                         " RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;"
                         "client_port=51372-51373\r\n\r\n",
                     unicast);
    if (!error.empty()) return error;
    const std::string transport = unicast.getHeaderValue("transport", true);
    check(unicast.getRespCode() == 200, "SETUP code: " + unicast.data());
    std::string rtp;
    std::string rtcp;
    // The pattern ends at the second port, so what follows it stays in the result: from
    // "...;server_port=40000-40001;ssrc=12" comes "40000;ssrc=12". That is why the comparisons
    // below cut `rtp` and `rtcp` at the first ";".
    re::replace(transport, ".*server_port=([0-9]*)-([0-9]*)", "\\1", rtp, false, 1);
    re::replace(transport, ".*server_port=([0-9]*)-([0-9]*)", "\\2", rtcp, false, 1);
    const std::string ports = Field(transport, "server_port");
    check(!ports.empty(), "no server_port in " + transport);
    check(rtp.substr(0, rtp.find(';')) == ports.substr(0, ports.find('-')), "rtp port " + rtp);
    check(rtcp.substr(0, rtcp.find(';')) == ports.substr(ports.find('-') + 1), "rtcp " + rtcp);
    // The server repeats the client's ports in its reply, so the function meant for requests can
    // read them here as well. Nothing listens on these ports, as no PLAY follows.
    const TransportParts echoed = ReadClientTransport(transport);
    check(echoed.rtp == "51372" && echoed.rtcp == "51373", "client ports " + echoed.rtp);
    const std::string ssrc = Field(transport, "ssrc");
    check(!ssrc.empty(), "no ssrc");
    // The first run of digits in the (hexadecimal) value.
    const size_t digit = ssrc.find_first_of("0123456789");
    // Rebuilds by plain search what the pattern should find, including "" for an SSRC made of
    // letters only. When the digits reach the end, the oversized count is cut by substr().
    const std::string digits =
        digit == std::string::npos
            ? ""
            : ssrc.substr(digit, ssrc.find_first_not_of("0123456789", digit) - digit);
    check(echoed.ssrc == digits, "ssrc digits of " + ssrc + ": " + echoed.ssrc);
    check(!unicast.getHeaderValue("Session", true).empty(), "session");

    // A multicast SETUP: the destination the server chose.
    unaHTTPparser group;
    error = Exchange("127.0.0.22", server.port(),
                     "SETUP " + server.url("/audio/stream=0") +
                         " RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;multicast\r\n\r\n",
                     group);
    if (!error.empty()) return error;
    // The request names no group, so the destination can only come from the server's own address
    // pool.
    const TransportParts chosen = ReadClientTransport(group.getHeaderValue("Transport", true));
    check(chosen.multicast, "multicast: " + group.data());
    check(chosen.destination == Field(group.getHeaderValue("Transport", true), "destination"),
          "destination " + chosen.destination);
    check(chosen.destination.starts_with("239.255.42."), "destination in the pool");
    return failures;
  };
  // get() waits for the thread and would rethrow an exception from the scenario here.
  const std::string outcome = std::async(std::launch::async, scenario).get();
  if (outcome == "skip") GTEST_SKIP() << "no network namespace for multicast";
  EXPECT_EQ(outcome, "");
}

// A scripted RTSP server on unaSocks: it answers FFmpeg's OPTIONS and DESCRIBE and records the
// SETUP request.
TEST_F(RtspPeersTest, FfmpegClientSetupReachesAServerOnUnaSocks) {
  const uint16_t port = FreePort("127.0.0.23");
  std::mutex mutex;
  // One parser per connection, as a request can arrive in several pieces and pieces of different
  // connections must not mix.
  std::map<uint32_t, unaHTTPparser> parsers;
  std::string setupTransport;
  std::string setupUri;
  const std::string base = "rtsp://127.0.0.23:" + std::to_string(port) + "/live";
  const std::string sdpBody =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.23\r\ns=live\r\nc=IN IP4 127.0.0.23\r\nt=0 0\r\n"
      "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track1\r\n";
  auto socks = unaMake<unaSocks>(1);  // after what its handler uses, so it goes first
  socks->setOnEvent([&](unaSocks* sender, unaSocketEvent event, uint32_t id, uint32_t connId,
                        const void* data, uint32_t size) {
    if (event != unaseServerData) return;
    // The same masked number serves as the map key and as the connection to answer on.
    const uint32_t conn = connId & kSocksConnIdMask;
    std::lock_guard<std::mutex> lock(mutex);
    unaHTTPparser& request = parsers[conn];
    request.feed(data, static_cast<int32_t>(size));
    // One piece of data may complete more than one request. dropIfComplete() at the end removes
    // the answered one; without it the loop would find the same request again.
    while (request.getPayloadComplete(true, 0)) {
      const std::string method = request.getReqMethod();
      const std::string cseq = request.getHeaderValue("CSeq", true);
      std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
      if (method == "OPTIONS") {
        reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
      } else if (method == "DESCRIBE") {
        // FFmpeg resolves "track1" against this base, whose closing slash keeps "live" in the
        // path; the SETUP URI checked below depends on it. Content-Length has to match the body,
        // because the client reads that many bytes.
        reply += "Content-Base: " + base +
                 "/\r\nContent-Type: application/sdp\r\n"
                 "Content-Length: " +
                 std::to_string(sdpBody.size()) + "\r\n\r\n" + sdpBody;
      } else {
        if (method == "SETUP") {
          setupTransport = request.getHeaderValue("Transport", true);
          setupUri = request.getReqURI();
        }
        // Replaces the 200 reply begun above. SETUP is refused too, once its values are recorded,
        // so ffmpeg gives up without any media being sent; its exit status is therefore not
        // checked.
        reply = "RTSP/1.0 454 Session Not Found\r\nCSeq: " + cseq + "\r\n\r\n";
      }
      sender->sendData(id, reply.data(), static_cast<int32_t>(reply.size()), conn);
      request.dropIfComplete(0);
    }
  });
  ASSERT_NE(socks->createServer(std::to_string(port), IPPROTO_TCP, true, 5, 0, "127.0.0.23"), 0u);
  ASSERT_TRUE(taliq::test::WaitForPort("127.0.0.23", port, false));
  // UDP transport makes ffmpeg offer a client_port pair, which the checks need; over TCP it would
  // ask for interleaved channels.
  ChildProcess ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "udp",
                       "-timeout", "5000000", "-i", base, "-t", "0.5", "-f", "null", "-"},
                      scratch("ffmpeg.log"));
  ffmpeg.Wait();
  // The handler writes both strings under this mutex, so the checks read them under it as well.
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(setupTransport.empty()) << ReadWholeFile(scratch("ffmpeg.log"));
  EXPECT_EQ(setupUri, base + "/track1");
  const TransportParts parts = ReadClientTransport(setupTransport);
  EXPECT_FALSE(parts.multicast);
  EXPECT_EQ(parts.rtp, Field(setupTransport, "client_port", '-')) << setupTransport;
  // 12 is the length of "client_port=", so `ports` starts at the first number. In "20000-20001;x"
  // the dash is at 5 and the ";" at 11, and 11 - 5 - 1 = 5 characters give "20001"; without a ";"
  // the rest of the string is taken.
  const std::string ports = setupTransport.substr(setupTransport.find("client_port=") + 12);
  EXPECT_EQ(parts.rtcp,
            ports.substr(ports.find('-') + 1, ports.find(';') == std::string::npos
                                                  ? std::string::npos
                                                  : ports.find(';') - ports.find('-') - 1));
  EXPECT_EQ(std::stoi(parts.rtcp), std::stoi(parts.rtp) + 1);
}

}  // namespace
}  // namespace taliq::media
