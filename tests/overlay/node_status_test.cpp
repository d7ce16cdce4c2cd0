#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/node.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

namespace fs = std::filesystem;

constexpr char kPin[] = "1a2b3c4d";
constexpr char kDevice[] = "00112233AABBCCDD";

class RecordingSender final : public SupernodeSender {
 public:
  void sendback(tkorv_node* link, uint8_t command, std::string_view payload) override {
    EXPECT_EQ(link, nullptr);
    sent.push_back(std::to_string(command) + " " + std::string(payload));
  }
  std::vector<std::string> sent;
};

class NodeStatusTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    fs::create_directories(home() / "cache");
    uid_ = std::make_unique<tuid>(IdentityOptions{
        .settings_file = (home() / "cache" / "settings.vfs").string(), .application_id = 1});
    NodeOptions options;
    options.host_name = [] { return std::string("lab"); };
    options.resolve = [](const std::string&) { return std::vector<std::string>{"127.0.0.7"}; };
    options.store = uid_.get();
    options.device_id = kDevice;
    node_ = std::make_unique<tzelk>(process_, std::move(options));
    node_->port().Attach(&sender_);
    node_->account.set_status = [this](TZEMContactsOnlineStatus s) { statuses_.push_back(s); };
    node_->account.user_name = [] { return std::string("Alice"); };
    node_->account.profile_base = [] { return std::string("ABCD 0123"); };
  }

  void TearDown() override {
    node_->port().Detach();
    node_.reset();
  }

  void SignIn() {
    uid_->OpenProfileDatabase((home() / "profile.vfs").string());
    uid_->login_elevation_state = 9;
    uid_->set_fauth(true);
    uid_->fPersonalPIN = kPin;
  }

  std::vector<std::string> Announcement() const {
    const std::string pin = kPin;
    return {"192 " + pin + ";0;9;" + identity::PINToPIN(pin) + ".pgp;available",
            "192 " + pin + ";0;9;" + identity::PINToProfile("alice") + ".pgp;available",
            "185 " + pin + ";ABCD 0123.pgp"};
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  std::unique_ptr<tuid> uid_;
  tprocess process_;
  RecordingSender sender_;
  std::vector<TZEMContactsOnlineStatus> statuses_;
  std::unique_ptr<tzelk> node_;
};

TEST_F(NodeStatusTest, NothingIsSentWhenSignedOut) {
  node_->RefreshOwnStatus();
  node_->fconnecting = true;
  node_->DoOnConnect();
  EXPECT_TRUE(node_->fconnected);
  EXPECT_TRUE(sender_.sent.empty());
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(NodeStatusTest, RefreshAnnouncesTheProfileFilesAndTheAddress) {
  SignIn();
  node_->connect();
  node_->RefreshOwnStatus();
  EXPECT_EQ(sender_.sent, Announcement());
  EXPECT_EQ(uid_->GetLocationValue(kDevice, "ip").AsText(), "127.0.0.7");
}

TEST_F(NodeStatusTest, TheStoredStatusIsRestoredAndOfflineGoesOnline) {
  SignIn();
  const struct {
    Value stored;
    TZEMContactsOnlineStatus applied;
  } cases[] = {
      {Value(), osOnline},     {Value(int64_t{osOffline}), osOnline},
      {Value(int64_t{osAway}), osAway}, {Value(int64_t{osBusy}), osBusy},
  };
  for (const auto& c : cases) {
    if (!c.stored.is_null()) uid_->SetProfileValue("status", c.stored);
    statuses_.clear();
    node_->RefreshOwnStatus();
    EXPECT_EQ(statuses_, std::vector<TZEMContactsOnlineStatus>{c.applied});
  }
}

TEST_F(NodeStatusTest, GoingOnlineAsksForAMissingAvatarAndOneUserName) {
  SignIn();
  uid_->SetProfileValue("avatar_key", "key");
  std::vector<std::string> pending = {"bob", "carol"};
  std::vector<std::string> looked_up;
  node_->account.take_username_lookup = [&] {
    if (pending.empty()) return std::string();
    std::string name = pending.front();
    pending.erase(pending.begin());
    return name;
  };
  node_->account.username_lookup = [&](const std::string& name) { looked_up.push_back(name); };
  int connected = 0;
  node_->fOnConnect = [&](void*) { ++connected; };

  node_->connect();
  sender_.sent.clear();
  node_->DoOnConnect();
  std::vector<std::string> expected = Announcement();
  expected.push_back(std::string("185 ") + kPin + ";" + identity::PINToAvatar(kPin) + ".pgp");
  EXPECT_EQ(sender_.sent, expected);
  EXPECT_EQ(looked_up, std::vector<std::string>{"bob"});
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(statuses_, std::vector<TZEMContactsOnlineStatus>{osOnline});

  // Offline again: the status goes offline once; with the avatar copy present nothing is asked.
  node_->DoOnDisconnect();
  EXPECT_EQ(statuses_, (std::vector<TZEMContactsOnlineStatus>{osOnline, osOffline}));
  std::ofstream(folders::GetSyncFolder() + identity::PINToAvatar(kPin) + ".pgp") << "a";
  node_->fconnecting = true;
  sender_.sent.clear();
  node_->DoOnConnect();
  EXPECT_EQ(sender_.sent, Announcement());
  EXPECT_EQ(looked_up, (std::vector<std::string>{"bob", "carol"}));
}

TEST_F(NodeStatusTest, TheBootstrapSettingAddsALineAndTheCacheIsSavedOffline) {
  EXPECT_EQ(node_->BootstrapLines(), "");
  uid_->SetConfigValue("overlay_bootstrap", "127.0.0.2:4100");
  EXPECT_EQ(node_->BootstrapLines(), "\r\n127.0.0.2 4100 0 0 0 0 0 0 \r\n");
  uid_->SetConfigValue("overlay_bootstrap", "supernode.invalid:4100");
  EXPECT_EQ(node_->BootstrapLines(), "\r\n");

  SignIn();
  node_->connect();
  node_->init_network_threads();
  node_->init_network_lists();
  node_->mysupernodes_create();
  node_->create_network_lists();
  node_->create_network_threads();
  node_->start_network_threads();
  node_->aval_nodes()->peers_add_candidate(dotstring_to_ipint("127.0.0.9"), 4200);
  node_->disconnect();
  ASSERT_EQ(uid_->routers(), 1);
  EXPECT_EQ(uid_->GetRouterValue(0, "host"), Value("127.0.0.9"));
  EXPECT_EQ(uid_->GetRouterValue(0, "port").AsInt(), 4200);
}

}  // namespace
}  // namespace taliq::overlay
