// Relays of the supernode server: a remote peer asks for a user on a fresh connection, and the
// server carries packets both ways. Users take relays only with the server's test setting.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "overlay/address_policy.h"
#include "overlay/server/relays.h"
#include "overlay/wire_fields.h"
#include "tests/overlay/server_leaf_fixture.h"

namespace taliq::overlay::server {
namespace {

using std::chrono::milliseconds;

constexpr uint16_t kLeafPort = 4242;  // the peer port Fields() announces

// The fixed part is 12 bytes: the 4-byte tag, 4 of address, 2 of port and the 2 extra bytes "XY".
// Nick and message follow, each closed by a zero byte.
std::string Request(const std::string& user_address, uint16_t port, const std::string& nick,
                    const std::string& message = "hello") {
  std::string out = "REQ!";
  wire::PutU32(out, dotstring_to_ipint(user_address));
  wire::PutU16(out, port);
  out += "XY";
  out += nick + '\0' + message + '\0';
  return out;
}

// The size field counts the data only, not the 4 header bytes, so an empty packet is a bare header
// with size 0.
std::string Packet(uint8_t type, std::string_view data) {
  std::string out(1, '\x55');
  wire::PutU16(out, static_cast<uint16_t>(data.size()));
  wire::PutU8(out, type);
  out += data;
  return out;
}

// The bytes run 3, 10, 17 and so on, and repeat only after 256, so a lost or swapped piece of a
// packet shows up in the comparison.
std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + 3);
  return out;
}

TEST(RelayPayloads, RequestNeedsBothTexts) {
  const std::string request = Request("127.0.0.3", 4242, "1a2b3c4d", "hi");
  const auto read = ReadRelayRequest(request);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ip, dotstring_to_ipint("127.0.0.3"));
  EXPECT_EQ(read->port, 4242);
  EXPECT_EQ(read->extra, "XY");
  EXPECT_EQ(read->nick, "1a2b3c4d");
  EXPECT_EQ(read->message, "hi");
  // Without its last byte the message has no closing zero; cut to 11 bytes, the request ends
  // inside "XY".
  EXPECT_FALSE(ReadRelayRequest(request.substr(0, request.size() - 1)));
  EXPECT_FALSE(ReadRelayRequest(request.substr(0, 11)));
  std::string offer(4, '\0');
  wire::PutU32(offer, 0x0400007F);
  // The offer passes on the extra bytes and the message but not the nick.
  EXPECT_EQ(BuildRelayOffer(0, 0x0400007F, *read), offer + "XYhi" + '\0');
}

class RelayServerTest : public LeafServerTest {
 protected:
  // A leaf on 127.0.0.3 and a remote peer on 127.0.0.4 whose request it was offered; the
  // relay id comes from the offer.
  void Open(std::function<uint32_t()> tick = {}) {
    RouterOptions options;
    options.supportDirectChat = true;
    options.tick = std::move(tick);
    StartServer(std::move(options));
    // The user must be logged in before the peer asks, since a request that matches no user is
    // refused.
    leaf_ = LoggedIn(Fields("1a2b3c4d"));
    remote_ = Connected("127.0.0.4");
    ASSERT_TRUE(remote_->SendRawFrame(5, Request("127.0.0.3", kLeafPort, "1a2b3c4d")));
    ASSERT_EQ(remote_->ReadExactly(4), std::string("\x07\0\0\0", 4));
    const auto offer = leaf_->Await(kCmdRelayOffer);
    ASSERT_TRUE(offer);
    // The parts are the relay id, the peer's address, "XY" and "hello" with its closing zero: 16
    // bytes.
    ASSERT_EQ(offer->size(), 4u + 4 + 2 + 6);
    id_ = wire::U32(*offer, 0);
    EXPECT_EQ(offer->substr(4), std::string("\x7F\0\0\x04XYhello\0", 12));
  }
  std::string Id() const { return BuildRelayId(id_); }
  // The leaf is the only user logged in after Open, so the first entry is its own; once it has
  // left, the count is 0.
  size_t Relays() {
    const auto users = Users();
    return users.empty() ? 0 : users[0].relays;
  }

