// Leaves against the supernode server: greetings, the scrambled stream, connection limits and
// the login.
#include <gtest/gtest.h>

#include "foundation/sha1.h"
#include "overlay/address_policy.h"
#include "overlay/payloads.h"
#include "tests/overlay/server_leaf_fixture.h"

namespace taliq::overlay::server {
namespace {

using std::chrono::milliseconds;

// The stream key of a salt, as a scrambling client derives it.
uint16_t ClientSaltKey(std::string_view salt) {
  // Adds four 16-bit words of the salt's SHA-1, low byte first, from offsets 4, 8, 12 and 16, and
  // keeps the low 16 bits. Four words of 0xFFFF would add up to 0x3FFFC and give 0xFFFC.
  const std::string digest = Sha1Str(salt);
  uint32_t sum = 0;
  for (size_t at : {4, 8, 12, 16}) {
    // The casts matter where char is signed: a digest byte of 0x80 or more would otherwise be
    // extended with ones and spoil the sum.
    sum += static_cast<uint8_t>(digest[at]) | (static_cast<uint8_t>(digest[at + 1]) << 8);
  }
  return static_cast<uint16_t>(sum);
}

TEST_F(LeafServerTest, GreetingsGetTheirReplies) {
  StartServer();
  struct Case {
    std::string greeting;
    size_t piece;  // 0: in one write
    int kind;      // reply kind, or -1 for the refusal bytes 1, 0, 0, 0
  };
  // The third row differs from the first in its last byte alone and is refused, as is the shorter
  // form. The last two rows repeat accepted greetings in pieces of one and two bytes, so the
  // server has to gather a greeting across reads.
  const Case cases[] = {
      {std::string("\x03\x00\x5A\x06\x06\x05", 6), 0, REPLY_PLAIN},
      {std::string("\x03\x00\x5A\x01\x02\x05", 6), 0, REPLY_NORMAL},
      {std::string("\x03\x00\x5A\x06\x06\x04", 6), 0, -1},
      {std::string("\x02\x00\x5A\x06\x05", 5), 0, -1},
      {std::string("\x03\x00\x5A\x06\x06\x05", 6), 1, REPLY_PLAIN},
      {std::string("\x03\x00\x5A\x01\x02\x05", 6), 2, REPLY_NORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "greeting of " << c.greeting.size() << " bytes, kind "
                                    << c.kind << ", piece " << c.piece);
    auto leaf = Connected();
    ASSERT_TRUE(leaf->Send(c.greeting, c.piece));
    if (c.kind < 0) {
      // A refusal is four raw bytes and no reply with a challenge, so the case ends here.
      EXPECT_EQ(leaf->ReadExactly(4), std::string("\x01\x00\x00\x00", 4));
      continue;
    }
    const auto reply = leaf->ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, c.kind);
    EXPECT_EQ(reply->challenge.size(), kChallengeSize);
    EXPECT_NE(reply->fc, 0);
    // Earlier cases greeted but did not log in, and a greeting alone makes no user.
    EXPECT_EQ(reply->users, 0);
  }
}

TEST_F(LeafServerTest, PlainAndCipheredLeavesLogIn) {
  StartServer();
  // The greetings differ in their fourth and fifth bytes: 06 06 keeps the stream plain, 01 02
  // turns the cipher on.
  auto plain = LoggedIn(Fields("1a2b3c4d", "DEVP"), "127.0.0.3",
                        std::string_view("\x03\x00\x5A\x06\x06\x05", 6));
  auto ciphered = LoggedIn(Fields("2b3c4d5e", "DEVC"), "127.0.0.4",
                           std::string_view("\x03\x00\x5A\x01\x02\x05", 6));
  EXPECT_TRUE(plain->cipher().plain());
  EXPECT_FALSE(ciphered->cipher().plain());
  // Both got the login acknowledgement, their nickname and their address.
  for (auto* leaf : {plain.get(), ciphered.get()}) {
    // LoggedIn returns once the address reply is in, and that reply is the third frame, so the
    // indexes below are valid.
    ASSERT_GE(leaf->frames().size(), 3u);
    EXPECT_EQ(leaf->frames()[0].command, CMD_LOGIN_ACK);
    EXPECT_EQ(leaf->frames()[0].payload, BuildLoginAck());
    EXPECT_EQ(leaf->frames()[1].command, CMD_YOUR_NICKNAME);
  }
  YourAddress address;
  ASSERT_EQ(ReadYourAddress(ciphered->frames()[2].payload, &address), WireError::kOk);
  // The server reports the address it sees the connection come from, here the local address the
  // leaf was bound to.
  EXPECT_EQ(ipint_to_dotstring(address.public_ip), "127.0.0.4");
  EXPECT_TRUE(address.has_bootstrap);
  const auto users = Users();
  ASSERT_EQ(users.size(), 2u);
  // Users are listed in login order: the plain leaf first, the ciphered one second.
  EXPECT_TRUE(users[0].plain);
  EXPECT_FALSE(users[1].plain);
  EXPECT_EQ(users[1].nick, "2b3c4d5e");
  EXPECT_EQ(users[1].location_id, "DEVC");
  EXPECT_EQ(users[1].pins, std::vector<std::string>{"2b3c4d5e"});
  EXPECT_EQ(users[1].speed, 77);
  EXPECT_EQ(users[1].port, 4242);
  EXPECT_EQ(users[1].result_id, 1);
}

TEST_F(LeafServerTest, ScrambledClientCompletesItsLogin) {
  StartServer();
  auto leaf = Connected();
  const std::string salt("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA", 10);
  ASSERT_TRUE(leaf->Send(salt));
  // The server's salt is 6 to 22 bytes and comes alone.
  const std::string server_salt = leaf->ReadExactly(22, milliseconds(500));
  ASSERT_GE(server_salt.size(), 6u);
  // Each direction is keyed by the salt of the side that sends in it. Both keys must be set before
  // the greeting, which already travels scrambled.
  leaf->ScrambleOut(ClientSaltKey(salt));
  leaf->ScrambleIn(ClientSaltKey(server_salt));
  const auto reply = leaf->Greet();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, REPLY_PLAIN);
  ASSERT_TRUE(leaf->Login(Fields("1a2b3c4d")));
  const auto nick = leaf->Await(CMD_YOUR_NICKNAME);
  ASSERT_TRUE(nick);
  // Eight characters of nickname, its closing zero and one byte of value 1 make 10 bytes.
  EXPECT_EQ(*nick, std::string("1a2b3c4d\0\x01", 10));
  ASSERT_TRUE(leaf->Await(CMD_YOUR_ADDRESS));
  ASSERT_TRUE(leaf->SendFrame(CMD_STATUS, BuildStatus({1, 2, 3, 900})));
  // The reply shows that the server has handled the status, so the speed read below is the new 900
  // and not the 77 of the login.
  EXPECT_TRUE(leaf->Await(CMD_STATS_REPLY));
  const auto users = Users();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_TRUE(users[0].stream_scrambled);
  EXPECT_EQ(users[0].speed, 900);
}

