// The engine with its mainline DHT: the handshake's DHT bit, the port message both ways, and
// the pings it starts, between two engines on loopback addresses.
#include <gtest/gtest.h>

#include "bittorrent/bt_fetch.h"
#include "bittorrent/engine.h"
#include "tests/bittorrent/swarm_fixture.h"

namespace taliq::bittorrent::testing {
namespace {

TEST_F(SwarmTest, PortMessagesIntroduceTheDhtNodes) {
  const std::vector<ContentFile> files = {{"dht.bin", 100000}};
  const std::string torrent = MakeTorrent("dht.bin", files, 32768, true, "http://127.0.0.1:1/announce");
  auto a = MakeEngine("127.0.0.31");
  DhtSettings settings;
  settings.bind = "127.0.0.31";
  settings.node_file = dir_ / "app/Data/a/MDHTnodes.dat";
  const uint16_t a_port = a->EnableDht(settings);
  ASSERT_NE(a_port, 0);
  auto a_transfer = Transfer(torrent, "a");
  tBittorrentTransfer* at = a_transfer.get();
  a->AddTransfer(std::move(a_transfer));
  const uint16_t a_listen = a->announce_port();

  auto b = MakeEngine("127.0.0.32");
  settings.bind = "127.0.0.32";
  settings.node_file = dir_ / "app/Data/b/MDHTnodes.dat";
  const uint16_t b_port = b->EnableDht(settings);
  ASSERT_NE(b_port, 0);
  EXPECT_EQ(b->dht_port(), b_port);
  auto b_transfer = Transfer(torrent, "b");
  tBittorrentTransfer* bt = b_transfer.get();
  ASSERT_TRUE(b_transfer->addSource("127.0.0.31", a_listen, "Test", {}));
  b->AddTransfer(std::move(b_transfer));
  EXPECT_EQ(b->Handshake(*bt).substr(20, 8), std::string("\0\0\0\0\0\x10\0\x01", 8));

  const auto never = [] { return false; };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto met = [&] {
    return a->mainline_dht()->routing().getNumContacts() == 1 &&
           b->mainline_dht()->routing().getNumContacts() == 1;
  };
  while (!met() && std::chrono::steady_clock::now() < end) {
    a->Pass(never);
    b->Pass(never);
    a->Wait(5);
    b->Wait(5);
  }
  ASSERT_TRUE(met());
  ASSERT_FALSE(at->fsources.empty());
  EXPECT_EQ(at->fsources.front()->portDHT, b_port);
  EXPECT_TRUE(at->fsources.front()->SupportsDHT);
  EXPECT_EQ(bt->fsources.front()->portDHT, a_port);
  const dht::tmdhtbucket* seen = b->mainline_dht()->routing().FindHost(at->context().local_ip);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->port, a_port);
  EXPECT_EQ(seen->m_type, 2);
  // The node file is written at shutdown, its folder made on the way.
  a->Shutdown();
  EXPECT_EQ(std::filesystem::file_size(dir_ / "app/Data/a/MDHTnodes.dat"), 4u + 27u);
}

TEST(BtFetchDhtArguments, PortBindRouterAndTestSettings) {
  std::string error;
  const auto options = ParseBtFetchArguments(
      {"--bind", "127.0.0.5", "--dht-port", "6881", "--router", "router.test:7000", "--dht-fast",
       "--dht-id", std::string(40, 'a'), "x.torrent"},
      &error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->dht);
  EXPECT_EQ(options->dht_port, 6881);
  EXPECT_TRUE(options->dht_bind.empty());
  EXPECT_EQ(options->router, "router.test:7000");
  EXPECT_TRUE(options->dht_fast);
  const auto plain = ParseBtFetchArguments({"--no-dht", "--dht-bind", "127.0.0.6", "--router", "host", "x"}, &error);
  ASSERT_TRUE(plain) << error;
  EXPECT_FALSE(plain->dht);
  EXPECT_EQ(plain->dht_bind, "127.0.0.6");
  EXPECT_TRUE(ParseBtFetchArguments({"x"}, &error)->router.empty());
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--dht-port", "65536", "x"}, {"--dht-bind", "host.invalid", "x"}, {"--router", ":80", "x"},
           {"--router", "host:0", "x"}, {"--router", "host:port", "x"}, {"--dht-id", "abc", "x"},
           {"--dht-id", std::string(40, 'g'), "x"}}) {
    EXPECT_FALSE(ParseBtFetchArguments(bad, &error)) << bad[0] << " " << bad[1];
  }
}

}  // namespace
}  // namespace taliq::bittorrent::testing
