// The mainline DHT's identifiers, routing table, node file, pending queries and searches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bittorrent/byte_stream.h"
#include "bittorrent/dht/routing.h"
#include "bittorrent/dht/uint160.h"
#include "tests/bittorrent/mdht_fixture.h"
#include "tests/support/temp_home.h"

namespace taliq::bittorrent::dht {
namespace {

using testing::Id;
using testing::Loopback;

// w[0] is the most significant word, so Words(0, 0, 0, 0, 5) is the number 5 and Words(1, 0, 0, 0,
// 0) is 2^128.
CU_INT160 Words(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  CU_INT160 id;
  id.w[0] = a;
  id.w[1] = b;
  id.w[2] = c;
  id.w[3] = d;
  id.w[4] = e;
  return id;
}

TEST(MdhtIdentifier, BitsFollowTheNetworkForm) {
  // Bits count from the top: bit 0 is 0x80 of the first byte and bit 159 is 0x01 of the last.
  // Index 160 lies past the value and reads as 0.
  std::string bytes(20, '\0');
  bytes[0] = '\x80';
  bytes[19] = '\x01';
  const CU_INT160 id = CU_INT160_copyFromBufferRev(bytes);
  EXPECT_EQ(CU_INT160_getBitNumber(id, 0), 1u);
  EXPECT_EQ(CU_INT160_getBitNumber(id, 1), 0u);
  EXPECT_EQ(CU_INT160_getBitNumber(id, 159), 1u);
  EXPECT_EQ(CU_INT160_getBitNumber(id, 160), 0u);
  EXPECT_EQ(CU_INT160_tohexbinstr(id), bytes);
  // Equality with `id` also needs a default-made CU_INT160 to be zero and the second set to leave
  // the first bit alone.
  CU_INT160 set;
  CU_Int160_setBitNumber(set, 159, 1);
  CU_Int160_setBitNumber(set, 0, 1);
  EXPECT_EQ(set, id);
}

// Words go out from w[0] to w[4], each low byte first: 0x01020304 becomes 04 03 02 01, and w[4]
// starts at byte 16 with D0. The network form puts the high byte first, so the two readers are not
// interchangeable.
TEST(MdhtIdentifier, FileFormIsLittleEndianWords) {
  const CU_INT160 id = Words(0x01020304, 5, 6, 7, 0xA0B0C0D0);
  uint8_t buffer[20];
  CU_INT160_copytoBuffer(id, buffer);
  EXPECT_EQ(buffer[0], 0x04);
  EXPECT_EQ(buffer[3], 0x01);
  EXPECT_EQ(buffer[16], 0xD0);
  EXPECT_EQ(CU_INT160_copyFromBuffer(buffer), id);
}

TEST(MdhtIdentifier, ShiftsAndCarries) {
  struct Case {
    uint32_t shift;
    CU_INT160 before;
    CU_INT160 after;
  };
  // A shift by 33 is one whole word plus one bit: 0x80000001 moves from w[2] to w[1], then doubles
  // to 2 with its top bit carried into w[0]. The shifts by 0 and 32 matter because C++ leaves
  // shifting a 32-bit word by 32 undefined, which a carry taken as `w >> (32 - bits)` would do.
  const Case cases[] = {
      {32, Words(1, 2, 3, 4, 5), Words(2, 3, 4, 5, 0)},
      {160, Words(1, 2, 3, 4, 5), Words(0, 0, 0, 0, 0)},
      {0, Words(1, 2, 3, 4, 5), Words(1, 2, 3, 4, 5)},
      {1, Words(0, 0, 0, 0, 0x80000000), Words(0, 0, 0, 1, 0)},
      {33, Words(0, 0, 0x80000001, 0, 0), Words(1, 2, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    CU_INT160 id = c.before;
    CU_Int160_shiftLeft(id, c.shift);
    EXPECT_EQ(id, c.after) << c.shift;
  }
  CU_INT160 carry = Words(0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  CU_Int160_add(carry, 1u);
  EXPECT_EQ(carry, Words(1, 0, 0, 0, 0));
  // The low word alone, 0, is less than 5; the 1 in w[3] makes the value 2^32, so the higher words
  // must be looked at first.
  EXPECT_EQ(CU_INT160_compareTo(Words(0, 0, 0, 1, 0), 5), 1);
  EXPECT_EQ(CU_INT160_compareTo(Words(0, 0, 0, 0, 5), 5), 0);
  EXPECT_TRUE(CU_INT160_MinorOf(Words(0, 0, 0, 0, 4), 5));
  const CU_INT160 filled = CU_INT160_fill(Words(0xFFFFFFFF, 0, 0, 0, 0), 8);
  EXPECT_EQ(filled.w[0] >> 24, 0xFFu);
}

class MdhtTable : public ::testing::Test {
 protected:
  MdhtTable() {
    context_.me = CU_INT160_copyFromBufferRev(Id(0x40, 0x11));
    // Zones read the time through this call, so a test moves time on by changing now_ alone.
    context_.now = [this] { return now_; };
    context_.ping = [this](uint32_t ip, uint16_t) { pinged_.push_back(ip); };
    context_.find_node = [this](const CU_INT160&) { ++lookups_; };
  }

  // An identifier whose distance to ours has bit `level` set and the ones above clear, so it
  // lands in the leaf beside the own identifier at that depth.
  CU_INT160 AtDepth(uint32_t level, uint32_t salt) {
    CU_INT160 distance;
    // `level` must stay below 96, since the assignments to w[3] and w[4] would overwrite a bit set
    // there. Those two words make the identifier differ for each salt, and XOR with our own
    // identifier turns the distance back into an identifier.
    CU_Int160_setBitNumber(distance, level, 1);
    distance.w[4] = salt * 2654435761u | 1u;
    distance.w[3] = 0x9E3779B9u * (salt + 1);
    return CU_INT160_fillNXor(distance, context_.me);
  }

  uint32_t now_ = 5000;
  MdhtRoutingContext context_;
  std::vector<uint32_t> pinged_;
  int lookups_ = 0;
};

TEST_F(MdhtTable, RefusesOwnAndZeroWordIdentifiers) {
  TMDHTRoutingZone root(context_, nullptr, 0, false, CU_INT160{});
  EXPECT_FALSE(root.Add(context_.me, Loopback(2), 1));
  // Only a zero first word is refused here; the next identifier has zeros in its other words and
  // is taken.
  EXPECT_FALSE(root.Add(Words(0, 1, 2, 3, 4), Loopback(2), 1));
  EXPECT_TRUE(root.Add(Words(1, 0, 0, 0, 0), Loopback(2), 1));
  // The same identifier from another address updates the existing contact: the count stays 1 and
  // the new address and port are found.
  EXPECT_TRUE(root.Add(Words(1, 0, 0, 0, 0), Loopback(3), 2));
  EXPECT_EQ(root.getNumContacts(), 1u);
  EXPECT_EQ(root.FindHost(Loopback(3))->port, 2);
}

TEST_F(MdhtTable, SplitsNearTheTopAndRefusesFarDown) {
  struct Case {
    uint32_t level;
    uint32_t index;
    bool splits;
  };
  // A full leaf splits when its level is low or its index is small; one of the two is enough, as
  // the last two cases show.
  for (const Case c : {Case{10, 7, false}, Case{3, 7, true}, Case{10, 4, true}}) {
    TMDHTRoutingZone zone(context_, nullptr, c.level, false, CU_Int160_setValue(c.index));
    // Contacts whose distances differ in bit `level` and below, so a split parts them.
    for (uint32_t i = 0; i < 10; ++i) {
      CU_INT160 distance;
      distance.w[0] = 0x80000000u | i;
      CU_Int160_setBitNumber(distance, c.level, i % 2);
      ASSERT_TRUE(zone.Add(CU_INT160_fillNXor(distance, context_.me), Loopback(static_cast<uint8_t>(i + 2)),
                           static_cast<uint16_t>(i + 1)));
    }
    // This distance has bits 3 and 10 clear, so after a split it joins the five contacts with even
    // `i`, where there is room.
    CU_INT160 eleventh;
    eleventh.w[0] = 0xC0000000u;
    EXPECT_EQ(zone.Add(CU_INT160_fillNXor(eleventh, context_.me), Loopback(40), 99), c.splits)
        << c.level;
    EXPECT_EQ(zone.isLeaf(), !c.splits);
  }
}

TEST_F(MdhtTable, ClassesRiseWithAgeAndFailedChecks) {
  tmdhtbucket c(Words(1, 0, 0, 0, 0), Loopback(2), 1, context_.me, now_);
  EXPECT_EQ(c.m_type, 3);
  c.updateType(now_ + 10);
  // The class follows the age since construction: 10 s gives 2, 3600 s gives 1 and 7200 s gives 0.
  EXPECT_EQ(c.m_type, 2);
  EXPECT_EQ(c.m_expires, now_ + 10 + 3600);
  c.updateType(now_ + 3600);
  EXPECT_EQ(c.m_type, 1);
  c.updateType(now_ + 7200);
  EXPECT_EQ(c.m_type, 0);
  // The 10 s run from construction at now_, because updateType does not move that mark even when
  // called with later times. The check at +20 then raises the class by one and leaves 120 s until
  // expiry.
  c.checkingType(now_ + 5);  // within 10 s of the last change
  EXPECT_EQ(c.m_type, 0);
  c.checkingType(now_ + 20);
  EXPECT_EQ(c.m_type, 1);
  EXPECT_EQ(c.m_expires, now_ + 20 + 120);
}

TEST_F(MdhtTable, ClosestComeFirstAndHoldsAreReturned) {
  TMDHTRoutingZone root(context_, nullptr, 0, false, CU_INT160{});
  for (uint32_t i = 0; i < 30; ++i) {
    root.Add(AtDepth(i % 6, i), Loopback(static_cast<uint8_t>(i + 2)), static_cast<uint16_t>(i + 1));
  }
  ASSERT_FALSE(root.isLeaf());
  const uint32_t total = root.getNumContacts();
  // The target lies at depth 5 but is no contact itself. At most five of the thirty contacts share
  // that depth, so an answer of eight must reach on to depth 4, the next nearest.
  const CU_INT160 target = CU_INT160_fillNXor(AtDepth(5, 1), Words(0, 0, 0, 0, 3));
  MdhtContactList list;
  const int count = root.getClosestTo(3, target, true, true, list, 8,
                                      CU_INT160_fillNXor(target, context_.me));
  ASSERT_EQ(count, 8);
  for (size_t i = 1; i < list.size(); ++i) {
    EXPECT_FALSE(CU_INT160_Less(CU_INT160_fillNXor(list[i]->id, target),
                                CU_INT160_fillNXor(list[i - 1]->id, target)));
  }
  // Nothing outside the answer is closer than its farthest entry.
  MdhtContactList all;
  // No branch of a 160-bit identifier tree is 200 deep, so this collects every contact.
  root.topDepth(200, all, true);
  ASSERT_EQ(all.size(), total);
  int closer = 0;
  for (const tmdhtbucket* c : all) {
    if (CU_INT160_Less(CU_INT160_fillNXor(c->id, target), CU_INT160_fillNXor(list.back()->id, target))) {
      ++closer;
    }
  }
  // The farthest entry is not closer than itself, so exactly the other seven count; an eighth
  // would be a nearer contact that the search missed.
  EXPECT_EQ(closer, 7);
  for (const tmdhtbucket* c : all) {
    const bool listed = std::find(list.begin(), list.end(), c) != list.end();
    EXPECT_EQ(c->m_inUse, listed ? 1u : 0u);
  }
  // Two contacts whose distances differ only in the top bit of word 0 sort nearer first.
  tmdhtbucket near_one(CU_INT160_fillNXor(Words(0x00000001, 0, 0, 0, 0), target), 1, 1, context_.me, now_);
  tmdhtbucket far_one(CU_INT160_fillNXor(Words(0x80000001, 0, 0, 0, 0), target), 2, 1, context_.me, now_);
  // The farther one starts in front so that the sort has to swap them. As a signed 32-bit number
  // 0x80000001 is negative, so a signed comparison would wrongly keep it first.
  MdhtContactList two = {&far_one, &near_one};
  mdht_sortCloserContacts(two, target);
  EXPECT_EQ(two.front(), &near_one);
}

TEST_F(MdhtTable, SmallTimerPingsTheOldestAndDropsFailedContacts) {
  TMDHTRoutingZone leaf(context_, nullptr, 10, false, CU_Int160_setValue(100));
  for (uint32_t i = 0; i < 7; ++i) {
    CU_INT160 id;
    id.w[0] = 0x80000000u + i;
    leaf.Add(id, Loopback(static_cast<uint8_t>(i + 2)), 1);
  }
  // 20 s gets past the 10 s during which checkingType ignores a new contact; otherwise the oldest
  // would stay at class 3.
  now_ += 20;
  leaf.onSmallTimer();  // sets every expiry to now, then tests the oldest
  EXPECT_EQ(pinged_, std::vector<uint32_t>{Loopback(2)});
  tmdhtbucket* oldest = leaf.bin()->getOldest();
  EXPECT_EQ(oldest->m_type, 4);
  // 200 s is beyond the 120 s the check allowed. The class 4 contact has expired and is removed,
  // while the other six, still untested, stay.
  now_ += 200;
  leaf.onSmallTimer();
  EXPECT_EQ(leaf.getNumContacts(), 6u);
}

TEST_F(MdhtTable, NodeFileKeepsWholeUsableRecords) {
  test::TempDir dir;
  const std::string path = dir / "MDHTnodes.dat";
  {
    TMDHTRoutingZone root(context_, nullptr, 0, false, CU_INT160{});
    root.Add(Words(0x90000000, 1, 2, 3, 4), Loopback(2), 6881);
    root.Add(Words(0xA0000000, 1, 2, 3, 4), Loopback(3), 6882);
    root.Add(Words(0xB0000000, 1, 2, 3, 4), Loopback(4), 6883);
    // Class 4 is still written, as the file size shows, but the reader leaves it out and returns
    // 2.
    root.FindHost(Loopback(4))->m_type = 4;
    ASSERT_TRUE(MDHT_writeNodeFile(path, root));
  }
  // After a 4-byte count, each record takes 27 bytes: 20 for the identifier, 4 for the address, 2
  // for the port and 1 for the class.
  EXPECT_EQ(std::filesystem::file_size(path), 4u + 3 * 27);
  TMDHTRoutingZone again(context_, nullptr, 0, false, CU_INT160{});
  EXPECT_EQ(MDHT_readnodeFile(path, again, [](uint32_t) { return true; }), 2);
  EXPECT_EQ(again.FindHost(Loopback(3))->port, 6882);
  EXPECT_EQ(again.FindHost(Loopback(2))->id, Words(0x90000000, 1, 2, 3, 4));

  // A count of 3 with two whole records and a cut third yields two contacts; an unusable
  // address is skipped.
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(path, 1 << 20, &bytes));
  bytes.resize(4 + 2 * 27 + 10);
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // reader opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  TMDHTRoutingZone cut(context_, nullptr, 0, false, CU_INT160{});
  EXPECT_EQ(MDHT_readnodeFile(path, cut, [](uint32_t ip) { return ip != Loopback(2); }), 1);
  EXPECT_EQ(MDHT_readnodeFile(dir / "missing.dat", cut, nullptr), 0);
}

}  // namespace
}  // namespace taliq::bittorrent::dht
