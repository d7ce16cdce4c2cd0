/*
 * Runs unaSocks servers and clients against real socat and Python peers on loopback addresses, and
 * checks the events, ids and error codes that come back. The threads of a unaSocks call the
 * handler that Recorder installs; it stores a copy of each event, and the test thread sleeps in
 * waitFor until enough of a kind have come. Attach the recorder before opening a server or client,
 * or the first events are missed. Event counts run from the start of a test, so a second wait for
 * the same kind asks for 2. The last test drives the packet delivery thread directly, with a pool
 * thread as its master.
 */
#include "media/base/socks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/clock.h"
#include "media/base/packet_storm.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/servers/media_peers.h"

namespace taliq::media {
namespace {

using namespace std::chrono_literals;
using taliq::test::ChildProcess;
using taliq::test::FreePort;
using taliq::test::kSystemPython;
using taliq::test::ReadWholeFile;
using taliq::test::WaitForPort;
using taliq::test::WaitUntil;
using taliq::test::WriteWholeFile;

// The clock under the sockets: the system's tick plus an offset the tests move forward.
std::atomic<uint32_t> g_tickOffset{0};
// Milliseconds cut to 32 bits, so the tick wraps to 0 after about 49.7 days of steady clock; the
// unsigned addition of the offset wraps the same way. Adding 61000 to the offset makes the sockets
// see 61 seconds pass at once.
uint32_t OffsetTick() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count()) +
         g_tickOffset.load();
}

// One handler call, copied so that it can be examined after the call has returned. `data` stays
// empty when there was nothing to copy, while `size` keeps the number the handler was given.
struct Event {
  unaSocketEvent event;
  uint32_t id;
  uint32_t connId;
  std::string data;
  uint32_t size;
  uintptr_t value;  // data as a value (unaseThreadAdjustSocketOptions)
  std::chrono::steady_clock::time_point at;
};

