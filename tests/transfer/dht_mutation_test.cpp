// Seeded mutations of every datagram kind into a running node, of the node file and of the
// magnet cache.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "foundation/checksums.h"
#include "foundation/sha1.h"
#include "tests/support/mutation.h"
#include "tests/support/temp_home.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/magnet_cache.h"
#include "transfer/dht/node_file.h"
#include "transfer/dht/sim.h"

namespace taliq::transfer::dht {
namespace {

// Feeds damaged input to three parsers and checks that they survive it and keep their bounds.
// Small builders assemble valid bytes field by field, and RunMutations hands altered copies to a
// callback. The datagram test keeps one simulated node alive throughout, so state left by one
// mutation meets the next, and it has no expectations of its own: it fails by crashing. The node
// file and cache tests parse each mutation afresh and check how much was read. Addresses are
// written with the first octet in the low byte, so 0x0900007F is 127.0.0.9.
constexpr uint32_t kPeer = 0x0900007F;

std::string Id16(const CU_INT128& id) {
  std::string out(16, '\0');
  CU_INT128_copytoBuffer(id, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string Head(uint8_t opcode) { return std::string{static_cast<char>(kPlain), static_cast<char>(opcode)}; }

// A contact takes 25 bytes: 16 of identifier, 4 of address, two 2-byte ports and a last byte. The
// salt keeps identifiers apart: salt 1 gives the first word 0x51000000. The node file test relies
// on the same layout.
std::string Record(uint32_t salt, uint32_t ip) {
  std::string r = Id16(CU_INT128{{0x50000000u + salt * 0x01000000u, 60000 + salt, 70000, 80000}});
  Put32(r, ip);
  Put16(r, 4000);
  Put16(r, 4001);
  r.push_back(2);
  return r;
}

// One valid datagram of every kind the node handles or meets, close to the node's identifier.
std::vector<std::string> ValidDatagrams(const CU_INT128& me) {
  const std::string target = Id16(me);
  // The first four bytes come from the node's own identifier, so the hash lies next to the node.
  // The running-node test builds the same value again, and the two must stay equal for the answers
  // to match its search.
  const std::string sha1 = target.substr(0, 4) + Sha1Str("file").substr(0, 16);
  std::vector<std::string> v;
  v.push_back(Head(kBootstrapRequest) + Record(1, kPeer));
  std::string boot = Head(kBootstrapResponse);
  // The count must equal the number of records appended below; the last of them carries the
  // sender's own address.
  Put16(boot, 3);
  v.push_back(boot + Record(2, 0x0A00007F) + Record(3, 0x0B00007F) + Record(4, kPeer));
  v.push_back(Head(kHelloRequest) + Record(5, kPeer));
  v.push_back(Head(kHelloResponse) + Record(6, kPeer));
  v.push_back(Head(kNodeRequest) + target + target);
  v.push_back(Head(kNodeRequestCount) + "\x05" + target + target);
  v.push_back(Head(kNodeResponse) + target + "\x02" + Record(7, 0x0C00007F) + Record(8, 0x0D00007F));
  // The length byte counts only the word's 6 letters, not the 2-byte hash between it and the word.
  std::string keyword{char(20), 6};
  Put16(keyword, QrpHash("pebble"));
  keyword += "pebble";
  std::string search = Head(kKeywordSearch) + "\xFF";
  Put16(search, 9);
  std::string comparisons{7, 11, 2};
  Put64(comparisons, 1000);
  v.push_back(search + keyword + comparisons);
  std::string entry = sha1;
  std::string block{1};
  Put16(block, QrpHash("pebble"));
  block += std::string(1, 6) + "pebble";
  // The block is 1 + 2 + 1 + 6 = 10 bytes, and its length goes before it.
  Put16(entry, static_cast<uint16_t>(block.size()));
  entry += block + std::string(1, 1);
  Put64(entry, 12345);
  Put32(entry, 128);
  Put32(entry, 60);
  // Braces make a string of the listed bytes, here a length and a type; parentheses would make six
  // copies of one byte. With both texts the entry comes to 69 bytes, the length written into the
  // datagram.
  entry += std::string{6, 1} + "pebble" + std::string{10, 10} + "pebble.mp3";
  std::string publish = Head(kPublishKeywords) + target;
  Put16(publish, 4001);
  Put16(publish, static_cast<uint16_t>(entry.size()));
  v.push_back(publish + entry);
  v.push_back(Head(kPublishKeywordsAck) + target);
  std::string sources_search = Head(kSourceSearch) + sha1;
  // Pushed once without a port and once with one, as the datagram exists in both lengths.
  v.push_back(sources_search);
  Put16(sources_search, 4001);
  v.push_back(sources_search);
  std::string publish_sources = Head(kPublishSources) + sha1;
  Put32(publish_sources, kPeer);
  Put16(publish_sources, 4001);
  v.push_back(publish_sources + std::string(6, '\x21'));
  v.push_back(Head(kPublishSourcesAck) + sha1 + "\x01");
  std::string sources = Head(kSources) + sha1 + "\x01\x02";
  for (uint32_t i = 0; i < 2; ++i) {
    Put32(sources, 0x0E00007F + (i << 16));
    // The length of what follows for this source: two pairs of a 4-byte address and a 2-byte port.
    sources.push_back(12);
    Put32(sources, 0x0E00007F);
    Put16(sources, 4001);
    Put32(sources, 0x0F00007F);
    Put16(sources, 5000);
  }
  v.push_back(sources);
  std::string partial = Head(kPartialSources) + sha1 + "\x01\x01";
  Put32(partial, 0x0E00007F);
  partial.push_back(2);
  Put16(partial, 4001);
  v.push_back(partial);
  std::string results = Head(kKeywordResults);
  // The same search number as the keyword search started in the running-node test, so the results
  // belong to a live search.
  Put16(results, 9);
  results += sha1 + "\x01";
  Put64(results, 5'000'000);
  Put32(results, 128);
  Put32(results, 60);
  Put32(results, 0x0E00007F);
  Put16(results, 4001);
  const std::string info = std::string{6, 1} + "pebble" + std::string{10, 10} + "pebble.mp3" + std::string{1, 0, 5};
  Put16(results, static_cast<uint16_t>(info.size()));
  v.push_back(results + info);
  v.push_back(Head(kAddressRequest));
  std::string firewall = Head(kFirewallCheck);
  Put16(firewall, 4001);
  v.push_back(firewall);
  std::string started = Head(kFirewallCheckStarted);
  Put32(started, 0x0300007F);
  Put16(started, 4662);
  v.push_back(started);
  std::string result = Head(kFirewallCheckResult) + "\x01";
  Put32(result, 0x0300007F);
  v.push_back(result);
  // The packed form of one of them.
  v.push_back(*SealEnvelope(v[2], true));
  // The packed datagram above is picked by position: v[2] is the hello request, so inserting a
  // datagram before it changes which one is packed.
  return v;
}

TEST(DhtMutation, EveryDatagramKindIntoARunningNode) {
  SimFabric fabric;
  SimNode& node = fabric.AddNode(0x0200007F);
  // Something to find: the node searches and wants the file the results name.
  const CU_INT128 me = node.engine().me();
  node.engine().StartKeywordSearch(me, 9, 255, 10, "");
  const std::string sha1 = Id16(me).substr(0, 4) + Sha1Str("file").substr(0, 16);
  node.engine().StartSourceSearch(sha1, 0);
  node.engine().AddDownloadHash(sha1, 1);
  const std::vector<std::string> valid = ValidDatagrams(me);
  uint32_t from = 0;
  test::RunMutations(valid, [&](const std::string& datagram) {
    // A few senders, so per-sender limits and tables see both old and new addresses.
    const uint32_t sender = kPeer + ((from++ % 4) << 16);
    node.engine().HandleDatagram(sender, 7000, datagram);
    fabric.Run(1);
    // Emptied each round so that stray datagrams do not pile up over the run.
    fabric.strays.clear();
  }, 6000);
}

TEST(DhtMutation, NodeFile) {
  test::TempDir dir;
  std::string file;
  Put32(file, 3);
  for (uint32_t i = 0; i < 3; ++i) file += Record(i + 1, 0x0A00007F + (i << 24));
  RoutingContext context;
  context.me = CU_INT128{{1, 2, 3, 4}};
  context.now = [] { return 1000u; };
  context.tick = [] { return 1000u; };
  const std::string path = dir / "nodes.pgp";
  test::RunMutations({file}, [&](const std::string& bytes) {
    {
      // The inner scope closes the stream, so the whole file is written before it is read back.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A new table each time, so contacts from an earlier mutation cannot affect the count.
    TRoutingZone root(context);
    const int added = DHT_readnodeFile(path, root);
    // The bound comes from the bytes present, not from the count field, which a mutation may
    // raise. The valid file has 4 + 3 * 25 = 79 bytes, and 79 / 25 gives 3.
    EXPECT_LE(added, static_cast<int>(bytes.size() / 25));
  }, 1500);
}

TEST(DhtMutation, MagnetCache) {
  constexpr uint32_t kNow = 1'800'000'000;
  MagnetFiles files;
  files.push_back(MakeMagnetFile(Sha1Str("one"), "First torrent", "a comment", 1 << 20, 3, 5, kNow));
  // The literal is split because "d" is a hex digit and would otherwise be read as part of the
  // \xa9 escape.
  files.push_back(MakeMagnetFile(Sha1Str("two"), "Zweite \xc3\xa9" "dition", "", 77, 0, 1, kNow - 86400));
  const std::string valid = SerializeMagnetCache(files);
  test::RunMutations({valid}, [&](const std::string& bytes) {
    const MagnetCacheLoad load = ParseMagnetCache(bytes, kNow);
    EXPECT_LE(load.files.size(), bytes.size() / 39);
    for (const auto& file : load.files) {
      // Holds for damaged records too: one without a full hash or with a media type above 7 must
      // be dropped, not returned.
      EXPECT_EQ(file->hash_sha1.size(), 20u);
      EXPECT_LE(file->amime, 7);
    }
    // What was read is written back whole.
    EXPECT_EQ(ParseMagnetCache(SerializeMagnetCache(load.files), kNow).files.size(),
              load.files.size());
  }, 3000);
}

}  // namespace
}  // namespace taliq::transfer::dht
