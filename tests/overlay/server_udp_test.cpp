// The supernode server's UDP datagrams: port discovery by ping and echo, pushes to a user, the
// per-address push limit, and the real leaf's ping of its linked supernodes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/link/tpeer.h"
#include "overlay/node.h"
#include "overlay/server/udp_services.h"
#include "overlay/wire_fields.h"
#include "platform/plain_loop.h"
#include "tests/identity/support/account_fixture.h"
#include "tests/identity/support/gpg_tool.h"
#include "tests/overlay/server_leaf_fixture.h"
#include "tests/overlay/server_udp_support.h"
#include "tests/servers/scripted_supernode.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay::server {
namespace {

using std::chrono::milliseconds;
using test::UdpPeer;

std::string Ping(uint16_t slot) {
  std::string out(1, '\0');
  wire::PutU16(out, slot);
  return out;
}

std::string Port(uint8_t type, uint16_t port) {
  std::string out(1, static_cast<char>(type));
  wire::PutU16(out, port);
  return out;
}

// A push of `size` bytes for `target`, its data a pattern.
std::string Push(uint32_t target, size_t size) {
  std::string out(1, '\x02');
  wire::PutU32(out, target);
  for (size_t i = out.size(); i < size; ++i) out += static_cast<char>('a' + i % 26);
  return out;
}

TEST(UdpDatagrams, ReadersAndBuilders) {
  EXPECT_FALSE(ReadUdpPingSlot(std::string("\0\x05", 2)));
  EXPECT_EQ(ReadUdpPingSlot(std::string("\0\x05\x01", 3)), 0x0105);
  EXPECT_EQ(BuildUdpPortAnswer(UdpType::kEchoAnswer, 0x1234), std::string("\x08\x34\x12", 3));
  for (size_t size : {24, 25, 60, 61}) {
    EXPECT_EQ(IsUdpPushLength(size), size >= 25 && size <= 60) << size;
  }
  const std::string push = Push(0x0300007F, 25);
  EXPECT_EQ(UdpPushTarget(push), 0x0300007Fu);
  const std::string refused = BuildUdpPushRefusal(push, UdpType::kPushNoPort);
  EXPECT_EQ(refused, "\x04" + push.substr(1));
  const std::string accepted = BuildUdpPushAccepted(push, 0xBEEF);
  EXPECT_EQ(accepted, std::string("\x05\xEF\xBE\0\0", 5) + push.substr(5));
  const std::string pushed = BuildUdpPushed(0x0400007F, 0x3039, push);
  EXPECT_EQ(pushed, std::string("\x06\x7F\0\0\x04\x39\x30", 7) + push.substr(5));
  EXPECT_EQ(pushed.size(), push.size() + 2);
}

TEST(UdpPushLimiter, TenPerSecondPerAddress) {
  PushLimiter limiter;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.Take(1, 5000 + i)) << i;
  EXPECT_FALSE(limiter.Take(1, 5500));
  EXPECT_TRUE(limiter.Take(2, 5500));
  EXPECT_FALSE(limiter.Take(1, 5999));
  EXPECT_TRUE(limiter.Take(1, 6000));
  limiter.Prune(7500);
  EXPECT_EQ(limiter.tracked(), 0u);
}

TEST(UdpPushLimiter, FullTableForgetsStaleAddressesFirst) {
  PushLimiter limiter;
  for (uint32_t ip = 0; ip < PushLimiter::kMaxAddresses; ++ip) ASSERT_TRUE(limiter.Take(ip, 100));
  EXPECT_FALSE(limiter.Take(0xFFFFFF, 200));  // every window still open
  EXPECT_TRUE(limiter.Take(0xFFFFFF, 1100));
  EXPECT_EQ(limiter.tracked(), 1u);
}

