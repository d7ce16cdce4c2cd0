/*
 * Feeds mutated cache files and packed entries to the supernode cache and checks that whatever it
 * accepts still keeps the node rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlay/supernode_cache.h"
#include "tests/support/mutation.h"

namespace taliq::overlay {
namespace {

constexpr uint32_t kNow = 1'800'000'000;

NodeClocks Clocks() {
  return {[] { return uint32_t{0}; }, [] { return kNow; }};
}

TEST(CacheMutationTest, CacheLinesAndPackedEntriesSurviveMutation) {
  // The packed seed contains zero bytes, so its length is given; otherwise the string would end at
  // the first one.
  const std::vector<std::string> valid = {
      "1.2.3.4 4000 5 3 3 100 200 300 \r\n2.2.2.2 4001 0 0 0 0 0 0 \r\n",
      "#comment\r\n9.8.7.6 65535 4294967295 1 2 3 4 4294967295 \r\n",
      std::string("\x01\x02\x03\x04\xA0\x0F\x7F\x00\x00\x02\x10\x27", 12),
  };
  test::RunMutations(valid, [](const std::string& input) {
    HardFailedList hard_failed;
    SupernodeCache cache(Clocks(), hard_failed);
    const CacheSource source = cache.peers_loadfromdisk(nullptr, input);
    ASSERT_LE(cache.size(), 1u);
    EXPECT_EQ(source == CacheSource::kBootstrap, cache.size() == 1);
    cache.ForEach([](const tkorv_node& node) {
      EXPECT_NE(node.port, 0);
      EXPECT_NE(node.host, "127.0.0.1");
      // With the clock fixed, the latest value allowed is 1,799,998,800.
      EXPECT_LE(node.last_attempt, kNow - 1200);
      EXPECT_GE(node.attempts, node.connects);
    });
    cache.peers_add_candidates(input);
    cache.peers_add_candidates(std::vector<std::string>{input});
    // The cache still holds any node loaded above, so the bound covers all three calls together.
    EXPECT_LE(cache.size(), 3u);
    const std::string line = BootstrapLine(input);
    if (!line.empty()) {
      // The expected ending is 15 characters long; a shorter line would make substr throw.
      EXPECT_EQ(line.substr(line.size() - 15), " 0 0 0 0 0 0 \r\n");
    }
  });
}

}  // namespace
}  // namespace taliq::overlay