// Records the events of one unaSocks.
class Recorder {
 public:
  // The handler captures `this`, so the recorder has to outlive every thread that may still raise
  // an event. The tests get this by declaring the recorder before the unaSocks, since locals are
  // destroyed in reverse order.
  void attach(unaSocks& socks) {
    socks.setOnEvent([this](unaSocks*, unaSocketEvent event, uint32_t id, uint32_t connId,
                            const void* data, uint32_t size) {
      // The time is taken before the lock, so waiting for the mutex does not shift `at`; the
      // delivery rhythm is measured from it.
      Event e{event,
              id,
              connId,
              {},
              size,
              reinterpret_cast<uintptr_t>(data),
              std::chrono::steady_clock::now()};
      // For unaseThreadAdjustSocketOptions the pointer argument carries a number such as 0 or 1,
      // so reading bytes through it would crash.
      if (data != nullptr && size > 0 && event != unaseThreadAdjustSocketOptions) {
        e.data.assign(static_cast<const char*>(data), size);
      }
      // The bytes are already copied at this point, so the lock covers just the append and the
      // wake-up.
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(e));
      changed_.notify_all();
    });
  }
  // Returns a snapshot by value: callers can walk it without the lock while more events arrive.
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Data events are left out by default because TCP may split one payload into a varying number of
  // pieces, which would make the list differ from run to run.
  std::vector<unaSocketEvent> kinds(bool withData = false) {
    std::vector<unaSocketEvent> kinds;
    for (const Event& e : events()) {
      if (withData || (e.event != unaseServerData && e.event != unaseClientData)) {
        kinds.push_back(e.event);
      }
    }
    return kinds;
  }
  // Waits until `count` events of kind `event` came.
  bool waitFor(unaSocketEvent event, size_t count = 1, std::chrono::milliseconds limit = 10s) {
    // The predicate is tested before sleeping as well, so an event that came before the call
    // counts. On time-out the result is false unless the count has been reached by then.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return countLocked(event) >= count; });
  }
  size_t count(unaSocketEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return countLocked(event);
  }
  // The bytes of the data events, joined.
  std::string data() {
    // Joined in order of arrival and across connections, so a comparison does not depend on how a
    // stream was cut up.
    std::string joined;
    for (const Event& e : events()) {
      if (e.event == unaseServerData || e.event == unaseClientData) joined += e.data;
    }
    return joined;
  }

 private:
  // The caller must hold mutex_. It is separate from count() because std::mutex is not recursive:
  // waitFor runs its predicate with the lock held and would deadlock in count().
  size_t countLocked(unaSocketEvent event) {
    size_t n = 0;
    for (const Event& e : events_) n += e.event == event ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

class SocksTest : public test::SocketLayerTest {
 public:
  // Hides the base class's static function of the same name, which gtest then no longer calls by
  // itself; hence the explicit call first, to load the socket interface.
  static void SetUpTestSuite() {
    test::SocketLayerTest::SetUpTestSuite();
    setTickSource(&OffsetTick);
  }
  // g_tickOffset is not set back, so within the program the offset just grows and the tick does
  // not jump backwards between tests.
  static void TearDownTestSuite() { setTickSource(nullptr); }
};

TEST_F(SocksTest, PoolSizesAndIds) {
  // A request for no threads still yields a pool of one.
  auto socks = unaMake<unaSocks>(0);
  EXPECT_EQ(socks->poolSize(), 1);
  ASSERT_EQ(socks->threadCount(), 1);
  EXPECT_EQ(socks->getThreadByIndex(0)->id(), kSocksFirstThreadId);
  // 300 is cut to kSocksMaxThreads. Ids follow the index, so index 255 has kSocksFirstThreadId +
  // 255.
  socks->setPoolSize(300);
  EXPECT_EQ(socks->poolSize(), kSocksMaxThreads);
  ASSERT_EQ(socks->threadCount(), kSocksMaxThreads);
  EXPECT_EQ(socks->getThreadByIndex(255)->id(), kSocksFirstThreadId + 255);
  EXPECT_NE(socks->getThreadByID(kSocksFirstThreadId + 100), nullptr);

  // Shrinking frees every thread without a socket; the pool grows again on demand, with new
  // ids.
  const uint32_t busy = socks->createServer("0", IPPROTO_TCP, false, 5, 0, "127.0.0.10");
  EXPECT_EQ(busy, kSocksFirstThreadId);
  socks->setPoolSize(10);
  EXPECT_EQ(socks->poolSize(), 10);
  // The pool size is the limit and the thread count is what exists: a limit of 10, but just the
  // thread with the server is left.
  ASSERT_EQ(socks->threadCount(), 1);
  const uint32_t next = socks->createServer("0", IPPROTO_UDP, false, 5, 0, "127.0.0.10");
  // The first 256 threads used the offsets 0 to 255. Ids of freed threads are not given out again,
  // so the next one is offset 256.
  EXPECT_EQ(next, kSocksFirstThreadId + 256);
  EXPECT_EQ(socks->threadCount(), 2);
  // Another protocol makes nothing.
  EXPECT_EQ(socks->createServer("0", 3, false), 0u);
  EXPECT_EQ(socks->createConnection("127.0.0.10", "9", 99, false), 0u);
  // Ids that no thread has are answered with false. getSocketError gives 0 for them, so a 0 there
  // does not show that the thread exists.
  EXPECT_FALSE(socks->activate(4711));
  EXPECT_FALSE(socks->closeThread(4711));
  EXPECT_EQ(socks->getSocketError(4711), 0);
}

TEST_F(SocksTest, FullPoolRefusesServers) {
  auto socks = unaMake<unaSocks>(kSocksMaxThreads);
  // Port "0" lets the system choose a free port for each server, so the servers can share one
  // address without colliding.
  for (int32_t i = 0; i < kSocksMaxThreads; ++i) {
    ASSERT_NE(socks->createServer("0", IPPROTO_UDP, false, 5, 0, "127.0.0.10"), 0u) << i;
  }
  // The limit counts threads, not protocols: with each one holding a UDP server, a TCP client is
  // refused with id 0 too.
  EXPECT_EQ(socks->createServer("0", IPPROTO_UDP, false, 5, 0, "127.0.0.10"), 0u);
  EXPECT_EQ(socks->createConnection("127.0.0.10", "9", IPPROTO_TCP, false), 0u);
  EXPECT_EQ(socks->threadCount(), kSocksMaxThreads);
}

TEST_F(SocksTest, TcpServerWithSocatClients) {
  const uint16_t port = FreePort("127.0.0.10");
  Recorder recorder;  // outlives the threads that call it
  auto socks = unaMake<unaSocks>(2);
  recorder.attach(*socks);
  const uint32_t id =
      socks->createServer(std::to_string(port), IPPROTO_TCP, true, 5, 0, "127.0.0.10");
  ASSERT_NE(id, 0u);
  // The client must not start before the server listens, or its connection would be refused.
  ASSERT_TRUE(recorder.waitFor(unaseServerListen));
  unaSocksThread* thread = socks->getThreadByID(id);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->initDone().waitFor(1000));
  EXPECT_TRUE(socks->isActive(id));
  EXPECT_EQ(thread->priority(), 15);
  EXPECT_TRUE(thread->isServer());

  // A client sends a file and closes.
  const std::string payload = test::PatternBytes(30000);
  WriteWholeFile(scratch("payload"), payload);
  ChildProcess first({"socat", "-u", "OPEN:" + scratch("payload").string(),
                      "TCP:127.0.0.10:" + std::to_string(port) + ",bind=127.0.0.11"},
                     scratch("first.log").string());
  // The disconnect event follows the connection's last data event, so after this wait the recorded
  // bytes are complete.
  ASSERT_TRUE(recorder.waitFor(unaseServerDisconnect));
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(recorder.data(), payload);
  for (const Event& e : recorder.events()) {
    if (e.event == unaseServerData) {
      // Data events carry the connection id with kSocksDataMark set, and kSocksConnIdMask takes
      // the mark off again. Accepted connections count from kSocksFirstConnId + 1.
      EXPECT_EQ(e.connId, (kSocksFirstConnId + 1) | kSocksDataMark);
      EXPECT_EQ(e.connId & kSocksConnIdMask, kSocksFirstConnId + 1);
      EXPECT_EQ(e.id, id);
    }
  }

  // A second client receives what the server sends it, then the server drops it.
  const std::string received = scratch("received").string();
  ChildProcess second({"socat", "-u", "TCP:127.0.0.10:" + std::to_string(port) + ",bind=127.0.0.12",
                       "CREATE:" + received},
                      scratch("second.log").string());
  // The first client's connect event is still recorded, so the second client is there when the
  // count reaches 2.
  ASSERT_TRUE(recorder.waitFor(unaseServerConnect, 2));
  const uint32_t secondId = kSocksFirstConnId + 2;
  std::string ip;
  std::string peerPort;
  int32_t protocol = 0;
  ASSERT_TRUE(socks->getRemoteHostInfoEx(id, secondId, ip, peerPort, protocol));
  EXPECT_EQ(ip, "127.0.0.12");
  // The system picks the client's port, so all that can be checked is that there is one.
  EXPECT_NE(peerPort, "0");
  EXPECT_EQ(protocol, IPPROTO_TCP);
  EXPECT_TRUE(socks->okToWrite(id, secondId));
  EXPECT_EQ(socks->sendData(id, "welcome", 7, secondId), 0);
  // An id without a connection is answered with kSockENOTCONN.
  EXPECT_EQ(socks->sendData(id, "x", 1, 4711), kSockENOTCONN);
  // Removing the connection makes socat see the end of the stream and exit, which the Wait below
  // relies on. The file must still hold all of "welcome": bytes accepted by sendData go out before
  // the close. A second removal finds nothing and returns false.
  EXPECT_TRUE(socks->removeConnection(id, secondId));
  EXPECT_FALSE(socks->removeConnection(id, secondId));
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(ReadWholeFile(received), "welcome");
  EXPECT_EQ(socks->getConnection(id, secondId), nullptr);

  ASSERT_TRUE(socks->closeThread(id));
  ASSERT_TRUE(recorder.waitFor(unaseServerStop));
  EXPECT_EQ(socks->getThreadSocket(id), nullptr);  // free in the pool again
  // A closed thread has given up its socket, so its old id cannot be started again.
  EXPECT_FALSE(socks->activate(id));

  // The option event comes before the listen or connect event of the same socket, which gives the
  // handler a chance to act on the socket before it is announced.
  const std::vector<unaSocketEvent> expected = {unaseThreadAdjustSocketOptions,
                                                unaseServerListen,
                                                unaseThreadAdjustSocketOptions,
                                                unaseServerConnect,
                                                unaseServerDisconnect,
                                                unaseThreadAdjustSocketOptions,
                                                unaseServerConnect,
                                                unaseServerDisconnect,
                                                unaseServerStop};
  EXPECT_EQ(recorder.kinds(), expected);
  const std::vector<Event> events = recorder.events();
  // These indexes are into the full list with data events. They hold because the first three
  // events come before any data can: the server's options, the listen, then the first accepted
  // socket's options.
  EXPECT_EQ(events[0].value, 1u);  // the thread's own socket
  EXPECT_EQ(events[2].value, 0u);  // an accepted one
  EXPECT_EQ(events[1].connId, 0u);
  // Connect and disconnect events carry the plain id; with the data mark set it would fall outside
  // this range.
  for (const Event& e : events) {
    if (e.event == unaseServerConnect || e.event == unaseServerDisconnect) {
      EXPECT_GE(e.connId, kSocksFirstConnId + 1);
      EXPECT_LE(e.connId, kSocksFirstConnId + 2);
    }
  }
}

