// Seeded mutations of what another supernode sends on a link: the login of the incoming
// handshake, the pre-login and login reply of the outgoing one, and the packets of a linked
// supernode (compressed streams included). The server must stay up and keep linking.
#include "tests/overlay/server_link_fixture.h"
#include "tests/support/mutation.h"

namespace taliq::overlay::server {
namespace {

std::string RoundAddress(uint64_t round) { return "127.0.3." + std::to_string(1 + round % 250); }

std::string Ping(int entries) {
  std::string ping;
  wire::PutU16(ping, 12);
  ping.append(9, '\0');
  for (int i = 1; i <= entries; ++i) ping += Entry("127.0.4." + std::to_string(i), 7000 + i);
  return LinkFrame(103, ping);
}

class LinkMutationTest : public LinkServerTest {
 protected:
  // A fresh link ends every round, so the server is also seen to link again.
  void ExpectStillLinking() {
    PeerSocket peer;
    ASSERT_TRUE(LinkIn(peer, "127.0.0.9"));
    EXPECT_TRUE(PumpUntil([&] {
      for (const LinkView& link : server_->Links()) {
        if (link.ip == dotstring_to_ipint("127.0.0.9") && link.state == TSupernodeState::SYNCHED) {
          return true;
        }
      }
      return false;
    }));
  }

  // Closes `peer` and runs passes until the server has freed every link. Bytes the server had
  // not read yet may end a link with an error only now, which starts its 10 s again.
  void DropLinks(PeerSocket& peer) {
    peer = PeerSocket();
    for (int i = 0; i < 5 && !server_->Links().empty(); ++i) {
      Advance(10'001);
      PumpUntil([&] { return server_->Links().empty(); }, 50);
    }
  }
};

TEST_F(LinkMutationTest, LinkedSupernodePackets) {
  StartServer();
  const std::string stream = Compress(Ping(4) + EndOfSync(3000) + LinkFrame(119, "query"));
  const std::vector<std::string> valid = {
      Ping(4),
      Ping(1),
      EndOfSync(3000),
      LinkFrame(136, "\x02"),
      LinkFrame(119, std::string(40, 'k')),
      LinkFrame(19, scramble::E1(9, 999, "enciphered")),
      LinkFrame(101, stream),
      LinkFrame(101, Compress(LinkFrame(101, stream))),
      Ping(2) + LinkFrame(101, stream) + Ping(3),
  };
  PeerSocket peer;
  uint64_t round = 0;
  test::RunMutations(
      valid,
      [&](const std::string& bytes) {
        if (server_->Links().empty() || server_->Links()[0].state != TSupernodeState::SYNCHED) {
          DropLinks(peer);
          ASSERT_TRUE(LinkIn(peer, RoundAddress(round++)));
          ASSERT_TRUE(AwaitLinkState(TSupernodeState::SYNCHED));
        }
        peer.Send(bytes);
        for (int i = 0; i < 3; ++i) server_->Pass();
        peer.Poll();
        peer.in.clear();
      },
      300);
  DropLinks(peer);
  ExpectStillLinking();
}

TEST_F(LinkMutationTest, IncomingLogins) {
  StartServer();
  PeerSocket probe;
  const std::string prelogin = Greet(probe, "127.0.0.8");
  ASSERT_FALSE(prelogin.empty());
  probe = PeerSocket();
  uint64_t round = 0;
  test::RunMutations(
      {Login(prelogin), Login(prelogin, false), LinkFrame(98, std::string(157, 'x'))},
      [&](const std::string& bytes) {
        PeerSocket peer;
        ASSERT_FALSE(Greet(peer, RoundAddress(round++)).empty());
        peer.Send(bytes);
        for (int i = 0; i < 3; ++i) server_->Pass();
        if (!server_->Links().empty()) DropLinks(peer);
      },
      200);
  ExpectStillLinking();
}

TEST_F(OutgoingLinkTest, MutatedPreLoginsAndReplies) {
  StartServer(nodes_);
  std::string prelogin;
  wire::PutU16(prelogin, 135);
  wire::PutU8(prelogin, 52);
  prelogin.append(4, '\0');
  prelogin += PeerChallenge();
  wire::PutU16(prelogin, kPeerSc);
  wire::PutU8(prelogin, kPeerCa);
  std::string reply_plain(20, 'p');
  wire::PutU16(reply_plain, 3000);
  const std::string reply = LinkFrame(1, scramble::E1(kPeerCa, kPeerSc, reply_plain));
  test::RunMutations(
      {prelogin + reply, prelogin, prelogin + reply + EndOfSync(3000)},
      [&](const std::string& bytes) {
        tick_ += 600'001;
        PeerSocket peer = Accepted();
        ASSERT_NE(peer.fd(), -1);
        peer.Send(bytes);
        for (int i = 0; i < 3; ++i) server_->Pass();
        // Every handshake step gives up after 15 s; the record then waits for its next turn.
        tick_ += 15'001;
        PumpUntil([&] { return !peer.Poll(); });
        if (!server_->Links().empty()) {
          peer = PeerSocket();
          tick_ += 10'001;
          PumpUntil([&] { return server_->Links().empty(); });
        }
        ASSERT_EQ(server_->KnownSupernodes().size(), 1u);
      },
      100);
}

}  // namespace
}  // namespace taliq::overlay::server
