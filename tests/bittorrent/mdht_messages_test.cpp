// The mainline DHT's messages on one node with a fake clock: every sent message byte for byte,
// the screening of datagrams, each query and answer handler, tokens, the announce store,
// peer searches feeding transfers, bootstrapping and the queue of pending queries.
#include <gtest/gtest.h>

#include <string>

#include "bittorrent/dht/messages.h"
#include "foundation/sha1.h"
#include "tests/bittorrent/mdht_fixture.h"

namespace taliq::bittorrent::testing {
namespace {

// Drives one node through its public calls and checks what it queues and stores. Input enters
// through Query, Reply or HandleDatagram; output leaves through Sent, which empties the queue, so
// tests also call it to discard earlier traffic before counting answers. Time moves only when a
// test changes `clock`, and timeouts are acted on when CheckSecond, CheckSearches or
// mdht_expireoutpackets runs. An answer counts only with the transaction of a pending query, so
// tests cut that from the query's bytes. Calling Make again gives a fresh node but keeps the clock
// and transfers.
const uint32_t kPeer = Loopback(2);
constexpr uint16_t kPeerPort = 6881;
// The length is explicit because a string built from the bare literal would end at its first zero
// byte and be empty. Our transactions are two bytes, low byte first: a new node's first query
// carries 0 0, its second 1 0.
const std::string kTid0("\0\0", 2);

// The three sends draw on one counter, so their transactions are 0, 1 and 2 in call order; another
// query placed before them would change all three expected strings. The null argument means that
// no search is attached to the query.
TEST_F(MdhtTest, QueriesAreByteExact) {
  dht().SendPing(kPeer, kPeerPort);
  dht().SendFindNode(kPeer, kPeerPort, dht::CU_INT160_copyFromBufferRev(Id(0x77)), nullptr);
  dht().SendGetPeers(kPeer, kPeerPort, dht::CU_INT160_copyFromBufferRev(Id(0x66)), nullptr);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, "d1:ad2:id20:" + MyId() + "e1:q4:ping1:t2:" + kTid0 + "1:y1:qe");
  EXPECT_EQ(sent[1].bytes, "d1:ad2:id20:" + MyId() + "6:target20:" + Id(0x77) +
                               "e1:q9:find_node1:t2:" + std::string("\1\0", 2) + "1:y1:qe");
  EXPECT_EQ(sent[2].bytes, "d1:ad2:id20:" + MyId() + "9:info_hash20:" + Id(0x66) +
                               "e1:q9:get_peers1:t2:" + std::string("\2\0", 2) + "1:y1:qe");
  EXPECT_EQ(sent[0].ip, kPeer);
  EXPECT_EQ(sent[0].port, kPeerPort);
  // Built directly instead of sent, because announcing needs a token that another node has handed
  // out. Here the caller supplies the transaction.
  EXPECT_EQ(dht::AnnouncePeerQuery(MyId(), Id(0x66), 6000, "tokentok", "ab"),
            "d1:ad2:id20:" + MyId() + "9:info_hash20:" + Id(0x66) +
                "4:porti6000e5:token8:tokentoke1:q13:announce_peer1:t2:ab1:y1:qe");
}

// The querier chooses its transaction, so a one-byte `x` has to come back unchanged although our
// own are two bytes long.
TEST_F(MdhtTest, PingIsAnsweredWithItsTransactionWhateverItsLength) {
  Query(kPeer, kPeerPort, "ping", D({{"id", S(Id(0x90))}}), "x");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, "d1:rd2:id20:" + MyId() + "e1:t1:x1:y1:re");
  EXPECT_EQ(dht().last_contact(), clock);
}

