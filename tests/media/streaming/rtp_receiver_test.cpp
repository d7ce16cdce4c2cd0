// The RTP receiver on real traffic: GStreamer payloaders as senders, crafted datagrams for the
// classification, a UDP shuffler for sequence validation, multicast on a private loopback, TCP
// in both roles, and call video sent by our transmitter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/base/object.h"
#include "media/streaming/rtp_datagram.h"
#include "media/streaming/rtp_receiver.h"
#include "media/streaming/rtp_transmitter.h"
#include "platform/call_video_frame.h"
#include "media/base/clock.h"
#include "tests/media/base/dns_fixtures.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/servers/media_peers.h"

namespace taliq::media::test {
namespace {

using namespace std::chrono_literals;
using taliq::test::ChildProcess;
using taliq::test::ReadWholeFile;
using taliq::test::RunProgram;
using taliq::test::WaitUntil;

// Each test works on loopback addresses of its own choosing and lets the system pick the port, so
// it has to ask the running receiver where to send. Files made by the encoders, and the logs of
// child programs, go to the scratch directory through log().
class RtpReceiverTest : public SocketLayerTest {
 protected:
  // A UDP receiver with RTCP on `ip`, started, on a free port.
  unaPtr<RecordingReceiver> StartReceiver(const char* ip, bool noRTCP = false) {
    // Port 0 leaves the choice to the system, so the real port exists only once start() has bound
    // the socket. That is why callers read it with BoundPort and never from this address.
    const sockaddr_in bind = Loopback(ip, 0);
    // The second argument is the remote address: null here, the group in the multicast test, the
    // listener in the TCP client test. The sixth selects UDP; the TCP test passes false there.
    auto receiver = unaMake<RecordingReceiver>(&bind, nullptr, noRTCP, nullptr, 1, true, false);
    receiver->setBind2ip(ip);
    // The fatal ASSERT macros return without a value and so cannot stand in a function that
    // returns one. A failed start is reported here, but the caller still gets the receiver and
    // runs on.
    EXPECT_TRUE(receiver->start());
    EXPECT_GT(BoundPort(*receiver), 0);
    return receiver;
  }
  std::string log(const std::string& name) const { return scratch(name).string(); }
};

// Real payloaders feed a fresh receiver per case, and every payload is checked against the size
// its format must give, so a header left on or a payload cut short shows up at once.
TEST_F(RtpReceiverTest, TakesGStreamerPayloadsOfEverySize) {
  const std::string wav = log("tone.wav");
  const std::string mp3 = log("tone.mp3");
  ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100", "-t", "1", wav},
                       log("ffmpeg.log")),
            0);
  // At 128 kbit/s and 44100 Hz an MP3 frame takes 144 * 128000 / 44100, about 417 bytes. A packet
  // holding a single frame is therefore still above the 400 bytes that the MPA case asks for.
  ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "128", wav, mp3}, log("lame.log")), 0);
  struct Case {
    std::string name;
    std::string pipeline;
    size_t packets;       // at least this many payloads arrive
    size_t payloadSize;   // each of this size (0: above 400 bytes)
  };
  // The fixed sizes follow from the buffers: 160 A-law samples of one byte make 160 bytes, and 441
  // samples of two channels and two bytes make 1764. The latter needs the raised mtu, or the
  // payloader would split each buffer over several packets.
  const std::vector<Case> cases = {
      {"PCMA", "audiotestsrc num-buffers=20 samplesperbuffer=160 is-live=true ! "
               "audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay", 20, 160},
      {"L16 stereo", "audiotestsrc num-buffers=20 samplesperbuffer=441 is-live=true ! "
                     "audio/x-raw,format=S16BE,rate=44100,channels=2 ! rtpL16pay mtu=4000",
       20, 1764},
      {"MPA", "filesrc location=" + mp3 + " ! mpegaudioparse ! rtpmpapay", 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = StartReceiver("127.0.0.31");
    const std::string pipeline = c.pipeline + " ! udpsink host=127.0.0.31 port=" +
                                 std::to_string(BoundPort(*receiver));
    std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
    // The pipeline is cut at every space, with no quoting, so no single argument may hold one, the
    // MP3 path included. After the last word find() returns npos, which min() turns into the
    // string's end; at then becomes size + 1 and the loop stops.
    for (size_t at = 0; at < pipeline.size();) {
      const size_t space = std::min(pipeline.find(' ', at), pipeline.size());
      argv.push_back(pipeline.substr(at, space - at));
      at = space + 1;
    }
    ASSERT_EQ(RunProgram(argv, log("gst.log")), 0) << ReadWholeFile(log("gst.log"));
    // The sender has already exited here, but its last datagrams may still be on their way through
    // the receiver's thread, hence a wait and not a plain look at the count.
    ASSERT_TRUE(receiver->WaitFor(c.packets)) << receiver->Count();
    for (const Received& got : receiver->Got()) {
      if (c.payloadSize != 0) {
        EXPECT_EQ(got.payload.size(), c.payloadSize);
      } else {
        EXPECT_GT(got.payload.size(), 400u);
      }
      // 12 bytes is the fixed RTP header; these payloaders add neither CSRCs nor an extension.
      EXPECT_EQ(got.packet.size(), got.payload.size() + 12);
    }
  }
}

