// The account flows end to end on real files: registration, sign-in from each place the
// profile can be, a wrong password, and sign-out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "identity/profile_at_rest.h"
#include "tests/identity/support/account_fixture.h"
#include "tests/identity/support/gpg_tool.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fs = std::filesystem;
using test::AccountTest;

constexpr char kUser[] = "Alice";
constexpr char kPassword[] = "secret1";

class AccountFlowsTest : public AccountTest {
 protected:
  // A new store on empty folders, as on another computer.
  void Fresh() {
    uid_.reset();
    for (const char* folder : {"transactions", "sync", "cache"}) fs::remove_all(home() / folder);
    fs::create_directories(home() / "cache");
    process().zelk = std::make_unique<test::FakeNode>();
    node_ = static_cast<test::FakeNode*>(process().zelk.get());
    sent_.clear();
    events_.clear();
    uid_ = MakeStore();
  }

  // Registers kUser and lets the supernodes confirm it.
  void Registered() {
    ASSERT_TRUE(uid_->EnterRegisterFrame());
    uid_->Register(kUser, kPassword);
    uid_->OnProfileSynced("profile_sync");
    RunReset();
    sent_.clear();
    events_.clear();
    node_->calls.clear();
  }

  // A profile database made by the sqlite3 shell, as its bytes.
  std::string MadeDatabase() {
    const std::string path = (home() / "made.vfs").string();
    fs::remove(path);
    EXPECT_EQ(test::RunTool({"sqlite3", path, "CREATE TABLE t(a); INSERT INTO t VALUES(7);"}), 0);
    return test::ReadFile(path);
  }
};

TEST_F(AccountFlowsTest, RegistrationStoresUploadsAndWaitsForTheConfirmation) {
  const identity::AccountKeys keys = Keys(kUser, kPassword);
  const std::string lock = Lock(keys);
  ASSERT_TRUE(uid_->EnterRegisterFrame());
  EXPECT_EQ(uid_->login_elevation_state.load(), 11);
  // The register frame connects the overlay, so that the upload can go out.
  ASSERT_TRUE(RunUntil([&] { return node_->calls == test::kConnectSequence; }));
  uid_->Register(kUser, kPassword);

  // The node linked as "anonymous" goes offline and comes up again under the new PIN: the
  // supernodes take the uploads only from a link of that PIN, so none leaves before.
  std::vector<std::string> reconnected = test::kConnectSequence;
  reconnected.insert(reconnected.end(), {"disconnect", "DoOnDisconnect"});
  reconnected.insert(reconnected.end(), test::kConnectSequence.begin(),
                     test::kConnectSequence.end());
  ASSERT_TRUE(RunUntil([&] { return node_->calls == reconnected; }));
  EXPECT_TRUE(sent_.empty());
  node_->fconnecting.store(false);
  node_->fconnected.store(true);
  uid_->OnOverlayOnline();

  EXPECT_EQ(uid_->login_elevation_state.load(), 11);
  EXPECT_FALSE(fs::exists(Transactions(lock + ".vfs")));
  const std::string message = test::ReadFile(Sync(lock + ".pgp"));
  ASSERT_TRUE(identity::DecryptProfile(message, keys.remote_sync_lock[0].Key).ok());
  const std::string pin = keys.personal_pin;
  ASSERT_EQ(Sent(CMD_PROFILE_SYNC).size(), 1u);
  EXPECT_EQ(Sent(CMD_PROFILE_SYNC)[0], pin + ";0;" + std::to_string(message.size()) + ";" + lock +
                                           ".pgp;" + message.substr(0, kProfileChunkBytes));
  EXPECT_EQ(
      Sent(CMD_PROFILE_SYNCUP),
      (std::vector<std::string>{pin + ";0;9;" + identity::PINToProfile("alice") + ".pgp;available",
                                pin + ";0;9;" + identity::PINToPIN(pin) + ".pgp;available"}));
  EXPECT_TRUE(events_.empty());

  uid_->OnProfileSynced("profile_sync");
  EXPECT_EQ(events_, std::vector<std::string>{"registered"});
  RunReset();
  EXPECT_EQ(uid_->login_elevation_state.load(), 0);
  EXPECT_EQ(uid_->fPersonalPIN, "anonymous");
  reconnected.insert(reconnected.end(), {"disconnect", "DoOnDisconnect"});
  EXPECT_EQ(node_->calls, reconnected);
  // After the reset nothing of the registration goes out when the node comes online.
  sent_.clear();
  uid_->OnOverlayOnline();
  EXPECT_TRUE(sent_.empty());
}