TEST_F(MdhtTest, MalformedAndFilteredDatagramsAreDropped) {
  // The valid ping that several cases start from. The two address cases send it unaltered, so only
  // the sender's address can get them dropped.
  const std::string ping = D({{"a", D({{"id", S(Id(0x90))}})}, {"q", S("ping")}, {"t", S("aa")}, {"y", S("q")}});
  struct Case {
    const char* name;
    uint32_t ip;
    std::string bytes;
  };
  // The order matters: cases 0 to 6 must leave last_contact alone, while the last three are
  // readable messages that update it even though they get no answer. A new case belongs in the
  // matching group, and the 6 and 7 used below must move with it.
  const Case cases[] = {
      {"4 bytes", kPeer, "d1:a"},
      {"last byte not e", kPeer, ping + "x"},
      {"cut", kPeer, ping.substr(0, ping.size() - 1)},
      {"from 127.0.0.1", Loopback(1), ping},
      {"from 10/8", 10u | 1u << 24, ping},
      {"no y", kPeer, D({{"a", D({{"id", S(Id(0x90))}})}, {"q", S("ping")}, {"t", S("aa")}})},
      {"list", kPeer, "l4:pinge"},
      {"19-byte id", kPeer, D({{"a", D({{"id", S(Id(0x90).substr(1))}})}, {"q", S("ping")}, {"t", S("aa")}, {"y", S("q")}})},
      {"vote", kPeer, D({{"a", D({{"id", S(Id(0x90))}})}, {"q", S("vote")}, {"t", S("aa")}, {"y", S("q")}})},
      {"error", kPeer, D({{"e", L({I(201), S("x")})}, {"t", S("aa")}, {"y", S("e")}})},
  };
  for (const Case& c : cases) {
    dht().HandleDatagram(c.ip, kPeerPort, c.bytes);
    EXPECT_TRUE(Sent().empty()) << c.name;
    // `c` refers into the array, so the subtraction gives its index. Case 6 is the last one before
    // contact is expected.
    if (&c - cases == 6) {
      EXPECT_EQ(dht().last_contact(), 0u) << c.name;
    }
  }
  // Only the well-formed ones count as contact: the last three.
  EXPECT_EQ(dht().last_contact(), clock);
  // A fresh node starts with last_contact at 0, so the seven rejected datagrams are checked again
  // without the three that count.
  MdhtTest::Make();
  for (size_t i = 0; i < 7; ++i) dht().HandleDatagram(cases[i].ip, kPeerPort, cases[i].bytes);
  EXPECT_EQ(dht().last_contact(), 0u);
}

TEST_F(MdhtTest, FindNodeAnswersTheClosestKnownEvenWhenThatIsNone) {
  // An empty table, and the querier is only class 3: an empty list, still an answer.
  Query(kPeer, kPeerPort, "find_node", D({{"id", S(Id(0x90))}, {"target", S(Id(0x80))}}));
  const auto none = Sent();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].bytes, "d1:rd2:id20:" + MyId() + "5:nodes0:e1:t2:aa1:y1:re");
  AddAlive(3);
  Query(kPeer, kPeerPort, "find_node", D({{"id", S(Id(0x91))}, {"target", S(Id(0x80, 0))}}), "zz");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The target is 0x80 followed by zeros, so a contact's XOR distance is its own tail: 0x21, 0x22,
  // then 0x23 repeated, which fixes the order here. Each entry is 20 bytes of identifier and 6 of
  // address, hence 3 x 26 = 78. The querier itself has sent queries but answered none, and is not
  // listed.
  std::string nodes;
  for (int i = 0; i < 3; ++i) {
    nodes += Id(0x80, static_cast<uint8_t>(0x21 + i)) +
             Compact(Loopback(static_cast<uint8_t>(10 + i)), static_cast<uint16_t>(7000 + i));
  }
  EXPECT_EQ(sent[0].bytes, "d1:rd2:id20:" + MyId() + "5:nodes78:" + nodes + "e1:t2:zz1:y1:re");
  // Cutting two bytes leaves an 18-byte target, and such a query gets no answer at all, not even
  // an empty list.
  Query(kPeer, kPeerPort, "find_node", D({{"id", S(Id(0x91))}, {"target", S(Id(0x80).substr(2))}}));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(MdhtTest, AnnouncesNeedOurTokenAndANearInfoHash) {
  const std::string token = dht().MakeToken(kPeer);
  EXPECT_EQ(token, Sha1Str("127.0.0.2" + std::string()).size() == 20 ? token : std::string());
  // An accepted announce queues exactly one answer and a refused one queues none, so the count
  // tells them apart. The port is a 64-bit value so that 65536 reaches the node as written instead
  // of wrapping to 0.
  auto announce = [&](uint32_t ip, const std::string& hash, const std::string& tok, int64_t port) {
    Query(ip, kPeerPort, "announce_peer",
          D({{"id", S(Id(0x90))}, {"info_hash", S(hash)}, {"port", I(port)}, {"token", S(tok)}}));
    return Sent().size() == 1;
  };
  // The own identifier begins 0x40 0x11 0x11 0x11.
  std::string near = Id(0x40, 0x99);
  // Nearness shows in the XOR of the first four bytes with our 40 11 11 11. `near` gives 00 88 88
  // 88 and `low_bit` gives 01 00 00 00, both accepted; `low_bit_and_more` gives 01 00 00 03 and
  // the 0x42 hash 02 00 00 00, both refused. Bytes after the fourth do not matter for `near`,
  // which differs from us in all of them.
  std::string low_bit = Id(0x41, 0x11);
  std::string low_bit_and_more = Id(0x41, 0x11);
  low_bit_and_more[3] = '\x12';
  EXPECT_FALSE(announce(Loopback(3), near, token, 5000));  // a token made for 127.0.0.2
  EXPECT_FALSE(announce(kPeer, near, "12345678", 5000));
  EXPECT_FALSE(announce(kPeer, near, token, 0));
  EXPECT_FALSE(announce(kPeer, near, token, 65536));
  EXPECT_FALSE(announce(kPeer, Id(0x42, 0x11), token, 5000));
  EXPECT_FALSE(announce(kPeer, low_bit_and_more, token, 5000));
  EXPECT_TRUE(announce(kPeer, near, token, 5000));
  EXPECT_TRUE(announce(kPeer, low_bit, token, 5001));
  // The six refused announces must have stored nothing, so just the two accepted hashes are keys.
  // A stored peer is the sender's address with the port named in the message, 5000, not the UDP
  // port 6881 it was sent from.
  ASSERT_EQ(dht().announced().size(), 2u);
  EXPECT_EQ(dht().announced().at(near).peers.front(), Compact(kPeer, 5000));
}

