// The RTSP client against gst-rtsp-server, an unreachable and a silent server; the RTSP server
// answered by curl, ffprobe, GStreamer's rtspsrc and a raw socket.
#include <gtest/gtest.h>

#include <poll.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/clock.h"
#include "media/base/object.h"
#include "media/streaming/rtp_transmitter.h"
#include "media/streaming/rtsp.h"
#include "tests/media/base/dns_fixtures.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/servers/media_peers.h"
#include "tests/support/run_tool.h"

namespace taliq::media::test {
namespace {

using namespace std::chrono_literals;
using taliq::test::ChildProcess;
using taliq::test::ReadWholeFile;
using taliq::test::WaitUntil;

// One entry for each callback of RecordingClient. A request that failed leaves cseq and session
// empty.
struct Reply {
  int32_t method;
  int32_t code;  // the status, or the error for onReqError
  std::string cseq, session;
};

// Keeps what the client reports, in the order the callbacks run, so that a test can send requests,
// wait for a number of replies and then look them up by index. The mutex guards the list between
// the callbacks and the waiting test.
class RecordingClient : public unaRTSPClient {
 public:
  RecordingClient() : unaRTSPClient("taliq-test") {}
  void onResponse(const std::string&, const std::string&, unaHTTPparser& response,
                  int32_t method) override {
    std::string session = response.getHeaderValue("Session", true);
    // Drops parameters after the id: "12AB;timeout=60" becomes "12AB". Without a semicolon find
    // gives npos and the whole value stays.
    session = session.substr(0, session.find(';'));
    std::lock_guard<std::mutex> lock(mutex);
    replies.push_back({method, response.getRespCode(), response.getHeaderValue("CSeq", true),
                       session});
  }
  void onReqError(const std::string&, const std::string&, int32_t method, int32_t error) override {
    std::lock_guard<std::mutex> lock(mutex);
    replies.push_back({method, error, "", ""});
  }
  std::vector<Reply> Replies() {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so the caller can index it while further callbacks append.
    return replies;
  }
  // Waits for n entries in total since the client was made, not for n new ones; errors count as
  // well as responses.
  bool WaitFor(size_t n, std::chrono::milliseconds limit = 20s) {
    return WaitUntil([&] { return Replies().size() >= n; }, limit);
  }
  std::mutex mutex;
  std::vector<Reply> replies;
};

class RtspTest : public SocketLayerTest {
 protected:
  void SetUp() override {
    // The skew is global, so it is cleared before the tick source goes in; otherwise time moved on
    // by an earlier test would carry over.
    g_tickSkew = 0;
    setTickSource(&SkewedTick);
  }
  // The skewed source must not stay installed for tests that follow in the same process.
  void TearDown() override { setTickSource(nullptr); }
  std::string log(const std::string& name) const { return scratch(name).string(); }
};

// Requests go out without waiting for the reply before, except where a later one needs something
// from it: PLAY and TEARDOWN need the session id that SETUP returned. The replies are then
// compared with the server's own log.
TEST_F(RtspTest, ClientTalksToGstRtspServer) {
  taliq::test::GstRtspServer server("127.0.0.71", scratch("gst.log"));
  ASSERT_TRUE(server.ready()) << ReadWholeFile(log("gst.log"));
  auto client = unaMake<RecordingClient>();
  const std::string uri = server.url("/alaw");
  client->sendRequest(kRtspOptions, uri, "", "");
  client->sendRequest(kRtspDescribe, uri, "", "");
  UdpPeer rtp("127.0.0.1");  // where the server sends: the address of our connection
  // The client names a pair of ports, the second being the next one up, for RTCP; only the first
  // is read in this test.
  client->sendRequest(kRtspSetup, uri, "stream=0",
                      "Transport: RTP/AVP;unicast;client_port=" + std::to_string(rtp.port()) + "-" +
                          std::to_string(rtp.port() + 1));
  ASSERT_TRUE(client->WaitFor(3));
  // Index 2 is the SETUP reply because replies come in the order of the requests.
  const std::string session = client->Replies()[2].session;
  ASSERT_FALSE(session.empty());
  client->sendRequest(kRtspPlay, uri, "", "Session: " + session);
  ASSERT_TRUE(client->WaitFor(4));
  // The server streams A-law to the port our SETUP named.
  const std::string packet = rtp.Receive(5000);
  // Twelve bytes is the fixed RTP header, the least a packet can have.
  ASSERT_GE(packet.size(), 12u) << client->Replies()[3].code << " " << client->Replies()[3].method;
  // The top bit of the second byte is the marker and the lower seven are the payload type, so 0x88
  // and 0x08 both give 8, the static number of A-law.
  EXPECT_EQ(static_cast<uint8_t>(packet[1]) & 0x7F, 8);

  // Idle for more than 30 s (the clock moved on): a GET_PARAMETER keeps the connection.
  g_tickSkew += 31000;
  // The fifth reply belongs to a request the test did not send, which is why the TEARDOWN below is
  // the sixth and carries CSeq 6.
  ASSERT_TRUE(client->WaitFor(5));
  client->sendRequest(kRtspTeardown, uri, "", "Session: " + session);
  ASSERT_TRUE(client->WaitFor(6));
  const std::vector<Reply> replies = client->Replies();
  const std::vector<int32_t> methods = {kRtspOptions, kRtspDescribe,     kRtspSetup,
                                        kRtspPlay,    kRtspGetParameter, kRtspTeardown};
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[i].method, methods[i]);
    EXPECT_EQ(replies[i].code, 200);
    // CSeq starts at 1 and grows by one for each request, the client's own GET_PARAMETER included.
    EXPECT_EQ(replies[i].cseq, std::to_string(i + 1));
  }
  std::string order;
  const std::string gstLog = ReadWholeFile(log("gst.log"));
  // Turns each log line such as "request SETUP CSeq 3" into "SETUP 3;". Comparing the joined text
  // catches a request that is missing, repeated or out of order on the server's side, which the
  // replies alone might not show.
  const std::regex line("request (\\w+) CSeq (\\d+)");
  for (auto it = std::sregex_iterator(gstLog.begin(), gstLog.end(), line);
       it != std::sregex_iterator(); ++it)
    order += (*it)[1].str() + " " + (*it)[2].str() + ";";
  EXPECT_EQ(order,
            "OPTIONS 1;DESCRIBE 2;SETUP 3;PLAY 4;GET_PARAMETER 5;TEARDOWN 6;")
      << gstLog;
}

