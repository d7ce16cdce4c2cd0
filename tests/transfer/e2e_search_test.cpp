// Keyword searches between taliq-leaf programs: the file the sharer's library shares is found
// by a leaf on the same supernode and by one on a supernode linked to it, and the hit names
// the sharer.
#include "tests/transfer/e2e_leaves.h"

namespace taliq::test {
namespace {

class LeafSearchTest : public LeafTransferTest {
 protected:
  // Searches from `leaf` until a hit comes (the sharer's list reaches its supernode shortly
  // after its link, and a supernode takes one search per half second of a user); the hit.
  static std::string Said(const TaliqLeaf& leaf) {
    std::string out;
    for (const std::string& line : leaf.Lines()) out += line + "\n";
    return out;
  }
  static std::optional<std::string> SearchUntilHit(TaliqLeaf& leaf, const std::string& words) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t from = leaf.LineCount();
      // Refused while the leaf has no link yet.
      const auto searched = leaf.Command("search " + words);
      if (!searched || !searched->starts_with("ok search ")) {
        std::this_thread::sleep_for(500ms);
        continue;
      }
      if (auto hit = leaf.Await("result ", 2s, from)) return hit;
    }
    return std::nullopt;
  }
};

TEST_F(LeafSearchTest, FilesAreFoundThroughOneAndTwoSupernodes) {
  const std::string name = "harbor_ferry_timetable.zip";
  const std::string content = LeafContent(300 * 1024 + 17, 42);
  ASSERT_NO_FATAL_FAILURE(StartAll("127.0.42", false, name, content));
  const std::string sha1 = LeafSha1Hex(content);

  const auto near_hit = SearchUntilHit(downloader_, "harbor ferry");
  ASSERT_TRUE(near_hit) << Said(downloader_) << "\nsharer: " << Said(sharer_)
                        << "\nsupernode: " << supernode_.Log();
  EXPECT_EQ(LeafField(*near_hit, 2), sha1) << *near_hit;
  EXPECT_EQ(LeafField(*near_hit, 3), std::to_string(content.size())) << *near_hit;
  EXPECT_TRUE(LeafField(*near_hit, 4).starts_with(sharer_address_ + ":")) << *near_hit;
  // The hash request, the search a download without sources makes, names the sharer too.
  EXPECT_EQ(downloader_.Command("hash " + sha1), "ok hash " + sha1);
  const auto source = downloader_.Await("source " + sha1 + " " + sharer_address_ + ":", 30s);
  EXPECT_TRUE(source) << downloader_.Log();

  // A second supernode linked to the first, and a leaf that uses only that one.
  SupernodeServer far_supernode;
  far_supernode.WriteNodesDat(supernode_address_ + " " + std::to_string(supernode_.port()) +
                              " 0 0 0 0 0 0 \r\n");
  ASSERT_EQ(far_supernode.Start("127.0.42.4"), "");
  TaliqLeaf far_leaf;
  TaliqLeaf::Options options;
  options.device_id = "FA38E00000000001";
  options.bind_address = "127.0.42.5";
  options.supernodes = {{"127.0.42.4", far_supernode.port()}};
  ASSERT_EQ(far_leaf.Start(options), "");
  ASSERT_EQ(far_leaf.Command("register farsearcher far-secret"), "ok register");
  ASSERT_TRUE(far_leaf.Await("registered ", 90s)) << far_leaf.Log();
  ASSERT_TRUE(far_leaf.AwaitSignedOut()) << far_leaf.Log();
  const size_t from = far_leaf.LineCount();
  ASSERT_EQ(far_leaf.Command("login farsearcher far-secret"), "ok login");
  ASSERT_TRUE(far_leaf.Await("login-ok", 90s, from)) << far_leaf.Log();

  const auto far_hit = SearchUntilHit(far_leaf, "timetable harbor");
  ASSERT_TRUE(far_hit) << far_leaf.Log() << "\nfar supernode: " << far_supernode.Log();
  EXPECT_EQ(LeafField(*far_hit, 2), sha1) << *far_hit;
  EXPECT_TRUE(LeafField(*far_hit, 4).starts_with(sharer_address_ + ":")) << *far_hit;

  EXPECT_EQ(far_leaf.Stop(), 0) << far_leaf.Log();
  StopLeaves();
  EXPECT_EQ(far_supernode.Stop(), 0) << far_supernode.Log();
}

}  // namespace
}  // namespace taliq::test