TEST_F(RtpReceiverTest, ClassifiesDatagramsAndSwitchesToRawAfterFiveBadOnes) {
  auto receiver = StartReceiver("127.0.0.32");
  const sockaddr_in to = Loopback("127.0.0.32", BoundPort(*receiver));
  UdpPeer peer("127.0.0.32");
  uint16_t seq = 100;
  // Each call takes the next sequence number, so packets must be sent in the order they are built
  // or they would look late. The default first byte 0x80 means version 2 without padding,
  // extension or CSRCs; 0xA0 adds the padding flag and 0x8F a CSRC count of 15.
  auto rtp = [&](const std::string& payload, uint8_t pt = 8, uint8_t first = 0x80) {
    return RtpPacket(pt, seq++, 0xC0FFEE, payload, 0, first);
  };
  struct Case {
    std::string datagram;
    bool delivered;
  };
  // A braced list is evaluated from left to right, so the eight packets carry the numbers 100 to
  // 107 in sending order. The padded one ends in 3, which removes three bytes and leaves 20; the
  // next claims 255 bytes of padding in a datagram of 18. Fifteen CSRCs would need 12 + 60 = 72
  // bytes.
  const std::vector<Case> cases = {
      {rtp(std::string(10, 'a')), true},           // 22 bytes
      {rtp(std::string(387, 'b')), true},          // 399 bytes
      {rtp(std::string(1400, 'c')), true},         // well above 400
      {rtp(std::string(9, 'd')), false},           // a payload of 9 bytes reaches nothing
      {rtp(std::string(1, '\0'), 13), true},       // comfort noise, 13 bytes
      {rtp(std::string(20, 'p') + std::string("\0\0\x03", 3), 8, 0xA0), true},  // padded
      {rtp(std::string(5, 'e') + "\xFF", 8, 0xA0), false},  // padding beyond the datagram
      {rtp(std::string(8, 'f'), 8, 0x8F), false},  // 15 CSRCs in 20 bytes
  };
  for (const Case& c : cases) peer.SendTo(to, c.datagram);
  size_t expected = 0;
  for (const Case& c : cases) expected += c.delivered ? 1 : 0;
  ASSERT_TRUE(receiver->WaitFor(expected));
  // WaitFor returns as soon as enough payloads are in. The pause gives a datagram that should have
  // been dropped the time to appear before the exact count is taken.
  std::this_thread::sleep_for(200ms);
  const std::vector<Received> got = receiver->Got();
  ASSERT_EQ(got.size(), expected);
  EXPECT_EQ(got[0].payload, std::string(10, 'a'));
  EXPECT_EQ(got[2].payload.size(), 1400u);
  // Dropped cases leave no entry, so the indices shift: the 9-byte payload is missing, which makes
  // the comfort noise entry 3 and the padded packet entry 4.
  EXPECT_EQ(got[3].packet.size(), kRtpComfortNoiseSize);
  EXPECT_EQ(got[4].payload, std::string(20, 'p'));

  // Four bad datagrams and an RTP packet keep RTP; short ones do not count.
  const std::string bad(12, '\x11');
  // The first byte 0x11 has version bits 0 where RTP has 2, so these datagrams fail as RTP
  // although they are as long as its fixed header. The short ones further down are one byte below
  // that length.
  for (int i = 0; i < 4; ++i) peer.SendTo(to, bad);
  peer.SendTo(to, rtp(std::string(12, 'g')));
  ASSERT_TRUE(receiver->WaitFor(expected + 1));
  EXPECT_FALSE(receiver->isRAW());
  for (int i = 0; i < 4; ++i) peer.SendTo(to, bad);
  for (int i = 0; i < 3; ++i) peer.SendTo(to, std::string(11, '\x11'));
  peer.SendTo(to, rtp(std::string(12, 'h')));
  ASSERT_TRUE(receiver->WaitFor(expected + 2));
  EXPECT_FALSE(receiver->isRAW());
  // The payload comes without its header, which shows that the packet was still parsed as RTP; a
  // raw stream would hand over all 24 bytes.
  EXPECT_EQ(receiver->Got().back().payload, std::string(12, 'h'));

  // Once RTP has come, five in a row no longer turn the stream raw.
  for (int i = 0; i < 5; ++i) peer.SendTo(to, bad);
  peer.SendTo(to, rtp(std::string(12, 'i')));
  ASSERT_TRUE(receiver->WaitFor(expected + 3));
  EXPECT_FALSE(receiver->isRAW());
  EXPECT_EQ(receiver->Got().back().payload, std::string(12, 'i'));
}

