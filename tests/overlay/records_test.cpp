/*
 * Checks the rules kept by the overlay's in-memory records: how supernodes are rated and ordered,
 * how download sources are ranked and collect their supernodes, and which defaults and number
 * widths the records have. The rating and its comparators take the current time as an argument, so
 * a fixed kNow makes each result exact. Comparators answer with a sign, negative when the first
 * argument belongs first, and the tests run them both inside a sort and directly on pairs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/lists.h"
#include "overlay/download_records.h"
#include "overlay/library_record.h"
#include "overlay/supernode_record.h"

namespace taliq::overlay {
namespace {

constexpr uint32_t kNow = 1'800'000'000;
constexpr uint32_t kDay = 86400;

// A node without connects rates 1.0 here only with no attempts, 6 reports and a last sighting
// under 1800 seconds ago. Each later check breaks one of these conditions and expects 0.
TEST(SupernodeRecordTest, NeverConnectedRatesOneOnlyWhenFreshlyReported) {
  tkorv_node node;
  node.reports = 6;
  node.last_seen = kNow - 1799;
  EXPECT_EQ(node.rate(kNow), 1.0);
  node.last_seen = kNow - 1800;
  EXPECT_EQ(node.rate(kNow), 0.0);
  node.last_seen = kNow - 10;
  node.reports = 5;
  EXPECT_EQ(node.rate(kNow), 0.0);
  node.reports = 6;
  node.attempts = 1;
  EXPECT_EQ(node.rate(kNow), 0.0);
}

TEST(SupernodeRecordTest, ConnectedRatingFollowsTheFormula) {
  tkorv_node node;
  node.connects = 3;
  node.attempts = 1;
  node.reports = 20;
  node.first_seen = kNow - 3 * kDay;
  node.last_seen = kNow - 2 * kDay;  // two days old: f = 1/2
  // r is (connects + 1) / (attempts + 1), here 2, so the part before the age factor is (15 + 1) *
  // 4 = 64. The three expected ratings are 32, 128 and 256.
  const double r = 4.0 / 2.0;
  EXPECT_DOUBLE_EQ(node.rate(kNow), (15 + (20 / r) / 10) * (2 * r) * 0.5);

  node.last_seen = kNow - 100;  // fresh, known for one day: f = 2
  EXPECT_DOUBLE_EQ(node.rate(kNow), (15 + (20 / r) / 10) * (2 * r) * 2);
  node.first_seen = node.last_seen - 10 * kDay;  // known for ten days: f = 4
  EXPECT_DOUBLE_EQ(node.rate(kNow), (15 + (20 / r) / 10) * (2 * r) * 4);
}

TEST(SupernodeRecordTest, OrderingsByRoundedRating) {
  std::vector<std::unique_ptr<tkorv_node>> nodes;
  for (uint32_t connects : {1u, 5u, 0u, 3u}) {
    auto node = std::make_unique<tkorv_node>();
    node->connects = connects;
    node->host = std::to_string(connects);
    node->first_seen = node->last_seen = kNow - 10;
    nodes.push_back(std::move(node));
  }
  // The list holds bare pointers, so the vector has to keep the nodes alive while it is used. Each
  // host is the node's connect count, which lets an order be compared as one string.
  TMyList list;
  for (auto& node : nodes) list.Add(node.get());
  auto hosts = [&list] {
    std::string order;
    for (int i = 0; i < list.Count(); ++i) order += static_cast<tkorv_node*>(list.Get(i))->host;
    return order;
  };
  list.Sort([](void* a, void* b) {
    return sort_korvnodes_bestrating(*static_cast<tkorv_node*>(a), *static_cast<tkorv_node*>(b), kNow);
  });
  EXPECT_EQ(hosts(), "5310");
  list.Sort([](void* a, void* b) {
    return sort_korvnodes_worstrating(*static_cast<tkorv_node*>(a), *static_cast<tkorv_node*>(b), kNow);
  });
  EXPECT_EQ(hosts(), "0135");

  tkorv_node a, b;
  a.reports = b.reports = 6;
  a.last_seen = kNow - 10;  // rates 1.0
  b.connects = 0;
  b.attempts = 1;  // rates 0.0
  EXPECT_LT(sort_korvnodes_bestrating(a, b, kNow), 0);
  EXPECT_GT(sort_korvnodes_worstrating(a, b, kNow), 0);
  EXPECT_EQ(sort_korvnodes_bestrating(a, a, kNow), 0);
}

TEST(SupernodeRecordTest, HardFailedEntriesSortByAddressFirstOctetMostSignificant) {
  const std::string low("\x01\xFF\xFF\xFF", 4);
  const std::string high("\x02\x00\x00\x00", 4);
  EXPECT_LT(sort_HardFailed_Comp(low, high), 0);
  EXPECT_GT(sort_HardFailed_Comp(high, low), 0);
  EXPECT_EQ(sort_HardFailed_Comp(low, low), 0);
}

TEST(DownloadRecordsTest, StatesKeepTheirWireOrder) {
  // The numbers are pinned because an enumerator inserted or moved would shift the ones after it.
  EXPECT_EQ(static_cast<int>(TDownloadState::dlBittorrentMagnetDiscovery), 0);
  EXPECT_EQ(static_cast<int>(TDownloadState::dlCompleted), 8);
  EXPECT_EQ(static_cast<int>(TDownloadState::dlUploading), 15);
  EXPECT_EQ(static_cast<int>(tSourceState::srs_paused), 0);
  EXPECT_EQ(static_cast<int>(tSourceState::srs_waitingPush), 5);
  EXPECT_EQ(static_cast<int>(tSourceState::srs_receivingICH), 15);
}

TEST(DownloadRecordsTest, NewRecordsAndBanList) {
  tdownload download;
  EXPECT_EQ(download.state, TDownloadState::dlProcessing);
  EXPECT_EQ(download.aviHeaderState, taviHeaderCheckState::aviStateNotChecked);
  // The 1 is widened before the shift; 2^40 does not fit in 32 bits, so the field must be 64 bits
  // wide.
  download.size = int64_t{1} << 40;
  download.AddVisualReference();
  EXPECT_FALSE(download.isBannedIp(0x0100007F));
  download.AddToBanList(0x0100007F);
  // Banning the same address twice must leave a single entry.
  download.AddToBanList(0x0100007F);
  EXPECT_TRUE(download.isBannedIp(0x0100007F));
  EXPECT_EQ(download.notworking_ips.size(), 1u);

  trisorsa_download source;
  EXPECT_EQ(source.state, tSourceState::srs_idle);
  EXPECT_EQ(source.socket_, nullptr);
  EXPECT_TRUE(source.his_servers.empty());
  source.end_byte = int64_t{5} << 32;
  EXPECT_EQ(source.end_byte, 21474836480);
}

TEST(DownloadRecordsTest, WorstSourcesFirst) {
  std::vector<std::unique_ptr<trisorsa_download>> sources;
  // 250 lies above the signed byte range, so a signed reading of num_fail would sort it last
  // instead of first.
  for (uint8_t fails : {2, 250, 0, 7}) {
    sources.push_back(std::make_unique<trisorsa_download>());
    sources.back()->num_fail = fails;
  }
  std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
    return ordina_risorse_peggiore_prima(*a, *b) < 0;
  });
  std::vector<int> order;
  for (const auto& s : sources) order.push_back(s->num_fail);
  EXPECT_EQ(order, (std::vector<int>{250, 7, 2, 0}));

  // The keys are compared, never subtracted: the result is the plain three-way answer.
  trisorsa_download most, least;
  most.num_fail = 255;
  EXPECT_EQ(ordina_risorse_peggiore_prima(most, least), -1);
  EXPECT_EQ(ordina_risorse_peggiore_prima(least, most), 1);
  EXPECT_EQ(ordina_risorse_peggiore_prima(most, most), 0);
}

TEST(DownloadRecordsTest, SupernodesOfASource) {
  // Packs the first octet into the lowest byte, the order in which the binary string lists the
  // address.
  const auto ip = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
  };
  trisorsa_download source;
  // With no supernode listed the result is six zero bytes, not an empty string.
  EXPECT_EQ(source.GetFirstBinaryServerStr(), std::string(6, '\0'));
  source.InsertServer(ip(10, 0, 0, 1), 80, false);     // private
  source.InsertServer(ip(127, 0, 0, 1), 80, false);    // private
  source.InsertServer(ip(38, 118, 11, 9), 80, false);  // blocked
  EXPECT_TRUE(source.his_servers.empty());
  // The entry is four address octets and then the port, low byte first: 0x1234 becomes 34 12.
  source.InsertServer(ip(1, 2, 3, 4), 0x1234, false);
  EXPECT_EQ(source.GetFirstBinaryServerStr(), std::string("\x01\x02\x03\x04\x34\x12", 6));
  // The address alone decides what is a duplicate; another port adds no entry.
  source.InsertServer(ip(1, 2, 3, 4), 99, false);  // already listed
  EXPECT_EQ(source.his_servers.size(), 1u);
  for (uint8_t d = 5; d < 10; ++d) source.InsertServer(ip(1, 2, 3, d), 7, false);
  ASSERT_EQ(source.his_servers.size(), 5u);
  EXPECT_EQ(source.GetFirstBinaryServerStr(), std::string("\x01\x02\x03\x05\x07\x00", 6));
  // With true as the last argument the new entry replaces the whole list, and the loopback address
  // refused above is accepted.
  source.InsertServer(ip(127, 0, 0, 2), 7, true);
  ASSERT_EQ(source.his_servers.size(), 1u);
  EXPECT_EQ(source.GetFirstBinaryServerStr(), std::string("\x7F\x00\x00\x02\x07\x00", 6));
}

TEST(LibraryRecordTest, TheProcessObjectReadsTheBaseOfTheSameItem) {
  record_file_library record;
  record.hash_sha1 = std::string(20, 'h');
  record.crcsha1 = 77;
  record.fsize = uint64_t{1} << 31;
  // If a derived record declared its own crcsha1 or hash_sha1, the values set above would not be
  // seen through this pointer.
  const taliq::record_file_library* base = &record;
  EXPECT_EQ(base->crcsha1, 77);
  EXPECT_EQ(base->hash_sha1, record.hash_sha1);
}

}  // namespace
}  // namespace taliq::overlay
