// The stop of an RTP receiver against the end of its thread. A stop wakes the thread's receive
// wait with a datagram sent to the address its socket is bound to, which it looks up from the
// socket's handle; the thread may end as soon as a stop begins and close that handle, and
// another socket of the process may take the handle number at once. The socket table runs
// over a library whose getsockname can be told to wait (helpers/slow_getsockname.cpp), which
// widens that moment enough for a test to reuse the handle in it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/socket_interface.h"
#include "media/base/object.h"
#include "media/streaming/rtp_receiver.h"
#include "tests/media/streaming/rtcp_fixtures.h"
#include "tests/media/streaming/rtp_fixtures.h"
#include "tests/servers/media_peers.h"
#include "tests/support/build_paths.h"

namespace taliq::media::test {
namespace {

using namespace std::chrono_literals;
using taliq::test::WaitUntil;

const char* const kSlowLibrary = ::taliq::test::BuildPath(TALIQ_SLOW_GETSOCKNAME);
constexpr char kIp[] = "127.0.0.141";

class RtpReceiverStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The socket table of this process binds its calls from the slow library.
    while (net::SocketInterfaceUseCount() > 0) net::DestroySocketInterface();
    ASSERT_TRUE(net::InitSocketInterface(kSlowLibrary));
    void* library = ::dlopen(kSlowLibrary, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    delay_next_ = reinterpret_cast<void (*)(int)>(::dlsym(library, "taliq_delay_next_getsockname"));
    waits_ = reinterpret_cast<int (*)()>(::dlsym(library, "taliq_getsockname_waits"));
    ::dlclose(library);  // the table keeps it loaded
    ASSERT_NE(delay_next_, nullptr);
    ASSERT_NE(waits_, nullptr);
  }
  void TearDown() override {
    while (net::SocketInterfaceUseCount() > 0) net::DestroySocketInterface();
    net::InitSocketInterface();
  }

  // A raw UDP receiver without RTCP on kIp, started, and its address.
  static unaPtr<unaRTPReceiver> StartReceiver(sockaddr_in& address) {
    const sockaddr_in bind = Loopback(kIp, 0);
    auto receiver = unaMake<unaRTPReceiver>(&bind, nullptr, true, nullptr, 1, true, true);
    receiver->setBind2ip(kIp);
    EXPECT_TRUE(receiver->start());
    address = Loopback(kIp, BoundPort(*receiver));
    return receiver;
  }

  void (*delay_next_)(int) = nullptr;
  int (*waits_)() = nullptr;
};

// The stop looks the address up while a datagram ends the thread's wait, and a new socket is
// made right after: the thread's close waits for the stop's wake, so the new socket cannot get
// the closing handle, and the wake-up datagram never reaches it.
TEST_F(RtpReceiverStopTest, TheWakeUpNeverReachesASocketThatTookTheClosedHandle) {
  sockaddr_in to{};
  auto receiver = StartReceiver(to);
  // Made before the stop: no handle below the receiver's is freed meanwhile.
  UdpPeer sender(kIp);
  delay_next_(400);
  std::thread stopper([&] { receiver->askStop(); });
  ASSERT_TRUE(WaitUntil([&] { return waits_() == 1; }, 5s));
  sender.SendTo(to, "x");
  std::this_thread::sleep_for(150ms);
  UdpPeer bystander(kIp);
  stopper.join();
  EXPECT_EQ(bystander.Receive(1000), "");
  EXPECT_TRUE(receiver->stop(3000, false));
}

// Two threads stop the receiver while a datagram ends its wait, run after run: every stop
// ends, and the thread checker sees the wake and the close ordered.
TEST_F(RtpReceiverStopTest, StopsFromTwoThreadsWhileTheThreadEnds) {
  UdpPeer sender(kIp);
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    sockaddr_in to{};
    auto receiver = StartReceiver(to);
    std::thread asking([&] { receiver->askStop(); });
    std::thread stopping([&] { EXPECT_TRUE(receiver->stop(3000, false)); });
    sender.SendTo(to, "x");
    asking.join();
    stopping.join();
    EXPECT_TRUE(receiver->stop(3000, false));
  }
}

}  // namespace
}  // namespace taliq::media::test
