// The SNTP client: timestamp conversions, one measurement against chronyd beside ntpdate, and
// a scripted server for kiss-o'-death, short datagrams, strangers and stale answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "media/base/clock.h"
#include "media/base/net_settings.h"
#include "media/streaming/sntp.h"
#include "tests/media/base/dns_fixtures.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/servers/ntp_servers.h"
#include "tests/support/run_tool.h"

namespace taliq::media::test {
namespace {

// Conversions run both ways and are checked at hand-picked points, then over each millisecond of a
// second.
TEST(NtpTime, ConversionsAndTheFractionTable) {
  unaNTP_timestamp ntp;
  // 1500 ms is 1 s plus 500 ms, and half a second is half of 2^32, hence the fraction 0x80000000.
  ms2NTP(ntp, 1500);
  EXPECT_EQ(ntp.r_seconds, 1u);
  EXPECT_EQ(ntp.r_fraction, 0x80000000u);
  EXPECT_EQ(NTP2ms(ntp), 1500u);
  // 2^32 / 1000 is 4294967.296, or 0x00418937 cut to an integer. The expected value is one less
  // because the lowest bit is kept clear.
  EXPECT_EQ(msFraction(1), 0x00418936u);
  EXPECT_EQ(msFraction(0), 0u);
  EXPECT_EQ(msFraction(250), 0x40000000u);
  for (uint32_t ms = 0; ms < 1000; ++ms) {
    EXPECT_EQ(msFraction(ms) & 1u, 0u);
    // The fraction for 1 ms lies slightly below the exact value, so plain truncation on the way
    // back would give 0. The round trip must hold for each ms value, here on top of 86400 whole
    // seconds.
    ms2NTP(ntp, 86400000ULL + ms);
    ASSERT_EQ(NTP2ms(ntp), 86400000ULL + ms) << ms;
    // Within one step of the exact fraction ms * 2^32 / 1000.
    const double exact = std::ldexp(static_cast<double>(ms), 32) / 1000;
    // Truncating loses less than 1 and clearing the lowest bit at most 1 more, so 3.0 leaves some
    // slack.
    EXPECT_LT(std::fabs(exact - msFraction(ms)), 3.0) << ms;
  }
  unaNTP_timestamp swapped{0x01020304, 0xA0B0C0D0};
  // Bytes are reversed inside each field; the two fields do not trade places.
  swapNTP(swapped);
  EXPECT_EQ(swapped.r_seconds, 0x04030201u);
  EXPECT_EQ(swapped.r_fraction, 0xD0C0B0A0u);
}

TEST(NtpTime, RoundsAndRunningValues) {
  int64_t delay = 0, offset = 0;
  // The arguments are client send, server receive, server send and client receive. Delay is (1201
  // - 1000) - (1101 - 1100) = 200, and offset is (100 + (1101 - 1201)) / 2 = 0.
  sntpRound(1000, 1100, 1101, 1201, delay, offset);
  EXPECT_EQ(delay, 200);
  EXPECT_EQ(offset, 0);
  // A server about 5 s ahead: delay is 10 - 1 = 9, and offset is (5000 + 4991) / 2 = 4995.5, cut
  // to 4995.
  sntpRound(1000, 6000, 6001, 1010, delay, offset);
  EXPECT_EQ(delay, 9);
  EXPECT_EQ(offset, 4995);
  // The server's stamps straddle a millisecond that the client's do not.
  sntpRound(1000, 1000, 1001, 1000, delay, offset);
  // The plain formula gives 0 - 1 = -1 here, but a negative delay is reported as 0.
  EXPECT_EQ(delay, 0);
  EXPECT_EQ(offset, 0);
  // A running value of 0 means nothing has been taken yet, so 10 is stored whole and then averaged
  // with 30 to 20. Averaging with the initial 0 would end at 17.
  EXPECT_EQ(sntpRunning(sntpRunning(0, 10), 30), 20);
  // A measured 0 looks the same as no value, so the next sample, 40, replaces it instead of being
  // halved.
  EXPECT_EQ(sntpRunning(sntpRunning(0, 0), 40), 40);
}

TEST(NtpTime, RequestLayoutAndReferenceTexts) {
  const std::string request = sntpBuildRequest({0x11223344, 0x55667788});
  ASSERT_EQ(request.size(), 48u);
  // The explicit length is needed because the literal holds a zero byte, which would otherwise end
  // the string early.
  EXPECT_EQ(request.substr(0, 4), std::string("\xDB\x00\x01\xFA", 4));
  EXPECT_EQ(request.substr(8, 4), std::string("\x00\x01\x04\x00", 4));
  // The last eight bytes carry the timestamp passed in, seconds first, each field in network byte
  // order.
  EXPECT_EQ(request.substr(40), "\x11\x22\x33\x44\x55\x66\x77\x88");
  EXPECT_EQ(request.substr(12, 28), std::string(28, '\0'));
  auto sntp = unaMake<unaSNTP>();
  EXPECT_EQ(sntp->getRefCodeAsString(), "Primary, LOCL");
}

class SntpTest : public SocketLayerTest {
 protected:
  // The skew is global and one test advances it, so it has to start from 0 for each test.
  void SetUp() override {
    g_tickSkew = 0;
    setTickSource(&SkewedTick);
  }
  // Settings and tick source outlive the fixture, so both are put back for whatever test runs
  // next.
  void TearDown() override {
    setNetSettings({});
    setTickSource(nullptr);
  }
  static void UseServer(const std::string& ip) {
    unaNetSettings settings;
    settings.ntpServerName = ip;
    settings.sntpServerAddress = ip;
    setNetSettings(settings);
  }
};

TEST_F(SntpTest, NoServerAddressMeasuresNothing) {
  setNetSettings({});
  auto sntp = unaMake<unaSNTP>();
  // The address passed in does not start a measurement by itself; with default settings synch
  // returns 0 and the client stays stopped.
  EXPECT_EQ(sntp->synch("127.0.0.96"), 0);
  EXPECT_EQ(sntp->status(), unatsStopped);
  EXPECT_EQ(sntp->clockOffset(), 0);
  unaNTP_timestamp ntp;
  ASSERT_TRUE(sntp->nowNTP(ntp, true));
  // NTP counts seconds from 1900 and Unix time from 1970; 2208988800 is the distance between the
  // two.
  const int64_t unixSeconds = static_cast<int64_t>(ntp.r_seconds) - 2208988800LL;
  EXPECT_LE(std::llabs(unixSeconds - static_cast<int64_t>(time(nullptr))), 2);
}

TEST_F(SntpTest, MeasuresChronyLikeNtpdate) {
  taliq::test::ChronyServer chrony("127.0.0.95");
  ASSERT_TRUE(chrony.ready());
  UseServer("127.0.0.95");
  auto sntp = unaMake<unaSNTP>();
  ASSERT_EQ(sntp->synch("127.0.0.95"), 1);
  ASSERT_TRUE(sntp->waitForTerminate(10000));
  EXPECT_EQ(sntp->stratum(), 8u);
  // chronyd's local reference identifier is 127.127.1.1.
  EXPECT_EQ(sntp->getRefCodeAsString(), "Src=127.127.1.1");
  // ntpdate: "... +0.000123 +/- 0.000456 127.0.0.95 s8 no-leap"; both offsets are of the
  // same small size on one machine.
  const std::string line = taliq::test::MustRun({"ntpdate", "-q", "127.0.0.95"});
  // The offset follows the first ") " in the line. strtod stops at the blank after the number, and
  // seconds become milliseconds: +0.000123 gives 0.123.
  const size_t at = line.find(") ");
  ASSERT_NE(at, std::string::npos) << line;
  const double theirs = std::strtod(line.c_str() + at + 2, nullptr) * 1000;
  EXPECT_LE(std::fabs(static_cast<double>(sntp->clockOffset()) - theirs), 20.0) << line;
  EXPECT_GE(sntp->roundtripDelay(), 0);
  EXPECT_LT(sntp->roundtripDelay(), 100);
}

// An SNTP server on ip:123 whose replies the test writes from the request.
class ScriptedSntpServer {
 public:
  using Answer = std::function<std::string(const std::string& request)>;
  ScriptedSntpServer(const std::string& ip, Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    stranger_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(123);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    // Copied after the address is parsed, so the stranger differs from the real server by its port
    // alone.
    sockaddr_in other = address;
    other.sin_port = htons(124);
    ready_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
             ::bind(stranger_, reinterpret_cast<sockaddr*>(&other), sizeof(other)) == 0;
    // Started even when a bind failed, so the destructor can join in either case; tests must check
    // ready() first.
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedSntpServer() {
    // The thread has to be joined before the sockets are closed, or Run() could still use a closed
    // descriptor.
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(stranger_);
  }
  bool ready() const { return ready_; }
  int requests() const { return requests_.load(); }
  // Replies go from port 124 instead.
  void FromStranger(bool value) { fromStranger_ = value; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop notice stop_ soon even if no datagram ever arrives.
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[512];
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      const ssize_t n =
          ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      // Counted before the reply is built or sent, so a higher count proves receipt of the
      // request, not delivery of an answer.
      ++requests_;
      // The callback runs on the server's thread, so state it shares with the test must be
      // synchronised.
      const std::string reply = answer_(std::string(buffer, static_cast<size_t>(n)));
      if (!reply.empty())
        ::sendto(fromStranger_ ? stranger_ : fd_, reply.data(), reply.size(), 0,
                 reinterpret_cast<sockaddr*>(&from), length);
    }
  }
  Answer answer_;
  int fd_ = -1;
  int stranger_ = -1;
  bool ready_ = false;
  std::atomic<bool> fromStranger_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  // Declared last, so the members Run() uses are initialised before it and destroyed after it.
  std::thread thread_;
};

// A server reply to `request`: stratum, reference bytes, and receive/transmit times that lie
// `aheadMs` ahead of the request's transmit time.
std::string ServerReply(const std::string& request, uint8_t stratum, const std::string& ref,
                        int64_t aheadMs) {
  std::string reply(48, '\0');
  reply[0] = 0x1C;  // version 3, server
  reply[1] = static_cast<char>(stratum);
  // The reference must be exactly 4 bytes, or the later fields would shift and the reply would no
  // longer be 48 bytes.
  reply.replace(12, 4, ref);
  // The request's transmit time comes back as the originate time, which lets the client match the
  // answer to its request.
  reply.replace(24, 8, request.substr(40, 8));
  const uint64_t t1 = NTP2ms(sntpTimestampAt(request, 40));
  unaNTP_timestamp server;
  // A negative `aheadMs` works too, since the unsigned sum wraps to the right value.
  ms2NTP(server, t1 + static_cast<uint64_t>(aheadMs));
  const std::string stamp = Be32(server.r_seconds) + Be32(server.r_fraction);
  // Receive and transmit times are equal, so the server appears to spend no time on the request.
  reply.replace(32, 8, stamp);
  reply.replace(40, 8, stamp);
  return reply;
}

TEST_F(SntpTest, ScriptedKissShortStrangerAndStaleAnswers) {
  const std::string kRef("\x0A\x00\x00\x01", 4);
  // Declared before the server, so it still exists when the server's destructor joins the thread
  // that reads it.
  std::atomic<int> mode{0};
  ScriptedSntpServer server("127.0.0.97", [&, kRef](const std::string& request) -> std::string {
    switch (mode.load()) {
      case 0: return ServerReply(request, 0, "RATE", 0);
      // One byte short of the 48-byte packet, with otherwise good contents.
      case 1: return ServerReply(request, 2, kRef, 5000).substr(0, 47);
      case 2: {  // a stale originate timestamp
        std::string reply = ServerReply(request, 2, kRef, 5000);
        // Byte 31 is the last of the originate time, so one flipped bit is the smallest possible
        // mismatch.
        reply[31] = static_cast<char>(reply[31] ^ 1);
        return reply;
      }
      default: return ServerReply(request, 2, kRef, 5000);
    }
  });
  ASSERT_TRUE(server.ready());
  UseServer("127.0.0.97");

  auto sntp = unaMake<unaSNTP>();
  ASSERT_EQ(sntp->synch("127.0.0.97"), 1);
  ASSERT_TRUE(sntp->waitForTerminate(10000));
  // The kiss ends the measurement without any clock skew: its stratum and code are kept, its times
  // are not.
  EXPECT_EQ(sntp->stratum(), 0u);
  EXPECT_EQ(sntp->getRefCodeAsString(), "KoD, RATE");
  EXPECT_EQ(sntp->clockOffset(), 0);

  // Short, stale and strangers' answers contribute nothing; the wait ends on the client's
  // clock.
  for (int m : {1, 2, 3}) {
    mode = m;
    server.FromStranger(m == 3);
    // Read before synch, so a request that arrives at once is still noticed.
    const int before = server.requests();
    ASSERT_EQ(sntp->synch("127.0.0.97"), 1);
    for (int i = 0; i < 300 && server.requests() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The count rises before the reply goes out, so this pause gives the reply time to reach the
    // client and be judged.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Still waiting, so the bad reply did not end the measurement.
    EXPECT_FALSE(sntp->waitForTerminate(0)) << m;
    // The jump carries the client past its waiting time without the test sitting it out; adding
    // keeps the clock from running backwards.
    g_tickSkew += 3100;
    ASSERT_TRUE(sntp->waitForTerminate(10000)) << m;
    // 255 stands for no usable answer and replaces the 0 left by the kiss.
    EXPECT_EQ(sntp->stratum(), 255u) << m;
    EXPECT_EQ(sntp->clockOffset(), 0) << m;
  }

  // A good answer 5 s ahead moves the offset by about 5 s.
  server.FromStranger(false);
  // `mode` is still 3, which builds a good reply; only the sending port has changed since the last
  // round.
  ASSERT_EQ(sntp->synch("127.0.0.97"), 1);
  ASSERT_TRUE(sntp->waitForTerminate(10000));
  EXPECT_EQ(sntp->stratum(), 2u);
  // The same four bytes read as text at stratum 0 are shown as an address at stratum 2: 0A 00 00
  // 01 becomes 10.0.0.1.
  EXPECT_EQ(sntp->getRefCodeAsString(), "Src=10.0.0.1");
  EXPECT_NEAR(static_cast<double>(sntp->clockOffset()), 5000.0, 50.0);
  unaNTP_timestamp plain, adjusted;
  sntp->nowNTP(plain, false);
  sntp->nowNTP(adjusted, true);
  // The two calls read the clock at different moments, so the tolerance is a little wider than for
  // the offset itself.
  EXPECT_NEAR(static_cast<double>(NTP2ms(adjusted)) - static_cast<double>(NTP2ms(plain)), 5000.0,
              60.0);
}

}  // namespace
}  // namespace taliq::media::test
