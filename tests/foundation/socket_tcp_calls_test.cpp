/*
 * Drives the free-standing TCP calls over real loopback sockets, and the address and descriptor
 * set helpers directly. The calls work on a bare handle and report through a separate code
 * argument, so the tests check the result and the code together. A connection is created, switched
 * to non-blocking, connected, polled until writable and only then used. The socket interface has
 * to be loaded before any of this, which the fixture does for each test.
 */
#include "foundation/socket_tcp_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/socket_address.h"
#include "foundation/socket_interface.h"
#include "foundation/tcp_socket.h"
#include "platform/error_codes.h"
#include "tests/servers/socks_servers.h"

namespace taliq::net {
namespace {

using platform::kErrorNone;
using test::ListenLoopback;
using test::PollUntilDone;
using test::SendAllRaw;

class TcpCallsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs on an unloaded
  // interface.
  void SetUp() override { ASSERT_TRUE(InitSocketInterface("")); }
  void TearDown() override { DestroySocketInterface(); }
};

TEST_F(TcpCallsTest, FreeOfMinusOneLeavesMinusOne) {
  int32_t handle = -1;
  // The handle is passed by reference and set to -1 once freed, so a second free finds nothing to
  // close.
  TCPSocket_Free(handle);
  EXPECT_EQ(handle, -1);
  handle = TCPSocket_Create();
  ASSERT_GE(handle, 0);
  EXPECT_TRUE(fcntl(handle, F_GETFD) & FD_CLOEXEC);
  TCPSocket_Free(handle);
  EXPECT_EQ(handle, -1);
}

TEST_F(TcpCallsTest, ABareHandleConnectsReceivesAndSeesThePeerClose) {
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  int32_t handle = TCPSocket_Create();
  TCPSocket_Block(handle, false);
  EXPECT_TRUE(fcntl(handle, F_GETFL) & O_NONBLOCK);
  int32_t code = -1;
  const int32_t result = TCPSocket_Connect(handle, "127.0.0.1", std::to_string(port), code);
  // A non-blocking connect to loopback may finish at once or still be under way, so both outcomes
  // are accepted.
  EXPECT_TRUE((result == -1 && code == platform::kErrorInProgress) ||
              (result == 0 && code == kErrorNone))
      << result << " " << code;
  EXPECT_EQ(PollUntilDone([&] {
              int32_t c = 0;
              if (TCPSocket_CanWrite(handle, 0, c)) return 0;
              // 11 is EAGAIN on Linux and reports that the socket is not writable yet without an
              // error; a real error code is passed on as it is.
              return c == 0 ? 11 : c;
            }),
            0);
  const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);

  char buffer[16];
  EXPECT_EQ(TCPSocket_RecvBuffer(handle, buffer, sizeof(buffer), code), -1);
  EXPECT_EQ(code, platform::kErrorWouldBlock);
  // A wait that runs out returns false with no error, so callers must look at the code to tell a
  // timeout from a failure.
  EXPECT_FALSE(TCPSocket_CanRead(handle, 0, code));
  EXPECT_EQ(code, kErrorNone);
  EXPECT_FALSE(TCPSocket_CanRead(handle, 30, code));
  EXPECT_EQ(code, kErrorNone);

  ASSERT_TRUE(SendAllRaw(peer, "hi"));
  EXPECT_TRUE(TCPSocket_CanRead(handle, -1, code));
  EXPECT_EQ(TCPSocket_RecvBuffer(handle, buffer, sizeof(buffer), code), 2);
  EXPECT_EQ(code, kErrorNone);
  EXPECT_EQ(TCPSocket_SendBuffer(handle, "ok", 2, code), 2);
  EXPECT_EQ(code, kErrorNone);
  // MSG_WAITALL waits for both bytes, since TCP may deliver them separately.
  EXPECT_EQ(recv(peer, buffer, 2, MSG_WAITALL), 2);

  TVarSin remote;
  TCPSocket_GetRemoteSin(handle, remote);
  EXPECT_EQ(SizeOfVarSin(remote), 16);
  EXPECT_EQ(ntohs(remote.in4.sin_port), port);

  close(peer);
  // A peer's close makes the socket readable; the receive then returns 0 with the not-connected
  // code, unlike the -1 and would-block code of an idle connection.
  EXPECT_TRUE(TCPSocket_CanRead(handle, 2000, code));
  EXPECT_EQ(TCPSocket_RecvBuffer(handle, buffer, sizeof(buffer), code), 0);
  EXPECT_EQ(code, platform::kErrorNotConnected);
  TCPSocket_Free(handle);
  close(listener);
}

