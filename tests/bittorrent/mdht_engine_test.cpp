// The engine with its mainline DHT: the handshake's DHT bit, the port message both ways, and
// the pings it starts, between two engines on loopback addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "bittorrent/bt_fetch.h"
#include "bittorrent/dht/messages.h"
#include "bittorrent/engine.h"
#include "platform/unique_fd.h"
#include "tests/bittorrent/swarm_fixture.h"

namespace taliq::bittorrent::testing {
namespace {

// Only b is told of the other side, so b makes the connection and a learns of b through it. Each
// engine has its own loopback address, which lets the routing tables tell the two nodes apart.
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
  // The port is read from the running engine because b needs the real one to connect.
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
  // The eight reserved bytes follow the length byte and the 19-character protocol name, so they
  // start at 20. The 0x10 in the sixth announces extension messages and the 0x01 in the last
  // announces DHT.
  EXPECT_EQ(b->Handshake(*bt).substr(20, 8), std::string("\0\0\0\0\0\x10\0\x01", 8));

  const auto never = [] { return false; };
  // A real-time limit, so that engines that never meet fail the test instead of hanging it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each table must hold exactly one contact, which can only be the other engine's node as no
  // further node takes part.
  auto met = [&] {
    return a->mainline_dht()->routing().getNumContacts() == 1 &&
           b->mainline_dht()->routing().getNumContacts() == 1;
  };
  // Both engines run in this one thread, so they have to take turns; the short waits leave room
  // for the other's packets to arrive.
  while (!met() && std::chrono::steady_clock::now() < end) {
    a->Pass(never);
    b->Pass(never);
    a->Wait(5);
    b->Wait(5);
  }
  ASSERT_TRUE(met());
  ASSERT_FALSE(at->fsources.empty());
  // The DHT port is a separate UDP port, so each side has to be told it; it does not follow from
  // the connection between them.
  EXPECT_EQ(at->fsources.front()->portDHT, b_port);
  EXPECT_TRUE(at->fsources.front()->SupportsDHT);
  EXPECT_EQ(bt->fsources.front()->portDHT, a_port);
  const dht::tmdhtbucket* seen = b->mainline_dht()->routing().FindHost(at->context().local_ip);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->port, a_port);
  EXPECT_EQ(seen->m_type, 2);
  // The node file is written at shutdown, its folder made on the way.
  a->Shutdown();
  // Four bytes at the head and one record of 27 bytes for the single contact.
  EXPECT_EQ(std::filesystem::file_size(dir_ / "app/Data/a/MDHTnodes.dat"), 4u + 27u);
}