TEST_F(SocksTest, TcpClientOfASocatServer) {
  const uint16_t port = FreePort("127.0.0.12");
  // PIPE makes socat send back what it receives, so the client's own bytes return as data events.
  ChildProcess echo({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.12", "PIPE"},
                    scratch("echo.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.12", port, false));
  Recorder recorder;  // outlives the threads that call it
  auto socks = unaMake<unaSocks>(1);
  recorder.attach(*socks);
  const uint32_t id = socks->createConnection("127.0.0.12", std::to_string(port));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(recorder.waitFor(unaseClientConnect));
  // A client has a single connection, and its id is kSocksFirstConnId itself, where a server's
  // accepted ones start one higher.
  EXPECT_EQ(socks->sendData(id, "ping", 4, kSocksFirstConnId), 0);
  ASSERT_TRUE(WaitUntil([&] { return recorder.data() == "ping"; }, 5s));
  std::string ip;
  std::string peerPort;
  ASSERT_TRUE(socks->getRemoteHostInfo(id, kSocksFirstConnId, ip, peerPort));
  EXPECT_EQ(ip, "127.0.0.12");
  EXPECT_EQ(peerPort, std::to_string(port));

  // The peer goes away: the client stops with ESHUTDOWN.
  echo.Kill();
  ASSERT_TRUE(recorder.waitFor(unaseClientDisconnect));
  // The error can still be read by thread id after the client has stopped.
  EXPECT_EQ(socks->getSocketError(id), kSockESHUTDOWN);
  const std::vector<unaSocketEvent> expected = {unaseThreadAdjustSocketOptions, unaseClientConnect,
                                                unaseClientData, unaseClientDisconnect};
  // Data events are included here: four bytes over loopback are expected back as one event.
  EXPECT_EQ(recorder.kinds(true), expected);
  for (const Event& e : recorder.events()) {
    if (e.event == unaseClientData) {
      EXPECT_EQ(e.connId, kSocksFirstConnId | kSocksDataMark);
    }
    if (e.event == unaseClientConnect || e.event == unaseClientDisconnect) {
      EXPECT_EQ(e.connId, kSocksFirstConnId);
    }
  }
}

TEST_F(SocksTest, StartupFailures) {
  Recorder recorder;  // outlives the threads that call it
  auto socks = unaMake<unaSocks>(2);
  recorder.attach(*socks);
  // A client of a port nobody listens on.
  const uint16_t closed = FreePort("127.0.0.13");
  const uint32_t client = socks->createConnection("127.0.0.13", std::to_string(closed));
  ASSERT_NE(client, 0u);
  ASSERT_TRUE(recorder.waitFor(unaseClientDisconnect));
  EXPECT_EQ(socks->getSocketError(client), kSockECONNREFUSED);
  std::vector<Event> events = recorder.events();
  // A failed connect raises exactly two events: no options event and no connect, but still a
  // disconnect, so a handler that cleans up on disconnect also runs for a client that did not get
  // through.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, unaseThreadStartupError);
  EXPECT_EQ(events[0].connId, kSocksFirstConnId);
  EXPECT_EQ(events[1].event, unaseClientDisconnect);
  EXPECT_EQ(events[1].connId, kSocksFirstConnId);

  // Servers on ports that are taken, TCP and UDP.
  for (const int32_t protocol : {IPPROTO_TCP, IPPROTO_UDP}) {
    SCOPED_TRACE(protocol);
    const uint16_t port = FreePort("127.0.0.13");
    const std::string address = std::to_string(port) + ",bind=127.0.0.13";
    ChildProcess holder(
        {"socat", "-u", (protocol == IPPROTO_TCP ? "TCP-LISTEN:" : "UDP-RECV:") + address,
         "OPEN:/dev/null"},
        scratch("holder.log").string());
    ASSERT_TRUE(WaitForPort("127.0.0.13", port, protocol == IPPROTO_UDP));
    // The recorder is shared by all three failures, so each round looks only at what was added:
    // the client left 2 events, the TCP round begins at 2 and the UDP round at 4.
    const size_t before = recorder.events().size();
    const uint32_t server =
        socks->createServer(std::to_string(port), protocol, true, 5, 0, "127.0.0.13");
    ASSERT_NE(server, 0u);
    // Stop events add up over the rounds: one after TCP, two after UDP.
    ASSERT_TRUE(recorder.waitFor(unaseServerStop, protocol == IPPROTO_TCP ? 1 : 2));
    events = recorder.events();
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before].event, unaseThreadStartupError);
    // A server's own startup error carries the id just below kSocksFirstConnId, so it cannot be
    // mistaken for a connection's.
    EXPECT_EQ(events[before].connId, kSocksFirstConnId - 1);
    EXPECT_EQ(events[before + 1].event, unaseServerStop);
    EXPECT_EQ(socks->getSocketError(server), kSockEADDRINUSE);
  }
}

