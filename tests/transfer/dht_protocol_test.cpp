// The datagram protocol of one node, driven by a stand-in peer over the in-memory fabric.
#include <gtest/gtest.h>
#include <zlib.h>

#include "transfer/dht/codec.h"
#include "transfer/dht/sim.h"

namespace taliq::transfer::dht {
namespace {

// The first octet sits in the lowest byte: 0x0200007F read from the bottom up is 7F, 00, 00, 02.
// Populate relies on this when it shifts the last octet up by 24 bits.
constexpr uint32_t kNode = 0x0200007F;  // 127.0.0.2
constexpr uint32_t kPeer = 0x0900007F;  // 127.0.0.9
constexpr uint16_t kPeerPort = 7000;

// The buffer gets its full 16 bytes beforehand, because the copy writes through a raw pointer and
// cannot grow the string.
std::string Id16(const CU_INT128& id) {
  std::string out(16, '\0');
  CU_INT128_copytoBuffer(id, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string Head(uint8_t opcode) { return std::string{static_cast<char>(kPlain), static_cast<char>(opcode)}; }

// One contact as it travels: 16 bytes of identifier, 4 of address, 2 + 2 of ports and 1 of type,
// 25 in all. Behind the two bytes of Head that gives the 27 bytes of a hello.
std::string Record(const CU_INT128& id, uint32_t ip, uint16_t udp, uint16_t tcp, uint8_t type = 0) {
  std::string r = Id16(id);
  Put32(r, ip);
  Put16(r, udp);
  Put16(r, tcp);
  r.push_back(static_cast<char>(type));
  return r;
}

// compressBound gives the worst-case size to allocate; compress then overwrites `size` with the
// length really written, and the string is cut to it. Without the cut, trailing zeros would follow
// the stream.
std::string Deflated(std::string_view bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
           static_cast<uLong>(bytes.size()));
  out.resize(size);
  return out;
}

// The member order matters: `node` refers to an object that `fabric` hands out, and `me` is read
// from that node, so the fabric must be built first. The peer is no node of the fabric, so what is
// sent to it ends up in `strays`, where Exchange collects it.
class DhtProtocol : public ::testing::Test {
 protected:
  DhtProtocol() : node(fabric.AddNode(kNode)), me(node.engine().me()) {}

  // Hands the node one datagram from the peer and returns its replies to the peer, opened.
  std::vector<std::string> Exchange(std::string_view datagram, uint32_t from = kPeer) {
    // Strays pile up over calls; without this an earlier reply would be counted again.
    fabric.strays.clear();
    node.engine().HandleDatagram(from, kPeerPort, datagram);
    // The fabric counts in tenths of a second, so 11 steps are 1.1 seconds. Every Exchange
    // therefore also moves the clock, which matters to tests with time limits.
    fabric.Run(11);  // past the next once-a-second pass
    std::vector<std::string> replies;
    for (const auto& d : fabric.strays) {
      // The periodic pass may write to other contacts as well, so only datagrams to the asking
      // address count. Those that OpenEnvelope cannot open are left out too.
      if (d.ip != from) continue;
      if (auto open = OpenEnvelope(d.bytes)) replies.push_back(*open);
    }
    return replies;
  }
  // Builds an identifier at a chosen XOR distance from the node. Each distance word stays above
  // 10000, the least that engine admission takes, and the top byte i + 1 keeps the contacts apart:
  // Far(3) lies at 0x04000000 + 20000 in the first word.
  CU_INT128 Far(uint32_t i) const {
    return CU_INT128_fillNXor(me, CU_INT128{{0x01000000u * (i + 1) + 20000, 30000 + i, 40000, 50000}});
  }
  // Fills the table with `count` contacts that answered (class 2).
  void Populate(int count) {
    for (int i = 0; i < count; ++i) {
      // The shift binds tighter than the OR: i = 0 gives 10 << 24 | 0x7F, which is 127.0.0.10.
      // Each contact needs its own address because the next lines look it up by address.
      const uint32_t ip = 0x0000007F | static_cast<uint32_t>(10 + i) << 24;
      node.engine().root().Add(Far(static_cast<uint32_t>(i)), ip, 4000, 4000, 3);
      node.engine().root().FindHost(ip)->updateType(fabric.now());
    }
  }

  SimFabric fabric;
  SimNode& node;
  CU_INT128 me;
};

TEST_F(DhtProtocol, HelloIsAnsweredOnlyAtTwentySevenBytesAndPackedFormsAreBounded) {
  const std::string hello = Head(kHelloRequest) + Record(Far(1), kPeer, kPeerPort, 7001);
  ASSERT_EQ(hello.size(), 27u);
  // A hello must open to exactly 27 bytes, so one byte less, one more or a text prefix gets
  // silence. In the packed form the two head bytes stay outside the zlib stream; 0xEA, the opcode
  // and the deflated 25 bytes open to 27 again. The 9998-byte payload can be opened but has the
  // wrong length for a hello.
  struct Case {
    std::string datagram;
    size_t replies;
  } cases[] = {
      {hello.substr(0, 26), 0},
      {hello, 1},
      {hello + "x", 0},
      {"d1:ad2:id20:" + hello, 0},
      {std::string{char(0xEA), char(kHelloRequest)} + Deflated(hello.substr(2)), 1},
      {std::string{char(0xEA), char(kHelloRequest)} + "not a zlib stream", 0},
      {std::string{char(0xEA), char(kHelloRequest)} + Deflated(std::string(9998, 'a')), 0},
      {std::string{char(0x55)} + hello.substr(1), 0},
  };
  for (const Case& c : cases) {
    const auto replies = Exchange(c.datagram);
    ASSERT_EQ(replies.size(), c.replies) << c.datagram.size();
    if (c.replies == 1) {
      EXPECT_EQ(replies[0].size(), 27u);
      EXPECT_EQ(static_cast<uint8_t>(replies[0][1]), kHelloResponse);
      EXPECT_EQ(replies[0].substr(2, 16), Id16(me));
    }
  }
  // A payload of exactly 9998 bytes after inflation still fits.
  EXPECT_TRUE(OpenEnvelope(std::string{char(0xEA), char(1)} + Deflated(std::string(9998, 'a'))));
  // With the two head bytes, 9998 makes 10000 bytes in all; one byte more and nothing is returned.
  EXPECT_FALSE(OpenEnvelope(std::string{char(0xEA), char(1)} + Deflated(std::string(9999, 'a'))));
}

TEST_F(DhtProtocol, NodeRequestsAnswerWithVerifiedContactsUpToTheirCount) {
  Populate(12);
  const CU_INT128 target = Far(3);
  // The second identifier must be the node's own, or the request is ignored. In the counted form
  // the upper bits of the count byte do not add to the number: 0x25 is 0x20 + 5 and yields 5
  // contacts, while 0x40 leaves 0 and yields no reply. The plain form gives 11 of the 12 contacts.
  struct Case {
    std::string datagram;
    int contacts;  // -1: no reply
  } cases[] = {
      {Head(kNodeRequest) + Id16(target) + Id16(me), 11},
      {Head(kNodeRequest) + Id16(target) + Id16(Far(1)), -1},
      {Head(kNodeRequestCount) + "\x40" + Id16(target) + Id16(me), -1},
      {Head(kNodeRequestCount) + "\x25" + Id16(target) + Id16(me), 5},
      {Head(kNodeRequestCount) + "\x25" + Id16(target) + Id16(me) + "x", -1},
  };
  for (const Case& c : cases) {
    const auto replies = Exchange(c.datagram);
    if (c.contacts < 0) {
      EXPECT_TRUE(replies.empty());
      continue;
    }
    ASSERT_EQ(replies.size(), 1u);
    const std::string& r = replies[0];
    EXPECT_EQ(static_cast<uint8_t>(r[1]), kNodeResponse);
    EXPECT_EQ(r.substr(2, 16), Id16(target));
    EXPECT_EQ(static_cast<uint8_t>(r[18]), c.contacts);
    // Two head bytes, 16 of target and one of count make 19, then 25 for each contact: 11 contacts
    // give 294 bytes.
    EXPECT_EQ(r.size(), 19u + 25u * c.contacts);
    // Closest first: the target itself is a contact.
    EXPECT_EQ(r.substr(19, 16), Id16(target));
  }
}

TEST_F(DhtProtocol, NodeResponsesAreTakenOnlyAtTheirExactLength) {
  // `std::string(1, 2)` is a single byte of value 2, the record count. The total is 2 + 16 + 1 + 2
  // * 25 = 69.
  std::string response = Head(kNodeResponse) + Id16(Far(7)) + std::string(1, 2) +
                         Record(Far(20), 0x1400007F, 4000, 4000) + Record(Far(21), 0x1500007F, 4000, 4000);
  ASSERT_EQ(response.size(), 69u);
  // The overlong form goes first, while the table is empty, so a count of 0 proves that not even
  // its well-formed records were taken.
  Exchange(response + "x");
  EXPECT_EQ(node.engine().root().getNumContacts(), 0u);
  Exchange(response);
  EXPECT_EQ(node.engine().root().getNumContacts(), 2u);
  // Records of a private address, or of a known address under another id, are skipped.
  std::string more = Head(kNodeResponse) + Id16(Far(7)) + std::string(1, 2) +
                     Record(Far(22), 0x0101A8C0, 4000, 4000) + Record(Far(23), 0x1400007F, 4000, 4000);
  Exchange(more);
  EXPECT_EQ(node.engine().root().getNumContacts(), 2u);
}

TEST_F(DhtProtocol, BootstrapRepliesListContactsAndTheNodeLast) {
  Populate(3);
  const auto replies = Exchange(Head(kBootstrapRequest) + Record(Far(30), kPeer, kPeerPort, 7001));
  ASSERT_EQ(replies.size(), 1u);
  const std::string& r = replies[0];
  // The count is 16 bits wide here, at offset 2, and the records start at offset 4. With five of
  // them the reply has 129 bytes and the node's own record starts at 104.
  const size_t count = Get16(r, 2);
  EXPECT_EQ(count, 5u);  // three, the requester just admitted, and the node itself
  ASSERT_EQ(r.size(), 4 + 25 * count);
  EXPECT_EQ(r.substr(4 + 25 * (count - 1), 16), Id16(me));
  EXPECT_NE(node.engine().root().FindHost(kPeer), nullptr);

  // A response is admitted whole and counts as a useful reply.
  SimFabric other(SimFabric::Options{.seed = 2});
  // The opened reply is fed to a node in a separate fabric. All five records must enter, the first
  // node's own included, since to this node it is a contact like the others. The useful-reply
  // counter goes up by one for the datagram, not by five for its records.
  SimNode& fresh = other.AddNode(0x0300007F);
  fresh.engine().HandleDatagram(kNode, 4662, r);
  EXPECT_EQ(fresh.engine().root().getNumContacts(), 5u);
  EXPECT_EQ(fresh.engine().totalcontacts(), 1u);
}

TEST_F(DhtProtocol, AddressRequestsAreAnsweredWithTheSenderAsSeen) {
  const auto replies = Exchange(Head(kAddressRequest));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].size(), 8u);
  EXPECT_EQ(Get32(replies[0], 2), kPeer);
  EXPECT_EQ(Get16(replies[0], 6), kPeerPort);
}

TEST_F(DhtProtocol, FirewallAnswersCountOnlyFromPeersAskedWithinThirtySeconds) {
  const uint32_t before = node.own_address;
  std::string started = Head(kFirewallCheckStarted);
  Put32(started, 0x0700007F);
  Put16(started, 4662);
  std::string reachable = Head(kFirewallCheckResult) + "\x01";
  Put32(reachable, kNode);
  // This peer was not asked for anything, so repeating its answers must change neither the
  // address, the result count nor the firewalled state.
  for (int i = 0; i < 3; ++i) {
    Exchange(started);
    Exchange(reachable);
  }
  EXPECT_EQ(node.own_address, before);
  EXPECT_EQ(node.engine().firewall_results(), 0u);
  EXPECT_TRUE(node.firewalled);

  // A hello response makes the node ask; the answers of that peer then count once each.
  const auto asked = Exchange(Head(kHelloResponse) + Record(Far(2), kPeer, kPeerPort, 7001));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(asked[0][1]), kFirewallCheck);
  EXPECT_EQ(Get16(asked[0], 2), 4662);
  // Four answers at 1.1 seconds each stay well inside the thirty seconds. The first `started` is
  // enough to change the node's address, and the second `reachable` adds nothing to the count.
  Exchange(started);
  Exchange(started + "");
  EXPECT_EQ(node.own_address, 0x0700007Fu);
  Exchange(reachable);
  Exchange(reachable);
  EXPECT_EQ(node.engine().firewall_results(), 1u);
}

TEST_F(DhtProtocol, FirewallChecksAreLimitedPerRequesterAndAnswered) {
  std::string request = Head(kFirewallCheck);
  Put16(request, 7001);
  auto replies = Exchange(request);
  // The check starts (150) and, the fabric's probe finding no node there, fails (151, 0).
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(replies[0][1]), kFirewallCheckStarted);
  EXPECT_EQ(Get32(replies[0], 2), kPeer);
  EXPECT_EQ(static_cast<uint8_t>(replies[1][1]), kFirewallCheckResult);
  EXPECT_EQ(replies[1][2], 0);
  // The first check is already finished here, yet the same address is refused: the limit goes by
  // time since the request, not by whether a check is still open.
  EXPECT_TRUE(Exchange(request).empty());
  fabric.Run(6001);  // ten minutes later the same requester may ask again
  EXPECT_EQ(Exchange(request).size(), 2u);
  for (uint32_t i = 0; i < 25; ++i) {
    node.engine().HandleDatagram(0x0000007F | (40 + i) << 24, kPeerPort, request);
  }
  EXPECT_EQ(node.engine().pending_firewall_checks(), 20u);
}

}  // namespace
}  // namespace taliq::transfer::dht
