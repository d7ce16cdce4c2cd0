/*
 * Checks what a node sends and stores for the account that is signed in. The tests sign a real
 * store in from prepared database files, drive connect, DoOnConnect or RefreshOwnStatus on the
 * node under test, and compare the commands caught by a RecordingSender at its port. The store
 * itself talks to another, fake node, so its own requests are read from the base fixture's record
 * instead. Further tests cover the bootstrap and bind address settings, the saved peer cache and
 * the contact sessions that tie store and node together.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
#include "overlay/contact_sessions.h"
#include "overlay/node.h"
#include "overlay/seal_guard.h"
#include "platform/plain_loop.h"
#include "tests/identity/support/account_fixture.h"
#include "tests/identity/support/gpg_tool.h"
#include "tests/overlay/offline_node.h"

namespace taliq::overlay {
namespace {

namespace fs = std::filesystem;

constexpr char kUser[] = "Alice";
constexpr char kPassword[] = "secret1";
constexpr char kDevice[] = "00112233AABBCCDD";

// Claims to be linked at all times and accepts everything, so nothing is held back for want of a
// supernode. Each command is kept as text: its decimal number, a space and the payload.
class RecordingSender final : public SupernodeSender {
 public:
  bool linked() const override { return true; }
  bool sendback(tkorv_node* link, uint8_t command, std::string_view payload) override {
    // The sends in these tests name no particular link.
    EXPECT_EQ(link, nullptr);
    sent.push_back(std::to_string(command) + " " + std::string(payload));
    return true;
  }
  std::vector<std::string> sent;
};

// A real store signed in from a profile database at rest, beside a node over it. The store
// calls the process's fake node; the node under test is a second one that reads the store.
class NodeStatusTest : public test::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    NodeOptions options = test::OfflineNodeOptions("127.0.0.7");
    // A borrowed pointer: the store must outlive the node, which fixes the order in TearDown.
    options.store = uid_.get();
    options.device_id = kDevice;
    node_under_test_ = std::make_unique<tzelk>(node_process_, std::move(options));
    node_under_test_->port().Attach(&sender_);
  }

  void TearDown() override {
    // The node may be gone already, since one test destroys it itself. Otherwise the sender is
    // detached first, then the node goes, and the base fixture frees the store last.
    if (node_under_test_) node_under_test_->port().Detach();
    node_under_test_.reset();
    AccountTest::TearDown();
  }

  // Writes the account's files, then signs in from them. A failed ASSERT here leaves just this
  // helper, so callers check HasFatalFailure() before going on.
  void SignIn() {
    const identity::AccountKeys keys = Keys(kUser, kPassword);
    // Set before the base class signs in, because a hook that runs during the sign-in already uses
    // it.
    pin_ = keys.personal_pin;
    base_ = Lock(keys);
    fs::create_directories(home() / "transactions");
    ASSERT_EQ(test::RunTool({"sqlite3", Transactions(base_ + ".vfs"), "CREATE TABLE t(a);"}), 0);
    ASSERT_TRUE(AccountTest::SignIn(kUser, kPassword));
  }

  // The three commands of one status refresh, in sending order. It needs pin_ and base_, so SignIn
  // has to run first. The profile file is named from the lower-case "alice" although the account
  // signs in as "Alice".
  std::vector<std::string> Announcement() const {
    return {"192 " + pin_ + ";0;9;" + identity::PINToPIN(pin_) + ".pgp;available",
            "192 " + pin_ + ";0;9;" + identity::PINToProfile("alice") + ".pgp;available",
            "185 " + pin_ + ";" + base_ + ".pgp"};
  }

  tprocess node_process_;
  RecordingSender sender_;
  std::unique_ptr<tzelk> node_under_test_;
  std::string pin_;
  std::string base_;
};

// The node still becomes connected without an account; it just has nothing to announce.
TEST_F(NodeStatusTest, NothingIsSentWhenSignedOut) {
  node_under_test_->RefreshOwnStatus();
  node_under_test_->fconnecting = true;
  node_under_test_->DoOnConnect();
  EXPECT_TRUE(node_under_test_->fconnected);
  EXPECT_TRUE(sender_.sent.empty());
  EXPECT_EQ(uid_->Status(), osOffline);
}

TEST_F(NodeStatusTest, RefreshAnnouncesTheProfileFilesAndTheAddress) {
  SignIn();
  if (HasFatalFailure()) return;
  // connect() comes first because it determines the local address, which the refresh then writes
  // into this device's location record.
  node_under_test_->connect();
  node_under_test_->RefreshOwnStatus();
  EXPECT_EQ(sender_.sent, Announcement());
  EXPECT_EQ(uid_->GetLocationValue(kDevice, "ip").AsText(), "127.0.0.7");
}

TEST_F(NodeStatusTest, TheStoredStatusIsRestoredAndOfflineGoesOnline) {
  SignIn();
  if (HasFatalFailure()) return;
  // The case without a stored value has to come first: later cases write the setting, and nothing
  // removes it again.
  const struct {
    Value stored;
    TZEMContactsOnlineStatus applied;
  } cases[] = {
      {Value(), osOnline},     {Value(int64_t{osOffline}), osOnline},
      {Value(int64_t{osAway}), osAway}, {Value(int64_t{osBusy}), osBusy},
  };
  for (const auto& c : cases) {
    if (!c.stored.is_null()) uid_->SetProfileValue("status", c.stored);
    // Starts from a status that no case expects, so a refresh that changes nothing cannot pass.
    uid_->SetStatus(osInvisible);
    node_under_test_->RefreshOwnStatus();
    EXPECT_EQ(uid_->Status(), c.applied);
  }
}

TEST_F(NodeStatusTest, GoingOnlineAsksForAMissingAvatar) {
  SignIn();
  if (HasFatalFailure()) return;
  // Names an avatar whose file is not in the sync folder yet, which is the condition for asking.
  uid_->SetProfileValue("avatar_key", "key");
  int connected = 0;
  node_under_test_->fOnConnect = [&](void*) { ++connected; };

  node_under_test_->connect();
  // Drops whatever was sent up to here, so that the comparison sees just what DoOnConnect sends.
  sender_.sent.clear();
  node_under_test_->DoOnConnect();
  std::vector<std::string> expected = Announcement();
  expected.push_back("185 " + pin_ + ";" + identity::PINToAvatar(pin_) + ".pgp");
  EXPECT_EQ(sender_.sent, expected);
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(uid_->Status(), osOnline);

  // Offline again: the status goes offline; with the avatar copy present nothing is asked.
  node_under_test_->DoOnDisconnect();
  EXPECT_EQ(uid_->Status(), osOffline);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next connect looks for it.
  std::ofstream(folders::GetSyncFolder() + identity::PINToAvatar(pin_) + ".pgp") << "a";
  node_under_test_->fconnecting = true;
  sender_.sent.clear();
  node_under_test_->DoOnConnect();
  EXPECT_EQ(sender_.sent, Announcement());
}

TEST_F(NodeStatusTest, EachConnectAsksOnePendingUserNameAgain) {
  SignIn();
  if (HasFatalFailure()) return;
  uid_->username_lookup("Bob");
  uid_->username_lookup("Carol");
  // Turns recorded payloads back into names by building the payload expected for each candidate
  // and comparing. These lookups go out through the store's fake node, so they are read with
  // Sent() and not from sender_.
  const auto looked_up = [&] {
    std::vector<std::string> names;
    for (const std::string& payload : Sent(CMD_PROFILE_LOOKUP)) {
      for (const char* name : {"bob", "carol"}) {
        if (payload == pin_ + ";" + identity::PINToProfile(name) + ".pgp") names.push_back(name);
      }
    }
    return names;
  };
  ASSERT_EQ(looked_up(), (std::vector<std::string>{"bob", "carol"}));
  // Forgets the first two requests. It is not repeated between the connects below, so the second
  // result holds both: bob from the first connect and carol from the second.
  sent_.clear();

  node_under_test_->connect();
  node_under_test_->DoOnConnect();
  EXPECT_EQ(looked_up(), std::vector<std::string>{"bob"});
  node_under_test_->DoOnDisconnect();
  node_under_test_->fconnecting = true;
  node_under_test_->DoOnConnect();
  EXPECT_EQ(looked_up(), (std::vector<std::string>{"bob", "carol"}));
}

TEST_F(NodeStatusTest, TheBootstrapSettingAddsALineAndTheCacheIsSavedOffline) {
  EXPECT_EQ(node_under_test_->BootstrapLines(), "");
  uid_->SetConfigValue("overlay_bootstrap", "127.0.0.2:4100");
  // A dotted address with a port becomes one line: address, port and six zeros, with a line break
  // before and after.
  EXPECT_EQ(node_under_test_->BootstrapLines(), "\r\n127.0.0.2 4100 0 0 0 0 0 0 \r\n");
  uid_->SetConfigValue("overlay_bootstrap", "supernode.invalid:4100");
  // A host name yields no entry, although the test resolver would answer any name; just the
  // leading line break remains.
  EXPECT_EQ(node_under_test_->BootstrapLines(), "\r\n");

  SignIn();
  if (HasFatalFailure()) return;
  node_under_test_->connect();
  node_under_test_->init_network_threads();
  node_under_test_->init_network_lists();
  node_under_test_->mysupernodes_create();
  node_under_test_->create_network_lists();
  node_under_test_->create_network_threads();
  node_under_test_->start_network_threads();
  // The peer that disconnect() must save: it reappears below as router 0 in the store.
  node_under_test_->aval_nodes()->peers_add_candidate(dotstring_to_ipint("127.0.0.9"), 4200);
  node_under_test_->disconnect();
  ASSERT_EQ(uid_->routers(), 1);
  EXPECT_EQ(uid_->GetRouterValue(0, "host"), Value("127.0.0.9"));
  EXPECT_EQ(uid_->GetRouterValue(0, "port").AsInt(), 4200);
}

// Several devices on one machine each bind an address of their own; the address they announce
// is that one, not whatever the machine's name resolves to.
TEST_F(NodeStatusTest, ABoundNodeAnnouncesItsBindAddress) {
  // The null entry means that the setting is absent and must come first, as a written setting
  // stays for the cases after it. A value that is not a dotted address, the empty one included,
  // falls back to the address from the resolver.
  const struct {
    const char* setting;
    const char* announced;
  } cases[] = {
      {nullptr, "127.0.0.7"},
      {"127.0.0.21", "127.0.0.21"},
      {"leaf.invalid", "127.0.0.7"},
      {"", "127.0.0.7"},
  };
  for (const auto& c : cases) {
    if (c.setting != nullptr) uid_->SetConfigValue("overlay_bind_address", c.setting);
    EXPECT_EQ(node_under_test_->GetLocalIp(), dotstring_to_ipint(c.announced))
        << (c.setting != nullptr ? c.setting : "(none)");
  }
}

TEST_F(NodeStatusTest, ContactSessionsJoinTheStoreToTheNodeUntilItGoes) {
  SignIn();
  if (HasFatalFailure()) return;
  AttachContactSessions(*node_under_test_, *uid_, DeviceEndpoints{});
  ASSERT_TRUE(uid_->IncomingCommand);
  ASSERT_TRUE(uid_->SendToSupernodes);

  // A contact's text leaves as it is; a text to the account's own devices leaves sealed.
  const std::string to_contact = "BOB0000000000001;status|1";
  const std::string own_text = "zelk|list|/";
  uid_->SendToSupernodes(CMD_CLIENT_SYNC, to_contact);
  uid_->SendToSupernodes(CMD_CLIENT_SYNC, pin_ + ";" + own_text);
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(sender_.sent[0], "181 " + to_contact);
  const std::string prefix = "181 " + pin_ + ";";
  // The account's PIN stays readable in front of the semicolon; just the text behind it is sealed.
  ASSERT_EQ(sender_.sent[1].rfind(prefix, 0), 0u);
  EXPECT_EQ(sender_.sent[1].find(own_text), std::string::npos);

  // The node frees its attachments when it goes: the store neither sends through it nor
  // delivers to its dispatcher any more.
  node_under_test_->port().Detach();
  node_under_test_.reset();
  EXPECT_FALSE(uid_->SendToSupernodes);
  EXPECT_FALSE(uid_->IncomingCommand);
}

TEST_F(NodeStatusTest, TheOtherDeviceAnsweringTheSignInAtOnceIsSeenOnline) {
  // The node is linked before the account signs in, so the sign-in refreshes the own status
  // instead of connecting, and the other device's answer comes back before anything else runs.
  constexpr char kOtherDevice[] = "FFEEDDCCBBAA9988";
  // This is the store's fake node, not the one under test.
  node_->fconnected.store(true);
  ContactSessions& sessions = AttachContactSessions(*node_under_test_, *uid_, DeviceEndpoints{});
  std::vector<std::string> online;
  sessions.dispatcher().OnLocationOnline = [&](const TZEMNetworkSession&,
                                               const std::string& id) { online.push_back(id); };
  // Plays the account's second device with a seal of its own. The remote uid is passed as a
  // callback because nobody has signed in yet at this point.
  OwnDeviceSeal other_device(
      {.remote_uid = [this] { return uid_->RemoteUid(); }, .device_id = kOtherDevice, .clock = {}});
  int refreshes = 0;
  // Runs inside the sign-in. The node under test announces itself, and the sealed answer is
  // delivered before the store's call to its node returns.
  node_->refreshed = [&] {
    ++refreshes;
    node_under_test_->RefreshOwnStatus();
    TZEMNetworkSession session("G-OTHER");
    // Both ends carry the same PIN, since the two devices belong to one account.
    session.Incoming.PIN = pin_;
    session.Outgoing.PIN = pin_;
    const std::string record =
        "laptop|0|0|zelk://" + std::string(kOtherDevice) +
        "|k|s|127.0.0.2|1|2|0|false|false|0|false|0|0||0|||0|0|false|0|0|0|5000|4000";
    const auto answer = other_device.Seal("zelk|" + session.GetSerialized() + "|info|" +
                                          kOtherDevice + "|" + record);
    ASSERT_TRUE(answer);
    uid_->IncomingCommand(pin_, *answer);
  };

  SignIn();
  if (HasFatalFailure()) return;
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(online, std::vector<std::string>{kOtherDevice});
  EXPECT_TRUE(uid_->GetLocationValue(kOtherDevice, "online").AsBool());
  // The announcement itself is what it always was.
  const std::vector<std::string> announcement = Announcement();
  ASSERT_GE(sender_.sent.size(), announcement.size());
  // Looks for the three lines as one unbroken run, because the contact sessions may send commands
  // of their own around them.
  EXPECT_TRUE(std::search(sender_.sent.begin(), sender_.sent.end(), announcement.begin(),
                          announcement.end()) != sender_.sent.end());
}

}  // namespace
}  // namespace taliq::overlay
