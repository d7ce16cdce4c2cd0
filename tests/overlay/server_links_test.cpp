// Links between supernode servers: the proofs, both handshakes, the end of sync, the link's
// own commands, compressed streams, the minute's checks, the hooks other commands use, and two
// real taliq-supernode programs linking from a cache file.
#include <thread>

#include "tests/overlay/server_link_fixture.h"
#include "tests/servers/supernode_server.h"

namespace taliq::overlay::server {
namespace {

// Builds a repeatable byte pattern: byte i is first + 13 * i, cut to eight bits. Bytes(3, 1) gives
// 1, 14, 27, and byte 20 wraps from 261 to 5. Two patterns with different first values differ at
// every position.
std::string Bytes(size_t size, uint8_t first) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i * 13);
  return bytes;
}

// Checks that the proof depends on the challenge alone: equal input gives an equal proof, other
// input another one, and the two key functions disagree on the same challenge. Both report input
// they cannot use as an empty string, so a caller has to check the size before using the result.
TEST(SupernodeProofTest, ProofsOfAChallenge) {
  const std::string challenge = Bytes(128, 1);
  const std::string proof = get_crypt_udp_key(challenge);
  ASSERT_EQ(proof.size(), 20u);
  EXPECT_EQ(proof, get_crypt_udp_key(challenge));
  EXPECT_NE(proof, get_crypt_udp_key(Bytes(128, 2)));
  EXPECT_EQ(get_crypt_cache_key(challenge).size(), 20u);
  EXPECT_NE(get_crypt_cache_key(challenge), proof);
  // 112 bytes and 400 bytes of digests fill the 512-byte block; one byte less cannot.
  EXPECT_EQ(get_crypt_udp_key(Bytes(112, 1)).size(), 20u);
  EXPECT_TRUE(get_crypt_udp_key(Bytes(111, 1)).empty());
  EXPECT_TRUE(get_crypt_cache_key("").empty());
}

// The accepted handshake from greeting to SYNCHED. The expected values come from what the fixture
// sends: port 4711 and 7 users from Login, build 3000 from the end of sync that LinkIn sends by
// default. The port is thus the one announced in the login, not the source port of the peer's
// socket.
TEST_F(LinkServerTest, IncomingLinkReachesSynched) {
  StartServer();
  PeerSocket peer;
  ASSERT_TRUE(LinkIn(peer, "127.0.0.3"));
  ASSERT_TRUE(AwaitLinkState(TSupernodeState::SYNCHED));
  const LinkView link = server_->Links()[0];
  EXPECT_EQ(link.ip, dotstring_to_ipint("127.0.0.3"));
  EXPECT_EQ(link.port, kPeerPort);
  EXPECT_EQ(link.conn_type, TSupernodeConnectionType::LT_ACCEPTED);
  EXPECT_EQ(link.users, 7);
  EXPECT_EQ(link.build_no, 3000);
  // The server started without a cache file, so this one record exists because the peer linked in,
  // and an accepted link counts as a connect.
  const auto known = server_->KnownSupernodes();
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].connects, 1u);
}

TEST_F(LinkServerTest, LoginsRefusedWithTheirCode) {
  StartServer();
  enum Kind { kWrongProof, kShort, kEmpty };
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {{"wrong proof", kWrongProof}, {"156 bytes", kShort}, {"no proof at all", kEmpty}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerSocket peer;
    const std::string prelogin = Greet(peer, "127.0.0." + std::to_string(10 + n++));
    ASSERT_FALSE(prelogin.empty());
    std::string login = Login(prelogin, c.kind != kWrongProof);
    if (c.kind == kShort) {
      login.pop_back();
      // The length field has to shrink with the payload, or the server would wait for a byte that
      // never comes. 157 and 156 both fit in the low byte, so the high byte stays 0.
      login[0] = static_cast<char>(156);
    } else if (c.kind == kEmpty) {
      login = LinkFrame(98, "");
    }
    peer.Send(login);
    // The refusal is four raw bytes, not a [length][command][payload] frame. TakeFrame would read
    // the leading 3 as a length and wait for three payload bytes where one is left.
    EXPECT_EQ(Take(peer, 4), std::string("\x03\x00\x00\x00", 4));
    EXPECT_TRUE(server_->Links().empty());
  }
}

