// The download thread made through the node's slot, on a fake tick: at start it runs the
// BitTorrent check, finds the partial downloads of the sync folder and removes stale
// piece-hash files; it takes new downloads from the node each half second and parks the
// connections the upload server hands over, closing them after 15 s of silence. Runs in the
// thread-sanitizer stage.
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <filesystem>

#include "foundation/process.h"
#include "foundation/socket_interface.h"
#include "overlay/node.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "tests/transfer/download_fixture.h"
#include "transfer/download/install.h"

namespace taliq::transfer::download::test {
namespace {

using namespace std::chrono_literals;

class DownloadThreadTest : public taliq::test::TempHomeTest {
 protected:
  void SetUp() override {
    net::InitSocketInterface();
    overlay::NodeOptions options;
    options.host_name = [] { return std::string(); };
    options.clocks.tick = [this] { return tick_.load(); };
    node_ = std::make_unique<overlay::tzelk>(process_, std::move(options));
  }
  void TearDown() override {
    if (node_) node_->disconnect();
    node_.reset();
  }

  tget* Start(std::shared_ptr<DownloadDisplay> display = nullptr) {
    DownloadEngineOptions options;
    options.display = std::move(display);
    options.sync_folder = (home() / "sync").string();
    options.transactions_folder = (home() / "tx").string();
    options.start_delay_ms = 0;
    InstallDownloadEngine(*node_, options);
    node_->bittorrent.check_bittorrent_transfers = [this] { ++bittorrent_checks_; };
    node_->connect();
    node_->init_network_threads();
    node_->init_network_lists();
    node_->create_network_lists();
    node_->create_network_threads();
    node_->start_network_threads();
    auto* engine = dynamic_cast<tget*>(process_.get);
    if (engine != nullptr) loop_.RunUntil([&] { return engine->Started(); }, 5s);
    return engine;
  }

  // Moves the tick and lets the thread run its steps.
  void Advance(uint32_t ms) {
    tick_ += ms;
    loop_.RunUntil([] { return false; }, 60ms);
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  tprocess process_;
  std::atomic<uint32_t> tick_{0xFFFFF000u};  // wraps during the tests
  std::atomic<int> bittorrent_checks_{0};
  std::unique_ptr<overlay::tzelk> node_;
};

TEST_F(DownloadThreadTest, StartsFromTheSyncFolderAndTakesNewDownloads) {
  taliq::test::WriteFile(home() / "sync" / "sync_found.bin", std::string(5000, 'x'));
  taliq::test::WriteFile(home() / "sync" / "sync_short.bin", std::string(100, 'x'));
  const std::string stale = "hash_" + std::string(40, '1') + ".tmp";
  taliq::test::WriteFile(home() / "tx" / stale, "x");

  tget* engine = Start();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->Started());
  EXPECT_EQ(bittorrent_checks_.load(), 1);
  EXPECT_EQ(engine->DownloadCount(), 1u);
  EXPECT_FALSE(std::filesystem::exists(home() / "sync" / "sync_short.bin"));
  EXPECT_FALSE(std::filesystem::exists(home() / "tx" / stale));

  auto fresh = std::make_unique<overlay::tdownload>();
  fresh->filename = (home() / "sync" / "sync_new.bin").string();
  fresh->hash_sha1 = std::string(20, '\x22');
  fresh->size = 10000;
  node_->lista_down_temp.Add(std::move(fresh));
  // Taken in at once: the tick does not move, so no half-second step falls due.
  loop_.RunUntil([&] { return engine->DownloadCount() == 2; }, 5s);
  EXPECT_EQ(engine->DownloadCount(), 2u) << "the new download was not taken in";
  EXPECT_EQ(node_->lista_down_temp.size(), 0u);
}

TEST_F(DownloadThreadTest, ParkedConnectionsCloseAfterFifteenSilentSeconds) {
  tget* engine = Start();
  ASSERT_NE(engine, nullptr);
  LoopbackPair pair = Connect();
  ASSERT_GE(pair.accepted, 0);
  auto socket = std::make_unique<net::TTCPBlockSocket>();
  socket->SetSocket(pair.accepted);
  node_->lista_socket_accept_down.Add(std::move(socket));
  Advance(600);
  loop_.RunUntil([&] { return engine->ParkedCount() == 1; }, 5s);
  ASSERT_EQ(engine->ParkedCount(), 1u);

  Advance(10000);
  ASSERT_EQ(::send(pair.client, "hello", 5, 0), 5);
  loop_.RunUntil([] { return false; }, 100ms);  // the bytes are read at the new tick
  Advance(14000);
  EXPECT_EQ(engine->ParkedCount(), 1u);
  EXPECT_FALSE(PeerClosed(pair.client, 0));
  Advance(1000);
  loop_.RunUntil([&] { return engine->ParkedCount() == 0; }, 5s);
  EXPECT_EQ(engine->ParkedCount(), 0u);
  EXPECT_TRUE(PeerClosed(pair.client, 2000));
  ::close(pair.client);
}

// Records what the thread shows; called on the main thread only.
class RecordingDisplay : public DownloadDisplay {
 public:
  void AddVisualReference(uint32_t handle, const tdownload& d) override {
    added.emplace_back(handle, d.hash_sha1);
  }
  void SourcesAttached(uint32_t handle, const tdownload& d) override {
    attached.emplace_back(handle, d.lista_risorse.size());
  }
  void SizeAndTags(uint32_t handle, const tdownload&) override { sized.push_back(handle); }
  void BitField(uint32_t handle, const tdownload&) override { bit_fields.push_back(handle); }
  void Completed(uint32_t handle, const tdownload&) override { completed.push_back(handle); }

  std::vector<std::pair<uint32_t, std::string>> added;
  std::vector<std::pair<uint32_t, size_t>> attached;
  std::vector<uint32_t> sized, bit_fields, completed;
};

TEST_F(DownloadThreadTest, DisplayHearsOfDownloadsAndSourcesByHandle) {
  auto display = std::make_shared<RecordingDisplay>();
  tget* engine = Start(display);
  ASSERT_NE(engine, nullptr);
  auto fresh = std::make_unique<overlay::tdownload>();
  fresh->filename = (home() / "sync" / "sync_shown.bin").string();
  fresh->hash_sha1 = std::string(20, '\x33');
  fresh->size = 10000;
  node_->lista_down_temp.Add(std::move(fresh));
  Advance(600);
  loop_.RunUntil([&] { return !display->added.empty(); }, 5s);
  ASSERT_EQ(display->added.size(), 1u);
  EXPECT_EQ(display->added[0].second, std::string(20, '\x33'));
  const uint32_t handle = display->added[0].first;
  EXPECT_NE(handle, 0u);

  // A source the DHT found names the download by that handle; one naming nothing is freed.
  for (uint32_t h : {handle, handle + 100}) {
    auto source = std::make_unique<overlay::trisorsa_download>();
    source->ip = 0x0900007F + (h << 24);
    source->nickname = "dht" + std::to_string(h);
    source->handle_download = h;
    node_->lista_risorse_temp.Add(std::move(source));
  }
  Advance(5000);
  loop_.RunUntil([&] { return !display->attached.empty(); }, 5s);
  ASSERT_EQ(display->attached.size(), 1u);
  EXPECT_EQ(display->attached[0], std::make_pair(handle, size_t{1}));
  EXPECT_EQ(node_->lista_risorse_temp.size(), 0u);
}

}  // namespace
}  // namespace taliq::transfer::download::test