TEST_F(LeafServerTest, FullServerAnswersWithTheSupernodeList) {
  RouterOptions options;
  // With a limit of one, the first login fills the server and the next greeting meets the full
  // case.
  options.full_user_limit = 1;
  StartServer(options);
  auto first = LoggedIn(Fields("1a2b3c4d"));
  auto second = Connected("127.0.0.4");
  const auto reply = second->Greet();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, REPLY_FULL);
  EXPECT_EQ(reply->users, 0) << "the cached reply counts the users of its last refresh";
  // The refused connection waits for the leaf to close; it never becomes a user.
  EXPECT_FALSE(second->WaitClosed(milliseconds(200)));
  EXPECT_EQ(Users().size(), 1u);
}

TEST_F(LeafServerTest, SeventhConnectionFromOneAddressIsClosed) {
  StartServer();
  std::vector<std::unique_ptr<test::ScriptedLeaf>> leaves;
  // These leaves connect without greeting, so the limit counts open connections and not users.
  for (int i = 0; i < 6; ++i) leaves.push_back(Connected("127.0.0.5"));
  // Gives the server time to take in the first six, so that the one refused is really the seventh.
  std::this_thread::sleep_for(milliseconds(100));
  auto seventh = Connected("127.0.0.5");
  EXPECT_TRUE(seventh->WaitClosed(milliseconds(2000)));
  // The six earlier connections must survive the refusal.
  for (auto& leaf : leaves) EXPECT_FALSE(leaf->WaitClosed(milliseconds(1)));
  // Another address is not counted against it.
  auto other = Connected("127.0.0.6");
  EXPECT_TRUE(other->Greet());
}

TEST_F(LeafServerTest, DevicesOfOneAccountStayAndADeviceReplacesItself) {
  StartServer();
  auto laptop = LoggedIn(Fields("1a2b3c4d", "LAPTOP"));
  // Same PIN but another device id, so this login stands beside the laptop's.
  auto phone = LoggedIn(Fields("1a2b3c4d", "PHONE"));
  auto users = Users();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].nick, "1a2b3c4d");
  EXPECT_EQ(users[1].nick, "1a2b3c4d") << "a PIN keeps no suffix";

  // PIN and device id both match an existing user: the older connection is closed and the new one
  // takes its place, which keeps the count at two.
  auto laptop_again = LoggedIn(Fields("1a2b3c4d", "LAPTOP"));
  EXPECT_TRUE(laptop->WaitClosed());
  EXPECT_FALSE(phone->WaitClosed(milliseconds(50)));
  ASSERT_TRUE(WaitUsers([](const auto& list) { return list.size() == 2; }));
}