// The listener and the DHT socket skip their reads on a pass whose wait saw them idle: a
// connection and a ping that come anyway are still taken, whether a wait saw them first, no
// wait came before the passes, or they came just after a wait that saw nothing.
TEST_F(SwarmTest, TheListenerAndTheDhtSocketAreReadWhicheverWaitCameBefore) {
  // The three orders differ in what the engine's last wait saw when the first pass runs: both
  // arrivals, nothing because there was no wait, or an idle state that is out of date by then.
  enum class Order { kWaitSawThem, kPassesAlone, kCameAfterAnIdleWait };
  const std::vector<ContentFile> files = {{"ready.bin", 50000}};
  const std::string torrent =
      MakeTorrent("ready.bin", files, 32768, true, "http://127.0.0.1:1/announce");
  uint32_t clock = 100000;
  auto context = std::make_shared<TransferContext>(*context_);
  // The tick reads the local variable by reference, so adding to clock below is what moves the
  // engine's time. The context is replaced before the engines and transfers are made.
  context->tick = [&clock] { return clock; };
  context_ = context;
  uint8_t octet = 40;
  for (const Order order : {Order::kWaitSawThem, Order::kPassesAlone, Order::kCameAfterAnIdleWait}) {
    SCOPED_TRACE(static_cast<int>(order));
    // Each round takes two unused addresses, 40 and 41, then 42 and 43, then 44 and 45, so nothing
    // left from one round can be mistaken for the next.
    const std::string ours = "127.0.0." + std::to_string(octet++);
    const std::string theirs = "127.0.0." + std::to_string(octet++);
    auto engine = MakeEngine(ours);
    DhtSettings settings;
    settings.bind = ours;
    const uint16_t dht_port = engine->EnableDht(settings);
    ASSERT_NE(dht_port, 0);
    auto owned = Transfer(torrent, "ready" + std::to_string(octet));
    tBittorrentTransfer& transfer = *owned;
    engine->AddTransfer(std::move(owned));

    const auto never = [] { return false; };
    // This wait has to come before the sockets below exist; later it would see the connection and
    // the case would test nothing new.
    if (order == Order::kCameAfterAnIdleWait) engine->Wait(0);
    auto address = [](const std::string& ip, uint16_t port) {
      sockaddr_in out{};
      out.sin_family = AF_INET;
      out.sin_port = htons(port);
      ::inet_pton(AF_INET, ip.c_str(), &out.sin_addr);
      return out;
    };
    // Port 0 lets the system choose, while the fixed address is what the peer is recognized by at
    // the end.
    const sockaddr_in here = address(theirs, 0);
    platform::UniqueFd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in listener = address(ours, engine->announce_port());
    ASSERT_EQ(::bind(tcp.get(), reinterpret_cast<const sockaddr*>(&here), sizeof(here)), 0);
    // The kernel completes a connection to a listening socket by itself, so this returns although
    // the engine, in the same thread, has not accepted yet.
    ASSERT_EQ(::connect(tcp.get(), reinterpret_cast<const sockaddr*>(&listener), sizeof(listener)), 0);
    // A full handshake of 1 + 19 + 8 + 20 + 20 = 68 bytes. The first byte is a literal of its own
    // because "\x13B" would be read as one escape. The transfer's own hash is what ties the
    // connection to it.
    const std::string handshake = std::string("\x13") + "BitTorrent protocol" + std::string(8, '\0') +
                                  transfer.fhashvalue + "-XX0000-abcdefghijkl";
    ASSERT_EQ(::send(tcp.get(), handshake.data(), handshake.size(), 0),
              static_cast<ssize_t>(handshake.size()));
    platform::UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(udp.get(), reinterpret_cast<const sockaddr*>(&here), sizeof(here)), 0);
    const sockaddr_in node = address(ours, dht_port);
    // The transaction id "pp" comes back in the answer, which is how it is recognized below.
    const std::string ping = dht::PingQuery(std::string(20, '\x22'), "pp");
    ASSERT_EQ(::sendto(udp.get(), ping.data(), ping.size(), 0,
                       reinterpret_cast<const sockaddr*>(&node), sizeof(node)),
              static_cast<ssize_t>(ping.size()));

    bool answered = false;
    auto read_answers = [&] {
      char buffer[1500];
      ssize_t got = 0;
      while ((got = ::recv(udp.get(), buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
        const std::string_view datagram(buffer, static_cast<size_t>(got));
        // Both marks are needed: the engine may send queries of its own to this address, and those
        // carry neither our transaction id nor the response type "r". Once set, answered stays set
        // whatever arrives later.
        answered = answered || (datagram.find("1:t2:pp") != std::string_view::npos &&
                                datagram.find("1:y1:r") != std::string_view::npos);
      }
    };
    // Both arrived before the first pass, so a bounded number of passes settles it on the
    // fake clock; the waits return at once on what is ready.
    for (int pass = 0; pass < 40 && !(answered && transfer.fsources.size() == 1); ++pass) {
      // The first pass runs without this wait, so the idle case really starts from its outdated
      // result. The passes-alone case never waits at all.
      if (order != Order::kPassesAlone && pass > 0) engine->Wait(10);
      if (order == Order::kWaitSawThem && pass == 0) engine->Wait(1000);
      // Time moves only here, 200 a pass, so 40 passes cover at most 8,000 ticks however fast the
      // machine is.
      clock += 200;
      engine->Pass(never);
      read_answers();
    }
    EXPECT_TRUE(answered);
    ASSERT_EQ(transfer.fsources.size(), 1u);
    // The one peer comes from the address the test bound, so it is the connection made above.
    EXPECT_EQ(transfer.fsources.front()->ipS, theirs);
  }
}

// Parsing alone is tested, with no socket opened, so the ports and names need not exist.
TEST(BtFetchDhtArguments, PortBindRouterAndTestSettings) {
  std::string error;
  const auto options = ParseBtFetchArguments(
      {"--bind", "127.0.0.5", "--dht-port", "6881", "--router", "router.test:7000", "--dht-fast",
       "--dht-id", std::string(40, 'a'), "x.torrent"},
      &error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->dht);
  EXPECT_EQ(options->dht_port, 6881);
  // The general --bind is not copied into dht_bind, which stays empty unless --dht-bind is given.
  EXPECT_TRUE(options->dht_bind.empty());
  EXPECT_EQ(options->router, "router.test:7000");
  EXPECT_TRUE(options->dht_fast);
  // A router may be given without a port, unlike the host:port form above.
  const auto plain = ParseBtFetchArguments({"--no-dht", "--dht-bind", "127.0.0.6", "--router", "host", "x"}, &error);
  ASSERT_TRUE(plain) << error;
  EXPECT_FALSE(plain->dht);
  EXPECT_EQ(plain->dht_bind, "127.0.0.6");
  EXPECT_TRUE(ParseBtFetchArguments({"x"}, &error)->router.empty());
  // Each row has one fault: a port above 65,535, a name where an address is due, a router with no
  // host, with port 0 or with a port that is no number, and a DHT id that is too short or has 40
  // characters that are not hex.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--dht-port", "65536", "x"}, {"--dht-bind", "host.invalid", "x"}, {"--router", ":80", "x"},
           {"--router", "host:0", "x"}, {"--router", "host:port", "x"}, {"--dht-id", "abc", "x"},
           {"--dht-id", std::string(40, 'g'), "x"}}) {
    EXPECT_FALSE(ParseBtFetchArguments(bad, &error)) << bad[0] << " " << bad[1];
  }
}

}  // namespace
}  // namespace taliq::bittorrent::testing