// A registration made before the node is linked keeps its uploads until the node is online,
// and sends them again each time it comes online before the supernodes confirm.
TEST_F(AccountFlowsTest, RegistrationUploadsWaitForTheNodeToBeOnline) {
  uid_->Register(kUser, kPassword);
  ASSERT_TRUE(RunUntil([&] { return node_->calls == test::kConnectSequence; }));
  EXPECT_TRUE(sent_.empty());
  node_->fconnecting.store(false);
  node_->fconnected.store(true);
  uid_->OnOverlayOnline();
  EXPECT_EQ(Sent(CMD_PROFILE_SYNC).size(), 1u);
  EXPECT_EQ(Sent(CMD_PROFILE_SYNCUP).size(), 2u);
  uid_->OnOverlayOnline();
  EXPECT_EQ(Sent(CMD_PROFILE_SYNC).size(), 2u);
  EXPECT_EQ(Sent(CMD_PROFILE_SYNCUP).size(), 4u);
  uid_->OnProfileSynced("profile_sync");
  EXPECT_EQ(events_, std::vector<std::string>{"registered"});
}

// A sign-in started at once on "registered", before the registration's reset timer fired: the
// reset runs first, and the timer can no longer wipe the sign-in.
TEST_F(AccountFlowsTest, ASignInRightAfterTheRegistrationIsKept) {
  const identity::AccountKeys keys = Keys(kUser, kPassword);
  ASSERT_TRUE(uid_->EnterRegisterFrame());
  uid_->Register(kUser, kPassword);
  uid_->OnProfileSynced("profile_sync");
  ASSERT_EQ(events_, std::vector<std::string>{"registered"});
  events_.clear();
  ASSERT_TRUE(uid_->EnterLoginFrame());
  uid_->login(kUser, kPassword);
  ASSERT_TRUE(RunUntil([&] { return !events_.empty(); }));
  EXPECT_EQ(events_, std::vector<std::string>{"success"});
  // Well past the 7 ms of the reset.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  RunUntil([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_EQ(uid_->login_elevation_state.load(), 9);
  EXPECT_EQ(uid_->fPersonalPIN, keys.personal_pin);
  EXPECT_TRUE(uid_->fauth());
}

