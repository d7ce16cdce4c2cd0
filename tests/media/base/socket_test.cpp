#include "media/base/socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "media/base/udp_socket.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/servers/media_peers.h"

namespace taliq::media {
namespace {

using namespace std::chrono_literals;
using taliq::test::ChildProcess;
using taliq::test::FreePort;
using taliq::test::ReadWholeFile;
using taliq::test::WaitForPort;
using taliq::test::WaitUntil;
using taliq::test::WriteWholeFile;
using test::PatternBytes;
using test::SocketLayerTest;

// Reads until the peer closes or `limit` passes; false when it did not close in time.
bool ReadToEnd(unaSocket& socket, std::string& out, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    int32_t size = sizeof(buffer);
    const int32_t result = socket.read(buffer, size, 200, false);
    if (result == 0 && size == 0) return true;
    if (result == 0) out.append(buffer, static_cast<size_t>(size));
    if (result > 0) return false;
  }
  return false;
}

TEST_F(SocketLayerTest, TcpServerAcceptsAndReadsUntilThePeerCloses) {
  const uint16_t port = FreePort("127.0.0.5");
  unaTcpSocket server;
  server.setBindToIP("127.0.0.5");
  ASSERT_TRUE(server.setPort(port));
  EXPECT_FALSE(server.isActive());
  ASSERT_EQ(server.listen(5), 0);
  EXPECT_TRUE(server.isListening());
  EXPECT_TRUE(server.isActive());
  EXPECT_EQ(server.listen(5), 0);  // listening already
  // The port of an active socket stays unless the change is forced.
  EXPECT_FALSE(server.setPort(port + 1));
  EXPECT_EQ(server.getPortInt(), port);

  // Nobody connects: the accept times out.
  int handle = 0;
  EXPECT_EQ(server.accept(handle, 50), nullptr);
  EXPECT_EQ(handle, kSockETIMEDOUT);

  const std::string payload = PatternBytes(200000);
  WriteWholeFile(scratch("payload"), payload);
  ChildProcess peer({"socat", "-u", "OPEN:" + scratch("payload").string(),
                     "TCP:127.0.0.5:" + std::to_string(port) + ",bind=127.0.0.9"},
                    scratch("socat.log").string());
  unaPtr<unaSocket> accepted = server.accept(handle, 5000);
  ASSERT_NE(accepted, nullptr) << handle;
  EXPECT_EQ(accepted->handle(), handle);
  EXPECT_EQ(accepted->host(), "127.0.0.9");
  EXPECT_GT(accepted->getPortInt(), 0);
  EXPECT_EQ(accepted->socketType(), SOCK_STREAM);
  std::string received;
  ASSERT_TRUE(ReadToEnd(*accepted, received)) << received.size();
  EXPECT_EQ(received, payload);
  EXPECT_EQ(peer.Wait(), 0);

  // A listening socket closes without a shutdown; the port is free again afterwards (the peer
  // closed first, so no connection of ours lingers on it).
  EXPECT_EQ(accepted->close(true), 0);
  EXPECT_EQ(server.close(true), 0);
  EXPECT_EQ(server.handle(), -1);
  unaTcpSocket again;
  again.setBindToIP("127.0.0.5");
  ASSERT_TRUE(again.setPort(port));
  EXPECT_EQ(again.listen(5), 0);
}

TEST_F(SocketLayerTest, TcpClientTalksToAnEchoPeer) {
  const uint16_t port = FreePort("127.0.0.6");
  ChildProcess echo({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.6", "PIPE"},
                    scratch("socat.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.6", port, false));
  unaTcpSocket client;
  client.setHost("127.0.0.6");
  ASSERT_TRUE(client.setPort(port));
  EXPECT_EQ(client.getPort(), std::to_string(port));
  sockaddr_in target{};
  ASSERT_EQ(client.getSockAddr(target), 0);
  EXPECT_EQ(ipN2str(target.sin_addr.s_addr), "127.0.0.6");
  EXPECT_EQ(ntohs(target.sin_port), port);
  ASSERT_EQ(client.connect(), 0);
  EXPECT_TRUE(client.isConnected(100));
  EXPECT_TRUE(client.isActive());
  EXPECT_EQ(client.connect(), 0);  // active already
  EXPECT_GT(client.getBufSizeSnd(), 0);
  EXPECT_EQ(client.setBufSizeRcv(65536), 0);
  EXPECT_GE(client.getBufSizeRcv(), 65536);
  EXPECT_FALSE(client.getOptBool(SO_ACCEPTCONN));

  // Nothing to read yet.
  char buffer[256];
  int32_t size = sizeof(buffer);
  EXPECT_EQ(client.read(buffer, size, 20, false), -1);
  EXPECT_EQ(size, static_cast<int32_t>(sizeof(buffer)));
  EXPECT_EQ(client.readString(false), "");

  EXPECT_EQ(client.send("OPTIONS * RTSP/1.0\r\n\r\n", false), 0);
  ASSERT_TRUE(client.waitForData(5000, false));
  ASSERT_TRUE(WaitUntil([&] { return client.getPendingDataSize(false) == 22; }, 5s));
  EXPECT_EQ(client.readString(false), "OPTIONS * RTSP/1.0\r\n\r\n");

  EXPECT_EQ(client.close(true), 0);
  EXPECT_EQ(client.handle(), -1);
  EXPECT_FALSE(client.isActive());
  EXPECT_EQ(echo.Wait(), 0);  // socat saw the end of our stream and ended

  // Nothing listens there any more.
  unaTcpSocket refused;
  refused.setHost("127.0.0.6");
  ASSERT_TRUE(refused.setPort(port));
  EXPECT_EQ(refused.connect(), kSockECONNREFUSED);
}

// A peer that accepts and never reads: a long send stops after a second without progress.
TEST_F(SocketLayerTest, SendReportsAPeerThatStopsReading) {
  const uint16_t port = FreePort("127.0.0.6");
  ChildProcess sink({taliq::test::kSystemPython, "-c",
                     "import socket,time\n"
                     "s=socket.socket(); s.bind(('127.0.0.6'," +
                         std::to_string(port) +
                         "))\n"
                         "s.listen(1); c,_=s.accept(); time.sleep(60)\n"},
                    scratch("sink.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.6", port, false));
  unaTcpSocket client;
  client.setHost("127.0.0.6");
  ASSERT_TRUE(client.setPort(port));
  ASSERT_EQ(client.connect(), 0);
  const std::string payload = PatternBytes(64 << 20);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.send(payload, false), -2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  // The window is full: not writable within 1 ms.
  EXPECT_EQ(client.send("x", false), -1);
}

// A peer that reads late: the send waits for room and nothing is lost.
TEST_F(SocketLayerTest, SendFinishesUnderBackPressure) {
  const uint16_t port = FreePort("127.0.0.6");
  const std::string count = scratch("count").string();
  ChildProcess reader({taliq::test::kSystemPython, "-c",
                       "import socket,time\n"
                       "s=socket.socket(); s.bind(('127.0.0.6'," +
                           std::to_string(port) +
                           "))\n"
                           "s.listen(1); c,_=s.accept(); time.sleep(0.6); n=0\n"
                           "while True:\n"
                           "  b=c.recv(1<<20)\n"
                           "  if not b: break\n"
                           "  n+=len(b)\n"
                           "open('" +
                           count + "','w').write(str(n))\n"},
                      scratch("reader.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.6", port, false));
  unaTcpSocket client;
  client.setHost("127.0.0.6");
  ASSERT_TRUE(client.setPort(port));
  ASSERT_EQ(client.connect(), 0);
  const std::string payload = PatternBytes(48 << 20);
  EXPECT_EQ(client.send(payload, false), 0);
  EXPECT_EQ(client.close(true), 0);
  EXPECT_EQ(reader.Wait(), 0);
  EXPECT_EQ(ReadWholeFile(count), std::to_string(payload.size()));
}

TEST_F(SocketLayerTest, UdpDatagramsAboveAndBelowTheMtu) {
  // Our datagrams to a receiver that records each size: above the MTU they are cut into
  // MTU-sized datagrams.
  const uint16_t sinkPort = FreePort("127.0.0.8");
  const std::string sizes = scratch("sizes").string();
  ChildProcess sink({taliq::test::kSystemPython, "-c",
                     "import socket\n"
                     "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                     "s.bind(('127.0.0.8'," +
                         std::to_string(sinkPort) +
                         "))\n"
                         "out=[]\n"
                         "while True:\n"
                         "  b,_=s.recvfrom(65536)\n"
                         "  if b==b'end': break\n"
                         "  out.append(str(len(b)))\n"
                         "open('" +
                         sizes + "','w').write(' '.join(out))\n"},
                    scratch("sink.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.8", sinkPort, true));
  unaUdpSocket sender;
  sender.setBindToIP("127.0.0.7");
  ASSERT_EQ(sender.bindSocketToPort(0), 0);
  const sockaddr_in sink_address = makeAddr(str2ipN("127.0.0.8"), sinkPort);
  EXPECT_EQ(sender.sendto(sink_address, PatternBytes(172), 0, 100), 0);
  EXPECT_EQ(sender.sendto(sink_address, PatternBytes(8192), false, 0), 0);
  const std::string big = PatternBytes(20000);
  EXPECT_EQ(sender.sendto(sink_address, big.data(), 20000, false, 0), 0);
  EXPECT_EQ(sender.sendto(sink_address, std::string(), 0, 100), 0);  // nothing to send
  EXPECT_EQ(sender.sendto(sink_address, "end", true, 0), 0);
  EXPECT_EQ(sink.Wait(), 0);
  EXPECT_EQ(ReadWholeFile(sizes), "172 8192 8192 8192 3616");

  // Datagrams from a peer: the text form reads at most the MTU.
  unaUdpSocket receiver;
  receiver.setBindToIP("127.0.0.7");
  const uint16_t port = FreePort("127.0.0.7");
  ASSERT_EQ(receiver.bindSocketToPort(port), 0);
  ChildProcess source({taliq::test::kSystemPython, "-c",
                       "import socket\n"
                       "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                       "s.bind(('127.0.0.9',0))\n"
                       "for n in (1, 1400, 9000): s.sendto(bytes(i%251 for i in range(n)),"
                       "('127.0.0.7'," +
                           std::to_string(port) + "))\n"},
                      scratch("source.log").string());
  sockaddr_in from{};
  std::string data;
  EXPECT_EQ(receiver.recvfrom(from, data, false, 0, 5000), 1);
  EXPECT_EQ(ipN2str(from.sin_addr.s_addr), "127.0.0.9");
  EXPECT_EQ(receiver.recvfrom(from, data, false, 0, 5000), 1400);
  std::string counted;
  for (int i = 0; i < 1400; ++i) counted.push_back(static_cast<char>(i % 251));
  EXPECT_EQ(data, counted);
  EXPECT_EQ(receiver.recvfrom(from, data, false, 0, 5000), 8192);
  EXPECT_EQ(data[8191], static_cast<char>(8191 % 251));
  EXPECT_EQ(receiver.recvfrom(from, data, false, 0, 20), -2);
  EXPECT_TRUE(data.empty());
  char small[8];
  EXPECT_EQ(receiver.recvfrom(from, small, sizeof(small), false, 0, 20), -2);
  EXPECT_EQ(source.Wait(), 0);

  // A socat echo peer answers a datagram from the address it came from.
  const uint16_t echoPort = FreePort("127.0.0.8");
  ChildProcess echo({"socat", "UDP-LISTEN:" + std::to_string(echoPort) + ",bind=127.0.0.8", "PIPE"},
                    scratch("echo.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.8", echoPort, true));
  const sockaddr_in echo_address = makeAddr(str2ipN("127.0.0.8"), echoPort);
  EXPECT_EQ(receiver.sendto(echo_address, "ping", 0, 100), 0);
  char reply[16];
  EXPECT_EQ(receiver.recvfrom(from, reply, sizeof(reply), false, 0, 5000), 4);
  EXPECT_EQ(std::string(reply, 4), "ping");
  EXPECT_EQ(ntohs(from.sin_port), echoPort);

  // A bound datagram socket that is not connected still closes when shutdown reports
  // ENOTCONN.
  EXPECT_TRUE(receiver.isActive());
  EXPECT_EQ(receiver.shutdown(SHUT_RDWR), kSockENOTCONN);
  EXPECT_EQ(receiver.close(true), 0);
  EXPECT_EQ(receiver.handle(), -1);
}

TEST_F(SocketLayerTest, UdpClientConnectsToItsPeer) {
  const uint16_t echoPort = FreePort("127.0.0.8");
  ChildProcess echo({"socat", "UDP-LISTEN:" + std::to_string(echoPort) + ",bind=127.0.0.8", "PIPE"},
                    scratch("echo.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.8", echoPort, true));
  unaUdpSocket client;
  client.setHost("127.0.0.8");
  ASSERT_TRUE(client.setPort(echoPort));
  client.setBindToIP("127.0.0.7");
  client.setBindToPort("0");
  ASSERT_EQ(client.connect(), 0);
  EXPECT_TRUE(client.bound());
  sockaddr_in local{};
  ASSERT_EQ(client.getSockAddrBound(local), 0);
  EXPECT_EQ(ipN2str(local.sin_addr.s_addr), "127.0.0.7");
  EXPECT_EQ(client.send("hello", false), 0);
  char buffer[16];
  int32_t size = sizeof(buffer);
  ASSERT_EQ(client.read(buffer, size, 5000, false), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(size)), "hello");

  // Binding to an address that is taken fails before anything is connected.
  unaUdpSocket second;
  second.setHost("127.0.0.8");
  ASSERT_TRUE(second.setPort(echoPort));
  second.setBindToIP("127.0.0.7");
  second.setBindToPort(std::to_string(ntohs(local.sin_port)));
  EXPECT_EQ(second.connect(), kSockEADDRINUSE);
  EXPECT_FALSE(second.bound());
}

// Multicast over lo needs a route for the group range, which only a network namespace of the
// test's own may get; the whole test runs on a thread inside one.
TEST_F(SocketLayerTest, MulticastJoinSendReceiveLeave) {
  const std::string log = scratch("net.log").string();
  const std::string payload = scratch("payload").string();
  WriteWholeFile(payload, "from socat");
  auto body = [&]() -> std::string {
    if (!taliq::test::EnterPrivateNetwork(log)) return "skip";
    const uint16_t port = 47000 + static_cast<uint16_t>(::getpid() % 1000);
    unaMulticastSocket socket;
    if (!socket.setPort(port)) return "setPort";
    socket.setBindToPort(std::to_string(port));
    ip_mreq request{};
    if (socket.prepareMultiaddr("", request) || socket.prepareMultiaddr("nowhere", request)) {
      return "prepareMultiaddr accepted a bad group";
    }
    if (socket.mjoin("no group", 3, 1, false) != kSockEADDRNOTAVAIL) return "bad group joined";
    if (const int32_t r = socket.mjoin("239.7.7.7", 3, 5, false); r != 0) {
      return "mjoin " + std::to_string(r);
    }
    if (socket.lastGroup() != "239.7.7.7" || socket.ttl() != 5) return "join state";
    if (ipN2str(socket.senderAddr().sin_addr.s_addr) != "239.7.7.7" ||
        ntohs(socket.senderAddr().sin_port) != port) {
      return "sender address";
    }
    if (socket.setIF("0.0.0.0") != kSockEADDRNOTAVAIL) return "setIF any";
    if (socket.setIF("127.0.0.1") != 0) return "setIF lo";
    // Loop back is on: our own datagram comes back.
    if (socket.sendData("own datagram", false) != 0) return "sendData";
    sockaddr_in from{};
    std::string data;
    if (socket.recvfrom(from, data, false, 0, 3000) != 12 || data != "own datagram") {
      return "own datagram not looped back: " + data;
    }
    // A datagram from socat to the group.
    ChildProcess sender(
        {"socat", "-u", "OPEN:" + payload,
         "UDP4-DATAGRAM:239.7.7.7:" + std::to_string(port) + ",ip-multicast-if=127.0.0.1"},
        log);
    if (socket.recvfrom(from, data, false, 0, 5000) != 10 || data != "from socat") {
      return "socat datagram: " + data;
    }
    sender.Wait();
    if (socket.mleave() != 0 || !socket.lastGroup().empty()) return "mleave";
    if (socket.mleave() != kSockEADDRNOTAVAIL) return "second mleave";
    // No member any more: nothing comes back.
    socket.sendData("after leaving", false);
    if (socket.recvfrom(from, data, false, 0, 300) != -2) return "received after leaving";
    if (socket.setLoopEnable(false) != 0) return "loop";
    return "";
  };
  std::string outcome = std::async(std::launch::async, body).get();
  if (outcome == "skip") GTEST_SKIP() << "no network namespace for multicast";
  EXPECT_EQ(outcome, "") << ReadWholeFile(log);
}

}  // namespace
}  // namespace taliq::media
