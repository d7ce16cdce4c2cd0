// Identifiers, contact classes, bins, zones, admission and the node file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_home.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/node_file.h"
#include "transfer/dht/routing.h"
#include "transfer/dht/sim.h"
#include "transfer/dht/uint128.h"

namespace taliq::transfer::dht {
namespace {

// The first word is the most significant one.
CU_INT128 Id(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return CU_INT128{{a, b, c, d}}; }

TEST(DhtIdentifier, ShiftsAddsBitsAndCompares) {
  // A shift by 33 is one whole word plus one bit: 0x80000001 moves from word 2 to word 1, becomes
  // 2, and its top bit carries into word 0 as 1. Whole words need separate handling because C++
  // does not define shifting a 32-bit value by 32 or more.
  struct Shift {
    uint32_t bits;
    CU_INT128 in, out;
  } shifts[] = {
      {0, Id(1, 2, 3, 4), Id(1, 2, 3, 4)},
      {33, Id(0, 0, 0x80000001, 0), Id(1, 2, 0, 0)},
      {33, Id(0, 0, 1, 0x80000000), Id(0, 3, 0, 0)},
      {128, Id(~0u, ~0u, ~0u, ~0u), Id(0, 0, 0, 0)},
      {1, Id(0, 0, 0, 0x80000000), Id(0, 0, 1, 0)},
  };
  for (const Shift& s : shifts) {
    CU_INT128 v = s.in;
    CU_Int128_shiftLeft(v, s.bits);
    EXPECT_EQ(v, s.out) << s.bits;
  }
  CU_INT128 sum = Id(0, 0, 0, 0xFFFFFFFF);
  CU_Int128_add(sum, 1u);
  EXPECT_EQ(sum, Id(0, 0, 1, 0));
  CU_INT128 wrap = Id(~0u, ~0u, ~0u, ~0u);
  CU_Int128_add(wrap, 1u);
  EXPECT_EQ(wrap, Id(0, 0, 0, 0));

  // The upper words must count: this value is 2^32, though its lowest word is 0 and would look
  // smaller by itself.
  EXPECT_EQ(CU_INT128_compareTo(Id(0, 0, 1, 0), 0xFFFFFFFF), 1);
  EXPECT_EQ(CU_INT128_compareTo(Id(1, 0, 0, 0), 5), 1);
  EXPECT_EQ(CU_INT128_compareTo(Id(0, 0, 0, 4), 5), -1);
  EXPECT_EQ(CU_INT128_compareTo(Id(0, 0, 0, 5), 5), 0);
  EXPECT_TRUE(CU_INT128_MinorOf(Id(0, 0, 0, 4), 5));

  // Bits are numbered from the top: 0 is the highest bit of the first word and 127 the lowest of
  // the last. A number past the end reads as 0.
  CU_INT128 bits;
  CU_Int128_setBitNumber(bits, 0, 1);
  CU_Int128_setBitNumber(bits, 127, 1);
  EXPECT_EQ(bits, Id(0x80000000, 0, 0, 1));
  EXPECT_EQ(CU_INT128_getBitNumber(bits, 0), 1u);
  EXPECT_EQ(CU_INT128_getBitNumber(bits, 1), 0u);
  EXPECT_EQ(CU_INT128_getBitNumber(bits, 200), 0u);

  const uint8_t wire[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const CU_INT128 read = CU_INT128_copyFromBuffer(wire);
  // Each word is stored low byte first, so wire bytes 1, 2, 3, 4 read as 0x04030201. The hex form
  // with `false` follows the wire order, and with `true` it shows each word as a number.
  EXPECT_EQ(read.w[0], 0x04030201u);
  uint8_t back[16];
  CU_INT128_copytoBuffer(read, back);
  EXPECT_EQ(0, memcmp(wire, back, 16));
  EXPECT_EQ(CU_INT128_tohexstr(read, false), "0102030405060708090A0B0C0D0E0F10");
  EXPECT_EQ(CU_INT128_tohexstr(read, true), "04030201080706050C0B0A09100F0E0D");

  std::mt19937 random(7);
  const CU_INT128 filled = CU_Int128_fill(Id(0xFFFFFFFF, 0, 0, 0), 20, random);
  // The top 20 bits are kept and the rest is random. Shifting out the 12 random bits of the first
  // word leaves the 20 fixed ones.
  EXPECT_EQ(filled.w[0] >> 12, 0xFFFFFu);
}

// Gives the routing code a clock the tests set by hand and counts the lookups and hellos it asks
// for. The callbacks capture the fixture, so a change to `now` is seen at the next call, in
// seconds by `now` and in milliseconds by `tick`.
struct TreeFixture : ::testing::Test {
  TreeFixture() {
    context.me = Id(0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321);
    context.now = [this] { return now; };
    context.tick = [this] { return now * 1000; };
    context.find_node = [this](const CU_INT128&) { ++lookups; };
    context.send_hello = [this](uint32_t, uint16_t) { ++hellos; };
  }
  // An identifier at `distance` from the own one.
  CU_INT128 At(const CU_INT128& distance) const { return CU_INT128_fillNXor(distance, context.me); }

  uint32_t now = 100000;
  int lookups = 0;
  int hellos = 0;
  RoutingContext context;
};

TEST_F(TreeFixture, EleventhContactSplitsNearZonesAndIsRefusedFarAway) {
  // The cases sit on the edge of the rule: at level 4 a full zone splits at index 4 but not at 5,
  // while at level 3 it still splits at 6.
  struct Case {
    uint32_t level;
    uint32_t index;
    bool splits;
  } cases[] = {{3, 6, true}, {4, 5, false}, {4, 4, true}, {0, 0, true}};
  for (const Case& c : cases) {
    TRoutingZone zone(context, nullptr, c.level, CU_Int128_setValue(c.index), false);
    // The bit at 31 - level picks the half of the zone. It alternates with i, so a split leaves
    // six contacts on one side and five on the other, and neither half is over ten.
    for (uint32_t i = 0; i < 11; ++i) {
      // Distances spread over both halves of the zone, each word well away from 0.
      const CU_INT128 distance = Id(0x00100000u * (i + 1) | (i % 2) << (31 - c.level), 50000 + i, 60000, 70000);
      const bool added = zone.Add(At(distance), 0x0200007F + i * 0x1000000, 4000, 4001, 3);
      EXPECT_EQ(added, i < 10 || c.splits) << c.level << "/" << c.index << " #" << i;
    }
    EXPECT_EQ(zone.isLeaf(), !c.splits);
    EXPECT_EQ(zone.getNumContacts(), c.splits ? 11u : 10u);
  }
}

TEST_F(TreeFixture, AdmissionRefusesOwnAndZeroAndUpdatesKnown) {
  TRoutingZone root(context);
  EXPECT_FALSE(root.Add(context.me, 1, 2, 3, 3));
  EXPECT_FALSE(root.Add(CU_INT128{}, 1, 2, 3, 3));
  const CU_INT128 id = At(Id(0x40000000, 1, 2, 3));
  EXPECT_TRUE(root.Add(id, 0x0200007F, 5000, 5001, 3));
  // The same identifier is not added twice: the call succeeds, but it overwrites the address and
  // ports of the contact already there. The engine's AddContact is stricter and refuses a changed
  // address.
  EXPECT_TRUE(root.Add(id, 0x0300007F, 6000, 6001, 3));
  EXPECT_EQ(root.getNumContacts(), 1u);
  TContact* c = root.getContact(id, CU_INT128_fillNXor(id, context.me));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_ip, 0x0300007Fu);
  EXPECT_EQ(c->m_udpPort, 6000);
  EXPECT_EQ(c->m_tcpPort, 6001);
}

TEST_F(TreeFixture, ClassesClimbUntilTheSmallTimerRemovesUnlessInUse) {
  TRoutingZone root(context);
  for (uint32_t i = 0; i < 8; ++i) root.Add(At(Id(0x10000000 * (i + 1), 7, 8, 9)), 0x0200007F + (i << 24), 4000, 4000, 3);
  ContactList all;
  root.getAllEntries(all, true);
  ASSERT_EQ(all.size(), 8u);
  TContact* held = all[0];
  TContact* dropped = all[1];
  held->updateType(now);
  EXPECT_EQ(held->m_type, 2);
  ContactList verified;
  // The 2 is the worst class accepted. Only `held` has been confirmed so far, so the other seven
  // are passed over.
  EXPECT_EQ(root.getClosestTo(2, context.me, CU_INT128{}, 10, verified, true, false), 1);
  EXPECT_EQ(verified[0], held);

  dropped->updateType(now);
  // Two checks, each 11 seconds after the last clock step, take a contact from class 2 to class 4.
  for (TContact* c : {held, dropped}) {
    now += 11;
    c->checkingType(now);
    now += 11;
    c->checkingType(now);
    EXPECT_EQ(c->m_type, 4);
  }
  // Both contacts have failed and are overdue after 121 more seconds. The use count is the one
  // thing that spares `held`, so the pass brings eight contacts down to seven.
  ++held->m_inUse;
  now += 121;
  root.onSmallTimer();
  EXPECT_EQ(root.getNumContacts(), 7u);
  EXPECT_NE(root.FindHost(held->m_ip), nullptr);
  // Seven of ten places taken: the oldest, failed and held, goes to the back; next time the
  // new oldest, due since the last pass, gets a hello.
  EXPECT_EQ(hellos, 0);
  root.onSmallTimer();
  EXPECT_EQ(hellos, 1);
}

TEST_F(TreeFixture, TimersStartLookupsAtMostEveryTenSeconds) {
  TRoutingZone root(context);
  root.startTimer();
  ASSERT_EQ(context.events.size(), 1u);
  uint32_t big = now;
  // Nothing happens after 9 seconds, but a lookup starts after 10. The next is counted from that
  // one, so +15 is too soon and +20 is due.
  CheckZoneEvents(context, now + 9, big, false);
  EXPECT_EQ(lookups, 0);
  CheckZoneEvents(context, now + 10, big, false);
  EXPECT_EQ(lookups, 1);
  CheckZoneEvents(context, now + 15, big, true);
  EXPECT_EQ(lookups, 1);
  CheckZoneEvents(context, now + 20, big, true);
  EXPECT_EQ(lookups, 2);
}

TEST_F(TreeFixture, NodeFileKeepsRecordsAndTrustsOnlyWhatItHolds) {
  test::TempDir home;
  const std::string path = home / "nodes.pgp";
  {
    TRoutingZone root(context);
    for (uint32_t i = 0; i < 3; ++i) root.Add(At(Id(0x20000000 * (i + 1), 11, 12, 13)), 0x0200007F + (i << 24), 4000 + i, 5000, 3);
    ASSERT_TRUE(DHT_writeNodeFile(path, root));
  }
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A 4-byte count and three records of 25 bytes make 79.
  ASSERT_EQ(bytes.size(), 4u + 3 * 25);
  EXPECT_EQ(Get32(bytes, 0), 3u);
  bytes[0] = 10;  // the count claims more records than the file holds
  {
    // The block closes the stream, so the bytes are in the file before it is read again.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  TRoutingZone again(context);
  EXPECT_EQ(DHT_readnodeFile(path, again), 3);
  EXPECT_EQ(again.getNumContacts(), 3u);
  // A record of class 4 and one of 127.0.0.1 are skipped; a cut record is not read.
  bytes[4 + 24] = 4;
  // The second record starts at 4 + 25 = 29 and its address at 45, first octet first. Taking one
  // byte off the end then leaves the third record with 24 of its 25 bytes, so none of the three
  // can be read in.
  bytes[4 + 25 + 16] = 127, bytes[4 + 25 + 17] = 0, bytes[4 + 25 + 18] = 0, bytes[4 + 25 + 19] = 1;
  bytes.resize(bytes.size() - 1);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  TRoutingZone third(context);
  EXPECT_EQ(DHT_readnodeFile(path, third), 0);
  EXPECT_EQ(DHT_readnodeFile(home / "missing", third), 0);
}

TEST(DhtAdmission, DistanceWordsBelowTenThousandAndMovedAddressesAreRefused) {
  SimFabric fabric;
  SimNode& node = fabric.AddNode(0x0200007F);
  DhtEngine& engine = node.engine();
  // Only the identifier is filled in; the address and ports are passed to AddContact as separate
  // arguments.
  auto record = [&](const CU_INT128& id) {
    std::string r(25, '\0');
    CU_INT128_copytoBuffer(id, reinterpret_cast<uint8_t*>(r.data()));
    return r;
  };
  const CU_INT128 me = engine.me();
  // One word below 10000 is enough for a refusal, even with the other three at 50000. The second
  // identifier differs only in having 10000 there, and it is admitted.
  const CU_INT128 near = CU_INT128_fillNXor(me, Id(50000, 50000, 9999, 50000));
  engine.AddContact(reinterpret_cast<const uint8_t*>(record(near).data()), 4000, 4000, 0x0300007F);
  EXPECT_EQ(engine.root().getNumContacts(), 0u);
  const CU_INT128 fine = CU_INT128_fillNXor(me, Id(50000, 50000, 10000, 50000));
  engine.AddContact(reinterpret_cast<const uint8_t*>(record(fine).data()), 4000, 4000, 0x0300007F);
  EXPECT_EQ(engine.root().getNumContacts(), 1u);
  // A known identifier from a new address is refused as a whole: the old contact keeps its port
  // and the new address is not entered.
  engine.AddContact(reinterpret_cast<const uint8_t*>(record(fine).data()), 4100, 4100, 0x0400007F);
  TContact* c = engine.root().FindHost(0x0300007F);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_udpPort, 4000);
  EXPECT_EQ(engine.root().FindHost(0x0400007F), nullptr);
  // From the known address the ports are updated in place, so `c` still points at the contact. The
  // different values show the argument order: TCP first, then UDP.
  engine.AddContact(reinterpret_cast<const uint8_t*>(record(fine).data()), 4200, 4300, 0x0300007F);
  EXPECT_EQ(c->m_udpPort, 4300);
  EXPECT_EQ(c->m_tcpPort, 4200);
}

}  // namespace
}  // namespace taliq::transfer::dht