  std::unique_ptr<test::ScriptedLeaf> leaf_;
  std::unique_ptr<test::ScriptedLeaf> remote_;
  uint32_t id_ = 0;
};

TEST_F(RelayServerTest, RequestsAreRefusedWithoutTheSettingOrAMatchingUser) {
  StartServer();
  auto leaf = LoggedIn(Fields("1a2b3c4d"));
  EXPECT_FALSE(Users()[0].support_direct_chat);
  struct Case {
    std::string payload;
    std::string reply;
  };
  // A readable request that cannot be served is answered with four zero bytes, an unreadable one
  // with code 6.
  const Case cases[] = {
      {Request("127.0.0.3", kLeafPort, "1a2b3c4d"), std::string(4, '\0')},
      {std::string(15, 'r'), std::string("\x06\0\0\0", 4)},
  };
  for (const Case& c : cases) {
    auto remote = Connected("127.0.0.4");
    ASSERT_TRUE(remote->SendRawFrame(5, c.payload));
    EXPECT_EQ(remote->ReadExactly(4), c.reply) << c.payload.size();
  }
  EXPECT_FALSE(leaf->Await(kCmdRelayOffer, milliseconds(200)));
}

TEST_F(RelayServerTest, WithTheSettingOnlyTheNamedUserAtItsAddressAndPortIsOffered) {
  RouterOptions options;
  options.supportDirectChat = true;
  StartServer(std::move(options));
  auto leaf = LoggedIn(Fields("1a2b3c4d"));
  EXPECT_TRUE(Users()[0].support_direct_chat);
  // Each request differs from the leaf in one thing only: the port, the address or the nick.
  for (const std::string& wrong :
       {Request("127.0.0.3", kLeafPort + 1, "1a2b3c4d"),
        Request("127.0.0.5", kLeafPort, "1a2b3c4d"), Request("127.0.0.3", kLeafPort, "2b3c4d5e")}) {
    auto remote = Connected("127.0.0.4");
    ASSERT_TRUE(remote->SendRawFrame(5, wrong));
    EXPECT_EQ(remote->ReadExactly(4), std::string(4, '\0'));
  }
  EXPECT_FALSE(leaf->Await(kCmdRelayOffer, milliseconds(200)));
}

TEST_F(RelayServerTest, PacketsTravelBothWaysAndAnEmptyOneIsForwarded) {
  Open();
  // Both packets go out in one send, so the server has to find the border between them from the
  // size field.
  ASSERT_TRUE(remote_->Send(Packet(9, "from the peer") + Packet(4, "")));
  EXPECT_EQ(leaf_->Await(kCmdRelayedPacket), "\x09" + Id() + "from the peer");
  EXPECT_EQ(leaf_->Await(kCmdRelayedPacket), "\x04" + Id());
  // A packet split over several reads arrives whole.
  const std::string big = Pattern(3000);
  ASSERT_TRUE(remote_->Send(Packet(1, big), 700));
  EXPECT_EQ(leaf_->Await(kCmdRelayedPacket), "\x01" + Id() + big);

  // In this direction the id is taken off and the peer gets the bare data, without a packet
  // header.
  ASSERT_TRUE(leaf_->SendFrame(kCmdRelayData, Id() + "to the peer"));
  EXPECT_EQ(remote_->ReadExactly(11), "to the peer");
  // Data for a relay the user does not have is answered with its id.
  ASSERT_TRUE(leaf_->SendFrame(kCmdRelayData, BuildRelayId(id_ + 1) + "x"));
  EXPECT_EQ(leaf_->Await(kCmdRelayClosed), BuildRelayId(id_ + 1));
  EXPECT_EQ(Relays(), 1u);
}

