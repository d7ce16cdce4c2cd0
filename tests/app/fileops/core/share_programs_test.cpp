// One share end to end between two leaf programs, each signed in to its own
// account, through a real taliq-supernode on loopback: the contacts hold each
// other's keys, so every text travels sealed, and the file arrives identical.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/app/fileops/core/process_fixture.h"
#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"
#include "tests/support/temp_home.h"

namespace taliq::test {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

// Runs a supernode on loopback before the test body and drives two leaf programs by text commands,
// comparing each reply and then waiting for the log line that reports the real outcome. The order
// matters: both accounts sign in, the contact request is accepted, each side confirms the other's
// keys, and only then does sharing open and the file get offered. The PINs returned by SignUp and
// the guid taken from the offer's reply tie the later commands and awaited lines together.
class ShareProgramsTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ASSERT_EQ(server_.Start("127.0.0.2"), "");
  }

  // Reads the port from the running server, so it may be called only after SetUp has started it.
  TaliqLeaf::Options Device(const std::string& id, const std::string& address) {
    TaliqLeaf::Options options;
    options.device_id = id;
    options.bind_address = address;
    options.supernodes.push_back({"127.0.0.2", server_.port()});
    return options;
  }
  // Registers and signs in; the account's PIN.
  static std::string SignUp(TaliqLeaf& leaf, const std::string& user, const std::string& pass) {
    // The reply only acknowledges the command; the result comes later as its own "registered "
    // line, which carries the PIN.
    EXPECT_EQ(leaf.Command("register " + user + " " + pass), "ok register");
    const auto registered = leaf.Await("registered ", 90s);
    EXPECT_TRUE(registered) << leaf.Log();
    EXPECT_TRUE(leaf.AwaitSignedOut());
    // The position is taken before the login is sent, so the wait for "login-ok" starts at the
    // lines that follow it.
    const size_t from = leaf.LineCount();
    EXPECT_EQ(leaf.Command("login " + user + " " + pass), "ok login");
    EXPECT_TRUE(leaf.Await("login-ok", 90s, from)) << leaf.Log();
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto state = leaf.Command("state");
      // The trailing space keeps a count such as "links=10" from matching.
      if (state && state->find("links=1 ") != std::string::npos) break;
      std::this_thread::sleep_for(200ms);
    }
    // Words count from zero, so word 1 is the one after "registered".
    return LineWord(registered, 1);
  }
  // Asks again every 200 ms, since the keys arrive some time after the contact is accepted; false
  // once 60 seconds have passed.
  static bool AwaitKeys(TaliqLeaf& leaf, const std::string& pin) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (leaf.Command("keys " + pin) == "ok keys " + pin + " yes") return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  SupernodeServer server_;
};

TEST_F(ShareProgramsTest, FileCrossesTheSupernodeSealedAndIdentical) {
  TaliqLeaf a, b;
  ASSERT_EQ(a.Start(Device("A5A5000000000001", "127.0.0.11")), "");
  ASSERT_EQ(b.Start(Device("B5B5000000000001", "127.0.0.12")), "");
  const std::string pin_a = SignUp(a, "sharea", "share-pass-a");
  const std::string pin_b = SignUp(b, "shareb", "share-pass-b");
  ASSERT_EQ(a.Command("request " + pin_b), "ok request " + pin_b);
  ASSERT_TRUE(b.Await("contact-request " + pin_a, 60s)) << b.Log();
  ASSERT_EQ(b.Command("accept " + pin_a), "ok accept " + pin_a);
  ASSERT_TRUE(AwaitKeys(a, pin_b)) << a.Log();
  ASSERT_TRUE(AwaitKeys(b, pin_a)) << b.Log();
  ASSERT_EQ(a.Command("share-init"), "ok share-init");
  ASSERT_EQ(b.Command("share-init"), "ok share-init");

  const std::string bytes = fileops::test::Pattern(300000, 11);
  WriteFile(home() / "out" / "report.bin", bytes);
  // The folder must exist and be empty here, so that the check before "share-accept" can show that
  // an offer alone writes nothing.
  fsys::create_directories(home() / "in");
  const auto offered = a.Command("share-offer " + pin_b + " " + (home() / "out/report.bin").string());
  ASSERT_TRUE(offered && offered->starts_with("ok share-offer ")) << a.Log();
  const std::string guid = LineWord(offered, 2);
  // The request has to name A's PIN and the exact size of the pattern written above, 300000 bytes.
  const auto request = b.Await("share-request " + guid + " " + pin_a + " 300000", 60s);
  ASSERT_TRUE(request) << b.Log();
  EXPECT_TRUE(fsys::is_empty(home() / "in"));
  ASSERT_EQ(b.Command("share-accept " + guid + " " + (home() / "in").string()), "ok share-accept");
  ASSERT_TRUE(b.Await("share-ended " + guid, 120s)) << b.Log();
  ASSERT_TRUE(a.Await("share-ended " + guid, 60s)) << a.Log();
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 300000-byte strings.
  EXPECT_TRUE(ReadFile(home() / "in" / "report.bin") == bytes);
  EXPECT_EQ(a.Count("share-failed"), 0u);
  EXPECT_EQ(b.Count("share-failed"), 0u);
  EXPECT_EQ(a.Command("share-close"), "ok share-close");
  EXPECT_EQ(b.Command("share-close"), "ok share-close");
}

}  // namespace
}  // namespace taliq::test