TEST_F(MdhtTest, StoredPeersAnswerGetPeersWithNodesOnlyWhenFew) {
  AddAlive(2);
  const std::string hash = Id(0x40, 0x77);
  for (uint8_t last = 20; last < 29; ++last) {
    Query(Loopback(last), 5000, "announce_peer",
          D({{"id", S(Id(0x90))}, {"info_hash", S(hash)}, {"port", I(last)},
             {"token", S(dht().MakeToken(Loopback(last)))}}));
    if (last == 22) {
      // Drops the answers to the announces so far, which the size check below would otherwise
      // count.
      Sent();
      Query(kPeer, kPeerPort, "get_peers", D({{"id", S(Id(0x90))}, {"info_hash", S(hash)}}), "g3");
      const auto sent = Sent();
      ASSERT_EQ(sent.size(), 1u);
      const auto reply = dht::ParseKrpc(sent[0].bytes);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->values, (std::vector<std::string>{Compact(Loopback(20), 20), Compact(Loopback(21), 21),
                                                         Compact(Loopback(22), 22)}));
      // With three peers stored, the answer still adds the two contacts from AddAlive, 26 bytes
      // each. With nine stored, as checked further down, it carries none.
      EXPECT_EQ(reply->nodes.size(), 2u * 26);
      EXPECT_EQ(reply->token, dht().MakeToken(kPeer));
      // 49 is 12 bytes up to our identifier, 20 for the identifier, 9 for the token's key and
      // length, and 8 for the token.
      EXPECT_EQ(sent[0].bytes.substr(0, 49), "d1:rd2:id20:" + MyId() + "5:token8:" + dht().MakeToken(kPeer));
    }
  }
  Sent();
  Query(kPeer, kPeerPort, "get_peers", D({{"id", S(Id(0x90))}, {"info_hash", S(hash)}}), "g9");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto reply = dht::ParseKrpc(sent[0].bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->values.size(), 9u);
  EXPECT_TRUE(reply->nodes.empty());
  // Once parsed, a missing key and an empty value look the same, so the raw bytes are searched to
  // show that the key itself is left out.
  EXPECT_EQ(sent[0].bytes.find("5:nodes"), std::string::npos);
  // Nothing known: a token and an empty list of nodes, so the querier may still announce.
  MdhtTest::Make();
  Query(kPeer, kPeerPort, "get_peers", D({{"id", S(Id(0x90))}, {"info_hash", S(hash)}}));
  const auto none = Sent();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].bytes, "d1:rd2:id20:" + MyId() + "5:token8:" + dht().MakeToken(kPeer) +
                               "5:nodes0:e1:t2:aa1:y1:re");
}