TEST_F(SocksTest, UdpServerConnectionsOrderAndRemoval) {
  const uint16_t port = FreePort("127.0.0.14");
  Recorder recorder;  // outlives the threads that call it
  auto socks = unaMake<unaSocks>(1);
  recorder.attach(*socks);
  // 60000 is the silence in milliseconds after which a UDP sender is dropped; the end of this test
  // moves the clock past it.
  const uint32_t id =
      socks->createServer(std::to_string(port), IPPROTO_UDP, true, 0, 60000, "127.0.0.14");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(recorder.waitFor(unaseServerListen));

  // A burst of 50 datagrams from one sender arrives whole and in order.
  const std::string target = "('127.0.0.14'," + std::to_string(port) + ")";
  const std::string replies = scratch("replies").string();
  // Each datagram is a three-digit number and 169 zero bytes, 172 in all. The script then waits up
  // to 10 seconds for an answer, stores it, and sends an empty datagram from the same socket, so
  // the server sees the same sender.
  ChildProcess burst({kSystemPython, "-c",
                      "import socket\n"
                      "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                      "s.bind(('127.0.0.15',0))\n"
                      "for i in range(50): s.sendto(b'%03d' % i + bytes(169)," +
                          target +
                          ")\n"
                          "s.settimeout(10)\n"
                          "b,_=s.recvfrom(100)\n"
                          "open('" +
                          replies +
                          "','wb').write(b)\n"
                          "s.sendto(b''," +
                          target + ")\n"},
                     scratch("burst.log").string());
  ASSERT_TRUE(recorder.waitFor(unaseServerData, 50));
  std::vector<std::string> order;
  for (const Event& e : recorder.events()) {
    if (e.event == unaseServerConnect) {
      // A UDP connect event carries the sender's address as a 16-byte sockaddr_in. It is copied
      // out with memcpy because the string's bytes need not be aligned for that type.
      ASSERT_EQ(e.size, 16u);
      sockaddr_in from{};
      std::memcpy(&from, e.data.data(), sizeof(from));
      EXPECT_EQ(ipN2str(from.sin_addr.s_addr), "127.0.0.15");
      EXPECT_EQ(e.connId, kSocksFirstConnId + 1);
    }
    if (e.event == unaseServerData) {
      EXPECT_EQ(e.size, 172u);
      EXPECT_EQ(e.connId, (kSocksFirstConnId + 1) | kSocksDataMark);
      order.push_back(e.data.substr(0, 3));
    }
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    // Three digits and the terminating zero.
    char expected[4];
    std::snprintf(expected, sizeof(expected), "%03d", i);
    EXPECT_EQ(order[static_cast<size_t>(i)], expected);
  }
  // UDP has no connections of its own: the server makes one at the first datagram of a sender, and
  // the other 49 go to it.
  EXPECT_EQ(recorder.count(unaseServerConnect), 1u);

  // The server answers the sender; the sender's empty datagram then ends its connection.
  EXPECT_EQ(socks->sendData(id, "pong", 4, kSocksFirstConnId + 1), 0);
  ASSERT_TRUE(recorder.waitFor(unaseServerDisconnect));
  EXPECT_EQ(burst.Wait(), 0);
  EXPECT_EQ(ReadWholeFile(replies), "pong");
  EXPECT_EQ(socks->getConnection(id, kSocksFirstConnId + 1), nullptr);

  // An empty datagram from a new sender makes no connection.
  ChildProcess one({kSystemPython, "-c",
                    "import socket\n"
                    "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                    "s.bind(('127.0.0.16',0)); s.sendto(b''," +
                        target +
                        ")\n"
                        "s.sendto(b'late'," +
                        target + ")\n"},
                   scratch("one.log").string());
  EXPECT_EQ(one.Wait(), 0);
  // The sender's first datagram is empty and is ignored; "late" is what creates the second
  // connection.
  ASSERT_TRUE(recorder.waitFor(unaseServerConnect, 2));
  ASSERT_TRUE(WaitUntil([&] { return recorder.data().ends_with("late"); }, 5s));
  // Still the one from the burst: the ignored datagram did not raise a disconnect either.
  EXPECT_EQ(recorder.count(unaseServerDisconnect), 1u);

  // The sender stays silent: once the clock passes the time-out, an idle pass drops it.
  g_tickOffset += 61000;
  // The limit is 5 seconds of real time against a time-out of 60, so this passes only if the drop
  // follows the moved clock.
  ASSERT_TRUE(recorder.waitFor(unaseServerDisconnect, 2, 5s));
  const std::vector<Event> events = recorder.events();
  EXPECT_EQ(events.back().event, unaseServerDisconnect);
  // The id is the next after the burst's, so the ignored empty datagram did not use one up.
  EXPECT_EQ(events.back().connId, kSocksFirstConnId + 2);
}

TEST_F(SocksTest, UdpClientOfASocatEcho) {
  const uint16_t port = FreePort("127.0.0.16");
  ChildProcess echo({"socat", "UDP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.16", "PIPE"},
                    scratch("echo.log").string());
  ASSERT_TRUE(WaitForPort("127.0.0.16", port, true));
  Recorder recorder;  // outlives the threads that call it
  auto socks = unaMake<unaSocks>(1);
  recorder.attach(*socks);
  // The last two arguments are the local address and port to bind; "0" leaves the port to the
  // system.
  const uint32_t id = socks->createConnection("127.0.0.16", std::to_string(port), IPPROTO_UDP, true,
                                              "127.0.0.17", "0");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(recorder.waitFor(unaseClientConnect));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(socks->sendData(id, "abc", 3, kSocksFirstConnId), 0);
  }
  // Compared as joined bytes, so the check does not ask how many datagrams the echo used to return
  // the nine bytes.
  ASSERT_TRUE(WaitUntil([&] { return recorder.data() == "abcabcabc"; }, 5s));
  sockaddr_in local{};
  ASSERT_EQ(socks->getThreadSocket(id)->getSockAddrBound(local), 0);
  EXPECT_EQ(ipN2str(local.sin_addr.s_addr), "127.0.0.17");
  // Removing a client's only connection ends the client, which is reported as a disconnect.
  ASSERT_TRUE(socks->removeConnection(id, kSocksFirstConnId));
  ASSERT_TRUE(recorder.waitFor(unaseClientDisconnect));
}

