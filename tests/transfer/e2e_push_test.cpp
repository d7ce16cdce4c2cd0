// A download pushed through taliq-supernode: the sharer is firewalled and its announced peer
// port is closed, so the downloader's connection fails and it asks the sharer's supernode to
// push; the sharer connects back and serves the file over that connection.
#include "tests/transfer/e2e_leaves.h"

namespace taliq::test {
namespace {

TEST_F(LeafTransferTest, FirewalledSharerIsPushedThroughTheSupernode) {
  const std::string name = "harbor_ferry_pushed.zip";
  const std::string content = LeafContent(3 * 256 * 1024 + 1000, 38);
  ASSERT_NO_FATAL_FAILURE(StartAll("127.0.38", false, name, content));
  const double seconds = DownloadAndCheck(name, content);
  std::cout << "[ figure ] pushed download of " << content.size() << " bytes: " << seconds
            << " s" << std::endl;
  // The sharer was asked to connect to the downloader, and every piece came over TCP.
  const std::vector<std::string> pushes = LinesStarting(sharer_, "push-request 127.0.38.3:");
  EXPECT_FALSE(pushes.empty()) << sharer_.Log();
  const std::vector<std::string> pieces = LinesStarting(downloader_, "download-piece ");
  EXPECT_EQ(pieces.size(), 4u);
  for (const std::string& piece : pieces) {
    EXPECT_TRUE(piece.ends_with(" 127.0.38.2/tcp")) << piece;
  }
  StopLeaves();
}

}  // namespace
}  // namespace taliq::test