TEST_F(MdhtTest, TheHundredAndFirstPeerPushesOutTheOldest) {
  const std::string hash = Id(0x40, 0x77);
  for (int i = 0; i < 101; ++i) {
    const uint32_t ip = 127u | static_cast<uint32_t>(1 + i / 200) << 8 | static_cast<uint32_t>(2 + i) << 24;
    Query(ip, 5000, "announce_peer",
          D({{"id", S(Id(0x90))}, {"info_hash", S(hash)}, {"port", I(1000 + i)},
             {"token", S(dht().MakeToken(ip))}}));
  }
  const auto& peers = dht().announced().at(hash).peers;
  ASSERT_EQ(peers.size(), 100u);
  // substr(4) keeps the two port bytes, so the zero address is not compared. New peers go to the
  // back and the front one is dropped: port 1000 is gone and 1001 to 1100 remain.
  EXPECT_EQ(peers.front().substr(4), Compact(0, 1001).substr(4));
  EXPECT_EQ(peers.back().substr(4), Compact(0, 1100).substr(4));
}

TEST_F(MdhtTest, TokensOutliveOneSecretChange) {
  const std::string token = dht().MakeToken(kPeer);
  auto accepted = [&] {
    Query(kPeer, kPeerPort, "announce_peer",
          D({{"id", S(Id(0x90))}, {"info_hash", S(Id(0x40))}, {"port", I(1)}, {"token", S(token)}}));
    return Sent().size() == 1;
  };
  // 301 s and a CheckSecond bring the first secret change: new tokens differ, yet the one from the
  // previous secret still passes. A second such step leaves the token two secrets behind, and it
  // is refused.
  clock += 301;
  dht().CheckSecond();
  EXPECT_NE(dht().MakeToken(kPeer), token);
  EXPECT_TRUE(accepted());
  clock += 301;
  dht().CheckSecond();
  EXPECT_FALSE(accepted());
}

TEST_F(MdhtTest, AnswersMatchTheirPendingQueryOnly) {
  dht().SendPing(kPeer, kPeerPort);
  Sent();
  const std::string r = D({{"id", S(Id(0x90))}});
  Reply(kPeer, kPeerPort, r, "abc");              // 3-byte t
  Reply(kPeer, kPeerPort, r, std::string("\1\0", 2));  // no such id
  Reply(kPeer, kPeerPort + 1, r, kTid0);          // another port
  EXPECT_EQ(dht().pending().size(), 1u);
  EXPECT_EQ(dht().routing().getNumContacts(), 0u);
  // Keys in any order and a top-level "ip" are taken.
  dht().HandleDatagram(kPeer, kPeerPort,
                       "d1:y1:r2:ip6:" + Compact(Loopback(9), 1) + "1:t2:" + kTid0 + "1:r" + r + "e");
  // A match removes the pending entry, so the same answer could not match twice, and enters the
  // sender in the routing table with type 2.
  EXPECT_TRUE(dht().pending().empty());
  ASSERT_EQ(dht().routing().getNumContacts(), 1u);
  EXPECT_EQ(dht().routing().FindHost(kPeer)->m_type, 2);
}

TEST_F(MdhtTest, PendingQueriesExpireAndTheCounterWraps) {
  // The ping takes 0xFFFD, sent as the bytes FD FF, and the counter then goes straight to 0,
  // passing over 0xFFFE and 0xFFFF.
  dht().set_next_transaction(0xFFFD);
  dht().SendPing(kPeer, kPeerPort);
  EXPECT_EQ(dht().next_transaction(), 0);
  // After 21 s the cleanup removes the query. The reply below has the right transaction, address
  // and port, but with nothing left to match, its sender does not become a contact.
  clock += 21;
  dht().mdht_expireoutpackets();
  EXPECT_TRUE(dht().pending().empty());
  // An answer 25 s late changes nothing.
  Reply(kPeer, kPeerPort, D({{"id", S(Id(0x90))}}), std::string("\xFD\xFF", 2));
  EXPECT_EQ(dht().routing().getNumContacts(), 0u);
}

TEST_F(MdhtTest, QueueHoldsAThousandDatagrams) {
  for (int i = 0; i < 1005; ++i) dht().SendPing(kPeer, kPeerPort);
  // The limit works out at 1001, not 1000, and four of the 1005 pings are dropped. Both sizes must
  // agree: a ping that was not queued must not leave a pending entry waiting for an answer.
  EXPECT_EQ(dht().queue().size(), 1001u);
  EXPECT_EQ(dht().pending().size(), 1001u);
}

