// A store in a temporary home with a fake overlay node, a recorder of every command it sends
// and a clock the test moves, for the tests of sign-in, registration and sign-out.
//
// Thread safety: the fixture runs on the test's main thread; the node's flags are atomics the
// identity thread reads.
#ifndef TALIQ_TESTS_IDENTITY_SUPPORT_ACCOUNT_FIXTURE_H_
#define TALIQ_TESTS_IDENTITY_SUPPORT_ACCOUNT_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "identity/account_keys.h"
#include "identity/profile_at_rest.h"
#include "identity/tuid.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq::test {

// An overlay node that records the calls of the identity store.
class FakeNode final : public OverlayNodeService {
 public:
  void init_vars() override {}
  uint32_t GetLocalIp() override { return 0x0100007F; }
  std::string ipint_to_dotstring(uint32_t) override { return "127.0.0.1"; }
  void disconnect() override { calls.push_back("disconnect"); }
  void Terminate() override {}
  void WaitFor() override {}
  TMyList* lista_shared() override { return nullptr; }
  void connect() override {
    calls.push_back("connect");
    fconnecting.store(true);
  }
  void init_network_threads() override { calls.push_back("init_network_threads"); }
  void init_network_lists() override { calls.push_back("init_network_lists"); }
  void mysupernodes_create() override { calls.push_back("mysupernodes_create"); }
  void create_network_lists() override { calls.push_back("create_network_lists"); }
  void create_network_threads() override { calls.push_back("create_network_threads"); }
  void start_network_threads() override { calls.push_back("start_network_threads"); }
  void DoOnDisconnect() override {
    calls.push_back("DoOnDisconnect");
    fconnected.store(false);
    fconnecting.store(false);
  }
  void RefreshOwnStatus() override {
    calls.push_back("RefreshOwnStatus");
    if (refreshed) refreshed();
  }

  // Main thread only (the store calls the node there).
  std::vector<std::string> calls;
  // Stands in for the network's side of a refresh: what goes out and what comes back at once.
  std::function<void()> refreshed;
};

inline const std::vector<std::string> kConnectSequence = {"connect",
                                                          "init_network_threads",
                                                          "init_network_lists",
                                                          "mysupernodes_create",
                                                          "create_network_lists",
                                                          "create_network_threads",
                                                          "start_network_threads"};

struct SentCommand {
  uint8_t command;
  std::string payload;
};

class AccountTest : public TempHomeTest {
 protected:
  static constexpr uint8_t kApplication = 1;

  void SetUp() override {
    std::filesystem::create_directories(home() / "cache");
    process().zelk = std::make_unique<FakeNode>();
    node_ = static_cast<FakeNode*>(process().zelk.get());
    links_take_ = true;
    uid_ = MakeStore();
  }

  void TearDown() override {
    uid_.reset();
    process().zelk.reset();
  }

  std::unique_ptr<tuid> MakeStore() {
    auto uid = std::make_unique<tuid>(
        IdentityOptions{.settings_file = (home() / "cache" / "settings.vfs").string(),
                        .application_id = kApplication,
                        .device_id = "DEVICE",
                        .transactions_folder = (home() / "transactions").string(),
                        .sync_folder = (home() / "sync").string(),
                        .clock = [this] {
                          return std::chrono::steady_clock::time_point(
                              std::chrono::steady_clock::duration(now_.load()));
                        }});
    uid->SendToSupernodes = [this](uint8_t command, const std::string& payload) {
      if (!links_take_) return false;
      sent_.push_back({command, payload});
      return true;
    };
    uid->OnLoginSuccess = [this] { events_.push_back("success"); };
    uid->OnLoginFailure = [this] { events_.push_back("failure"); };
    uid->OnLogout = [this] { events_.push_back("logout"); };
    uid->OnLogoutComplete = [this] { events_.push_back("logout complete"); };
    uid->OnRegistered = [this] { events_.push_back("registered"); };
    uid->OnPinNotFound = [this](const std::string& pin) {
      events_.push_back("pin not found " + pin);
    };
    uid->OnPinAvailable = [this](const std::string& pin, const std::string&) {
      events_.push_back("pin available " + pin);
    };
    uid->OnUsernameTaken = [this](const std::string& n) { events_.push_back("taken " + n); };
    uid->OnUsernameAvailable = [this](const std::string& n) { events_.push_back("free " + n); };
    uid->OnLock = [this] { events_.push_back("lock"); };
    uid->OnUnLock = [this] { events_.push_back("unlock"); };
    uid->OnUnLockFailed = [this] { events_.push_back("unlock failed"); };
    return uid;
  }

  // Runs the main loop until `done` or a generous limit (a hang fails, a slow machine does not).
  bool RunUntil(const std::function<bool()>& done) {
    return loop_.RunUntil(done, std::chrono::seconds(60));
  }
  bool RunUntilState(uint8_t state) {
    return RunUntil([&] { return uid_->login_elevation_state.load() == state; });
  }
  // Lets the 7 ms reset run.
  void RunReset() {
    RunUntil([&] { return uid_->fPersonalPIN == "anonymous" && uid_->username().empty(); });
  }

  void Advance(std::chrono::milliseconds by) {
    now_.fetch_add(std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count());
  }

  static identity::AccountKeys Keys(const std::string& user, const std::string& password) {
    return *identity::CalculateKeys(user, password, false);
  }
  std::string Transactions(const std::string& name) const {
    return (home() / "transactions" / name).string();
  }
  std::string Sync(const std::string& name) const { return (home() / "sync" / name).string(); }
  static std::string Lock(const identity::AccountKeys& keys) {
    return keys.remote_sync_lock[0].PGP;
  }

  // Commands sent with `command`, in order.
  std::vector<std::string> Sent(uint8_t command) const {
    std::vector<std::string> payloads;
    for (const SentCommand& s : sent_) {
      if (s.command == command) payloads.push_back(s.payload);
    }
    return payloads;
  }

  // Signs in and waits until the store is signed in (or the sign-in failed).
  bool SignIn(const std::string& user, const std::string& password) {
    uid_->login(user, password);
    return RunUntil([&] {
             const uint8_t s = uid_->login_elevation_state.load();
             return s == 9 || (s == 0 && !events_.empty() && events_.back() == "failure");
           }) &&
           uid_->login_elevation_state.load() == 9;
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  std::atomic<std::chrono::steady_clock::rep> now_{1};
  FakeNode* node_ = nullptr;
  std::unique_ptr<tuid> uid_;
  std::vector<SentCommand> sent_;
  // Whether a linked supernode takes what the store sends; false drops it, as with the
  // supernode gone.
  bool links_take_ = true;
  std::vector<std::string> events_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_IDENTITY_SUPPORT_ACCOUNT_FIXTURE_H_