// The end of sync carries the peer's build: 2991 is the lowest value accepted here and 2990 is
// refused with code 8. A payload of the wrong size gets code 9. Both errors arrive as command 136
// with the code as its single payload byte.
TEST_F(LinkServerTest, EndOfSyncDecidesTheLink) {
  struct Case {
    const char* name;
    std::string sync;
    int error;  // -1: the link is SYNCHED
  };
  std::string short_sync = EndOfSync(3000);
  short_sync.resize(short_sync.size() - 1);
  // The full payload is five bytes; with the last one cut off, the length in the header must say 4
  // so that the frame is still complete.
  short_sync[0] = 4;
  const Case cases[] = {
      {"build 2991", EndOfSync(2991), -1},
      {"build 2990", EndOfSync(2990), 8},
      {"four bytes", short_sync, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer();
    PeerSocket peer;
    // Build 0 makes LinkIn stop before sending its own end of sync, which leaves the link
    // unsynched for the case to send its variant.
    ASSERT_TRUE(LinkIn(peer, "127.0.0.3", 0));
    peer.Send(c.sync);
    if (c.error < 0) {
      EXPECT_TRUE(AwaitLinkState(TSupernodeState::SYNCHED));
    } else {
      const auto [command, payload] = TakeFrame(peer);
      EXPECT_EQ(command, 136);
      EXPECT_EQ(payload, std::string(1, static_cast<char>(c.error)));
    }
    // StartServer builds the new server before the assignment destroys the old one, so the old one
    // is ended here first and the two never exist together.
    server_.reset();
  }
}

// The second connection has the same address but another source port, and is refused right at the
// greeting. Greet cannot be used for it, because it expects the 138-byte pre-login where the
// server answers with four bytes.
TEST_F(LinkServerTest, SecondLinkFromOneAddressGetsCodeOne) {
  StartServer();
  PeerSocket first;
  ASSERT_TRUE(LinkIn(first, "127.0.0.3"));
  ASSERT_TRUE(AwaitLinkState(TSupernodeState::SYNCHED));
  PeerSocket second;
  ASSERT_TRUE(second.Connect("127.0.0.3", "127.0.0.2", server_->tcp_port()));
  second.Send(std::string("\x03\x00\x5D\x03\x04\x05", 6));
  EXPECT_EQ(Take(second, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(server_->Links().size(), 1u);
}

// Streams that must end the link with code 5. The nested case holds a valid stream inside a valid
// stream, and the empty case is well-formed zlib data that inflates to nothing, so correct
// compression alone is not enough.
TEST_F(LinkServerTest, BadStreamsEndTheLinkWithFive) {
  const std::string ping = LinkFrame(103, std::string(11, '\0'));
  std::string truncated = Compress(ping + ping);
  truncated.resize(truncated.size() / 2);
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"nested stream", Compress(LinkFrame(101, Compress(ping)))},
      {"truncated stream", truncated},
      {"compression bomb", Compress(std::string(300 * 1024, '\0'))},
      {"not zlib", "plain bytes"},
      {"empty result", Compress("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A payload above 1024 bytes would be refused for its size with code 1 and never reach the
    // decompression under test. The 300 KiB of zeros pass because they compress to a few hundred
    // bytes.
    ASSERT_LE(c.payload.size(), 1024u);
    StartServer();
    PeerSocket peer;
    ASSERT_TRUE(LinkIn(peer, "127.0.0.3"));
    ASSERT_TRUE(AwaitLinkState(TSupernodeState::SYNCHED));
    peer.Send(LinkFrame(101, c.payload));
    const auto [command, payload] = TakeFrame(peer);
    EXPECT_EQ(command, 136);
    EXPECT_EQ(payload, "\x05");
    server_.reset();
  }
}

TEST_F(LinkServerTest, PingTakesTwoOfFourEntries) {
  StartServer();
  PeerSocket peer;
  ASSERT_TRUE(LinkIn(peer, "127.0.0.3"));
  ASSERT_TRUE(AwaitLinkState(TSupernodeState::SYNCHED));
  std::string ping;
  wire::PutU16(ping, 321);
  ping.append(9, '\0');
  for (int i = 1; i <= 4; ++i) ping += Entry("127.0.1." + std::to_string(i), 5000 + i);
  peer.Send(LinkFrame(103, ping));
  // The login announced 7 users, so 321 can only come from the ping; once it shows, the packet has
  // been handled and the list can be read.
  ASSERT_TRUE(PumpUntil([&] { return server_->Links()[0].users == 321; }));
  std::vector<uint32_t> ips;
  for (const KnownView& known : server_->KnownSupernodes()) ips.push_back(known.ip);
  EXPECT_EQ(ips, (std::vector<uint32_t>{dotstring_to_ipint("127.0.0.3"),
                                        dotstring_to_ipint("127.0.1.1"),
                                        dotstring_to_ipint("127.0.1.2")}));
}

TEST_F(LinkServerTest, KnownListMakesRoomFrom800Records) {
  StartServer();
  PeerSocket peer;
  ASSERT_TRUE(LinkIn(peer, "127.0.0.3"));
  ASSERT_TRUE(AwaitLinkState(TSupernodeState::SYNCHED));
  std::string pings;
  for (int i = 0; i < 810; i += 2) {
    std::string ping;
    // The last ping, i = 808, carries 999 users as a marker; the wait below ends when the server
    // has worked through the whole batch.
    wire::PutU16(ping, static_cast<uint16_t>(i + 2 == 810 ? 999 : 1));
    ping.append(9, '\0');
    for (int j = i; j < i + 2; ++j) {
      ping += Entry("127.1." + std::to_string(j / 250) + "." + std::to_string(1 + j % 250), 5000);
    }
    pings += LinkFrame(103, ping);
  }
  // The server runs on this same thread and reads nothing while Send loops, so the batch must fit
  // in the socket buffers. It is 405 frames of 26 bytes, 10,530 in all.
  peer.Send(pings);
  ASSERT_TRUE(PumpUntil([&] { return server_->Links()[0].users == 999; }, 2000));
  const auto known = server_->KnownSupernodes();
  // Up to 800 records every one is kept (none was tried); from there the worst make room.
  EXPECT_GE(known.size(), 799u);
  EXPECT_LE(known.size(), 801u);
  // The linked peer is the one record with a successful connect, so it must not be among those
  // that make room.
  EXPECT_TRUE(std::any_of(known.begin(), known.end(), [](const KnownView& k) {
    return k.ip == dotstring_to_ipint("127.0.0.3") && k.connects == 1;
  }));
}

TEST_F(LinkServerTest, StreamWalkKeepsWholePacketsAndDropsACutOne) {
  StartServer();
  PeerSocket peer;
  ASSERT_TRUE(LinkIn(peer, "127.0.0.3"));
  ASSERT_TRUE(AwaitLinkState(TSupernodeState::SYNCHED));
  std::string ping;
  wire::PutU16(ping, 55);
  ping.append(9, '\0');
  ping += Entry("127.0.2.1", 6001);
  std::string cut = LinkFrame(103, std::string(11, '\0') + Entry("127.0.2.2", 6002));
  // The inner header still announces 17 payload bytes while 16 follow. The zlib stream around it
  // is complete, so this is a cut packet and not a broken stream, and the link stays up.
  cut.resize(cut.size() - 1);
  peer.Send(LinkFrame(101, Compress(LinkFrame(103, ping) + cut)));
  ASSERT_TRUE(PumpUntil([&] { return server_->Links()[0].users == 55; }));
  // Extra passes give the cut packet time to take effect if it were wrongly accepted; a third
  // record would then appear.
  for (int i = 0; i < 20; ++i) server_->Pass();
  EXPECT_EQ(server_->KnownSupernodes().size(), 2u);
  EXPECT_EQ(server_->Links()[0].state, TSupernodeState::SYNCHED);
}

TEST_F(LinkServerTest, PayloadAbove1024EndsTheLinkWithOne) {
  StartServer();
  PeerSocket peer;
  ASSERT_TRUE(LinkIn(peer, "127.0.0.3"));
  ASSERT_TRUE(AwaitLinkState(TSupernodeState::SYNCHED));
  // Length 0x0401, low byte first, is 1025, one above the limit, and 0x77 is command 119. No
  // payload follows: the header alone must end the link.
  peer.Send(std::string("\x01\x04\x77", 3));
  const auto [command, payload] = TakeFrame(peer);
  EXPECT_EQ(command, 136);
  EXPECT_EQ(payload, "\x01");
}

TEST_F(LinkServerTest, MinuteDropsUnsynchedAndIdleLinks) {
  StartServer();
  PeerSocket unsynched;
  ASSERT_TRUE(LinkIn(unsynched, "127.0.0.3", 0));
  PeerSocket idle;
  ASSERT_TRUE(LinkIn(idle, "127.0.0.4"));
  ASSERT_TRUE(PumpUntil([&] {
    const auto links = server_->Links();
    return links.size() == 2 && links[1].state == TSupernodeState::SYNCHED;
  }));
  // The first minute finds the unsynched link 60 s old; the synched one was active just now.
  Advance(60'001);
  auto [command, payload] = TakeFrame(unsynched);
  EXPECT_EQ(command, 136);
  EXPECT_EQ(payload, "\x07");
  // Index 1 still names the idle link because a link ended with an error stays in the list for a
  // while, ahead of it.
  EXPECT_EQ(server_->Links()[1].state, TSupernodeState::SYNCHED);
  // The minute's own ping would refresh the link only once sent: a link silent for more than
  // 360 s is dropped first.
  // The minute's ping: no users, two links, and the one supernode that has synched.
  const auto [ping_command, ping] = TakeFrame(idle);
  EXPECT_EQ(ping_command, 103);
  EXPECT_EQ(ping, std::string(10, '\0') + '\2' + Entry("127.0.0.4", kPeerPort));
  Advance(360'001);
  // Assigns into the variables bound above, which is why those are not const.
  std::tie(command, payload) = TakeFrame(idle);
  EXPECT_EQ(command, 136);
  EXPECT_EQ(payload, "\x02");
  // Ten seconds after the error both links are gone.
  Advance(10'001);
  EXPECT_TRUE(PumpUntil([&] { return server_->Links().empty(); }));
}

// One handler registered for 19 receives the payload in three forms: plain as command 119,
// enciphered as command 19, and plain inside a compressed stream. It answers from within the pass
// that delivers the packet. The handshake is done by hand because LinkIn does not hand out the
// pre-login, whose keys are needed here.
TEST_F(LinkServerTest, HooksSeeCommandsOfSynchedLinksAndSendsReachThem) {
  StartServer();
  std::vector<std::string> seen;
  Tsupernode* from = nullptr;
  server_->SetSupernodeCommandHandler(19, [&](Tsupernode& link, std::string_view payload) {
    seen.push_back(std::string(payload));
    from = &link;
    server_->SendToSupernode(link, 111, "hit for " + std::string(payload));
  });
  PeerSocket peer;
  const std::string prelogin = Greet(peer, "127.0.0.3");
  ASSERT_FALSE(prelogin.empty());
  // In the pre-login payload two 16-bit fields and the 128-byte challenge come first, which puts
  // the server's key values at 132 and 134. Packets for the server are enciphered with these, not
  // with the peer's own.
  const uint16_t server_sc = wire::U16(prelogin, 132);
  const uint8_t server_ca = wire::U8(prelogin, 134);
  peer.Send(Login(prelogin));
  ASSERT_EQ(TakeFrame(peer).first, 1);
  ASSERT_EQ(TakeFrame(peer).first, 145);
  // Not synched yet: dropped.
  peer.Send(LinkFrame(119, "early"));
  peer.Send(EndOfSync(3000));
  ASSERT_TRUE(AwaitLinkState(TSupernodeState::SYNCHED));
  peer.Send(LinkFrame(119, "plain"));
  peer.Send(LinkFrame(19, scramble::E1(server_ca, server_sc, "enciphered")));
  peer.Send(LinkFrame(101, Compress(LinkFrame(119, "packed"))));
  for (const char* expected : {"plain", "enciphered", "packed"}) {
    const auto [command, payload] = TakeFrame(peer);
    EXPECT_EQ(command, 111);
    EXPECT_EQ(payload, std::string("hit for ") + expected);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"plain", "enciphered", "packed"}));
  EXPECT_EQ(server_->SendToSynchedSupernodes(170, "to all"), 1u);
  EXPECT_EQ(TakeFrame(peer), (std::pair<int, std::string>{170, "to all"}));
  ASSERT_NE(from, nullptr);
  // The limit of 1024 payload bytes holds for sending too: 1025 bytes are turned down with false.
  EXPECT_FALSE(server_->SendToSupernode(*from, 119, std::string(1025, 'q')));
}

TEST_F(OutgoingLinkTest, LinksToACachedSupernodeOnceItIsDue) {
  // Starts at tick 100 because the default of 1,000,000 is already past the due time. The 40
  // passes below add 100 ms each and reach only 4,100.
  StartServer(nodes_, 100);
  ASSERT_EQ(server_->KnownSupernodes().size(), 1u);
  // A record never tried is due only once the tick passes 600,000 ms.
  EXPECT_EQ(Accepted(40).fd(), -1);
  tick_ = 600'100;
  PeerSocket peer = Accepted();
  ASSERT_NE(peer.fd(), -1);
  EXPECT_EQ(from_, "127.0.0.2");
  const std::string login = TakeLogin(peer);
  ASSERT_FALSE(login.empty());
  // The server's challenge is the last 128 of the login's 157 bytes, from offset 29. A valid reply
  // is its 20-byte proof followed by the 16-bit build number.
  std::string plain = get_crypt_udp_key(login.substr(29, 128));
  wire::PutU16(plain, 3001);
  peer.Send(Reply(login, plain));
  EXPECT_EQ(TakeFrame(peer), (std::pair<int, std::string>{145, EndOfSync(BuildNumber()).substr(3)}));
  peer.Send(EndOfSync(3001));
  ASSERT_TRUE(AwaitLinkState(TSupernodeState::SYNCHED));
  const LinkView link = server_->Links()[0];
  EXPECT_EQ(link.conn_type, TSupernodeConnectionType::LT_CONNECTED);
  EXPECT_EQ(link.port, port_);
  EXPECT_EQ(link.build_no, 3001);
  const auto known = server_->KnownSupernodes();
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].attempts, 1u);
  EXPECT_EQ(known[0].connects, 1u);
  EXPECT_TRUE(known[0].in_use);
}

// Each case breaks one condition: the first reply has the right 22 bytes but a false proof, the
// second a true proof without the two build bytes. The replies are built by functions because a
// true proof depends on the challenge in the login just received.
TEST_F(OutgoingLinkTest, WrongOrShortRepliesMakeNoLink) {
  const struct {
    const char* name;
    std::function<std::string(const std::string& login)> plain;
  } cases[] = {
      {"wrong proof", [](const std::string&) { return std::string(22, 'w'); }},
      {"no build number", [](const std::string& login) {
         return get_crypt_udp_key(login.substr(29, 128));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer(nodes_);
    PeerSocket peer = Accepted();
    ASSERT_NE(peer.fd(), -1);
    const std::string login = TakeLogin(peer);
    ASSERT_FALSE(login.empty());
    peer.Send(Reply(login, c.plain(login)));
    EXPECT_TRUE(AwaitClosed(peer));
    EXPECT_TRUE(server_->Links().empty());
    const auto known = server_->KnownSupernodes();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_FALSE(known[0].in_use);
    EXPECT_EQ(known[0].connects, 0u);
    server_.reset();
  }
}

TEST_F(OutgoingLinkTest, AFailedSupernodeWaitsTenMinutes) {
  StartServer(nodes_);
  PeerSocket peer = Accepted();
  ASSERT_NE(peer.fd(), -1);
  const std::string login = TakeLogin(peer);
  ASSERT_FALSE(login.empty());
  peer.Send(Reply(login, std::string(22, 'w')));
  ASSERT_TRUE(AwaitClosed(peer));
  ASSERT_FALSE(server_->KnownSupernodes()[0].in_use);
  // From here the tick moves only as the test says; each jump runs the half-second step once.
  tick_step_ = 0;
  // The wait holds 10 s short of ten minutes, which leaves room for the few 100 ms passes since
  // the attempt. The next jump brings the sum to 600,001 ms, and the server connects again.
  tick_ += 590'000;
  EXPECT_EQ(Accepted(20).fd(), -1);
  tick_ += 10'001;
  EXPECT_NE(Accepted().fd(), -1);
  EXPECT_EQ(server_->KnownSupernodes()[0].attempts, 2u);
}

// Unlike a wrong proof, which leaves the record in the list for a later attempt, a close between
// greeting and pre-login removes it.
TEST_F(OutgoingLinkTest, SupernodeClosingAfterTheGreetingBecomesUnreliable) {
  StartServer(nodes_);
  PeerSocket peer = Accepted();
  ASSERT_NE(peer.fd(), -1);
  EXPECT_EQ(Take(peer, 6).size(), 6u);
  peer = PeerSocket();
  EXPECT_TRUE(PumpUntil([&] { return server_->KnownSupernodes().empty(); }));
}

// The second program starts first because its port has to be written into the cache file of the
// other before that one starts. Success shows in both logs, where each names the other by its
// listening port.
TEST(TwoSupernodeProgramsTest, LinkWhenOnesCacheNamesTheOther) {
  test::SupernodeServer second;
  ASSERT_EQ(second.Start("127.0.0.5"), "");
  test::SupernodeServer first;
  first.WriteNodesDat("127.0.0.5 " + std::to_string(second.port()) + " 0 0 0 0 0 0 \r\n");
  ASSERT_EQ(first.Start("127.0.0.2"), "");
  const std::string first_synched =
      "link of 127.0.0.5:" + std::to_string(second.port()) + " synched";
  const std::string second_synched =
      "link of 127.0.0.2:" + std::to_string(first.port()) + " synched";
  // Sanitizer builds need far longer than the second a plain build takes.
  for (int i = 0; i < 3000; ++i) {
    // Looks every 20 ms for up to about 60 s and leaves early once both lines are there. The
    // checks after the loop decide the result and print the log on failure.
    if (first.Log().find(first_synched) != std::string::npos &&
        second.Log().find(second_synched) != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(first.Log().find(first_synched), std::string::npos) << first.Log();
  EXPECT_NE(second.Log().find(second_synched), std::string::npos) << second.Log();
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(second.Stop(), 0);
}

}  // namespace
}  // namespace taliq::overlay::server