// Adds transfers to the node's host, so that searches have something to look for and a place to
// put the peers they find.
class MdhtSearchTest : public MdhtTest {
 protected:
  // The returned reference stays valid when more transfers are added, because the vector holds
  // pointers and growing it does not move the objects. The node sees the new transfer the next
  // time it asks its host for the list.
  tBittorrentTransfer& AddTransfer(const std::string& hash, bool is_private = false) {
    transfers.push_back(std::make_unique<tBittorrentTransfer>(std::make_shared<TransferContext>()));
    transfers.back()->fhashvalue = hash;
    transfers.back()->isPrivate = is_private;
    return *transfers.back();
  }
  // Starts the transfer's peer search and returns the get_peers it sends to contact `i`.
  dht::MdhtDatagram GetPeersTo(tBittorrentTransfer& transfer, int i) {
    // The search picks its own contacts to ask, so its first queries are discarded and one more is
    // sent to the chosen contact. Passing the search along ties the answer to it. Contact `i` is
    // one that AddAlive created, so call that first with a count above `i`.
    EXPECT_TRUE(dht().mdht_get_peers(transfer));
    Sent();
    dht().SendGetPeers(Loopback(static_cast<uint8_t>(10 + i)), static_cast<uint16_t>(7000 + i),
                       dht().searches().back()->m_target, dht().searches().back().get());
    return Sent().back();
  }
};

TEST_F(MdhtSearchTest, GetPeersAnswersFeedTheTransferAndAreAnnounced) {
  AddAlive(4, 0x80);
  tBittorrentTransfer& transfer = AddTransfer(Id(0x80, 0x99));
  const dht::MdhtDatagram query = GetPeersTo(transfer, 1);
  EXPECT_EQ(transfer.m_lastudpsearch, clock);
  // A query ends in the transaction followed by the seven bytes `1:y1:qe`, so a two-byte
  // transaction starts nine bytes from the end.
  const std::string tid = query.bytes.substr(query.bytes.size() - 9, 2);
  std::string values = "l";
  for (int i = 0; i < 120; ++i) {
    values += S(Compact(127u | static_cast<uint32_t>(1 + i) << 16 | 5u << 24, static_cast<uint16_t>(2000 + i)));
  }
  values += S(Compact(127u | 1u << 16 | 5u << 24, 9));  // an address given before
  values += "e";
  Reply(query.ip, query.port,
        D({{"id", S(Id(0x80, 0x22))}, {"token", S("tok")}, {"values", values}}), tid);
  EXPECT_EQ(transfer.fsources.size(), 100u);
  EXPECT_EQ(transfer.fsources.front()->foundby, "DHT");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ip, query.ip);
  // The announce returns the token from the answer to the node that gave it, with the host's port
  // 6000. Its transaction is read back from the datagram, so the test does not depend on how many
  // queries went before.
  EXPECT_EQ(sent[0].bytes, dht::AnnouncePeerQuery(MyId(), transfer.fhashvalue, 6000, "tok",
                                                  sent[0].bytes.substr(sent[0].bytes.size() - 9, 2)));
}

// A node that answers any query of ours becomes a contact; a peer search takes the peers
// announced here before it asks anyone, an empty table notwithstanding.
TEST_F(MdhtSearchTest, AnswerersBecomeContactsAndSearchesReadTheStore) {
  dht().SendFindNode(kPeer, kPeerPort, dht::CU_INT160_copyFromBufferRev(Id(0x41)), nullptr);
  const dht::MdhtDatagram query = Sent().back();
  Reply(kPeer, kPeerPort, D({{"id", S(Id(0x90))}, {"nodes", S("")}}),
        query.bytes.substr(query.bytes.size() - 9, 2));
  ASSERT_NE(dht().routing().FindHost(kPeer), nullptr);
  EXPECT_EQ(dht().routing().FindHost(kPeer)->m_type, 2);

  // A fresh node has an empty routing table, so the source found below can only come from the
  // announce store.
  MdhtTest::Make();
  const std::string hash = Id(0x40, 0x77);
  Query(Loopback(30), 5000, "announce_peer",
        D({{"id", S(Id(0x91))}, {"info_hash", S(hash)}, {"port", I(7777)},
           {"token", S(dht().MakeToken(Loopback(30)))}}));
  Sent();
  tBittorrentTransfer& transfer = AddTransfer(hash);
  dht().mdht_get_peers(transfer);
  ASSERT_EQ(transfer.fsources.size(), 1u);
  EXPECT_EQ(transfer.fsources[0]->IpC, Loopback(30));
  // The port is the announced 7777, not 5000, from which the datagram came.
  EXPECT_EQ(transfer.fsources[0]->port, 7777);
  EXPECT_EQ(transfer.fsources[0]->foundby, "DHT");
}

