/*
 * Drives TCP socket objects against a raw handle on loopback, so that the exact bytes on the wire
 * are under the test's control. The fixture starts the socket interface and a listener for each
 * test; ConnectPair then joins the object to `peer_`, through which a test feeds input or reads
 * what was sent. Where several bytes must be taken by one read, WaitQueued has to come between the
 * raw send and that read. Failed reads show up as an empty or zero result, so the tests look at
 * LastError as well to tell the causes apart.
 */
#include "foundation/block_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "foundation/socket_error.h"
#include "foundation/socket_interface.h"
#include "foundation/socket_tcp_calls.h"
#include "foundation/tcp_socket.h"
#include "platform/error_codes.h"
#include "tests/servers/socks_servers.h"

namespace taliq::net {
namespace {

using platform::kErrorNone;
using test::ListenLoopback;
using test::PatternBytes;
using test::SendAllRaw;

// A TCP object connected to a raw peer handle on loopback.
class BlockSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitSocketInterface(""));
    // The listener's port comes back through `port_`, which ConnectPair then dials.
    listener_ = ListenLoopback(port_);
    ASSERT_GE(listener_, 0);
  }
  void TearDown() override {
    // `peer_` is -1 when no connection was accepted or when a test closed it itself; the check
    // keeps a handle number from being closed twice.
    if (peer_ >= 0) close(peer_);
    close(listener_);
    DestroySocketInterface();
  }

  // The object's handle is non-blocking, so Connect may return while the connection is still in
  // progress. Accepting it and then waiting for writability makes sure that it is up before the
  // test goes on. Each call overwrites `peer_`, so a test that connects two objects must keep the
  // first peer handle itself.
  void ConnectPair(TTCPBlockSocket& s) {
    s.Connect("127.0.0.1", std::to_string(port_));
    ASSERT_TRUE(s.LastError() == kErrorNone || s.LastError() == platform::kErrorInProgress)
        << s.LastError();
    peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(s.CanWrite(5000));
  }

  // Waits until `s` has `count` bytes queued, so that they form one packet.
  static void WaitQueued(TBlockSocket& s, int32_t count) {
    // Polls for about one second at most (500 times 2 ms); if the bytes are still short after
    // that, the assertion fails instead of hanging the run.
    for (int i = 0; i < 500 && s.WaitingData() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(s.WaitingData(), count);
  }

  // One recv may return only part of the data, so it is repeated until `count` bytes are there.
  // The peer handle is blocking, so asking for more than was sent waits; on a close or an error
  // the shorter text is returned and the caller's comparison fails.
  std::string PeerRead(size_t count) {
    std::string data(count, '\0');
    size_t done = 0;
    while (done < count) {
      const ssize_t got = recv(peer_, data.data() + done, count - done, 0);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    data.resize(done);
    return data;
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  int peer_ = -1;
};

TEST_F(BlockSocketTest, BindOfTheWildcardOnAFreshObjectDoesNothing) {
  int statuses = 0;  // outlives `s`, which reports its close on destruction
  TTCPBlockSocket s;
  s.OnStatus = [&](TBlockSocket&, THookSocketReason, const std::string&) { ++statuses; };
  s.Bind("0.0.0.0", "0");
  // Binding to any address and port 0 asks for nothing specific, so no handle is made and no
  // status is reported.
  EXPECT_EQ(s.Socket(), -1);
  EXPECT_EQ(s.LastError(), kErrorNone);
  EXPECT_EQ(statuses, 0);
}

TEST_F(BlockSocketTest, ConnectMakesANonBlockingCloseOnExecHandle) {
  std::vector<THookSocketReason> reasons;
  TTCPBlockSocket s;
  s.OnStatus = [&](TBlockSocket&, THookSocketReason r, const std::string&) {
    reasons.push_back(r);
  };
  ConnectPair(s);
  ASSERT_GE(s.Socket(), 0);
  EXPECT_TRUE(fcntl(s.Socket(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(s.Socket(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(s.NonBlockMode());
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), THookSocketReason::HR_SocketCreate),
            reasons.end());
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), THookSocketReason::HR_Connect),
            reasons.end());
  EXPECT_EQ(s.GetRemoteSinIP(), "127.0.0.1");
  EXPECT_EQ(s.GetRemoteSinPort(), port_);
  EXPECT_EQ(s.GetLocalSinIP(), "127.0.0.1");
}

TEST_F(BlockSocketTest, SetSocketMinusOneDetachesWithoutClosing) {
  int32_t handle = -1;
  {
    TTCPBlockSocket s;
    ConnectPair(s);
    handle = s.Socket();
    // Gives the handle up without closing it. The inner scope then destroys the object, which must
    // leave the descriptor alone, so from here on the test owns it and closes it itself.
    s.SetSocket(-1);
    EXPECT_EQ(s.Socket(), -1);
  }
  EXPECT_NE(fcntl(handle, F_GETFD), -1) << "the detached handle was closed";
  ASSERT_TRUE(SendAllRaw(handle, "still open"));
  close(handle);
}

TEST_F(BlockSocketTest, DelayedOptionsApplyWhenTheHandleIsMadeButNonBlockingWins) {
  TTCPBlockSocket s;
  // Without a handle a fixed 1024 is reported, and the same value returns after CloseSocket below.
  EXPECT_EQ(s.GetSizeRecvBuffer(), 1024);  // no handle yet
  s.SetSizeRecvBuffer(65536);
  // Asked for before a handle exists, blocking mode does not survive: creating the handle makes it
  // non-blocking regardless, as the flag check after connecting shows.
  s.SetNonBlockMode(false);
  ConnectPair(s);
  // At least, not exactly: Linux doubles the requested buffer size for its own bookkeeping and
  // reports the doubled value.
  EXPECT_GE(s.GetSizeRecvBuffer(), 65536);
  EXPECT_TRUE(fcntl(s.Socket(), F_GETFL) & O_NONBLOCK);
  s.SetNonBlockMode(false);  // a handle exists: at once
  EXPECT_FALSE(fcntl(s.Socket(), F_GETFL) & O_NONBLOCK);
  s.CloseSocket();
  EXPECT_EQ(s.GetSizeRecvBuffer(), 1024);
}

TEST_F(BlockSocketTest, ConvertedLineEndsDropTheLfAfterALoneCr) {
  TTCPBlockSocket s;
  s.SetConvertLineEnd(true);
  ConnectPair(s);
  // The CR and its LF arrive in separate packets. The lone CR already ends the first line, so the
  // LF that opens the next packet belongs to that line end; if it were kept, the second read would
  // return an empty line instead of "cd".
  ASSERT_TRUE(SendAllRaw(peer_, "ab\r"));
  WaitQueued(s, 3);
  EXPECT_EQ(s.RecvString(2000), "ab");
  ASSERT_TRUE(SendAllRaw(peer_, "\ncd\r\n"));
  EXPECT_EQ(s.RecvString(2000), "cd");
  EXPECT_EQ(s.LastError(), kErrorNone);
}

TEST_F(BlockSocketTest, TerminatedReadsKeepTheRestBuffered) {
  TTCPBlockSocket s;
  ConnectPair(s);
  ASSERT_TRUE(SendAllRaw(peer_, "one|two|thr"));
  WaitQueued(s, 11);
  // The separator is taken out together with the text before it, and the rest of the packet stays
  // in the line buffer for later reads of any kind.
  EXPECT_EQ(s.RecvTerminated(2000, "|"), "one");
  EXPECT_EQ(s.LineBuffer(), "two|thr");
  EXPECT_EQ(s.RecvTerminated(2000, "|"), "two");
  // An empty terminator yields nothing and consumes nothing: the next byte read is still the "t"
  // of "thr", which leaves two bytes waiting.
  EXPECT_EQ(s.RecvTerminated(2000, ""), "");
  EXPECT_EQ(s.RecvByte(100), 't');
  EXPECT_EQ(s.WaitingDataEx(), 2);
}

TEST_F(BlockSocketTest, AnOverlongLineGives105AndKeepsTheBytes) {
  TTCPBlockSocket s;
  s.SetMaxLineLength(10);
  ConnectPair(s);
  // Eleven bytes without a line end exceed the maximum of 10. The read fails, but the bytes stay
  // in the line buffer, so a caller can still get at them.
  ASSERT_TRUE(SendAllRaw(peer_, "abcdefghijk"));
  EXPECT_EQ(s.RecvString(2000), "");
  EXPECT_EQ(s.LastError(), platform::kErrorLineTooLong);
  EXPECT_EQ(s.LineBuffer(), "abcdefghijk");
}

TEST_F(BlockSocketTest, OnlyTheLineCountsAgainstTheMaximum) {
  TTCPBlockSocket s;
  s.SetMaxLineLength(10);
  ConnectPair(s);
  ASSERT_TRUE(SendAllRaw(peer_, "ab\r\n0123456789xyz\r\n"));
  // All 19 bytes are queued first, so the read-ahead holds more than the maximum of 10. Only the
  // two characters of the first line may be measured against it, not the whole buffer.
  WaitQueued(s, 19);
  EXPECT_EQ(s.RecvString(2000), "ab");
  EXPECT_EQ(s.LastError(), kErrorNone);
}

TEST_F(BlockSocketTest, FixedLengthReadsLeaveTheSurplusForTheNextRead) {
  TTCPBlockSocket s;
  ConnectPair(s);
  ASSERT_TRUE(SendAllRaw(peer_, "0123456789"));
  WaitQueued(s, 10);
  char four[4];
  // Takes 4 of the 10 queued bytes; the other 6 must come out of the following read, even though
  // that is a different method.
  EXPECT_EQ(s.RecvBufferEx(four, 4, 2000), 4);
  EXPECT_EQ(std::string(four, 4), "0123");
  EXPECT_EQ(s.RecvBufferStr(6, 2000), "456789");
  // The same through the read-ahead buffer.
  ASSERT_TRUE(SendAllRaw(peer_, "abcdefghij"));
  WaitQueued(s, 10);
  EXPECT_EQ(s.RecvPacket(1000), "abcdefghij");
}

TEST_F(BlockSocketTest, ReadsTimeOutWith110) {
  TTCPBlockSocket s;
  ConnectPair(s);
  EXPECT_EQ(s.RecvPacket(30), "");
  EXPECT_EQ(s.LastError(), platform::kErrorReadTimeout);
  EXPECT_EQ(s.RecvBufferStr(5, 30), "");
  EXPECT_EQ(s.LastError(), platform::kErrorReadTimeout);
  EXPECT_EQ(s.PeekByte(20), 0);
  EXPECT_EQ(s.LastError(), platform::kErrorReadTimeout);
  // Finding nothing to read is an answer and not a failure, so CanRead clears the time-out that
  // the previous read left in LastError.
  EXPECT_FALSE(s.CanRead(0));
  EXPECT_EQ(s.LastError(), kErrorNone);
  // Without inter-packet time-outs the whole read shares one budget.
  s.SetInterPacketTimeout(false);
  ASSERT_TRUE(SendAllRaw(peer_, "ab"));
  // Two of the five bytes are there, but a partial result is not returned: when the budget of 100
  // ms is used up, the read gives an empty text and the time-out code.
  EXPECT_EQ(s.RecvBufferStr(5, 100), "");
  EXPECT_EQ(s.LastError(), platform::kErrorReadTimeout);
}

TEST_F(BlockSocketTest, APeerThatClosesGives104) {
  TTCPBlockSocket s;
  ConnectPair(s);
  ASSERT_TRUE(SendAllRaw(peer_, "last"));
  // Data sent before the close is still delivered; only the read after it reports the closed peer.
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(s.RecvBufferStr(4, 2000), "last");
  EXPECT_EQ(s.RecvPacket(2000), "");
  EXPECT_EQ(s.LastError(), platform::kErrorPeerClosed);
  EXPECT_EQ(s.RecvString(2000), "");
  EXPECT_EQ(s.LastError(), platform::kErrorPeerClosed);
}

TEST_F(BlockSocketTest, PeekLeavesTheByteQueued) {
  TTCPBlockSocket s;
  ConnectPair(s);
  ASSERT_TRUE(SendAllRaw(peer_, "Z"));
  EXPECT_EQ(s.PeekByte(2000), 'Z');
  EXPECT_EQ(s.RecvByte(2000), 'Z');
}

TEST_F(BlockSocketTest, BlocksCarryALittleEndianLength) {
  TTCPBlockSocket s;
  ConnectPair(s);
  s.SendBlock("hello");
  // The length 5 goes out as 05 00 00 00 before the text, 9 bytes in all. The explicit size is
  // needed because the literal contains NULs, at which a plain conversion would stop.
  EXPECT_EQ(PeerRead(9), std::string("\x05\x00\x00\x00hello", 9));
  ASSERT_TRUE(SendAllRaw(peer_, std::string("\x03\x00\x00\x00xyz", 7)));
  EXPECT_EQ(s.RecvBlock(2000), "xyz");
  EXPECT_EQ(s.LastError(), kErrorNone);
}

TEST_F(BlockSocketTest, AnAnnouncedBlockAboveTheLimitIsRefused) {
  TTCPBlockSocket s;
  ConnectPair(s);
  // Announces 0x7FFFFFFF bytes and sends none of them, so the refusal must come from the length
  // alone, before any waiting for the body.
  ASSERT_TRUE(SendAllRaw(peer_, std::string("\xff\xff\xff\x7f", 4)));
  EXPECT_EQ(s.RecvBlock(2000), "");
  EXPECT_EQ(s.LastError(), platform::kErrorMessageTooLong);
  // Read as little-endian this is 0x05000001, about 84 million bytes. RecvStream must refuse it as
  // RecvBlock did and write nothing to the sink.
  ASSERT_TRUE(SendAllRaw(peer_, std::string("\x01\x00\x00\x05", 4)));
  std::stringstream sink;
  s.RecvStream(sink, 2000);
  EXPECT_EQ(s.LastError(), platform::kErrorMessageTooLong);
  EXPECT_TRUE(sink.str().empty());
}

TEST_F(BlockSocketTest, StreamsRoundTripBetweenTwoObjects) {
  TTCPBlockSocket server;
  // Port 0 lets the system choose a free port, which is then read back for the client.
  server.Bind("127.0.0.1", "0");
  server.Listen(4);
  ASSERT_EQ(server.LastError(), kErrorNone);
  TTCPBlockSocket client;
  client.Connect("127.0.0.1", std::to_string(server.GetLocalSinPort()));
  ASSERT_TRUE(server.CanRead(5000));
  TTCPBlockSocket accepted;
  // Accept returns a bare handle; SetSocket attaches it to an object, which then does the reading.
  accepted.SetSocket(server.Accept());
  ASSERT_GE(accepted.Socket(), 0);
  EXPECT_TRUE(fcntl(accepted.Socket(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(accepted.GetRemoteSinPort(), client.GetLocalSinPort());

  const std::string data = PatternBytes(200000);
  // Sending runs on its own thread because 200000 bytes may not fit into the socket buffers, and a
  // sender without a reader would then stall.
  std::thread sender([&] {
    std::istringstream in(data);
    // SendStream starts at the stream's current position, so the first 7 bytes must not arrive.
    in.seekg(7);
    client.SendStream(in);
  });
  std::ostringstream out;
  accepted.RecvStream(out, 5000);
  sender.join();
  EXPECT_EQ(accepted.LastError(), kErrorNone);
  EXPECT_EQ(out.str(), data.substr(7));
  // The counters include the 4-byte length prefix: 200000 - 7 + 4 = 199997.
  EXPECT_EQ(accepted.RecvCounter(), static_cast<int64_t>(data.size() - 7 + 4));
  EXPECT_EQ(client.SendCounter(), static_cast<int64_t>(data.size() - 7 + 4));
}

TEST_F(BlockSocketTest, ErrorsRaiseOnlyWhenAsked) {
  std::vector<std::string> errors;
  TTCPBlockSocket s;
  ConnectPair(s);
  // Set only after connecting, so that the list holds nothing from the connection phase.
  s.OnStatus = [&](TBlockSocket&, THookSocketReason r, const std::string& v) {
    if (r == THookSocketReason::HR_Error) errors.push_back(v);
  };
  s.RecvPacket(10);
  EXPECT_EQ(s.LastErrorDesc(), "er:110");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "110,er:110");
  s.SetRaiseExcept(true);
  // Caught by hand rather than with EXPECT_THROW so that the code and both texts can be checked.
  try {
    s.RecvPacket(10);
    FAIL() << "no exception";
  } catch (const ESocketLayerError& e) {
    EXPECT_EQ(e.ErrorCode(), 110);
    EXPECT_EQ(e.ErrorMessage(), "er:110");
    EXPECT_STREQ(e.what(), "Skter 110: er:110");
  }
  errors.clear();
  // Would-block and in-progress are no errors.
  char byte;
  // Nothing is queued, so the non-blocking read returns -1 with code 11. Exceptions are still
  // switched on here, yet none may be thrown and no error status reported.
  EXPECT_EQ(s.RecvBuffer(&byte, 1), -1);
  EXPECT_EQ(s.LastError(), platform::kErrorWouldBlock);
  EXPECT_EQ(s.LastErrorDesc(), "er:11");
  EXPECT_TRUE(errors.empty());
}

TEST_F(BlockSocketTest, FiltersChangeAndShortenButNeverLengthen) {
  TTCPBlockSocket s;
  ConnectPair(s);
  // The filter leaves 8 characters, but the caller offered 3, so only 3 may count as sent. It
  // works on a copy, and the caller's buffer keeps its lower case.
  s.OnWriteFilter = [](TBlockSocket&, std::string& v) {
    for (char& c : v) c = static_cast<char>(toupper(c));
    v += "GROWN";
  };
  const char original[] = "abc";
  EXPECT_EQ(s.SendBuffer(original, 3), 3);
  EXPECT_STREQ(original, "abc");
  EXPECT_EQ(PeerRead(3), "ABC");
  // A read filter may shorten: of the 4 bytes received 2 are kept, and RecvBuffer returns the
  // filtered count.
  s.OnReadFilter = [](TBlockSocket&, std::string& v) { v.resize(v.size() / 2); };
  ASSERT_TRUE(SendAllRaw(peer_, "wxyz"));
  WaitQueued(s, 4);
  char buffer[4];
  EXPECT_EQ(s.RecvBuffer(buffer, 4), 2);
  EXPECT_EQ(std::string(buffer, 2), "wx");
}

TEST_F(BlockSocketTest, SendBandwidthSpacesTheSends) {
  std::vector<int> waits;
  TTCPBlockSocket s;
  ConnectPair(s);
  // At 1000 bytes a second, 500 bytes use up half a second. The first send goes out at once and
  // the second waits for what is left of that time, hence one wait of at most 500 ms.
  s.SetMaxSendBandwidth(1000);
  s.OnStatus = [&](TBlockSocket&, THookSocketReason r, const std::string& v) {
    if (r == THookSocketReason::HR_Wait) waits.push_back(std::stoi(v));
  };
  const std::string half(500, 'x');
  s.SendString(half);
  s.SendString(half);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_GT(waits[0], 0);
  EXPECT_LE(waits[0], 500);
  EXPECT_EQ(PeerRead(1000), half + half);
}

TEST_F(BlockSocketTest, GroupCanReadPicksTheReadableObjects) {
  TTCPBlockSocket quiet;
  TTCPBlockSocket busy;
  ConnectPair(quiet);
  // The next ConnectPair overwrites `peer_`, and TearDown closes only the handle stored there
  // last.
  const int quiet_peer = peer_;
  ConnectPair(busy);
  ASSERT_TRUE(SendAllRaw(peer_, "!"));
  std::vector<TBlockSocket*> ready;
  EXPECT_TRUE(TBlockSocket::GroupCanRead({&quiet, &busy}, 2000, ready));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0], &busy);
  close(quiet_peer);
}

TEST_F(BlockSocketTest, ResolvesLoopbackNamesAndPorts) {
  TTCPBlockSocket s;
  // Restricts the answers to IPv4; otherwise "localhost" might resolve to ::1.
  s.SetFamily(TSocketFamily::SF_IP4);
  EXPECT_EQ(s.ResolveName("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(s.ResolveName("localhost"), "127.0.0.1");
  // A label longer than DNS allows: refused without asking any server.
  EXPECT_EQ(s.ResolveName(std::string(64, 'a') + ".invalid"), "0.0.0.0");
  EXPECT_EQ(s.ResolvePort("8080"), 8080);
  EXPECT_EQ(s.ResolvePort("http"), 80);
  EXPECT_EQ(s.ResolvePort("no-such-service-x"), 0);
  EXPECT_EQ(s.ResolveIPToName("127.0.0.1"), "localhost");
  EXPECT_FALSE(s.LocalName().empty());
  EXPECT_EQ(TBlockSocket::IP6ToStr(TBlockSocket::StrToIP6("::1")), "::1");
  // Text that is no address turns into the all-zero address, not into an error.
  EXPECT_EQ(TBlockSocket::IP6ToStr(TBlockSocket::StrToIP6("junk")), "::");
}

// Raises the soft limit on open handles to at least `wanted`.
bool RaiseHandleLimit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  // An unprivileged process cannot raise its soft limit above the hard one, so this case fails
  // before trying.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Handle 1023 is the highest that select's fd_set can hold, so waiting on a higher one must work
// by other means. The system hands out the lowest free descriptor; with 1100 of them taken by
// /dev/null, the next socket lies above that mark. The limit of 1300 leaves room for the fillers
// and the sockets.
TEST_F(BlockSocketTest, AHandleAbove1023WaitsReadsAndWrites) {
  ASSERT_TRUE(RaiseHandleLimit(1300)) << "cannot raise RLIMIT_NOFILE to 1300";
  std::vector<int> filler;
  while (filler.size() < 1100) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    filler.push_back(fd);
  }
  {
    TTCPBlockSocket s;
    ConnectPair(s);
    ASSERT_GT(s.Socket(), 1023);
    EXPECT_FALSE(s.CanRead(20));
    EXPECT_EQ(s.LastError(), kErrorNone);
    // Starts at a value other than kErrorNone, so that the check below proves the call has set it.
    int32_t code = -1;
    EXPECT_FALSE(TCPSocket_CanRead(s.Socket(), 0, code));
    EXPECT_EQ(code, kErrorNone);
    ASSERT_TRUE(SendAllRaw(peer_, "high\r\n"));
    EXPECT_TRUE(s.CanRead(2000));
    EXPECT_EQ(s.RecvString(2000), "high");
    s.SendString("back");
    EXPECT_EQ(PeerRead(4), "back");
    EXPECT_TRUE(TCPSocket_CanWrite(s.Socket(), 0, code));
  }
  for (int fd : filler) close(fd);
}

}  // namespace
}  // namespace taliq::net