// Five datagrams in a row that are not RTP turn a stream raw only when they come from the
// stream's own sender before its first RTP packet: a stranger's junk never spoils it.
TEST_F(RtpReceiverTest, OnlyTheSendersJunkBeforeItsFirstPacketTurnsAStreamRaw) {
  const std::string bad(12, '\x11');
  struct Step {
    bool fromSender;  // else from another socket
    bool rtp;         // else junk
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool raw;
  };
  const std::vector<Step> senderJunk(5, Step{true, false});
  const std::vector<Step> strangerJunk(5, Step{false, false});
  // The opening RTP packet comes from the sender, so the stream already belongs to it when the
  // five junk datagrams arrive.
  std::vector<Step> strangerAfterRtp = {{true, true}};
  strangerAfterRtp.insert(strangerAfterRtp.end(), strangerJunk.begin(), strangerJunk.end());
  std::vector<Step> senderAfterRtp = {{true, true}};
  senderAfterRtp.insert(senderAfterRtp.end(), senderJunk.begin(), senderJunk.end());
  // The sender's junk comes as two, then two more after the stranger's five. That is four in all,
  // one short of the limit, so the stream turns raw only if the stranger's datagrams are wrongly
  // counted in.
  std::vector<Step> mixed = {{true, false}, {true, false}};
  mixed.insert(mixed.end(), strangerJunk.begin(), strangerJunk.end());
  mixed.insert(mixed.end(), {{true, false}, {true, false}});
  const std::vector<Case> cases = {
      {"the sender's junk before any RTP", senderJunk, true},
      {"a stranger's junk after the first RTP", strangerAfterRtp, false},
      {"the sender's junk after the first RTP", senderAfterRtp, false},
      {"four of the sender's among a stranger's", mixed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto receiver = StartReceiver("127.0.0.33");
    const sockaddr_in to = Loopback("127.0.0.33", BoundPort(*receiver));
    // The two peers sit on different addresses, so their datagrams differ in source host as well
    // as in port.
    UdpPeer sender("127.0.0.34");
    UdpPeer stranger("127.0.0.35");
    uint16_t seq = 10;
    size_t delivered = 0;
    for (const Step& step : c.steps) {
      const UdpPeer& from = step.fromSender ? sender : stranger;
      from.SendTo(to, step.rtp ? RtpPacket(8, seq++, 0xC0FFEE, std::string(20, 'a')) : bad);
      // Each RTP packet is awaited before the next step, so it has been taken in by the time the
      // junk behind it arrives. Junk is not awaited, as it adds nothing to the expected count.
      if (step.rtp) {
        ASSERT_TRUE(receiver->WaitFor(++delivered));
      }
    }
    // The sender's next packet shows what the stream has become.
    const std::string next = RtpPacket(8, seq++, 0xC0FFEE, std::string(20, 'z'));
    sender.SendTo(to, next);
    ASSERT_TRUE(receiver->WaitFor(delivered + 1));
    EXPECT_EQ(receiver->isRAW(), c.raw);
    // A raw stream delivers the datagram whole, 32 bytes with the header, while an RTP stream
    // delivers only the 20 bytes of payload.
    EXPECT_EQ(receiver->Got().back().payload, c.raw ? next : std::string(20, 'z'));
  }
}

// Packets of a GStreamer stream pass a shuffler that, after the first ten, swaps neighbours
// and repeats every fifth: sequence validation passes each packet not older than the newest
// seen (a repeat of the newest counts as in order) and drops the late ones.
TEST_F(RtpReceiverTest, SequenceValidationOnReorderedAndDuplicatedPackets) {
  auto receiver = StartReceiver("127.0.0.33");
  const sockaddr_in to = Loopback("127.0.0.33", BoundPort(*receiver));
  UdpPeer shuffler("127.0.0.33");
  // The sender runs beside the test because the shuffler has to read its socket while the packets
  // come in.
  ChildProcess gst({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=40", "samplesperbuffer=160",
                    "!", "audio/x-raw,rate=8000,channels=1", "!", "alawenc", "!", "rtppcmapay",
                    "ssrc=4660", "!", "udpsink", "host=127.0.0.33",
                    "port=" + std::to_string(shuffler.port())},
                   log("gst.log"));
  std::vector<std::string> packets;
  // An empty string means that the wait ran out. The first wait is long to cover the start of
  // GStreamer; after that, one second of silence marks the end of the stream.
  for (std::string p = shuffler.Receive(10000); !p.empty(); p = shuffler.Receive(1000))
    packets.push_back(p);
  ASSERT_EQ(packets.size(), 40u) << ReadWholeFile(log("gst.log"));
  // The sequence number is in bytes 2 and 3, high byte first. The casts to uint8_t keep a char
  // above 0x7F from being sign-extended into the other byte.
  auto seqOf = [](const std::string& p) {
    return static_cast<uint16_t>((static_cast<uint8_t>(p[2]) << 8) | static_cast<uint8_t>(p[3]));
  };
  std::vector<std::string> sent(packets.begin(), packets.begin() + 10);
  // Pairs start at 10, 12 and so on up to 38, and each is sent as i + 1, i. For i = 10, 20 and 30
  // the newer one follows again, giving 11, 10, 11. With the first ten this makes 10 + 30 + 3 = 43
  // datagrams.
  for (size_t i = 10; i + 1 < packets.size(); i += 2) {
    sent.push_back(packets[i + 1]);
    sent.push_back(packets[i]);
    if (i % 5 == 0) sent.push_back(packets[i + 1]);
  }
  std::vector<uint16_t> expected;
  // The difference is taken in 16 bits with a sign, so it survives a wrap: 0 after 65535 gives +1
  // and passes. This matters because the payloader may start at any number. Of the 43 datagrams 28
  // remain: the first ten, 15 newer halves of pairs and three repeats.
  for (const std::string& p : sent)
    if (expected.empty() || static_cast<int16_t>(seqOf(p) - expected.back()) >= 0)
      expected.push_back(seqOf(p));
  for (const std::string& p : sent) shuffler.SendTo(to, p);
  ASSERT_TRUE(receiver->WaitFor(expected.size())) << receiver->Count();
  // The last datagram sent is a late one, so the expected count is reached before the receiver has
  // judged it.
  std::this_thread::sleep_for(300ms);
  std::vector<uint16_t> delivered;
  for (const Received& got : receiver->Got()) delivered.push_back(seqOf(got.packet));
  EXPECT_EQ(delivered, expected);
  EXPECT_LT(delivered.size(), sent.size());

  // A jump far ahead is dropped; the packet after it starts the stream anew.
  const size_t before = receiver->Count();
  std::string jump = packets.back();
  const uint16_t far = static_cast<uint16_t>(((static_cast<uint8_t>(jump[2]) << 8) |
                                              static_cast<uint8_t>(jump[3])) + 20000);
  jump[2] = static_cast<char>(far >> 8);
  jump[3] = static_cast<char>(far & 0xFF);
  // Both bytes are computed anew from far + 1, because the low byte may carry into the high one:
  // 0x12FF becomes 0x1300, and 0xFFFF wraps to 0.
  std::string next = jump;
  next[3] = static_cast<char>((far + 1) & 0xFF);
  next[2] = static_cast<char>((far + 1) >> 8);
  shuffler.SendTo(to, jump);
  shuffler.SendTo(to, next);
  ASSERT_TRUE(receiver->WaitFor(before + 1));
  std::this_thread::sleep_for(200ms);
  // A gain of exactly one, with next as the newest entry, shows that the jump itself was not
  // delivered.
  EXPECT_EQ(receiver->Count(), before + 1);
  EXPECT_EQ(receiver->Got().back().packet, next);
}

TEST_F(RtpReceiverTest, JoinsAMulticastGroupOnLoopback) {
  // The scenario reports through a string, since a lambda that returns a value cannot use the
  // fatal macros and a skip has to be issued from the test body. An empty string means success.
  auto scenario = [&]() -> std::string {
    if (!taliq::test::EnterPrivateNetwork(log("net.log"))) return "skip";
    const sockaddr_in group = Loopback("239.255.7.7", 5004);
    const sockaddr_in bind = Loopback("0.0.0.0", 0);
    auto receiver = unaMake<RecordingReceiver>(&bind, &group, false, nullptr, 1, true, false);
    if (!receiver->start()) return "no start";
    // The bind address names no port, yet the receiver has to show up on the group's port 5004.
    // Waiting for that before the sender starts matters because all ten packets are needed and
    // none is sent twice.
    if (!taliq::test::WaitForPort("0.0.0.0", 5004, true)) return "not bound";
    const int status = RunProgram(
        {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=10", "samplesperbuffer=160", "!",
         "audio/x-raw,rate=8000,channels=1", "!", "alawenc", "!", "rtppcmapay", "!", "udpsink",
         "host=239.255.7.7", "port=5004", "multicast-iface=lo"},
        log("gst.log"));
    if (status != 0) return "gst failed: " + ReadWholeFile(log("gst.log"));
    if (!receiver->WaitFor(10)) return "only " + std::to_string(receiver->Count()) + " payloads";
    if (!receiver->isMulticast()) return "not multicast";
    return "";
  };
  // On Linux a network namespace belongs to a thread and is inherited by the threads it starts.
  // Running the scenario on a thread of its own keeps the test's main thread in its usual network.
  const std::string result = std::async(std::launch::async, scenario).get();
  if (result == "skip") GTEST_SKIP() << "no network namespace for multicast";
  EXPECT_EQ(result, "");
}

// Records the SSRC of every hole request. The requests come in while the test is polling, so both
// sides take the mutex, and Holes() returns a copy that can be walked without the lock.
class HoleReceiver : public RecordingReceiver {
 public:
  using RecordingReceiver::RecordingReceiver;
  void onNeedRTPHole(const rtp_member_info* member) override {
    std::lock_guard<std::mutex> lock(mutex);
    // A request without a member is stored as 0, which the test reads as the request made while
    // nobody is known.
    holes.push_back(member != nullptr ? member->r_ssrc : 0);
  }
  std::vector<uint32_t> Holes() {
    std::lock_guard<std::mutex> lock(mutex);
    return holes;
  }
  std::mutex mutex;
  std::vector<uint32_t> holes;
};

// Hole requests come from the idle ticker: for nobody while nobody is known, then for a member
// whose RTP has been silent longer than the resend interval.
TEST_F(RtpReceiverTest, AsksForHolesAndStopsAtOnce) {
  // The skew is cleared before the tick source is installed, and both come before the receiver
  // starts, so it runs on one clock from its first tick.
  g_tickSkew = 0;
  setTickSource(&SkewedTick);
  const sockaddr_in bind = Loopback("127.0.0.37", 0);
  auto receiver = unaMake<HoleReceiver>(&bind, nullptr, false, nullptr, 1, true, false);
  receiver->setBind2ip("127.0.0.37");
  ASSERT_TRUE(receiver->start());
  const sockaddr_in to = Loopback("127.0.0.37", BoundPort(*receiver));
  auto holesFor = [&](uint32_t ssrc) {
    for (uint32_t h : receiver->Holes())
      if (h == ssrc) return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil([&] { return holesFor(0); }, 15s));
  UdpPeer peer("127.0.0.37");
  peer.SendTo(to, RtpPacket(8, 1, 0x5151, std::string(20, 'x')));
  ASSERT_TRUE(receiver->WaitFor(1));
  // Moving the clock makes the member look silent for 13 s at once, so the test need not sit
  // through the interval.
  g_tickSkew += 13000;  // past the 12 s resend interval
  EXPECT_TRUE(WaitUntil([&] { return holesFor(0x5151); }, 15s));
  // The receiver is let go before the tick source is reset, so that it does not run on across the
  // change of clock.
  receiver.reset();
  setTickSource(nullptr);

  // The wake-up datagram ends a receive that waits for seconds, and the stop of the
  // receiver's own RTCP stack, which follows from the receiver's thread, wakes the stack's
  // wait too (quiet for 3.5 s, it waits 3.2 s at a time).
  for (const bool noRTCP : {true, false}) {
    SCOPED_TRACE(noRTCP ? "without RTCP" : "with RTCP");
    auto quiet = StartReceiver("127.0.0.37", noRTCP);
    std::this_thread::sleep_for(3500ms);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(quiet->stop(3000, false));
    // The limit lies far below the seconds a quiet receive would still wait, so a stop that merely
    // sat out the wait would fail here, even though stop() itself allows 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 800ms);
  }
}

// Returns a connected socket that the caller has to close, or -1. A blocking connect succeeds once
// the kernel has finished the handshake, so it does not need the other side to have accepted yet.
int Connect(const sockaddr_in& to) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(RtpReceiverTest, TcpServerKeepsOneConnectionAndTcpClientReads) {
  const sockaddr_in bind = Loopback("127.0.0.34", 0);
  // TCP without a remote address gives the server role; the client further down is made by passing
  // one.
  auto server = unaMake<RecordingReceiver>(&bind, nullptr, false, nullptr, 1, false, false);
  server->setBind2ip("127.0.0.34");
  ASSERT_TRUE(server->start());
  EXPECT_TRUE(server->isServer());
  EXPECT_TRUE(server->isRAW());
  const sockaddr_in at = Loopback("127.0.0.34", BoundPort(*server));
  const int first = Connect(at);
  ASSERT_GE(first, 0);
  ASSERT_EQ(::send(first, "first connection", 16, 0), 16);
  ASSERT_TRUE(server->WaitFor(1));
  const int second = Connect(at);  // waits in the backlog while the first is kept
  ASSERT_GE(second, 0);
  ASSERT_EQ(::send(second, "second connection", 17, 0), 17);
  // Leaves the server time to take the second connection by mistake; the count has to stay at 1
  // while the first is open.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server->Count(), 1u);
  ::close(first);
  // Closing the first connection frees the server for the second. Its bytes were sent long before
  // and have been waiting in the kernel, so they arrive without another send.
  ASSERT_TRUE(server->WaitFor(2));
  EXPECT_EQ(server->Got()[0].payload, "first connection");
  EXPECT_EQ(server->Got()[1].payload, "second connection");
  ::close(second);

  // Client role: the receiver connects to a listener of the test.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback("127.0.0.34", 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The listener was bound to port 0, so its real port has to be read back before the client is
  // given the address.
  socklen_t size = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  auto client = unaMake<RecordingReceiver>(&address, &address, false, nullptr, 1, false, false);
  ASSERT_TRUE(client->start());
  EXPECT_FALSE(client->isServer());
  // This accept blocks without a limit, which is why the start of the client is asserted first.
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(::send(accepted, "bytes for the client", 20, 0), 20);
  ASSERT_TRUE(client->WaitFor(1));
  EXPECT_EQ(client->Got()[0].payload, "bytes for the client");
  client.reset();
  ::close(accepted);
  ::close(listener);
}

TEST_F(RtpReceiverTest, CallVideoFrameAssembledFromOurTransmitter) {
  const std::string jpeg = log("frame.jpg");
  ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=1", "-frames:v", "1", "-q:v", "4", jpeg},
                       log("ffmpeg.log")),
            0);
  const std::string frame = ReadWholeFile(jpeg);
  ASSERT_GT(frame.size(), 2000u);
  ASSERT_LT(frame.size(), 20000u);
  auto receiver = StartReceiver("127.0.0.35");
  const sockaddr_in to = Loopback("127.0.0.35", BoundPort(*receiver));
  const sockaddr_in bind = Loopback("127.0.0.36", 0);
  auto transmitter = unaMake<unaRTPTransmitter>(bind, 26, false, false, 1, nullptr);
  transmitter->receiver()->setBind2ip("127.0.0.36");
  ASSERT_TRUE(transmitter->open());
  // The short pause after each packet spreads the burst, and the long one lets the last chunk be
  // handled before the frame is asked for. A failed ASSERT in here ends only the lambda, and the
  // test goes on.
  auto sendAll = [&](const std::vector<std::string>& packets) {
    for (const std::string& p : packets) {
      ASSERT_EQ(transmitter->transmit(0, p, false, -1, &to), 0);
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(300ms);
  };
  std::vector<std::string> packets = callVideoPackets(frame);
  // One start packet plus the chunks, rounded up: a frame of exactly two full chunks gives 2 + 1 =
  // 3 packets, and one byte more gives 4.
  ASSERT_EQ(packets.size(), 2 + (frame.size() - 1) / kCallVideoMaxChunk);
  std::string taken;
  sendAll(packets);
  // The frame is fetched from the platform layer and not from the receiver. It can be taken only
  // once: the broken variants below expect nothing to be there, which would fail if this frame
  // stayed behind.
  ASSERT_TRUE(platform::TakeCompleteVideoFrame(taken));
  EXPECT_EQ(taken, frame);
  EXPECT_EQ(receiver->Count(), 0u);  // call video goes nowhere else

  struct Case {
    std::string name;
    std::vector<std::string> packets;
  };
  std::vector<std::string> lost = packets;
  // Packet 0 is the start, so index 2 is the second chunk. The swap below exchanges the second and
  // third, which needs a frame of at least three chunks.
  lost.erase(lost.begin() + 2);
  std::vector<std::string> reordered = packets;
  std::swap(reordered[2], reordered[3]);
  std::vector<std::string> oversized = packets;
  // A chunk that claims (and carries) more than the announced frame has room for.
  std::string& last = oversized.back();
  // A chunk's header begins with its length, low byte first. If the last chunk carries 300 bytes,
  // the new length is 400, or 0x0190, stored as 0x90 and 0x01. The 100 bytes appended afterwards
  // make the claim true, so only the room left in the frame is exceeded.
  const uint16_t bigger = static_cast<uint16_t>(last.size() - kCallVideoHeaderSize + 100);
  last[0] = static_cast<char>(bigger & 0xFF);
  last[1] = static_cast<char>(bigger >> 8);
  last += std::string(100, 'x');
  for (const Case& c : std::vector<Case>{{"lost", lost}, {"reordered", reordered},
                                         {"oversized", oversized}}) {
    SCOPED_TRACE(c.name);
    sendAll(c.packets);
    EXPECT_FALSE(platform::TakeCompleteVideoFrame(taken));
    // The intact packets follow each broken set directly, with the same receiver and transmitter,
    // so anything left over from the spoiled frame would show in the comparison.
    sendAll(packets);  // the next start begins a frame that completes
    ASSERT_TRUE(platform::TakeCompleteVideoFrame(taken));
    EXPECT_EQ(taken, frame);
  }
}

}  // namespace
}  // namespace taliq::media::test