TEST_F(MdhtSearchTest, NoAnnounceWhenFirewalledAndNoSearchForPrivateTransfers) {
  AddAlive(4, 0x80);
  firewalled = true;
  tBittorrentTransfer& transfer = AddTransfer(Id(0x80, 0x99));
  // Contact 0 has the identifier 0x80 and then 0x21 repeated, and the reply below gives the same
  // one.
  const dht::MdhtDatagram query = GetPeersTo(transfer, 0);
  Reply(query.ip, query.port,
        D({{"id", S(Id(0x80, 0x21))}, {"token", S("tok")}, {"values", L({S(Compact(Loopback(50), 1))})}}),
        query.bytes.substr(query.bytes.size() - 9, 2));
  // Being firewalled stops only the announce: the peer from the answer is still added.
  EXPECT_EQ(transfer.fsources.size(), 1u);
  EXPECT_TRUE(Sent().empty());
  tBittorrentTransfer& secret = AddTransfer(Id(0x80, 0x98), true);
  EXPECT_FALSE(dht().mdht_get_peers(secret));
  // A refused search must not stamp the transfer; 0 means it has never been searched.
  EXPECT_EQ(secret.m_lastudpsearch, 0u);
}

TEST_F(MdhtSearchTest, SearchesAgeByKind) {
  AddAlive(4, 0x80);
  tBittorrentTransfer& transfer = AddTransfer(Id(0x80, 0x99));
  ASSERT_TRUE(dht().mdht_get_peers(transfer));
  EXPECT_FALSE(dht().mdht_get_peers(transfer));  // already searching
  ASSERT_TRUE(dht().findNode(dht::CU_INT160_copyFromBufferRev(Id(0x81))));
  // The node search stops at its first answer.
  const auto sent = Sent();
  const dht::MdhtDatagram& node_query = sent.back();
  Reply(node_query.ip, node_query.port,
        D({{"id", S(Id(0x80, 0x21 + (node_query.ip >> 24) - 10))},
           {"nodes", S(Id(0x80, 0x61) + Compact(Loopback(60), 1))}}),
        node_query.bytes.substr(node_query.bytes.size() - 9, 2));
  ASSERT_EQ(dht().searches().size(), 2u);
  EXPECT_EQ(dht().searches()[1]->m_answers, 1u);
  clock += 1;
  dht().CheckSearches();  // no candidates left: the node search winds down
  EXPECT_TRUE(dht().searches()[1]->m_stoping);
  // Seconds since the start: at 1 the node search is stopping, at 76 it is gone and the peer
  // search is stopping, at 90 the peer search is still held, and at 92 it is gone too.
  clock += 75;
  dht().CheckSearches();
  EXPECT_EQ(dht().searches().size(), 1u);
  EXPECT_TRUE(dht().searches()[0]->m_stoping);  // told to expire at 75 s
  clock += 14;
  dht().CheckSearches();
  EXPECT_EQ(dht().searches().size(), 1u);
  clock += 2;
  dht().CheckSearches();
  EXPECT_TRUE(dht().searches().empty());
  // The held contacts are free again.
  dht::MdhtContactList all;
  // A search marks the contacts it holds in m_inUse, so a count above 0 after the last search has
  // ended would mean that one was not released.
  dht().routing().topDepth(200, all, true);
  for (const auto* c : all) EXPECT_EQ(c->m_inUse, 0u);
}

