// A download over UDP through taliq-supernode's relay: both devices are firewalled and the
// sharer's announced peer port is closed, so the downloader asks the sharer's supernode to
// relay a UDP push; the sharer pings the downloader and serves the piece hashes and the file in
// datagrams. The rate is printed.
#include "tests/transfer/e2e_leaves.h"

namespace taliq::test {
namespace {

TEST_F(LeafTransferTest, BothFirewalledFallBackToUdpThroughTheRelay) {
  const std::string name = "harbor_ferry_datagrams.zip";
  const std::string content = LeafContent(3 * 256 * 1024 + 1000, 83);
  ASSERT_NO_FATAL_FAILURE(StartAll("127.0.39", true, name, content));
  // A firewalled device opens its UDP transfer socket in the upload thread's minute step and
  // tells its supernodes the port in the next 15-second step: the test moves that thread's
  // clock on until the supernode has been told.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool told = false;
  while (!told && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(sharer_.Command("transfer-skip 61000"));
    const auto state = sharer_.Command("transfer-state");
    ASSERT_TRUE(state);
    told = state->find(" udp=0 ") == std::string::npos &&
           state->find(" pinged=0 ") == std::string::npos;
    if (!told) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(told) << sharer_.Log();
  const double seconds = DownloadAndCheck(name, content);
  std::cout << "[ figure ] UDP download of " << content.size() << " bytes: " << seconds
            << " s, " << content.size() / seconds / 1e6 << " MB/s" << std::endl;
  // Every piece came over UDP; nothing was pushed over TCP.
  EXPECT_TRUE(LinesStarting(sharer_, "push-request ").empty());
  const std::vector<std::string> pieces = LinesStarting(downloader_, "download-piece ");
  EXPECT_EQ(pieces.size(), 4u);
  for (const std::string& piece : pieces) {
    EXPECT_TRUE(piece.ends_with(" 127.0.39.2/udp")) << piece;
  }
  StopLeaves();
}

}  // namespace
}  // namespace taliq::test