TEST_F(TcpCallsTest, ARefusedConnectionIsAFailureNeverSuccess) {
  const uint16_t port = test::FreeLoopbackPort();  // nobody listens there
  int32_t handle = TCPSocket_Create();
  TCPSocket_Block(handle, false);
  int32_t code = 0;
  // The result is not checked here because the refusal may show at once or only while polling.
  TCPSocket_Connect(handle, "127.0.0.1", std::to_string(port), code);
  const int32_t last = PollUntilDone([&] {
    int32_t c = 0;
    if (TCPSocket_CanWrite(handle, 0, c)) return 0;
    return c == 0 ? 11 : c;
  });
  EXPECT_EQ(last, platform::kErrorConnectionRefused);
  TCPSocket_Free(handle);

  TTCPBlockSocket s;
  s.Connect("127.0.0.1", std::to_string(port));
  EXPECT_EQ(PollUntilDone([&] { return TCPSocket_ISConnected(s); }),
            platform::kErrorConnectionRefused);
}

TEST_F(TcpCallsTest, ISConnectedWithoutProxyReportsTheConnection) {
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  TTCPBlockSocket s;
  s.ip = "127.0.0.1";
  s.port = port;
  EXPECT_NE(TCPSocket_ISConnected(s), 0);  // no handle yet
  s.Connect(s.ip, std::to_string(s.port));
  EXPECT_EQ(PollUntilDone([&] { return TCPSocket_ISConnected(s); }), 0);
  close(listener);
}

TEST_F(TcpCallsTest, SockCheckMapsMinusOne) {
  EXPECT_EQ(TCPSocket_SockCheck(5), kErrorNone);
  // errno is set by hand because -1 makes the check read it, while the 5 above gives no error
  // whatever errno holds.
  errno = ECONNRESET;
  EXPECT_EQ(TCPSocket_SockCheck(-1), platform::kErrorConnectionReset);
}

// A name with a label longer than DNS allows: the resolver refuses it without
// asking any server, so these cases send nothing off the machine.
const std::string kUnresolvable = std::string(64, 'a') + ".invalid";

TEST_F(TcpCallsTest, AddressRoutines) {
  TVarSin zero{};
  // A zeroed address has no family, so its size is 0; an IPv4 address has size 16.
  EXPECT_EQ(SizeOfVarSin(zero), 0);
  TVarSin sin;
  SetSin(sin, "10.1.2.3", "8080", IPPROTO_TCP);
  EXPECT_EQ(SizeOfVarSin(sin), 16);
  EXPECT_EQ(ntohs(sin.in4.sin_port), 8080);
  EXPECT_EQ(ntohl(sin.in4.sin_addr.s_addr), 0x0A010203u);
  // Both the host and the service may be names: "http" resolves to port 80 and localhost to
  // 127.0.0.1.
  SetSin(sin, "localhost", "http", IPPROTO_TCP);
  EXPECT_EQ(ntohs(sin.in4.sin_port), 80);
  EXPECT_EQ(ntohl(sin.in4.sin_addr.s_addr), 0x7F000001u);
  SetSin(sin, kUnresolvable, "x", IPPROTO_TCP);
  EXPECT_EQ(sin.in4.sin_addr.s_addr, 0xFFFFFFFFu);
  EXPECT_EQ(sin.in4.sin_port, 0);

  // The old entry shows that the list is replaced, not extended; a failed lookup leaves it empty.
  std::vector<std::string> list = {"stale"};
  ResolveNameToIP("10.0.0.1", list);
  EXPECT_EQ(list, std::vector<std::string>{"10.0.0.1"});
  ResolveNameToIP("localhost", list);
  EXPECT_EQ(list, std::vector<std::string>{"127.0.0.1"});
  ResolveNameToIP(kUnresolvable, list);
  EXPECT_TRUE(list.empty());
}

TEST_F(TcpCallsTest, DescriptorSetHelpersIgnoreHandlesOutsideTheSet) {
  TFdSet set;
  FdZero(set);
  // Handle 33 lies in word 33 / 32 = 1 at bit 33 % 32 = 1, hence the mask 2 below.
  FdSet(33, set);
  FdSet(1023, set);
  // The set holds handles 0 to 1023. Setting 1024 or -1 would write outside its array, so both are
  // ignored.
  FdSet(1024, set);
  FdSet(-1, set);
  EXPECT_TRUE(FdIsSet(33, set));
  EXPECT_TRUE(FdIsSet(1023, set));
  EXPECT_FALSE(FdIsSet(1024, set));
  EXPECT_FALSE(FdIsSet(32, set));
  EXPECT_EQ(set.fds_bits[1], 2u);
  EXPECT_EQ(FdElt(33), 1);
  EXPECT_EQ(FdMask(33), 2u);
}

}  // namespace
}  // namespace taliq::net