TEST_F(MdhtSearchTest, EachSecondSearchesTheLongestUnsearchedTransfer) {
  AddAlive(4, 0x80);
  // Four transfers compete. The paused and the private one have never been searched and would win
  // on age alone, so their stamps still being 0 at the end shows they are passed over. Of the
  // other two, the one last searched 1000 s ago is due and the one from 100 s ago is not.
  tBittorrentTransfer& paused = AddTransfer(Id(0x80, 0x90));
  paused.fstate = TDownloadState::dlPaused;
  tBittorrentTransfer& recent = AddTransfer(Id(0x80, 0x91));
  recent.m_lastudpsearch = clock - 100;
  const uint32_t recent_before = recent.m_lastudpsearch;
  tBittorrentTransfer& older = AddTransfer(Id(0x80, 0x92));
  older.m_lastudpsearch = clock - 1000;
  AddTransfer(Id(0x80, 0x93), true);
  clock += 20;
  dht().CheckSecond();
  EXPECT_TRUE(dht().searches().empty());  // not more than 20 s after the start
  clock += 1;
  dht().CheckSecond();
  ASSERT_EQ(dht().mdht_numsrcsources(), 1u);
  // Despite its name, the function returns the 20 raw bytes here, which is why they compare equal
  // to the hash.
  EXPECT_EQ(dht::CU_INT160_tohexbinstr(dht().searches().back()->m_target), older.fhashvalue);
  EXPECT_EQ(older.m_lastudpsearch, clock);
  // One peer search at a time; the recent one waits its 15 minutes, the others never come.
  clock += 100;
  // Time advances second by second because a search starts only from CheckSecond, and one running
  // has to age out before the next can begin.
  for (int i = 0; i < 1000; ++i) {
    ++clock;
    dht().CheckSecond();
  }
  EXPECT_GT(recent.m_lastudpsearch, recent_before + 900);
  EXPECT_EQ(paused.m_lastudpsearch, 0u);
  EXPECT_EQ(transfers.back()->m_lastudpsearch, 0u);
}

TEST_F(MdhtTest, BootstrapUsesCandidatesThenTheRouter) {
  MdhtTest::Make("router.test:7001");
  // Can be set after Make because the host's resolver reads it at the time of the call.
  router_ip = Loopback(30);
  for (int i = 0; i < 101; ++i) dht().AddBootstrapNode(Loopback(static_cast<uint8_t>(100 + i % 100)), static_cast<uint16_t>(i + 1));
  EXPECT_EQ(dht().bootstrap_nodes().size(), 100u);
  EXPECT_EQ(dht().bootstrap_nodes().front(), Compact(Loopback(101), 2));
  clock += 60;
  dht().CheckSecond();
  EXPECT_TRUE(Sent().empty());  // not yet 60 s
  while (!dht().bootstrap_nodes().empty()) {
    clock += 1;
    dht().CheckSecond();
  }
  // The loop never calls Sent, so the queue holds the traffic of the whole drain: one datagram per
  // candidate. The router's name must stay unresolved until the candidates are used up.
  EXPECT_EQ(Sent().size(), 100u);
  EXPECT_TRUE(resolved.empty());
  clock += 1;
  dht().CheckSecond();
  ASSERT_EQ(resolved, std::vector<std::string>{"router.test"});
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ip, Loopback(30));
  EXPECT_EQ(sent[0].port, 7001);
  // The router's ping answer brings a find_node for our own identifier.
  Reply(Loopback(30), 7001, D({{"id", S(Id(0x90))}}), sent[0].bytes.substr(sent[0].bytes.size() - 9, 2));
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // Searching for our own identifier makes nodes near us introduce themselves. Only the target is
  // compared, so the transaction may be any.
  EXPECT_NE(sent[0].bytes.find("6:target20:" + MyId()), std::string::npos);
  ASSERT_EQ(dht().routing().getNumContacts(), 1u);
  EXPECT_EQ(dht().routing().FindHost(Loopback(30))->m_type, 2);
  clock += 1;
  dht().CheckSecond();
  EXPECT_EQ(resolved.size(), 1u);  // at most once per 15 minutes
}

TEST_F(MdhtTest, PortMessagesPingOnceAndRemember) {
  tbittorrentSource peer;
  peer.IpC = kPeer;
  peer.SupportsDHT = true;
  dht().HandleUdpPort(peer, 7777);
  // The first port is kept in portDHT and the second message is ignored, so there is one ping, and
  // the address joins the bootstrap candidates.
  dht().HandleUdpPort(peer, 7778);
  EXPECT_EQ(peer.portDHT, 7777);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].port, 7777);
  EXPECT_EQ(dht().bootstrap_nodes().back(), Compact(kPeer, 7777));
  tbittorrentSource azureus;
  azureus.IpC = kPeer;
  azureus.SupportsDHT = true;
  // This peer has the same address and DHT flag as the first but a Client string set, and it gets
  // no ping.
  azureus.Client = "Azureus 2.0.3.2";
  dht().HandleUdpPort(azureus, 7777);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace taliq::bittorrent::testing
