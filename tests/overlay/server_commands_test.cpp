// Leaf commands against the supernode server: status, nickname changes, compressed lists,
// contact-message relays, pushes, RTP tunnels and ghosts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/scramblers.h"
#include "overlay/address_policy.h"
#include "overlay/payloads.h"
#include "overlay/text_payloads.h"
#include "overlay/wire_fields.h"
#include "tests/overlay/server_leaf_fixture.h"

namespace taliq::overlay::server {
namespace {

using std::chrono::milliseconds;

// Builds one packet as it stands inside a compressed list: length, command, payload. The length
// counts the payload alone, so a status of 4 bytes takes 7 in all. The cast limits payloads to
// 65535 bytes.
std::string Inner(uint8_t command, std::string_view payload) {
  std::string packet;
  wire::PutU16(packet, static_cast<uint16_t>(payload.size()));
  wire::PutU8(packet, command);
  packet += payload;
  return packet;
}

// The third byte is a NUL, so the length has to be given.
const std::string kStatus4("\x05\x06\x00\x07", 4);

TEST_F(LeafServerTest, StatusUpdatesCountsAndSpeedByLength) {
  StartServer();
  auto leaf = LoggedIn(Fields("1a2b3c4d"));
  struct Case {
    std::string payload;
    bool answered;
    uint8_t uploads;
    uint16_t speed;
  };
  // The rows run in this order on one connection, and each sees what the row before left behind.
  // Three bytes are too few: no reply, and the counts stay as they were. Four bytes set the upload
  // count from the first byte and keep the speed of 77; the longer form sets the speed as well.
  const Case cases[] = {
      {std::string("\x09\x09\x00", 3), false, 0, 77},
      {kStatus4, true, 5, 77},
      {BuildStatus({8, 9, 10, 1234}), true, 8, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.payload.size() << " bytes");
    ASSERT_TRUE(leaf->SendFrame(CMD_STATUS, c.payload));
    // Silence can be shown by waiting alone, so the case without a reply gets a short limit and
    // the others a generous one.
    const auto reply = leaf->Await(CMD_STATS_REPLY, milliseconds(c.answered ? 5000 : 300));
    EXPECT_EQ(reply.has_value(), c.answered);
    if (reply) {
      EXPECT_EQ(*reply, BuildLoginAck());
    }
    const auto users = Users();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].upload_count, c.uploads);
    EXPECT_EQ(users[0].speed, c.speed);
  }
}

TEST_F(LeafServerTest, NicknameChangeNeverTakesAPin) {
  StartServer();
  auto leaf = LoggedIn(Fields("anonymous", "", {"2b3c4d5e"}));
  ASSERT_EQ(Users()[0].nick, "anonymous");
  // The length 15 takes in the closing NUL. A refused change gets no reply, unlike that of the
  // proven user further down.
  ASSERT_TRUE(leaf->SendFrame(CMD_NICKNAME_CHANGE, std::string("x@yz-not-a-pin\0", 15)));
  EXPECT_FALSE(leaf->Await(CMD_YOUR_NICKNAME, milliseconds(300)));
  EXPECT_EQ(Users()[0].nick, "anonymous");
  // A PIN is taken only by a proven login, never by a change of nickname.
  ASSERT_TRUE(leaf->SendFrame(CMD_NICKNAME_CHANGE, std::string("1a@2b3c4d\0", 10)));
  EXPECT_FALSE(leaf->Await(CMD_YOUR_NICKNAME, milliseconds(300)));
  EXPECT_EQ(Users()[0].nick, "anonymous");
  // A proven user keeps its PIN whatever it asks for.
  auto proven = LoggedIn(Fields("2b3c4d5e"), "127.0.0.4");
  ASSERT_TRUE(proven->SendFrame(CMD_NICKNAME_CHANGE, std::string("3c4d5e6f\0", 9)));
  const auto reply = proven->Await(CMD_YOUR_NICKNAME);
  ASSERT_TRUE(reply);
  // The reply names the PIN the user already has, not the one it asked for.
  EXPECT_EQ(*reply, std::string("2b3c4d5e\0", 9));
}

