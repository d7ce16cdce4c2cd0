/*
 * Checks how a network object copies proxy settings onto a blocking socket, resets its own state
 * and probes a descriptor. The fixture starts the socket interface before each test and shuts it
 * down afterwards. The proxy tests first put old values on the socket, so that what they read back
 * must come from assign_proxy_settings.
 */
#include "foundation/tnet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/socket_interface.h"
#include "foundation/socket_text.h"
#include "foundation/tcp_socket.h"
#include "tests/servers/socks_servers.h"

namespace taliq::net {
namespace {

class TnetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitSocketInterface("")); }
  void TearDown() override { DestroySocketInterface(); }
};

TEST_F(TnetTest, ProxyTypeSelectsTheProtocol) {
  // Types 1 and 3 both select SOCKS4 and 2 selects SOCKS5. For type 0 the last two columns are not
  // read, because the loop continues before reaching them.
  const struct {
    int32_t type;
    bool proxy;
    TSocksType expected;
    bool credentials;
  } cases[] = {
      {0, false, TSocksType::ST_Socks5, false},
      {1, true, TSocksType::ST_Socks4, false},
      {3, true, TSocksType::ST_Socks4, false},
      {2, true, TSocksType::ST_Socks5, true},
  };
  for (const auto& c : cases) {
    tnet net;
    // The hook supplies a name and password for each type, so empty ones on a SOCKS4 socket show
    // that the assignment left them out.
    net.proxy_settings = [&] { return ProxySettings{c.type, "127.0.0.1", 1081, "user", "secret"}; };
    TTCPBlockSocket s;
    s.SetSocksIP("stale");
    s.SetStatoConn(TStatoConnProxy::PROXY_INFlush_SendingHost);
    const uint32_t before = GetTick();
    net.assign_proxy_settings(s);
    if (!c.proxy) {
      EXPECT_EQ(s.SocksIP(), "");
      EXPECT_EQ(s.SocksPort(), "0");
      continue;
    }
    EXPECT_EQ(s.SocksIP(), "127.0.0.1") << c.type;
    EXPECT_EQ(s.SocksPort(), "1081");
    EXPECT_EQ(s.SocksType(), c.expected);
    EXPECT_EQ(s.SocksUsername(), c.credentials ? "user" : "");
    EXPECT_EQ(s.SocksPassword(), c.credentials ? "secret" : "");
    EXPECT_EQ(s.StatoConn(), TStatoConnProxy::PROXY_InConnessione);
    EXPECT_LE(TickDelta(before, s.LastTime()), 1000u);
  }
}

TEST_F(TnetTest, WithoutTheSettingsHookConnectionsGoDirect) {
  tnet net;
  TTCPBlockSocket s;
  s.SetSocksIP("127.0.0.1");
  net.assign_proxy_settings(s);
  EXPECT_EQ(s.SocksIP(), "");
  EXPECT_EQ(s.SocksPort(), "0");
}

TEST_F(TnetTest, FlagsAndCounters) {
  tnet net;
  net.InternetConnectionOK = true;
  net.mega_downloaded = 5;
  net.mega_uploaded = 7;
  net.init_vars();
  EXPECT_FALSE(net.InternetConnectionOK);
  EXPECT_EQ(net.mega_downloaded, 0);
  EXPECT_EQ(net.mega_uploaded, 0);
  // Still true although init_vars has just cleared the similarly named field: the method does not
  // mirror it.
  EXPECT_TRUE(net.isInternetConnectionOk());
  uint32_t flags = 42;
  EXPECT_TRUE(net.IsConnectedToInternet(flags));
  EXPECT_EQ(flags, 42u);
}

TEST_F(TnetTest, ProbeSocketDiscardsOneByte) {
  int pair[2];
  // Non-blocking, so that looking at the empty socket below cannot hang the test.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  tnet net;
  EXPECT_TRUE(net.probe_socket(pair[0]));  // nothing there: just looks
  ASSERT_EQ(write(pair[1], "ab", 2), 2);
  EXPECT_TRUE(net.probe_socket(pair[0]));
  char rest[4];
  // The probe consumed 'a', which leaves one byte to read. This read also empties the socket, so
  // the last probe meets the end of the stream instead of data.
  EXPECT_EQ(read(pair[0], rest, sizeof(rest)), 1);
  EXPECT_EQ(rest[0], 'b');
  close(pair[1]);
  EXPECT_FALSE(net.probe_socket(pair[0]));  // the peer closed: 107
  close(pair[0]);
}

}  // namespace
}  // namespace taliq::net