// The delivery thread on its own: pooled buffers, hand-over rules and the delivery rhythm.
TEST_F(SocksTest, PacketStormBuffersAndDelivery) {
  Recorder recorder;  // outlives the threads that call it
  auto socks = unaMake<unaSocks>(1);
  recorder.attach(*socks);
  // This thread has no server or client opened on it; it serves as the master through which the
  // storm's packets reach the recorder.
  unaSocksThread* master = socks->getThreadByIndex(0);
  auto storm = unaMake<unaSocksPacketStormThread>(master);

  // A request for zero bytes gets no buffer.
  EXPECT_EQ(storm->bufferGet(0), nullptr);
  unaPacketStormBuffer* first = storm->bufferGet(100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->r_seqNum, kPacketStormFirstSeq + 1);
  EXPECT_EQ(first->r_dataSize, 100u);
  // A buffer claiming more bytes than it holds is refused and freed.
  first->r_dataSizeUsed = 101;
  EXPECT_FALSE(storm->newPacket(kSocksFirstConnId, first));
  // A freed buffer stays in the pool's slot, so its fields can still be read here. newPacket takes
  // over the buffer whether it succeeds or not: the caller must not release it again.
  EXPECT_EQ(first->r_flags.load(), unapsFree);
  // A free buffer large enough is reused; a larger request makes a new slot.
  EXPECT_EQ(storm->bufferGet(50), first);
  unaPacketStormBuffer* second = storm->bufferGet(200);
  EXPECT_NE(second, first);
  EXPECT_EQ(storm->slotsInUse(), 2);
  // An empty hand-over frees the buffer.
  second->r_dataSizeUsed = 0;
  // Unlike the oversized buffer, an empty one counts as success, though there is nothing to
  // deliver.
  EXPECT_TRUE(storm->newPacket(kSocksFirstConnId, second));
  EXPECT_EQ(second->r_flags.load(), unapsFree);
  // Gives back a buffer that was taken but is not going to be handed over.
  storm->bufferRelease(first);

  // A hand-over that cannot get the pool's lock frees the buffer at once.
  unaPacketStormBuffer* blocked = storm->bufferGet(10);
  blocked->r_dataSizeUsed = 5;
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  // The lock has to be held by another thread: its owner can enter it again, as this test does
  // further down when it calls newPacket while holding the pool.
  std::thread holder([&] {
    ASSERT_TRUE(storm->acquire(false, 1000));
    held = true;
    while (!done) std::this_thread::sleep_for(1ms);
    storm->releaseWO();
  });
  while (!held) std::this_thread::sleep_for(1ms);
  // Freeing works without the pool's lock, so a failed hand-over does not leak the slot.
  EXPECT_FALSE(storm->newPacket(kSocksFirstConnId, blocked));
  EXPECT_EQ(blocked->r_flags.load(), unapsFree);
  EXPECT_EQ(storm->bufferGet(10), nullptr);  // the pool's lock is still held
  done = true;
  holder.join();

  // Buffers of a removed connection are dropped; the others go out in sequence order, four per
  // pass with a pause between passes.
  std::vector<unaPacketStormBuffer*> taken;
  // Buffers are taken in the order of i, so their sequence numbers rise with i whatever the order
  // of the hand-over.
  for (int i = 0; i < 50; ++i) {
    unaPacketStormBuffer* buffer = storm->bufferGet(8);
    ASSERT_NE(buffer, nullptr);
    // Writes three digits and a terminating zero into the 8 bytes; the used size of 3 leaves the
    // zero out of the event.
    std::snprintf(reinterpret_cast<char*>(buffer->r_data.get()), 8, "%03d", i);
    buffer->r_dataSizeUsed = 3;
    taken.push_back(buffer);
  }
  // Handed over out of order while this thread holds the pool (delivery waits for it):
  // delivery follows the sequence numbers.
  ASSERT_TRUE(storm->start());
  // Holding the lock keeps the running delivery thread from sending anything until the whole batch
  // is in and the removal is done.
  ASSERT_TRUE(storm->acquire(false, 1000));
  // Handed over from 49 down to 0. Numbers ending in 9 (9, 19, 29, 39, 49) go to connection 9999,
  // which leaves 45 for the other one.
  for (int i = 49; i >= 0; --i) {
    ASSERT_TRUE(
        storm->newPacket(i % 10 == 9 ? 9999 : kSocksFirstConnId, taken[static_cast<size_t>(i)]));
  }
  // Must come before the lock is released, or some packets of 9999 might already be delivered.
  storm->removeConnection(9999);
  storm->releaseWO();
  // The master is no server: client data events.
  ASSERT_TRUE(recorder.waitFor(unaseClientData, 45));
  const std::vector<Event> events = recorder.events();
  ASSERT_EQ(events.size(), 45u);
  // The numbers are zero-padded to three digits, so comparing them as text gives their numeric
  // order; the strict comparison also rules out duplicates.
  for (size_t i = 1; i < events.size(); ++i) EXPECT_LT(events[i - 1].data, events[i].data);
  EXPECT_EQ(events.front().data, "000");
  // 049 belonged to the removed connection, so 048 is the last.
  EXPECT_EQ(events.back().data, "048");
  // Twelve passes of four with a 10 ms pause after each.
  EXPECT_GE(events.back().at - events.front().at, 100ms);
  // Leaves time for a few more passes, so a packet delivered twice or one of the removed
  // connection would still be counted.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.count(unaseClientData), 45u);
}

}  // namespace
}  // namespace taliq::media
