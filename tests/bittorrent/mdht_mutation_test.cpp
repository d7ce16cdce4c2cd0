// Seeded mutations of every kind of mainline DHT datagram: the reader and the handlers never
// crash or read outside the datagram, and whatever they send back is itself well formed.
#include <gtest/gtest.h>

#include "bittorrent/dht/messages.h"
#include "tests/bittorrent/mdht_fixture.h"
#include "tests/support/mutation.h"

namespace taliq::bittorrent::testing {
namespace {

// Feeds mutated datagrams to a live node, and then to the parser alone, checking rules that must
// hold whatever the input was. Valid supplies one seed for each kind of message, and
// HandlersStayInsideTheirInput sends the mutations from a known contact while matching queries are
// pending. The node, its clock, store and transfer carry over from one mutation to the next, so
// each round first restores what it relies on: the transaction counter, the pending queries and a
// running search.
class MdhtMutation : public MdhtTest {
 protected:
  std::vector<std::string> Valid() {
    const std::string id = S(Id(0x80, 0x21));
    // Near our own identifier, so an announce for it can be accepted.
    const std::string hash = Id(0x40, 0x77);
    const std::string nodes = Id(0x80, 0x61) + Compact(Loopback(60), 1) + Id(0x81, 0x62) +
                              Compact(Loopback(61), 2);
    auto query = [](const std::string& q, const std::string& a) {
      return D({{"a", a}, {"q", S(q)}, {"t", S("aa")}, {"y", S("q")}});
    };
    auto reply = [](const std::string& r, const std::string& t) {
      return D({{"ip", S(Compact(Loopback(9), 1))}, {"r", r}, {"t", S(t)}, {"y", S("r")}});
    };
    return {
        query("ping", D({{"id", id}})),
        query("find_node", D({{"id", id}, {"target", S(hash)}})),
        query("get_peers", D({{"id", id}, {"info_hash", S(hash)}})),
        query("announce_peer", D({{"id", id}, {"info_hash", S(hash)}, {"port", I(6881)},
                                  {"token", S(dht().MakeToken(Loopback(10)))}})),
        reply(D({{"id", id}}), std::string("\0\0", 2)),
        reply(D({{"id", id}, {"nodes", S(nodes)}}), std::string("\1\0", 2)),
        reply(D({{"id", id}, {"nodes", S(nodes)}, {"token", S("tok")},
                 {"values", L({S(Compact(Loopback(70), 80)), S(Compact(Loopback(71), 81))})}}),
              std::string("\2\0", 2)),
        D({{"e", L({I(201), S("Generic Error")})}, {"t", S("aa")}, {"y", S("e")}}),
    };
  }
};

TEST_F(MdhtMutation, HandlersStayInsideTheirInput) {
  AddAlive(6, 0x80);
  transfers.push_back(std::make_unique<tBittorrentTransfer>(std::make_shared<TransferContext>()));
  transfers.back()->fhashvalue = Id(0x80, 0x99);
  ASSERT_TRUE(dht().mdht_get_peers(*transfers.back()));
  const std::vector<std::string> valid = Valid();
  test::RunMutations(valid, [&](const std::string& input) {
    // Each round finds queries pending at its own transaction ids, so answers can match.
    dht().set_next_transaction(0);
    // Takes transactions 0, 1 and 2, those of the three reply seeds, for the address the input
    // comes from.
    for (int i = 0; i < 3; ++i) {
      dht().SendGetPeers(Loopback(10), 7000, dht().searches().front()->m_target,
                         dht().searches().front().get());
    }
    dht().HandleDatagram(Loopback(10), 7000, input);
    // Runs the periodic work as well, so that damage to stored state shows up in the same round.
    clock += 1;
    dht().CheckSecond();
    dht().CheckEvents();
    for (const dht::MdhtDatagram& sent : Sent()) {
      ASSERT_TRUE(dht::ParseKrpc(sent.bytes)) << sent.bytes;
      ASSERT_NE(sent.port, 0);
    }
    for (const auto& [hash, record] : dht().announced()) {
      ASSERT_EQ(hash.size(), 20u);
      ASSERT_LE(record.peers.size(), dht::kMaxAnnouncedPeers);
    }
    ASSERT_LE(transfers.back()->fsources.size(), kMaxPeers);
    // The clock moves each round, so searches expire; the next round takes the front search and
    // needs one to be there.
    if (dht().searches().empty()) dht().mdht_get_peers(*transfers.back());
    dht().mdht_expireoutpackets();
  });
}

TEST(MdhtReaderMutation, ReaderKeepsItsPromises) {
  // The second seed includes a three-byte value, so even unmutated it tests that only six-byte
  // peers get through.
  const std::vector<std::string> valid = {
      D({{"a", D({{"id", S(Id(1))}, {"port", I(80)}})}, {"q", S("announce_peer")}, {"t", S("t")}, {"y", S("q")}}),
      D({{"r", D({{"id", S(Id(1))}, {"values", L({S("abcdef"), S("abc")})}})}, {"t", S("tt")}, {"y", S("r")}}),
  };
  test::RunMutations(valid, [](const std::string& input) {
    const auto message = dht::ParseKrpc(input);
    // Refusing the input is always a valid outcome; the promises apply to what was accepted.
    if (!message) return;
    ASSERT_EQ(input.front(), 'd');
    ASSERT_EQ(input.back(), 'e');
    for (const std::string& value : message->values) ASSERT_EQ(value.size(), 6u);
    ASSERT_LE(message->id.size(), input.size());
  });
}

}  // namespace
}  // namespace taliq::bittorrent::testing