// Covers two failures that must be told apart: nobody listens on the port, and somebody accepts
// the connection but never answers.
TEST_F(RtspTest, ClientReportsUnreachableAndSilentServers) {
  const uint16_t closed = taliq::test::FreePort("127.0.0.73");
  // This listener never replies. The kernel completes connections from its backlog, so the client
  // can connect and send even before accept is called.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose; getsockname below reads back which port it was.
  sockaddr_in address = Loopback("127.0.0.73", 0);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t size = sizeof(address);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
  auto client = unaMake<RecordingClient>();
  client->sendRequest(kRtspOptions, "rtsp://127.0.0.73:" + std::to_string(closed) + "/x", "", "");
  ASSERT_TRUE(client->WaitFor(1));
  // For a failed request the code field holds the error that onReqError was given.
  EXPECT_EQ(client->Replies()[0].code, kRtspNoConnection);
  client->sendRequest(kRtspDescribe,
                      "rtsp://127.0.0.73:" + std::to_string(ntohs(address.sin_port)) + "/x", "",
                      "");
  // Blocks until the client has connected, so the clock is not moved before the request is under
  // way.
  const int accepted = ::accept(silent, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  std::this_thread::sleep_for(300ms);
  // Still only the first entry: silence for 300 ms is not yet an error.
  EXPECT_EQ(client->Replies().size(), 1u);
  // Moves the tick 14.1 s on in place of real waiting; the client must then give up within 5 s of
  // real time.
  g_tickSkew += 14100;
  ASSERT_TRUE(client->WaitFor(2, 5s));
  EXPECT_EQ(client->Replies()[1].method, kRtspDescribe);
  EXPECT_EQ(client->Replies()[1].code, kRtspNoResponse);
  char request[512];
  // The request was sent long before, so it is read without blocking; a recv that finds nothing
  // returns -1 and fails the check below.
  const ssize_t n = ::recv(accepted, request, sizeof(request), MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(request, static_cast<size_t>(n)).rfind("DESCRIBE rtsp://127.0.0.73:", 0), 0u);
  // The test passed no headers, so the client adds Accept to a DESCRIBE by itself.
  EXPECT_NE(std::string(request, static_cast<size_t>(n)).find("Accept: application/sdp\r\n"),
            std::string::npos);
  // The client is let go while both sockets are still open, so it does not see its peer close
  // first.
  client.reset();
  ::close(accepted);
  ::close(silent);
}

// A server of the test: serves a fixed A-law SDP, answers SETUP with the client's ports and a
// session, and on PLAY streams A-law to them; it records every request it handles.
class FixedSdpServer : public unaRTSPServer {
 public:
  explicit FixedSdpServer(std::string ip) : ip_(std::move(ip)) {}
  ~FixedSdpServer() override {
    // A joinable std::thread that is destroyed ends the process, and the streamer uses members of
    // this object. The destructor does not set stop_, so without StopStreaming it may wait for the
    // rest of the 100 packets, about 2 s.
    if (streamer_.joinable()) streamer_.join();
  }
  // Fills in headers and body only; status and message keep what the caller passed in. The headers
  // have breaks between them but none after the last. Methods without a branch here are just
  // logged.
  void onRequest(int32_t method, const std::string& address, unaRTSPServerParser& request,
                 std::string& headers, std::string& body, std::string&, int32_t&) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(std::string(method == kRtspUnknown ? "?" : rtspMethodName(method)) + " " +
                     request.getHeaderValue("CSeq", true) + " " + address);
    }
    if (method == kRtspDescribe) {
      // The session name has letters outside ASCII on purpose: they take two bytes each in UTF-8,
      // so a Content-Length counted in characters would be too small.
      body = "v=0\r\no=- 1 1 IN IP4 " + ip_ + "\r\ns=Grüße\r\nc=IN IP4 " + ip_ +
             "\r\nt=0 0\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:track1\r\n";
      headers = "Content-Base: " + request.getReqURI() + "/\r\nContent-Type: application/sdp";
    } else if (method == kRtspSetup) {
      const std::string transport = request.getHeaderValue("Transport", true);
      // The match holds iterators into transport, so that string has to be a named local that
      // outlives it.
      std::smatch ports;
      if (std::regex_search(transport, ports, std::regex("client_port=(\\d+)")))
        clientPort_ = static_cast<uint16_t>(std::stoi(ports[1].str()));
      // The server ports are fixed text, not taken from the transmitter that sends the stream.
      headers = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort_) + "-" +
                std::to_string(clientPort_ + 1) + ";server_port=6970-6971\r\nSession: 12345678";
    } else if (method == kRtspPlay && clientPort_ != 0 && !streamer_.joinable()) {
      // Only the first PLAY starts a stream. The thread stays joinable after its loop has ended,
      // so the condition above is false for every later PLAY, which is answered but sends nothing.
      streamer_ = std::thread([this] {
        auto transmitter = unaMake<unaRTPTransmitter>(Loopback(ip_.c_str(), 0), 8, false, true,
                                                      1, nullptr);
        transmitter->receiver()->setBind2ip(ip_);
        if (!transmitter->open()) return;
        const sockaddr_in to = Loopback(ip_.c_str(), clientPort_);
        // A-law takes one byte per sample, so 160 bytes are 20 ms at 8000 Hz, which is the pause
        // between packets; 100 packets last about 2 s.
        for (int i = 0; i < 100 && !stop_; ++i) {
          transmitter->transmit(160, std::string(160, static_cast<char>(0xD5)), false, -1, &to);
          std::this_thread::sleep_for(20ms);
        }
      });
    }
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // Only raises the flag. The thread sees it before its next packet and is joined in the
  // destructor.
  void StopStreaming() { stop_ = true; }

 private:
  std::string ip_;
  std::mutex mutex_;
  std::vector<std::string> log_;
  // Written while handling SETUP and read on the streamer thread, hence atomic.
  std::atomic<uint16_t> clientPort_{0};
  std::atomic<bool> stop_{false};
  std::thread streamer_;
};

