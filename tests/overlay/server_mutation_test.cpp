// Seeded mutations of everything a peer sends the supernode server: the first bytes of a fresh
// connection, the login, and the commands of a logged-in leaf. The server must stay up and keep
// serving.
#include <gtest/gtest.h>
#include <zlib.h>

#include "foundation/scramblers.h"
#include "overlay/payloads.h"
#include "overlay/text_payloads.h"
#include "overlay/wire_fields.h"
#include "tests/overlay/server_leaf_fixture.h"
#include "tests/support/mutation.h"

namespace taliq::overlay::server {
namespace {

using std::chrono::milliseconds;

// A local address of its own for each round, so the per-address limit never interferes.
std::string RoundAddress(uint64_t round) {
  return "127.0.1." + std::to_string(1 + round % 250);
}

// Adds a closing health check to the leaf fixture, and a round counter that the mutation callbacks
// advance with each new connection.
class ServerMutationTest : public LeafServerTest {
 protected:
  void ExpectStillServing() {
    // This address lies outside the 127.0.1.x range of the rounds, so their connections do not
    // count against it. The reply to the status shows that login and command handling both still
    // work.
    auto leaf = LoggedIn(Fields("9z8y7x6w", "LAST"), "127.0.0.9");
    ASSERT_TRUE(leaf->SendFrame(CMD_STATUS, BuildStatus({1, 1, 1, 1})));
    EXPECT_TRUE(leaf->Await(CMD_STATS_REPLY));
  }
  uint64_t round_ = 0;
};

TEST_F(ServerMutationTest, FreshConnectionBytes) {
  StartServer();
  std::string push;
  wire::PutU32(push, 0x0300007F);
  push += std::string(34, 'p');
  // The explicit lengths keep strings with NUL bytes whole. One frame carries only the first 29 of
  // the 38 bytes in push.
  const std::vector<std::string> valid = {
      std::string(kGreeting),
      std::string("\x03\x00\x5A\x01\x02\x05", 6),
      BuildFrame(8, push),
      BuildFrame(7, scramble::E7(std::string("\x7F\x00\x00\x02", 4), 5000, push)),
      BuildFrame(6, push.substr(0, 29)),
      BuildFrame(5, std::string(20, 'r')),
      BuildFrame(93, ""),
      std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8),
  };
  test::RunMutations(
      valid,
      [&](const std::string& bytes) {
        // Each input needs its own connection, because it must be the first thing the server reads
        // there. A server that died in an earlier round fails the Connect.
        test::ScriptedLeaf leaf;
        ASSERT_TRUE(leaf.Connect("127.0.0.2", server_->tcp_port(), RoundAddress(round_++)));
        leaf.Send(bytes);
        // An answer, silence or a close are all fine here; the short wait only gives the server
        // time to take the input.
        leaf.ReadExactly(1, milliseconds(2));
      },
      600);
  ExpectStillServing();
}

TEST_F(ServerMutationTest, LoginPayloads) {
  StartServer();
  std::string login;
  LoginFields fields = Fields("1a2b3c4d", "DEVICE", {"2b3c4d5e", "3c4d5e6f"});
  fields.proof = PlainLoginProof();
  ASSERT_EQ(BuildLoginPayload(fields, &login), WireError::kOk);
  test::RunMutations(
      {login, login.substr(0, 40) + "register|X"},
      [&](const std::string& payload) {
        test::ScriptedLeaf leaf;
        ASSERT_TRUE(leaf.Connect("127.0.0.2", server_->tcp_port(), RoundAddress(round_++)));
        // The greeting goes out unmutated, so the mutated payload gets as far as the login
        // handling.
        ASSERT_TRUE(leaf.Greet());
        leaf.SendFrame(CMD_LOGIN, payload);
        leaf.ReadExactly(1, milliseconds(2));
      },
      400);
  ExpectStillServing();
}

TEST_F(ServerMutationTest, CommandsOfALoggedInLeaf) {
  StartServer();
  const std::vector<std::string> valid = {
      BuildFrame(CMD_STATUS, BuildStatus({1, 2, 3, 4})),
      BuildFrame(CMD_NICKNAME_CHANGE, std::string("2b3c4d5e\0", 9)),
      BuildFrame(CMD_CLIENT_SYNC, BuildPinText("1a2b3c4d", "stat|x")),
      BuildFrame(CMD_SYNC, BuildPinText("1a2b3c4d", "row")),
      BuildFrame(CMD_RTP_START, BuildRtpStart({{1, 2, 3, 4}, "1a2b3c4d"})),
      BuildFrame(CMD_RTP_STOP, "1a2b3c4d"),
      BuildFrame(CMD_SHARED_FILE_LIST,
                 Deflate(std::string("\x04\x00\x6B\x01\x02\x00\x03", 7) +
                         std::string("\x03\x00\x6B\x01\x02\x00", 6))),
  };
  // One login is kept over many rounds, so mutated commands also meet the state that earlier ones
  // left behind.
  std::unique_ptr<test::ScriptedLeaf> leaf;
  test::RunMutations(
      valid,
      [&](const std::string& bytes) {
        // A mutated frame may make the server close the link. The zero wait only polls for that,
        // and a new login from the next address then replaces the leaf.
        if (leaf == nullptr || leaf->WaitClosed(milliseconds(0))) {
          leaf = LoggedIn(Fields("1a2b3c4d", "M"), RoundAddress(round_++));
        }
        leaf->Send(bytes);
        leaf->ReadExactly(1, milliseconds(1));
      },
      800);
  leaf.reset();
  ExpectStillServing();
}

}  // namespace
}  // namespace taliq::overlay::server