TEST_F(AccountFlowsTest, SignInFindsTheProfileWhereverItIs) {
  const identity::AccountKeys keys = Keys(kUser, kPassword);
  const std::string lock = Lock(keys);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* password;
    bool connected;
    // Plays the supernodes' part once the store asked for the profile.
    std::function<void()> network;
    bool succeeds;
    std::function<void()> check;
  };
  std::string network_copy;
  const std::vector<Case> cases = {
      {"from the profile at rest", [&] { Registered(); }, kPassword, false, nullptr, true,
       [&] {
         EXPECT_TRUE(fs::exists(Transactions(lock + ".vfs")));
         EXPECT_EQ(node_->calls, test::kConnectSequence);
       }},
      {"from the database, leftover deleted",
       [&] {
         test::WriteFile(Transactions(lock + ".vfs"), MadeDatabase());
         test::WriteFile(Transactions(keys.remote_sync_lock[kApplication].PGP + ".pgp"), "old");
       },
       kPassword, false, nullptr, true,
       [&] {
         EXPECT_FALSE(fs::exists(Transactions(keys.remote_sync_lock[kApplication].PGP + ".pgp")));
         EXPECT_EQ(uid_->GetProfileValue("alias").AsText(), "Anonymous");
       }},
      {"from the network",
       [&] {
         network_copy = identity::EncryptProfile(MadeDatabase(), keys.remote_sync_lock[0].Key,
                                                 lock + ".pgp", "", 1)
                            .bytes;
       },
       kPassword, true,
       [&] {
         ASSERT_TRUE(RunUntil([&] { return !Sent(CMD_PROFILE_LOOKUP).empty(); }));
         ASSERT_EQ(Sent(CMD_PROFILE_LOOKUP),
                   std::vector<std::string>{keys.personal_pin + ";" + lock + ".pgp"});
         const size_t half = network_copy.size() / 2;
         const std::string total = std::to_string(network_copy.size());
         uid_->OnProfileReceive(lock + ".pgp;0;" + total + ";" + network_copy.substr(0, half));
         EXPECT_EQ(Sent(CMD_PROFILE_PING),
                   std::vector<std::string>{keys.personal_pin + ";" + lock + ".pgp;" +
                                            std::to_string(half)});
         EXPECT_FALSE(fs::exists(Sync(lock + ".pgp")));
         uid_->OnProfileReceive(lock + ".pgp;" + std::to_string(half) + ";" + total + ";" +
                                network_copy.substr(half));
       },
       true,
       [&] {
         EXPECT_EQ(test::ReadFile(Sync(lock + ".pgp")), network_copy);
         EXPECT_EQ(node_->calls, std::vector<std::string>{"RefreshOwnStatus"});
       }},
      {"wrong password", [&] { Registered(); }, "secret2", true,
       [&] {
         ASSERT_TRUE(RunUntil([&] { return !Sent(CMD_PROFILE_LOOKUP).empty(); }));
         uid_->OnProfileReceive("NOT_FOUND");
       },
       false,
       [&] {
         EXPECT_EQ(uid_->login_elevation_state.load(), 0);
         EXPECT_EQ(uid_->fPersonalPIN, "anonymous");
         EXPECT_FALSE(uid_->RemoteQueryPresent());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    c.prepare();
    node_->fconnected.store(c.connected);
    uid_->login(kUser, c.password);
    if (c.network) c.network();
    ASSERT_TRUE(RunUntil([&] { return !events_.empty(); }));
    ASSERT_TRUE(RunUntil([&] {
      const uint8_t s = uid_->login_elevation_state.load();
      return s == 9 || s == 0;
    }));
    EXPECT_EQ(events_, std::vector<std::string>{c.succeeds ? "success" : "failure"});
    if (c.succeeds) {
      EXPECT_TRUE(uid_->fauth());
      EXPECT_EQ(uid_->fPersonalPIN, keys.personal_pin);
      EXPECT_NE(uid_->GetProfileValue("created").AsInt(), 0);
      EXPECT_EQ(uid_->GetLocationValue("DEVICE", "uri").AsText(), "zelk://DEVICE");
      EXPECT_EQ(uid_->GetLocationValue("DEVICE", "max_connections").AsInt(), 25);
    }
    c.check();
  }
}

TEST_F(AccountFlowsTest, SignOutStoresTheProfileAndUploadsIt) {
  const identity::AccountKeys keys = Keys(kUser, kPassword);
  const std::string lock = Lock(keys);
  Registered();
  ASSERT_TRUE(SignIn(kUser, kPassword));
  uid_->SetProfileValue("alias", Value("Ally"));
  sent_.clear();
  events_.clear();

  EXPECT_TRUE(uid_->StartLogout());
  EXPECT_EQ(uid_->login_elevation_state.load(), 10);
  EXPECT_EQ(events_, std::vector<std::string>{"logout"});
  EXPECT_FALSE(uid_->RemoteQueryPresent());
  EXPECT_FALSE(fs::exists(Transactions(lock + ".vfs")));
  const std::string message = test::ReadFile(Sync(lock + ".pgp"));
  ASSERT_EQ(Sent(CMD_PROFILE_SYNC).size(), 1u);
  EXPECT_TRUE(Sent(CMD_PROFILE_SYNC)[0].ends_with(";" + message));

  // GnuPG opens what the sign-out stored, and the change is in it.
  test::GpgTool gpg(home() / "gnupg");
  ASSERT_EQ(
      gpg.Decrypt(Sync(lock + ".pgp"), (home() / "out.vfs").string(), keys.remote_sync_lock[0].Key),
      0);
  std::string alias;
  ASSERT_EQ(test::RunTool({"sqlite3", (home() / "out.vfs").string(),
                           "SELECT data_value FROM profile WHERE data='alias' AND _del_=0;"},
                          {}, &alias),
            0);
  EXPECT_EQ(alias, "Ally\n");

  uid_->OnProfileReceive("profile_sync");
  EXPECT_EQ(events_, (std::vector<std::string>{"logout", "logout complete"}));
  RunReset();
  EXPECT_FALSE(uid_->fauth());
  EXPECT_EQ(uid_->login_elevation_state.load(), 0);

  // The next sign-in, from what the sign-out stored, sees the change.
  events_.clear();
  ASSERT_TRUE(SignIn(kUser, kPassword));
  EXPECT_EQ(uid_->GetProfileValue("alias").AsText(), "Ally");
}

// Field `index` of a "|"-separated text; empty past the last.
std::string Field(const std::string& text, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    start = text.find('|', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  return text.substr(start, text.find('|', start) - start);
}

// The contacts hear of a sign-out while the account can still tell them: before the profile
// goes, and never from the reset, which comes when the contact list is gone.
TEST_F(AccountFlowsTest, SignOutTellsTheAuthorisedContactsItWentOfflineBeforeTheProfileGoes) {
  const std::string own = Keys(kUser, kPassword).personal_pin;
  struct Case {
    const char* what;
    TZEMContactsOnlineStatus status;  // the own status when the sign-out starts
    std::vector<std::string> told;    // the contacts told "Offline", in order
  };
  const std::vector<Case> cases = {
      {"online", osOnline, {"11aa22bb", "77ab88cd"}},
      {"busy", osBusy, {"11aa22bb", "77ab88cd"}},
      {"already offline", osOffline, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Registered();
    ASSERT_TRUE(SignIn(kUser, kPassword));
    for (const auto& [pin, auth] : std::vector<std::pair<std::string, int64_t>>{
             {"11aa22bb", 1}, {"33cc44dd", 0}, {"55ee66ff", 2}, {"77ab88cd", 1}}) {
      uid_->store().AppendRow(
          "contact",
          {{"pin", Value(pin)}, {"auth", Value(auth)}, {"ocp", Value(true)}, {"_del_", Value(0)}});
    }
    uid_->SetStatus(c.status);
    sent_.clear();

    ASSERT_TRUE(uid_->StartLogout());
    std::vector<std::string> told;
    bool profile_sent = false;
    for (const test::SentCommand& s : sent_) {
      if (s.command == CMD_PROFILE_SYNC) profile_sent = true;
      if (s.command != CMD_CLIENT_SYNC) continue;
      EXPECT_FALSE(profile_sent) << "after the profile: " << s.payload;
      const std::string pin = s.payload.substr(0, s.payload.find(';'));
      EXPECT_NE(pin, own) << "the other devices learn of it from the supernode";
      EXPECT_TRUE(s.payload.starts_with(pin + ";status|")) << s.payload;
      // "status", the session's eleven fields, then the status word.
      EXPECT_EQ(Field(s.payload, 12), "Offline") << s.payload;
      told.push_back(pin);
    }
    EXPECT_EQ(told, c.told);
    EXPECT_TRUE(profile_sent);
    EXPECT_EQ(uid_->Status(), osOffline);

    sent_.clear();
    uid_->OnProfileReceive("profile_sync");
    RunReset();
    EXPECT_TRUE(Sent(CMD_CLIENT_SYNC).empty()) << "the reset tells nobody";
    EXPECT_EQ(uid_->Status(), osOffline);
  }
}

TEST_F(AccountFlowsTest, AGnuPGSymmetricMessageSignsIn) {
  const identity::AccountKeys keys = Keys(kUser, kPassword);
  const std::string lock = Lock(keys);
  test::WriteFile(home() / "made.vfs", MadeDatabase());
  test::GpgTool gpg(home() / "gnupg");
  fs::create_directories(home() / "sync");
  ASSERT_EQ(gpg.EncryptSymmetric((home() / "made.vfs").string(), Sync(lock + ".pgp"),
                                 keys.remote_sync_lock[0].Key, true),
            0);
  ASSERT_TRUE(SignIn(kUser, kPassword));
  EXPECT_EQ(events_, std::vector<std::string>{"success"});
}

}  // namespace
}  // namespace taliq