class UdpServerTest : public LeafServerTest {
 protected:
  uint16_t port() const { return server_->tcp_port(); }
  int16_t Slot() {
    const auto users = Users();
    return users.empty() ? -1 : users[0].result_id;
  }
  uint16_t UserUdpPort() {
    const auto users = Users();
    return users.empty() ? 0 : users[0].udp_transfer_port;
  }
  // Every answer the server sent `peer` before it answered an echo from `fence` (which may be
  // `peer` itself). The server takes one datagram at a time in the order they reached its socket,
  // and loopback queues a datagram before sendto returns, so once the echo is answered every
  // answer to what was sent earlier is already queued: no silence is waited out, however slowly
  // a loaded machine runs the server.
  std::vector<std::string> AnswersBeforeEcho(UdpPeer& peer, UdpPeer& fence) {
    std::vector<std::string> answers;
    if (!fence.SendTo(port(), "\x07")) {
      ADD_FAILURE() << "the echo could not be sent";
      return answers;
    }
    const std::string echoed = Port(8, fence.port());
    for (;;) {
      const auto got = fence.Receive(std::chrono::seconds(60));
      if (!got) {
        ADD_FAILURE() << "no answer to the echo within 60 s";
        return answers;
      }
      if (*got == echoed) break;
      if (&fence == &peer)
        answers.push_back(*got);
      else
        ADD_FAILURE() << "the echo's sender got " << testing::PrintToString(*got);
    }
    if (&fence != &peer)
      while (const auto got = peer.Receive(milliseconds(0))) answers.push_back(*got);
    return answers;
  }
  using Answers = std::vector<std::string>;
};

TEST_F(UdpServerTest, PingOnlyFromTheSlotHoldersAddressSetsItsPort) {
  StartServer();
  auto leaf = LoggedIn(Fields("1a2b3c4d"));
  const int16_t slot = Slot();
  ASSERT_GE(slot, 0);
  UdpPeer stranger("127.0.0.4");
  UdpPeer own("127.0.0.3");
  UdpPeer fence("127.0.0.9");
  struct Case {
    UdpPeer* from;
    std::string datagram;
  };
  const Case ignored[] = {
      {&stranger, Ping(static_cast<uint16_t>(slot))},  // the right slot, another address
      {&own, Ping(static_cast<uint16_t>(slot)).substr(0, 2)},
      {&own, Ping(static_cast<uint16_t>(slot + 1))},  // an empty slot
      {&own, Ping(kUserSlots)},
      {&own, Ping(0xFFFF)},
      {&own, std::string("\x01\x00\x00", 3)},  // answers are not requests
  };
  for (const Case& c : ignored) {
    ASSERT_TRUE(c.from->SendTo(port(), c.datagram));
    EXPECT_EQ(AnswersBeforeEcho(*c.from, fence), Answers{}) << testing::PrintToString(c.datagram);
    EXPECT_EQ(UserUdpPort(), 0);
  }
  ASSERT_TRUE(own.SendTo(port(), Ping(static_cast<uint16_t>(slot)) + "tail"));
  EXPECT_EQ(own.Receive(), Port(1, own.port()));
  EXPECT_EQ(UserUdpPort(), own.port());
  // A later ping from a new port of the same address replaces it.
  UdpPeer moved("127.0.0.3");
  ASSERT_TRUE(moved.SendTo(port(), Ping(static_cast<uint16_t>(slot))));
  EXPECT_EQ(moved.Receive(), Port(1, moved.port()));
  EXPECT_EQ(UserUdpPort(), moved.port());
}

TEST_F(UdpServerTest, EchoAnswersTheSendersPortWhateverItsLength) {
  StartServer();
  UdpPeer peer("127.0.0.5");
  for (const std::string& request : {std::string("\x07"), std::string(900, '\x07')}) {
    ASSERT_TRUE(peer.SendTo(port(), request));
    EXPECT_EQ(peer.Receive(), Port(8, peer.port())) << request.size();
  }
}

TEST_F(UdpServerTest, LoopbackHostAddressIsDroppedAsPrivate) {
  StartServer();
  UdpPeer peer("127.0.0.1");
  UdpPeer fence("127.0.0.5");
  ASSERT_TRUE(peer.SendTo(port(), "\x07"));
  EXPECT_EQ(AnswersBeforeEcho(peer, fence), Answers{});
}

TEST_F(UdpServerTest, PushesByLengthAndByWhatTheServerKnowsOfTheTarget) {
  StartServer();
  auto leaf = LoggedIn(Fields("1a2b3c4d"));
  UdpPeer pusher("127.0.0.6");
  UdpPeer user("127.0.0.3");
  const uint32_t user_ip = user.ip();
  for (size_t size : {24, 61}) {
    ASSERT_TRUE(pusher.SendTo(port(), Push(user_ip, size)));
    EXPECT_EQ(AnswersBeforeEcho(pusher, pusher), Answers{}) << size;
  }
  const std::string nobody = Push(dotstring_to_ipint("127.0.0.99"), 25);
  ASSERT_TRUE(pusher.SendTo(port(), nobody));
  EXPECT_EQ(pusher.Receive(), "\x03" + nobody.substr(1));

  const std::string push = Push(user_ip, 25);
  ASSERT_TRUE(pusher.SendTo(port(), push));
  EXPECT_EQ(pusher.Receive(), "\x04" + push.substr(1));

  ASSERT_TRUE(user.SendTo(port(), Ping(static_cast<uint16_t>(Slot()))));
  ASSERT_EQ(user.Receive(), Port(1, user.port()));
  const std::string longest = Push(user_ip, 60);
  for (const std::string& sent : {push, longest}) {
    ASSERT_TRUE(pusher.SendTo(port(), sent));
    std::string accepted = Port(5, user.port()) + std::string(2, '\0') + sent.substr(5);
    EXPECT_EQ(pusher.Receive(), accepted);
    std::string pushed(1, '\x06');
    wire::PutU32(pushed, pusher.ip());
    wire::PutU16(pushed, pusher.port());
    EXPECT_EQ(user.Receive(), pushed + sent.substr(5));
  }
}

