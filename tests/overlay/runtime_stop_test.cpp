// The runtime of a suite program (the setup program's start and stop, with the node's network
// threads) stopped while the identity store waits for the overlay: in state 11 (the register
// frame) and in state 2 (a sign-in that found no profile), with the node connecting to a
// supernode that does not answer. Fifty stops in each state, each within the disconnect's own
// limit (the 30 s of its watchdog); a stop that hangs ends the program with its state named.
// Runs in both sanitizer stages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "identity/table_store.h"
#include "identity/tuid.h"
#include "overlay/node.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "setup/network_wiring.h"
#include "setup/runtime_start.h"
#include "tests/servers/nginx_dav.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

using namespace std::chrono_literals;

constexpr char kDevice[] = "E0E0000000000001";
constexpr char kAddress[] = "127.0.0.21";
// The disconnect's watchdog: 60 steps of 500 ms.
constexpr auto kStopLimit = 30s;
constexpr int kStopsPerState = 50;

// Ends the program when a stop outlives its limit: a hung stop is deaf to everything else.
class StopWatchdog {
 public:
  StopWatchdog()
      : thread_([this](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          while (!stop.stop_requested()) {
            if (armed_ && std::chrono::steady_clock::now() - since_ > 2 * kStopLimit) {
              std::fprintf(stderr, "the stop in %s hung\n", what_.c_str());
              std::abort();
            }
            changed_.wait_for(lock, stop, 100ms, [] { return false; });
          }
        }) {}

  void Arm(std::string what) {
    std::lock_guard lock(mutex_);
    what_ = std::move(what);
    since_ = std::chrono::steady_clock::now();
    armed_ = true;
  }
  void Disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool armed_ = false;
  std::chrono::steady_clock::time_point since_;
  std::string what_;
  std::jthread thread_;
};

class RuntimeStopTest : public taliq::test::TempHomeTest {
 protected:
  void SetUp() override {
    saved_application_ = CurrentApplicationID;
    CurrentApplicationID = 1;
    // A supernode address where nothing listens: the link keeps trying.
    supernode_port_ = test::FreeLoopbackPort();
    ASSERT_NE(supernode_port_, 0);
  }
  void TearDown() override {
    setup::StopRuntime();
    CurrentApplicationID = saved_application_;
  }

  void Start() {
    const std::string nodes = "127.0.0.4 " + std::to_string(supernode_port_) + " 0 0 0 0 0 0 \r\n";
    const std::string failed = setup::StartRuntime([&nodes](tprocess& p) {
      p.factories.uid = [&p]() -> std::unique_ptr<IdentityService> {
        IdentityOptions options;
        options.device_id = kDevice;
        options.settings_file =
            identity::SettingsFilePath(folders::GetApplicationCacheFolder(), kDevice);
        options.application_id = CurrentApplicationID.load();
        auto store = std::make_unique<tuid>(std::move(options));
        store->InstallHooks(p);
        return store;
      };
      p.factories.zelk = [&p, nodes]() -> std::unique_ptr<OverlayNodeService> {
        NodeOptions options;
        options.device_id = kDevice;
        options.host_name = [] { return std::string("runtime-stop"); };
        options.resolve = [](const std::string&) { return std::vector<std::string>{kAddress}; };
        options.nodes_text = nodes;
        auto node = std::make_unique<tzelk>(p, std::move(options));
        setup::WireNetworkNode(*node);
        return node;
      };
    });
    ASSERT_EQ(failed, "");
    ASSERT_NE(store(), nullptr);
    store()->SetConfigValue("overlay_bind_address", Value(std::string(kAddress)));
  }

  static tuid* store() { return dynamic_cast<tuid*>(process().uid.get()); }
  static tzelk* node() { return dynamic_cast<tzelk*>(process().zelk.get()); }

  // Runs `stops` stops, each once `enter` put the store in `state` and the node is going
  // online with its threads running.
  void StopsIn(uint8_t state, const std::function<void(tuid&)>& enter) {
    std::mt19937 random(state);
    for (int i = 0; i < kStopsPerState; ++i) {
      SCOPED_TRACE("stop " + std::to_string(i) + " in state " + std::to_string(state));
      Start();
      if (HasFatalFailure()) return;
      enter(*store());
      ASSERT_TRUE(loop_.RunUntil(
          [&] {
            return store()->login_elevation_state.load() == state && node()->fconnecting.load() &&
                   process().peer != nullptr;
          },
          60s));
      // The stop comes at another moment of the link's attempts each time.
      loop_.RunUntil([] { return false; }, std::chrono::milliseconds(random() % 300));
      watchdog_.Arm("state " + std::to_string(state));
      const auto begun = std::chrono::steady_clock::now();
      setup::StopRuntime();
      const auto took = std::chrono::steady_clock::now() - begun;
      watchdog_.Disarm();
      EXPECT_LT(took, kStopLimit);
      EXPECT_EQ(process().zelk, nullptr);
      EXPECT_EQ(process().peer, nullptr);
    }
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  StopWatchdog watchdog_;
  uint16_t supernode_port_ = 0;
  uint8_t saved_application_ = 0;
};

TEST_F(RuntimeStopTest, StopsWhileTheRegisterFrameConnects) {
  StopsIn(11, [](tuid& uid) { ASSERT_TRUE(uid.EnterRegisterFrame()); });
}

TEST_F(RuntimeStopTest, StopsWhileASignInWaitsForTheOverlay) {
  StopsIn(2, [](tuid& uid) { uid.login("nobodyhere", "no-profile-anywhere"); });
}

}  // namespace
}  // namespace taliq::overlay
