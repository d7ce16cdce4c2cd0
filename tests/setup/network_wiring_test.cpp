// The program's wiring of its node: every network thread slot filled, and the process's
// download index reaching the node only while the node lives.
#include "setup/network_wiring.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/process.h"
#include "foundation/socket_interface.h"
#include "overlay/node.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/overlay/offline_node.h"
#include "tests/support/temp_home.h"
#include "transfer/index.h"

namespace taliq::setup {
namespace {

// Members are destroyed in reverse order, so a node still held goes first, then the process
// object, the main thread registration and the loop.
class NetworkWiringTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    net::InitSocketInterface();
    // Built here rather than as a plain member, so that the socket interface is set up first and a
    // test can destroy the node early.
    node_ = std::make_unique<overlay::tzelk>(process_, test::OfflineNodeOptions());
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  tprocess process_;
  std::unique_ptr<overlay::tzelk> node_;
};

TEST_F(NetworkWiringTest, FillsTheThreadSlotsAndLendsTheNodeToTheIndexWhileItLives) {
  WireNetworkNode(*node_);
  EXPECT_TRUE(node_->thread_factories.get);
  EXPECT_TRUE(node_->thread_factories.peer);
  EXPECT_TRUE(node_->thread_factories.put);
  EXPECT_TRUE(node_->thread_factories.sync);
  EXPECT_TRUE(node_->thread_factories.dht);
  EXPECT_TRUE(node_->bittorrent.load_torrent);
  EXPECT_TRUE(node_->start_download_cataloguer);

  // This reference is to the index's own hooks, not a copy, so the checks after the reset see what
  // the node's end did to them.
  transfer::IndexHooks& hooks = transfer::TheIndex().hooks();
  ASSERT_TRUE(hooks.my_contact_details);
  ASSERT_TRUE(hooks.serialized_altsources);
  ASSERT_TRUE(hooks.add_sources);
  EXPECT_FALSE(hooks.my_contact_details().empty());
  overlay::tdownload download;
  EXPECT_EQ(hooks.serialized_altsources(download), "");

  // Nothing unwires the hooks explicitly: destroying the node must empty all three, or the index
  // could call into a node that is gone.
  node_.reset();
  EXPECT_FALSE(hooks.my_contact_details);
  EXPECT_FALSE(hooks.serialized_altsources);
  EXPECT_FALSE(hooks.add_sources);
}

}  // namespace
}  // namespace taliq::setup