TEST_F(UdpServerTest, PushesAreLimitedToTenPerSecondPerSenderAddress) {
  auto tick = std::make_shared<std::atomic<uint32_t>>(1000);
  RouterOptions options;
  options.tick = [tick] { return tick->load(); };
  StartServer(std::move(options));
  const std::string push = Push(dotstring_to_ipint("127.0.0.99"), 30);
  UdpPeer flooder("127.0.0.7");
  UdpPeer other("127.0.0.8");
  auto answers = [&](UdpPeer& peer, int sent) {
    for (int i = 0; i < sent; ++i) EXPECT_TRUE(peer.SendTo(port(), push));
    return AnswersBeforeEcho(peer, peer).size();
  };
  EXPECT_EQ(answers(flooder, 14), 10u);
  EXPECT_EQ(answers(other, 1), 1u);
  tick->store(1999);
  EXPECT_EQ(answers(flooder, 1), 0u);
  tick->store(2000);
  // Each count ends on an echo the flooder sent at its limit, answered: echo is not a push.
  EXPECT_EQ(answers(flooder, 12), 10u);
}

// The leaf's own ping of its linked supernodes (the upload thread calls it every 15 s with its
// UDP socket) reaches the server, which learns the leaf's public UDP port. The leaf is the real
// link of a signed-in store, since the server takes no login without an account's PIN.
class RealLeafUdpTest : public test::AccountTest {
 protected:
  void TearDown() override {
    leaf_.reset();
    server_.reset();
    AccountTest::TearDown();
  }
  test::TempDir store_;
  std::unique_ptr<trouter> server_;
  std::unique_ptr<test::LeafUnderTest> leaf_;
};

TEST_F(RealLeafUdpTest, LinkedSupernodePingSetsTheUsersUdpTransferPort) {
  const identity::AccountKeys keys = Keys("Alice", "secret1");
  std::filesystem::create_directories(home() / "transactions");
  ASSERT_EQ(test::RunTool({"sqlite3", Transactions(Lock(keys) + ".vfs"), "CREATE TABLE t(a);"}), 0);
  ASSERT_TRUE(SignIn("Alice", "secret1"));

  RouterOptions options;
  options.bind_address = "127.0.0.2";
  options.start_delay = milliseconds(0);
  options.profile_store_folder = store_ / "profiles";
  server_ = std::make_unique<trouter>(std::move(options));
  server_->Start();
  for (int i = 0; i < 500 && server_->tcp_port() == 0; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_NE(server_->tcp_port(), 0);
  const std::string line = "127.0.0.2 " + std::to_string(server_->tcp_port()) + " 0 0 0 0 0 0 \r\n";
  std::filesystem::create_directories(home() / "sync");
  leaf_ = std::make_unique<test::LeafUnderTest>(test::LeafUnderTest::Options{line, uid_.get()});
  leaf_->Start();
  LinkedSupernodes* linked = leaf_->node().fMySupernodes();
  ASSERT_TRUE(RunUntil([&] { return linked->mySupernodes_count() == 1; }));
  ASSERT_NE(linked->Entries()[0].id, -1);

  UdpPeer upload_socket("127.0.0.3");
  linked->mySupernodes_ping(1000000, upload_socket.fd());
  EXPECT_EQ(upload_socket.Receive(), Port(1, upload_socket.port()));
  uint16_t seen = 0;
  std::string nick;
  server_->Inspect([&](const std::vector<UserView>& users) {
    if (users.size() != 1) return;
    seen = users[0].udp_transfer_port;
    nick = users[0].nick;
  });
  EXPECT_EQ(nick, keys.personal_pin);
  EXPECT_EQ(seen, upload_socket.port());
}

}  // namespace
}  // namespace taliq::overlay::server