TEST_F(LeafServerTest, CompressedListStopsAtAnOverlongInnerPacket) {
  StartServer();
  auto leaf = LoggedIn(Fields("1a2b3c4d"));
  struct Case {
    const char* name;
    std::string inner;
    int replies;
  };
  const std::string status = Inner(CMD_STATUS, kStatus4);
  // A payload of 699 bytes is still handled, so all three packets are answered. One of 700 ends
  // the walk, and the good status behind it goes unanswered. In the last row the header promises 4
  // bytes and 2 follow, so the walk stops after the first packet.
  const Case cases[] = {
      {"699 bytes", status + Inner(CMD_STATUS, std::string(699, 'a')) + status, 3},
      {"700 bytes", status + Inner(CMD_STATUS, std::string(700, 'a')) + status, 1},
      {"past the end", status + status.substr(0, 5), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(leaf->SendRawFrame(CMD_SHARED_FILE_LIST, Deflate(c.inner)));
    // Counts replies until 300 ms pass without one, so a surplus reply is noticed too.
    int replies = 0;
    while (leaf->Await(CMD_STATS_REPLY, milliseconds(300))) ++replies;
    EXPECT_EQ(replies, c.replies);
  }
}

TEST_F(LeafServerTest, CompressionBombIsDropped) {
  StartServer();
  auto leaf = LoggedIn(Fields("1a2b3c4d"));
  // Every packet in the list is a valid status, so handling even part of it would bring replies.
  // The loop stops just past 1 MiB of unpacked data, at 149,797 packets of 7 bytes, which deflate
  // to very little.
  std::string big;
  const std::string status = Inner(CMD_STATUS, kStatus4);
  while (big.size() <= (1u << 20)) big += status;
  ASSERT_TRUE(leaf->SendRawFrame(CMD_SHARED_FILE_LIST, Deflate(big)));
  ASSERT_TRUE(leaf->SendRawFrame(CMD_SHARED_FILE_LIST, "not zlib at all"));
  EXPECT_FALSE(leaf->Await(CMD_STATS_REPLY, milliseconds(500)));
  // The user stays and is served.
  ASSERT_TRUE(leaf->SendRawFrame(CMD_SHARED_FILE_LIST, Deflate(status)));
  // The same connection still gets its answer, so neither bad list may end the session or leave
  // the reader in a broken state.
  EXPECT_TRUE(leaf->Await(CMD_STATS_REPLY));
}

TEST_F(LeafServerTest, ContactMessagesReachTheTargetAccountNamingTheSender) {
  StartServer();
  auto alice = LoggedIn(Fields("1a2b3c4d", "ALICE1"), "127.0.0.3");
  // Two devices log in under one PIN, so a text to that PIN must reach both.
  auto bob_laptop = LoggedIn(Fields("2b3c4d5e", "BOB1"), "127.0.0.4");
  auto bob_phone = LoggedIn(Fields("2b3c4d5e", "BOB2"), "127.0.0.4");

  // The PIN is one character short. Had this text been relayed, it would arrive first and fail the
  // comparison with "stat|hello" below.
  ASSERT_TRUE(alice->SendFrame(CMD_CLIENT_SYNC, BuildPinText("2b3c4d5", "short pin")));
  ASSERT_TRUE(alice->SendFrame(CMD_CLIENT_SYNC, BuildPinText("2b3c4d5e", "stat|hello")));
  for (auto* bob : {bob_laptop.get(), bob_phone.get()}) {
    const auto relayed = bob->Await(CMD_SYNC_RECEIVE);
    ASSERT_TRUE(relayed);
    // On the way the PIN field changes its meaning: it names the target when sent and the sender
    // when received, and the server fills it in.
    EXPECT_EQ(*relayed, BuildPinText("1a2b3c4d", "stat|hello"));
  }
  EXPECT_FALSE(alice->Await(CMD_SYNC_RECEIVE, milliseconds(200)));

  // 180 goes to the sender's own devices, the sender included.
  ASSERT_TRUE(bob_phone->SendFrame(CMD_SYNC, BuildPinText("2b3c4d5e", "row")));
  for (auto* bob : {bob_laptop.get(), bob_phone.get()}) {
    const auto relayed = bob->Await(CMD_SYNC_RECEIVE);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(*relayed, BuildPinText("2b3c4d5e", "row"));
  }
  // A text under CMD_SYNC stays within the account, so another user must see nothing of it.
  EXPECT_FALSE(alice->Await(CMD_SYNC_RECEIVE, milliseconds(200)));
}

// Bursts longer than one send's worth from two senders at once, each written in one piece: the
// server serves one frame per sender per pass and holds output while frames are in hand; every
// text still arrives once, whole, in each sender's order.
TEST_F(LeafServerTest, BurstsOfTextsArriveWholeAndInOrder) {
  StartServer();
  auto alice = LoggedIn(Fields("1a2b3c4d", "ALICE1"), "127.0.0.3");
  auto carol = LoggedIn(Fields("3c4d5e6f", "CAROL1"), "127.0.0.5");
  auto bob = LoggedIn(Fields("2b3c4d5e", "BOB1"), "127.0.0.4");
  const size_t kAlice = 700;
  const size_t kCarol = 300;
  std::string from_alice;
  std::string from_carol;
  for (size_t i = 0; i < kAlice; ++i) {
    // Each text carries its own number, which lets the reader below notice a loss, a repeat or a
    // swap at once.
    from_alice += BuildFrame(CMD_CLIENT_SYNC, BuildPinText("2b3c4d5e", "a" + std::to_string(i)));
    // A text without a PIN field in the middle of the burst is dropped alone.
    if (i == 350) from_alice += BuildFrame(CMD_CLIENT_SYNC, "no separator");
  }
  for (size_t i = 0; i < kCarol; ++i) {
    from_carol += BuildFrame(CMD_CLIENT_SYNC, BuildPinText("2b3c4d5e", "c" + std::to_string(i)));
  }
  // Send writes the frames built above in one go, so the server finds many of them waiting
  // together.
  ASSERT_TRUE(alice->Send(from_alice));
  ASSERT_TRUE(carol->Send(from_carol));
  size_t next_alice = 0;
  size_t next_carol = 0;
  // Texts of the two senders may mix in any way, so each has its own counter; within one sender
  // the numbers must rise without a gap. The frame without a separator takes no number, so a351
  // follows a350.
  while (next_alice < kAlice || next_carol < kCarol) {
    const auto relayed = bob->Await(CMD_SYNC_RECEIVE);
    ASSERT_TRUE(relayed) << "after " << next_alice << " and " << next_carol;
    PinText text;
    ASSERT_EQ(ReadPinText(*relayed, &text), WireError::kOk);
    if (text.pin == "1a2b3c4d") {
      ASSERT_EQ(text.text, "a" + std::to_string(next_alice++));
    } else {
      ASSERT_EQ(text.pin, "3c4d5e6f");
      ASSERT_EQ(text.text, "c" + std::to_string(next_carol++));
    }
  }
  // Nothing may be left over, neither a text sent twice nor the malformed one.
  EXPECT_FALSE(bob->Await(CMD_SYNC_RECEIVE, milliseconds(200)));
}

TEST_F(LeafServerTest, UnprovenUsersRelayNothingAndAreNoTargets) {
  StartServer();
  // Two users share the nickname "anonymous", so a relay that looked users up by nickname would
  // have someone to deliver to.
  auto first = LoggedIn(Fields("anonymous", "", {"2b3c4d5e"}), "127.0.0.3");
  auto second = LoggedIn(Fields("anonymous", "", {"2b3c4d5e"}), "127.0.0.4");
  auto proven = LoggedIn(Fields("1a2b3c4d", "DEV"), "127.0.0.5");
  ASSERT_TRUE(first->SendFrame(CMD_SYNC, BuildPinText("1a2b3c4d", "row")));
  ASSERT_TRUE(first->SendFrame(CMD_CLIENT_SYNC, BuildPinText("1a2b3c4d", "text")));
  ASSERT_TRUE(proven->SendFrame(CMD_CLIENT_SYNC, BuildPinText("anonymous", "text")));
  // The first wait gives the server time for all three texts; by then any relay to the other two
  // would have arrived, so 10 ms each are enough.
  EXPECT_FALSE(first->Await(CMD_SYNC_RECEIVE, milliseconds(300)));
  EXPECT_FALSE(second->Await(CMD_SYNC_RECEIVE, milliseconds(10)));
  EXPECT_FALSE(proven->Await(CMD_SYNC_RECEIVE, milliseconds(10)));
}

TEST_F(LeafServerTest, PushesReachTheUserAtTheAddress) {
  StartServer();
  auto target = LoggedIn(Fields("1a2b3c4d"), "127.0.0.3");
  const uint16_t nat_port = Users()[0].nat_port;
  // The request holds an address (4 bytes), a port (2), a hash (20) and a trail (12), 38 bytes
  // together.
  std::string request;
  wire::PutU32(request, dotstring_to_ipint("127.0.0.3"));
  wire::PutU16(request, 6346);
  request += std::string(20, 'H');
  request += std::string(12, 'T');
  ASSERT_EQ(request.size(), 38u);
  std::string nobody = request;
  nobody.replace(0, 4, std::string("\x7F\x00\x00\x09", 4));

  struct Case {
    uint8_t command;
    std::string payload;
    std::string reply;
  };
  // The positive answer is "UP" and the target's NAT port, 4 bytes like the refusal "0000", so one
  // read of fixed length serves both.
  std::string up("UP");
  wire::PutU16(up, nat_port);
  const std::string server_ip("\x7F\x00\x00\x02", 4);
  // Command 8 takes the request as it is; 7 takes the same request scrambled with the server's
  // address and port, which must match the server's own for it to be read.
  const Case cases[] = {
      {8, nobody, "0000"},
      {8, request, up},
      {7, scramble::E7(server_ip, server_->tcp_port(), request), up},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    auto requester = Connected("127.0.0.7");
    ASSERT_TRUE(requester->SendRawFrame(c.command, c.payload));
    EXPECT_EQ(requester->ReadExactly(4), c.reply);
    if (c.reply == "0000") continue;
    const auto push = target->Await(CMD_PUSH_REQUEST);
    ASSERT_TRUE(push);
    PushRequest read;
    ASSERT_EQ(ReadPushRequest(*push, &read), WireError::kOk);
    // The target is told the address the requester connected from, not the one in the request,
    // which was the target's own. Port and hash pass unchanged, and of the 12 trail bytes 8
    // arrive.
    EXPECT_EQ(ipint_to_dotstring(read.ip), "127.0.0.7");
    EXPECT_EQ(read.port, 6346);
    EXPECT_EQ(read.hash, std::string(20, 'H'));
    EXPECT_EQ(read.trail, std::string(8, 'T'));
  }
}

// Records the tunnels the server asks for. The server calls in from its own side while the test
// polls, so every access takes the lock.
class RecordingRelay : public RtpRelay {
 public:
  void AddTunnel(uint16_t a, uint16_t b, const std::vector<uint32_t>& a_hosts,
                 const std::vector<uint32_t>& b_hosts) override {
    std::lock_guard lock(mutex_);
    tunnels_.insert({a, b});
    // A second call for the same pair replaces the hosts, while the set of tunnels would look
    // unchanged.
    hosts_[{a, b}] = {a_hosts, b_hosts};
  }
  // The hosts each side of the tunnel was opened for.
  std::pair<std::vector<uint32_t>, std::vector<uint32_t>> hosts(uint16_t a, uint16_t b) {
    std::lock_guard lock(mutex_);
    // Looking up an unknown pair creates an empty entry, so this changes the map and needs the
    // lock as much as a write does.
    return hosts_[{a, b}];
  }
  void RemoveTunnel(uint16_t a, uint16_t b) override {
    std::lock_guard lock(mutex_);
    tunnels_.erase({a, b});
  }
  std::set<std::pair<uint16_t, uint16_t>> tunnels() {
    std::lock_guard lock(mutex_);
    return tunnels_;
  }

 private:
  std::mutex mutex_;
  std::set<std::pair<uint16_t, uint16_t>> tunnels_;
  std::map<std::pair<uint16_t, uint16_t>, std::pair<std::vector<uint32_t>, std::vector<uint32_t>>>
      hosts_;
};

TEST_F(LeafServerTest, RtpTunnelsBelongToTheirMaker) {
  RecordingRelay relay;
  RouterOptions options;
  options.rtp_relay = &relay;
  StartServer(options);
  auto caller = LoggedIn(Fields("1a2b3c4d"), "127.0.0.3");
  auto callee = LoggedIn(Fields("2b3c4d5e"), "127.0.0.4");
  auto intruder = LoggedIn(Fields("3c4d5e6f"), "127.0.0.5");
  using Pairs = std::set<std::pair<uint16_t, uint16_t>>;
  // Polls for up to 3 seconds, since the server handles frames at its own pace, and compares once
  // more at the end.
  auto wait_tunnels = [&](const Pairs& want) {
    for (int i = 0; i < 300 && relay.tunnels() != want; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return relay.tunnels() == want;
  };

  // The four values form two tunnels, 1 with 2 and 3 with 4, one for each direction of the call.
  ASSERT_TRUE(caller->SendFrame(CMD_RTP_START, BuildRtpStart({{1, 2, 3, 4}, "2b3c4d5e"})));
  ASSERT_TRUE(wait_tunnels({{1, 2}, {3, 4}}));
  auto users = Users();
  EXPECT_EQ(users[1].ssrc[3], 4) << "the callee learns the values";
  // The starter sends on 1 and receives on 4, the callee sends on 3 and receives on 2: each
  // side is bound to the host its own leaf logged in from.
  const std::vector<uint32_t> caller_host = {inet_addr("127.0.0.3")};
  const std::vector<uint32_t> callee_host = {inet_addr("127.0.0.4")};
  EXPECT_EQ(relay.hosts(1, 2), std::make_pair(caller_host, callee_host));
  EXPECT_EQ(relay.hosts(3, 4), std::make_pair(callee_host, caller_host));
  // Another user may neither take the pairs over nor tear them down.
  ASSERT_TRUE(intruder->SendFrame(CMD_RTP_START, BuildRtpStart({{1, 2, 9, 9}, "2b3c4d5e"})));
  ASSERT_TRUE(intruder->SendFrame(CMD_RTP_STOP, "2b3c4d5e"));
  // The expected tunnels are there already, so wait_tunnels would succeed at once; the pause gives
  // the server time to act on the two frames first.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(wait_tunnels({{1, 2}, {3, 4}}));
  // A stop that had taken effect would have set this value to 0, as the caller's own stop does
  // below.
  EXPECT_EQ(Users()[1].ssrc[0], 1);

  // The stop names the other party by PIN and no values; both tunnels of the call go, and both
  // users' values return to 0.
  ASSERT_TRUE(caller->SendFrame(CMD_RTP_STOP, "2b3c4d5e"));
  EXPECT_TRUE(wait_tunnels({}));
  users = Users();
  EXPECT_EQ(users[0].ssrc[0], 0);
  EXPECT_EQ(users[1].ssrc[0], 0);

  // A maker's tunnels go when it leaves.
  ASSERT_TRUE(caller->SendFrame(CMD_RTP_START, BuildRtpStart({{5, 6, 7, 8}, "2b3c4d5e"})));
  ASSERT_TRUE(wait_tunnels({{5, 6}, {7, 8}}));
  // No stop is sent here: the closed connection alone has to clear the tunnels.
  caller->Close();
  EXPECT_TRUE(wait_tunnels({}));
}

TEST_F(LeafServerTest, SilentUsersBecomeGhosts) {
  // A start tick whose throttle slot sleeps nothing.
  std::atomic<uint32_t> now{1000};
  RouterOptions options;
  // The server reads time through this callback, so minutes pass by storing a number. The variable
  // is atomic because the server may read it while the test writes.
  options.tick = [&] { return now.load(); };
  StartServer(options);
  auto silent = LoggedIn(Fields("1a2b3c4d"), "127.0.0.3");
  auto talking = LoggedIn(Fields("2b3c4d5e"), "127.0.0.4");
  now = 400000;
  std::this_thread::sleep_for(milliseconds(100));  // a pass that read the new tick
  // This frame is handled at tick 400000 and renews the talking user's last sign of life; the
  // silent one keeps tick 1000 from its login.
  ASSERT_TRUE(talking->SendFrame(CMD_STATUS, kStatus4));
  ASSERT_TRUE(talking->Await(CMD_STATS_REPLY));
  now = 601000;  // the silent one logged in 600,000 ms ago: not yet
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(silent->WaitClosed(milliseconds(100)));
  // The silent user has now been quiet for 660,001 ms and is closed; the talking one for 261,001
  // ms and stays.
  now = 661001;
  EXPECT_TRUE(silent->WaitClosed());
  EXPECT_FALSE(talking->WaitClosed(milliseconds(100)));
  // The closed connection can be seen before the user list is updated, so the list is waited for
  // and not read at once.
  ASSERT_TRUE(WaitUsers([](const auto& list) { return list.size() == 1; }));
  EXPECT_EQ(Users()[0].nick, "2b3c4d5e");
}

}  // namespace
}  // namespace taliq::overlay::server