TEST_F(LeafServerTest, LoginEdges) {
  StartServer();
  LoginFields base = Fields("1a2b3c4d", "DEV");
  std::string valid;
  ASSERT_EQ(BuildLoginPayload([&] {
              LoginFields f = base;
              f.proof = PlainLoginProof();
              return f;
            }(),
                              &valid),
            WireError::kOk);
  // Makes a payload of exactly `size` bytes from the valid one: the first resize pads a short
  // payload with X, the second cuts a long one. For 32 bytes only the cut has an effect, for 4,097
  // the padding does.
  auto sized = [&](size_t size) {
    std::string payload = valid;
    payload.resize(std::max(payload.size(), size), 'X');  // a longer device id
    payload.resize(size);
    return payload;
  };
  std::string not_a_pin = valid;
  // The nickname starts at offset 28. The replacement is also eight characters long, so every
  // later field keeps its place and the nickname is the one thing wrong. The 32-byte case above
  // ends four characters into this field.
  not_a_pin.replace(28, 8, "hello123");
  struct Case {
    const char* name;
    std::string payload;
    bool accepted;
  };
  const Case cases[] = {
      {"31 bytes", std::string(31, '0'), false},
      {"32 bytes", sized(32), false},  // its nickname has no end
      {"4,097 bytes", sized(4097), false},
      {"a nickname that is no PIN", not_a_pin, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto leaf = Connected();
    ASSERT_TRUE(leaf->Greet());
    ASSERT_TRUE(leaf->SendFrame(CMD_LOGIN, c.payload));
    if (c.accepted) {
      EXPECT_TRUE(leaf->Await(CMD_YOUR_ADDRESS));
    } else {
      EXPECT_TRUE(leaf->WaitClosed());
      // The server closes without sending a single frame, not even the login acknowledgement.
      EXPECT_TRUE(leaf->frames().empty());
    }
  }
  // The longest login, proof included: a device id that fills it to 4,096 bytes.
  auto leaf = Connected();
  ASSERT_TRUE(leaf->Greet());
  LoginFields longest = base;
  longest.proof = PlainLoginProof();
  longest.identity_proof = leaf->ProofFor(base.pin, test::ScriptedLeaf::TestKeys(base.pin));
  std::string payload;
  ASSERT_EQ(BuildLoginPayload(longest, &payload), WireError::kOk);
  // The first build measures the payload and the device id then grows by the missing bytes, one
  // character for one byte: a payload of 300 bytes would get 3,796 more.
  longest.device_id += std::string(kMaxLoginPayload - payload.size(), 'X');
  ASSERT_EQ(BuildLoginPayload(longest, &payload), WireError::kOk);
  // Confirms that the payload sits exactly on the limit, one byte below the refused 4,097.
  ASSERT_EQ(payload.size(), kMaxLoginPayload);
  ASSERT_TRUE(leaf->SendFrame(CMD_LOGIN, payload));
  EXPECT_TRUE(leaf->Await(CMD_YOUR_ADDRESS));
}

TEST_F(LeafServerTest, AnonymousLoginsGetAddressNamesMadeUnique) {
  StartServer();
  LoginFields anonymous = Fields("anonymous", "", {});
  auto first = LoggedIn(anonymous);
  // Comes from the same address as the first and so would get the same name.
  auto second = LoggedIn(anonymous);
  auto users = Users();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].nick, "taliq_7f000003");
  EXPECT_EQ(users[0].agent, "Unknown");
  // The clash is resolved by two hex digits added to the second name; the first user keeps its
  // own.
  ASSERT_EQ(users[1].nick.size(), users[0].nick.size() + 2);
  EXPECT_TRUE(users[1].nick.starts_with(users[0].nick));
  EXPECT_EQ(users[1].nick.find_first_not_of("0123456789abcdef", users[0].nick.size()),
            std::string::npos);
  // The second learns its suffixed name.
  YourNickname nick;
  ASSERT_EQ(ReadYourNickname(second->frames()[1].payload, &nick), WireError::kOk);
  EXPECT_EQ(nick.nickname, users[1].nick);
  // The first heard about the second and is asked to test its reachability.
  const auto test = first->Await(CMD_TEST_USER_FIREWALL);
  ASSERT_TRUE(test);
  SupernodeAddress target;
  ASSERT_EQ(ReadTestUserFirewall(*test, &target), WireError::kOk);
  // Both leaves share this address, and the port is the one Fields puts into the login.
  EXPECT_EQ(ipint_to_dotstring(target.ip), "127.0.0.3");
  EXPECT_EQ(target.port, 4242);
}

}  // namespace
}  // namespace taliq::overlay::server
