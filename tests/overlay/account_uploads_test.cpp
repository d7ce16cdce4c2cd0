// The account's uploads between real programs, taken the way users take them: a taliq-leaf
// device registers in the account window's order (its register frame first, then one click)
// against a taliq-supernode, registers before any supernode runs, and ends while signed in
// with a profile of 3,000 contacts. Each time the supernode's copy of the profile must be the
// device's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "identity/account_keys.h"
#include "tests/servers/nginx_dav.h"
#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"
#include "tests/support/temp_home.h"

namespace taliq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kDevice[] = "D0D0000000000001";
constexpr char kLeafAddress[] = "127.0.0.11";
constexpr char kSupernodeAddress[] = "127.0.0.4";

class AccountUploadsTest : public ::testing::Test {
 protected:
  // Starts the supernode, with its profile files in a folder of the test; `extra` goes to its
  // command line.
  void StartSupernode(std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--profile-store", profiles_.path().string()});
    ASSERT_EQ(supernode_.Start(kSupernodeAddress, extra), "");
  }

  void StartLeaf(uint16_t port) {
    TaliqLeaf::Options options;
    options.device_id = kDevice;
    options.bind_address = kLeafAddress;
    options.supernodes = {{kSupernodeAddress, port}};
    ASSERT_EQ(leaf_.Start(options), "");
  }

  // The profile at rest of `user`'s account: the device's copy and the supernode's.
  static std::string ProfileName(const std::string& user, const std::string& password) {
    return identity::CalculateKeys(user, password, false)->remote_sync_lock[0].PGP + ".pgp";
  }
  std::string DeviceCopy(const std::string& name) const {
    return ReadFile(leaf_.SyncFolder() / name);
  }
  std::string SupernodeCopy(const std::string& name) const {
    return ReadFile(profiles_.path() / name);
  }

  // The registration's three files on the supernode: the profile equal to the device's copy
  // and the two markers, which follow the profile's confirmation on the link.
  void ExpectRegistered(const std::string& user, const std::string& password) {
    const std::string name = ProfileName(user, password);
    const std::string copy = DeviceCopy(name);
    ASSERT_FALSE(copy.empty());
    EXPECT_TRUE(SupernodeCopy(name) == copy) << "the supernode's copy differs from the device's";
    const auto keys = identity::CalculateKeys(user, password, false);
    const std::string user_marker = identity::PINToProfile(user) + ".pgp";
    const std::string pin_marker = identity::PINToPIN(keys->personal_pin) + ".pgp";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((SupernodeCopy(user_marker).empty() || SupernodeCopy(pin_marker).empty()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(SupernodeCopy(user_marker), "available");
    EXPECT_EQ(SupernodeCopy(pin_marker), "available");
  }

  SupernodeServer supernode_;
  TempDir profiles_;
  TaliqLeaf leaf_;
};

// The register frame brings the node online under no PIN; the click then registers under the
// account's PIN, which the supernode checks against the link's login.
TEST_F(AccountUploadsTest, ARegistrationInTheWindowsOrderCompletes) {
  StartSupernode();
  StartLeaf(supernode_.port());
  EXPECT_EQ(leaf_.Command("register-frame"), "ok register-frame");
  ASSERT_TRUE(leaf_.Await("links 1", 90s)) << leaf_.Log();
  EXPECT_EQ(leaf_.Command("register alicewindow secret-window-1"), "ok register");
  ASSERT_TRUE(leaf_.Await("registered ", 90s)) << leaf_.Log() << supernode_.Log();
  ExpectRegistered("alicewindow", "secret-window-1");
}

// Registered while no supernode runs; the supernode comes ten seconds later.
TEST_F(AccountUploadsTest, ARegistrationMadeBeforeAnySupernodeRunsCompletes) {
  const uint16_t port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  StartLeaf(port);
  EXPECT_EQ(leaf_.Command("register aliceearly secret-early-1"), "ok register");
  std::this_thread::sleep_for(10s);
  StartSupernode({"--port", std::to_string(port)});
  ASSERT_EQ(supernode_.port(), port);
  ASSERT_TRUE(leaf_.Await("registered ", 90s)) << leaf_.Log() << supernode_.Log();
  ExpectRegistered("aliceearly", "secret-early-1");
}

// A device that ends while signed in signs out on the way: the whole profile, far beyond one
// upload frame, reaches the supernode before the links close.
TEST_F(AccountUploadsTest, ASignOutAtTheProgramsEndUploadsTheWholeProfile) {
  const std::string user = "alicecontacts";
  const std::string password = "secret-contacts-1";
  StartSupernode();
  StartLeaf(supernode_.port());
  EXPECT_EQ(leaf_.Command("register " + user + " " + password), "ok register");
  ASSERT_TRUE(leaf_.Await("registered ", 90s)) << leaf_.Log();
  ASSERT_TRUE(leaf_.AwaitSignedOut());
  const size_t from = leaf_.LineCount();
  EXPECT_EQ(leaf_.Command("login " + user + " " + password), "ok login");
  ASSERT_TRUE(leaf_.Await("login-ok", 90s, from)) << leaf_.Log();
  ASSERT_TRUE(leaf_.Await("online", 90s, from)) << leaf_.Log();
  // Aliases of letters drawn at random, so that the compressed profile stays large.
  std::mt19937 random(3000);
  for (int i = 0; i < 3000; ++i) {
    std::string pin;
    for (const int digit : {i / 1000, i / 100 % 10, i / 10 % 10, i % 10}) {
      pin += static_cast<char>('0' + digit);
      pin += 'c';
    }
    std::string alias;
    for (int k = 0; k < 64; ++k) alias += static_cast<char>('a' + random() % 26);
    leaf_.Send("contact " + pin + " " + alias);
  }
  const auto contacts = leaf_.Command("contacts", 300s);
  ASSERT_TRUE(contacts);
  EXPECT_EQ(*contacts, "ok contacts 3000");

  EXPECT_EQ(leaf_.Stop(60s), 0) << leaf_.Log();
  const std::string name = ProfileName(user, password);
  const std::string copy = DeviceCopy(name);
  ASSERT_GT(copy.size(), 2u * 64000u) << "the profile fits in fewer upload frames than meant";
  EXPECT_TRUE(SupernodeCopy(name) == copy)
      << "the supernode holds " << SupernodeCopy(name).size() << " of " << copy.size()
      << " bytes";
}

}  // namespace
}  // namespace taliq::test