TEST_F(RelayServerTest, WaitingDataGivesCongestionThenClosesWithTwoNotices) {
  Open();
  const std::string chunk = Pattern(60000);
  // All frames at once, so the server sends the peer at most a few KiB between them.
  std::string frames;
  // The four frames hold 120002 bytes of data for a peer that reads nothing meanwhile. The test
  // expects two congestion notices first and the closing after them.
  for (const std::string& data : {chunk, std::string("a"), chunk, std::string("b")}) {
    frames += leaf_->cipher().LinkFrame(kCmdRelayData, Id() + data);
  }
  ASSERT_TRUE(leaf_->Send(frames));
  for (int i = 0; i < 2; ++i) {
    const auto congested = leaf_->Await(kCmdRelayCongested);
    ASSERT_TRUE(congested) << i;
    ASSERT_EQ(congested->size(), 8u);
    EXPECT_EQ(congested->substr(0, 4), Id());
    // The notice carries the number of waiting bytes after the id. Only a lower bound is checked,
    // because how much has already left for the peer varies.
    EXPECT_GE(wire::U32(*congested, 4), kRelayCongested);
  }
  EXPECT_EQ(leaf_->Await(kCmdRelayClosed), Id());
  EXPECT_EQ(leaf_->Await(kCmdRelayClosed), Id());
  EXPECT_EQ(Relays(), 0u);
  EXPECT_TRUE(remote_->WaitClosed());
}

TEST_F(RelayServerTest, DropEndsTheRelayWithoutNotice) {
  Open();
  ASSERT_TRUE(leaf_->SendFrame(kCmdRelayDrop, BuildRelayId(id_ + 1)));  // unknown: nothing
  ASSERT_TRUE(leaf_->SendFrame(kCmdRelayDrop, Id()));
  EXPECT_TRUE(remote_->WaitClosed());
  EXPECT_EQ(Relays(), 0u);
  EXPECT_FALSE(leaf_->Await(kCmdRelayClosed, milliseconds(200)));
}

TEST_F(RelayServerTest, PeerClosingOrUserLeavingEndsTheRelay) {
  Open();
  remote_->Close();
  EXPECT_EQ(leaf_->Await(kCmdRelayClosed), Id());
  EXPECT_EQ(Relays(), 0u);

  // The first relay took its connection with it, so the second one needs a new peer and a new
  // request.
  remote_ = Connected("127.0.0.4");
  ASSERT_TRUE(remote_->SendRawFrame(5, Request("127.0.0.3", kLeafPort, "1a2b3c4d")));
  ASSERT_EQ(remote_->ReadExactly(4), std::string("\x07\0\0\0", 4));
  ASSERT_TRUE(leaf_->Await(kCmdRelayOffer));
  leaf_.reset();
  EXPECT_TRUE(remote_->WaitClosed());
}

TEST_F(RelayServerTest, RelayIdleForTwoMinutesIsClosed) {
  // The clock is shared between the test and the server's tick function, so the test can move time
  // on while the server runs.
  auto tick = std::make_shared<std::atomic<uint32_t>>(1000);
  Open([tick] { return tick->load(); });
  // An idle time equal to the limit still keeps the relay open; it has to be exceeded.
  tick->store(1000 + kRelayIdleLimit);
  ASSERT_TRUE(leaf_->SendFrame(kCmdRelayData, Id() + "still here"));
  // Reading the data here makes sure the server handled it before the clock moves again.
  EXPECT_EQ(remote_->ReadExactly(10), "still here");
  EXPECT_EQ(Relays(), 1u);
  // One tick later the relay closes although the leaf has just sent data, so the user's data does
  // not restart the idle time. Counted from the opening at 1000, it is now the limit plus 1.
  tick->store(1001 + kRelayIdleLimit);
  EXPECT_EQ(leaf_->Await(kCmdRelayClosed), Id());
  EXPECT_EQ(Relays(), 0u);
}

}  // namespace
}  // namespace taliq::overlay::server