// Sends all the requests in one write and collects text until it holds the given number of status
// lines or 5 s have passed. It returns what has arrived by then, which may be less than asked for,
// and an empty string when it cannot connect.
std::string Exchange(const sockaddr_in& to, const std::string& requests, size_t replies) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) return "";
  ::send(fd, requests.data(), requests.size(), 0);
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    size_t count = 0;
    // Counts again from the start of the text on each round, so a status line split over two reads
    // is still found. A reply counts from its status line on, not from the end of its body.
    for (size_t at = got.find("RTSP/1.0 "); at != std::string::npos; at = got.find("RTSP/1.0 ", at + 1))
      ++count;
    if (count >= replies) break;
    std::this_thread::sleep_for(10ms);
  }
  ::close(fd);
  return got;
}

TEST_F(RtspTest, ServerAnswersCurlFfprobeRtspsrcAndPipelinedRequests) {
  const std::string ip = "127.0.0.74";
  const uint16_t port = taliq::test::FreePort(ip);
  auto server = unaMake<FixedSdpServer>(ip);
  ASSERT_EQ(server->open(6, std::to_string(port), ip), 0);
  // Requests are sent only once the server reports itself active.
  ASSERT_TRUE(WaitUntil([&] { return server->active(); }, 5s));
  const std::string url = "rtsp://" + ip + ":" + std::to_string(port) + "/live";

  std::string options = taliq::test::RunTool({"curl", "-s", "-i", "--request", "OPTIONS", url});
  EXPECT_EQ(options.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << options;
  EXPECT_NE(options.find("Public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER, "
                         "SET_PARAMETER\r\n"),
            std::string::npos);
  EXPECT_NE(options.find("CSeq: 1\r\n"), std::string::npos);
  // curl's command line sends OPTIONS whatever --request names, so DESCRIBE goes over a socket.
  const std::string describe = Exchange(
      Loopback(ip.c_str(), port), "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n", 1);
  const size_t bodyAt = describe.find("\r\n\r\n");
  ASSERT_NE(bodyAt, std::string::npos) << describe;
  // Skips the four bytes of the empty line; the rest is the body exactly as sent.
  const std::string body = describe.substr(bodyAt + 4);
  EXPECT_NE(body.find("s=Grüße"), std::string::npos) << describe;
  // size() counts bytes, so "Grüße" adds 7 here, not 5.
  EXPECT_NE(describe.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos)
      << describe;
  EXPECT_NE(describe.find("CSeq: 2\r\n"), std::string::npos);

  // ffprobe reads the description and the stream our PLAY starts.
  const std::string probe = taliq::test::RunTool(
      {"ffprobe", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "udp",
       "-show_entries", "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", url});
  // The values follow the stream fields asked for: codec, sample rate and number of channels.
  EXPECT_NE(probe.find("pcm_alaw,8000,1"), std::string::npos) << probe;
  // The stream is not started again after this: the rtspsrc run below gets its PLAY answered, but
  // no packets.
  server->StopStreaming();

  // Two requests in one write, an unknown method and a REDIRECT.
  const std::string pipelined = Exchange(
      Loopback(ip.c_str(), port),
      "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 7\r\n\r\nFLY " + url +
          " RTSP/1.0\r\nCSeq: 8\r\n\r\nREDIRECT " + url + " RTSP/1.0\r\nCSeq: 9\r\n\r\n",
      3);
  // FixedSdpServer leaves the status alone, so both refusals come from the base class. The unknown
  // method is named in the status text.
  const size_t second = pipelined.find("RTSP/1.0 400 Cant handle FLY\r\n");
  const size_t third = pipelined.find("RTSP/1.0 405 S->C only\r\n");
  EXPECT_EQ(pipelined.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << pipelined;
  ASSERT_NE(second, std::string::npos) << pipelined;
  ASSERT_NE(third, std::string::npos) << pipelined;
  // Answers must keep the order of the requests. The CSeq searches below start at each status
  // line, so a number cannot be matched in an earlier reply.
  EXPECT_LT(second, third);
  EXPECT_NE(pipelined.find("CSeq: 7\r\n"), std::string::npos);
  EXPECT_NE(pipelined.find("CSeq: 8\r\n", second), std::string::npos);
  EXPECT_NE(pipelined.find("CSeq: 9\r\n", third), std::string::npos);

  // GStreamer's rtspsrc plays the stream; when it goes away, the connection's close tears the
  // session down.
  const size_t before = server->Log().size();
  {
    // The block ends the child's lifetime once PLAY is seen, and that closes the connection.
    ChildProcess gst({"gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "protocols=udp", "!",
                      "rtppcmadepay", "!", "alawdec", "!", "fakesink"},
                     log("rtspsrc.log"));
    ASSERT_TRUE(WaitUntil([&] {
      const std::vector<std::string> seen = server->Log();
      for (size_t i = before; i < seen.size(); ++i)
        if (seen[i].rfind("PLAY", 0) == 0) return true;
      return false;
    }, 20s)) << ReadWholeFile(log("rtspsrc.log"));
  }
  // The close is noticed some time after the child has gone, so the entry is waited for.
  ASSERT_TRUE(WaitUntil([&] { return server->Log().back().rfind("TEARDOWN", 0) == 0; }, 10s));
  const std::vector<std::string> requests = server->Log();
  std::string methods;
  for (size_t i = before; i < requests.size(); ++i)
    methods += requests[i].substr(0, requests[i].find(' ')) + ";";
  // Looks for the three in a row but allows others around them, such as an OPTIONS before.
  EXPECT_NE(methods.find("DESCRIBE;SETUP;PLAY;"), std::string::npos) << methods;
  EXPECT_EQ(requests.back(), "TEARDOWN  ");  // from the close: no CSeq, no address
  server->close();
}

// Strangers that open connections and leave half a request line, or only connect, hold up
// nobody: a client's sequential OPTIONS are all answered meanwhile, a full backlog of
// connections made at once is served, the half-sent connections are dropped after the read
// time-out, and a port that cannot be listened on is a failure.
TEST_F(RtspTest, ServerServesEveryoneWhileStrangersStall) {
  const std::string ip = "127.0.0.76";
  const uint16_t port = taliq::test::FreePort(ip);
  auto server = unaMake<FixedSdpServer>(ip);
  ASSERT_EQ(server->open(6, std::to_string(port), ip), 0);
  const sockaddr_in to = Loopback(ip.c_str(), port);
  const std::string url = "rtsp://" + ip + ":" + std::to_string(port) + "/";
  // Gives a connected socket that the caller must close, or -1 when the connection failed.
  auto connected = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  // These 20 sockets stay open with an unfinished request line through all that follows. A server
  // that served one connection at a time would be stuck on them and miss the 5 s that Exchange
  // allows.
  std::vector<int> stalling;
  for (int i = 0; i < 20; ++i) {
    const int fd = connected();
    ASSERT_GE(fd, 0);
    ::send(fd, "OPTIONS rtsp://", 15, 0);
    stalling.push_back(fd);
  }
  for (int i = 0; i < 40; ++i) {
    // Another stranger opens a connection, sends half a request line and closes it.
    const int passing = connected();
    ASSERT_GE(passing, 0);
    ::send(passing, "DESCRIBE rts", 12, 0);
    ::close(passing);
    const std::string reply =
        Exchange(to, "OPTIONS " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(i) + "\r\n\r\n", 1);
    ASSERT_EQ(reply.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << i << ": " << reply;
  }
  // 64 clients connect before any of them asks; each is answered.
  std::vector<int> crowd;
  for (int i = 0; i < 64; ++i) {
    const int fd = connected();
    ASSERT_GE(fd, 0) << i;
    crowd.push_back(fd);
  }
  const std::string ask = "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 5\r\n\r\n";
  for (int fd : crowd) ::send(fd, ask.data(), ask.size(), 0);
  for (int fd : crowd) {
    pollfd wait{fd, POLLIN, 0};
    char buffer[512];
    // recv runs only after poll has reported data, so a client that gets no answer fails after 5 s
    // and does not hang the test.
    EXPECT_TRUE(::poll(&wait, 1, 5000) == 1 && ::recv(fd, buffer, sizeof(buffer), 0) > 0);
    ::close(fd);
  }
  // The half-sent requests end with their connections: each stalling socket reads the close.
  for (int fd : stalling) {
    pollfd wait{fd, POLLIN, 0};
    char buffer[64];
    // A result of 0 is an orderly close and -1 a reset; both pass. Bytes would mean that half a
    // request was answered. The wait is the server's read time-out plus 5 s to spare.
    EXPECT_TRUE(::poll(&wait, 1, static_cast<int>(kRtspRequestReadTimeout) + 5000) == 1 &&
                ::recv(fd, buffer, sizeof(buffer), 0) <= 0);
    ::close(fd);
  }
  // The same port again, or an address that is not this machine's: open says so.
  auto second = unaMake<FixedSdpServer>(ip);
  // The first server must still be listening here, which is why it is closed only at the end.
  EXPECT_EQ(second->open(6, std::to_string(port), ip), -1);
  // The address is from a block reserved for documentation, so no interface should have it.
  EXPECT_EQ(second->open(6, std::to_string(port), "192.0.2.1"), -1);
  server->close();
}

// Port 0 stands for RTSP's registered port, 554. Linux by default lets only privileged processes
// bind ports below 1024, so the test needs an environment that permits it.
TEST_F(RtspTest, ServerListensOn554ForPortZero) {
  auto server = unaMake<FixedSdpServer>("127.0.0.75");
  // The spaces are deliberate: the port text still has to be read as zero.
  ASSERT_EQ(server->open(6, " 0 ", "127.0.0.75"), 0);
  ASSERT_TRUE(WaitUntil([&] { return server->active(); }, 5s));
  const std::string reply = Exchange(Loopback("127.0.0.75", 554),
                                     "OPTIONS rtsp://127.0.0.75/ RTSP/1.0\r\nCSeq: 3\r\n\r\n", 1);
  EXPECT_EQ(reply.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << reply;
  server->close();
}

}  // namespace
}  // namespace taliq::media::test
