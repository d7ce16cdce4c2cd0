// The node's BitTorrent seams filled by WireBitTorrent, with a real node: a magnet hand-over
// makes the engine thread in the process's field, the engine publishes the node's statistics,
// and the node's stop frees the thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bittorrent/node_wiring.h"
#include "foundation/process.h"
#include "foundation/socket_interface.h"
#include "fs/folders.h"
#include "overlay/node.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/bittorrent/bencode_builder.h"
#include "tests/overlay/offline_node.h"
#include "tests/support/temp_home.h"

namespace taliq::bittorrent {
namespace {

class NodeWiringTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    net::InitSocketInterface();
    node_ = std::make_unique<overlay::tzelk>(process_, test::OfflineNodeOptions());
  }
  void TearDown() override { node_.reset(); }

  // Stops the engine thread the way the node does.
  void StopEngine() {
    TThread* torrent = std::exchange(process_.torrent, nullptr);
    torrent->Terminate();
    torrent->WaitFor();
    node_->bittorrent.free_torrent_thread(*torrent);
    node_->bittorrent.clear_bittorrent_lists();
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  tprocess process_;
  std::unique_ptr<overlay::tzelk> node_;
};

TEST_F(NodeWiringTest, MagnetMakesTheEngineWhichFeedsTheNodeUntilStopped) {
  WireBitTorrent(*node_, {"127.0.0.40", 0});
  ASSERT_TRUE(node_->bittorrent.load_magnet_torrent);
  ASSERT_TRUE(node_->bittorrent.check_bittorrent_transfers);
  EXPECT_EQ(process_.torrent, nullptr);

  // The download thread hands a magnet over.
  auto download = std::make_unique<overlay::tdownload>();
  download->hash_sha1 = std::string(20, '\x42');
  download->title = "wanted";
  std::thread download_thread([&] {
    node_->bittorrent.load_magnet_torrent(std::move(download));
    node_->bittorrent.check_bittorrent_transfers();
  });
  ASSERT_TRUE(loop_.RunUntil([&] { return process_.torrent != nullptr; }, std::chrono::seconds(10)));
  download_thread.join();
  // The engine takes the transfer within a second and counts it as downloading.
  EXPECT_TRUE(loop_.RunUntil([&] { return node_->numTorrentDownloads.load() == 1; }, std::chrono::seconds(10)));

  StopEngine();
}

TEST_F(NodeWiringTest, AFinishedTorrentFileFromACataloguerStartsItsTransfer) {
  using namespace testing;
  WireBitTorrent(*node_, {"127.0.0.40", 0});
  ASSERT_TRUE(node_->bittorrent.load_torrent);
  std::filesystem::create_directories(folders::GetSyncFolder());
  const std::string path = (home() / "film.torrent").string();
  std::ofstream(path, std::ios::binary)
      << D({{"announce", S("http://127.0.0.1:9/announce")},
            {"info", D({{"length", I(40000)},
                        {"name", S("film.bin")},
                        {"piece length", I(16384)},
                        {"pieces", S(std::string(60, 'p'))}})}});

  std::thread cataloguer([&] { node_->bittorrent.load_torrent(path); });
  ASSERT_TRUE(loop_.RunUntil([&] { return process_.torrent != nullptr; }, std::chrono::seconds(10)));
  cataloguer.join();
  EXPECT_TRUE(loop_.RunUntil([&] { return node_->numTorrentDownloads.load() == 1; }, std::chrono::seconds(10)));
  StopEngine();
}

}  // namespace
}  // namespace taliq::bittorrent
