#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "identity/account_keys.h"
#include "identity/profile_at_rest.h"
#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/link/tpeer.h"
#include "overlay/payloads.h"
#include "overlay/text_payloads.h"
#include "tests/identity/support/account_fixture.h"
#include "tests/identity/support/gpg_tool.h"
#include "tests/servers/scripted_supernode.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LeafUnderTest;
using test::ScriptedConnection;
using test::ScriptedSupernode;

std::string Pattern(size_t size, char seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i % 31);
  return text;
}

std::string Chunk(const std::string& name, const std::string& file, uint64_t offset) {
  return BuildProfileAnswer({ProfileAnswerKind::kChunk, name, offset, file.size(),
                             file.substr(offset, kProfileChunkBytes)});
}

// A real store (signed in or not) whose sends go through the leaf's link to scripted
// supernodes.
class LinkProfileTest : public test::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    for (const char* host : {"127.0.0.2", "127.0.1.2"}) {
      servers_.push_back(std::make_unique<ScriptedSupernode>(
          [](ScriptedConnection& c) {
            if (c.Establish()) c.Serve(120s);
          },
          host));
    }
  }
  void TearDown() override {
    leaf_.reset();
    servers_.clear();
    AccountTest::TearDown();
  }

  // Signs in from a profile database that `sql` makes.
  void SignIn(const std::string& sql = "CREATE TABLE t(a);") {
    Account();
    ASSERT_EQ(test::RunTool({"sqlite3", Transactions(base_ + ".vfs"), sql}), 0);
    ASSERT_TRUE(AccountTest::SignIn("Alice", "secret1"));
  }

  void Account() {
    const identity::AccountKeys keys = Keys("Alice", "secret1");
    pin_ = keys.personal_pin;
    base_ = Lock(keys);
    passphrase_ = keys.remote_sync_lock[0].Key;
    fs::create_directories(home() / "transactions");
  }

  // A profile database holding `bytes` that no compression makes smaller, as its bytes.
  std::string BigDatabase(size_t bytes) {
    const std::string path = (home() / "made.vfs").string();
    EXPECT_EQ(test::RunTool({"sqlite3", path,
                             "CREATE TABLE t(a); INSERT INTO t VALUES(randomblob(" +
                                 std::to_string(bytes) + "));"}),
              0);
    std::string database = test::ReadFile(path);
    fs::remove(path);
    return database;
  }

  size_t Received(size_t index, uint8_t command) { return servers_[index]->Frames(command).size(); }

  // The leaf linked to `links` of the two servers.
  void Link(size_t links) {
    fs::create_directories(home() / "sync");
    leaf_ = std::make_unique<LeafUnderTest>(
        LeafUnderTest::Options{servers_[0]->BootstrapLine(), uid_.get()});
    uid_->SendToSupernodes = [this](uint8_t command, const std::string& payload) {
      return leaf_->node().port().sendback(nullptr, command, payload);
    };
    leaf_->Start();
    ASSERT_TRUE(RunUntil([&] { return leaf_->peer() && leaf_->peer()->connected_count() == 1; }));
    if (links == 2) {
      leaf_->AddCandidate(servers_[1]->address(), servers_[1]->port());
      ASSERT_TRUE(RunUntil([&] { return leaf_->peer()->connected_count() == 2; }));
    }
  }

  // Posts `frames` on server `index`, then a command 37 that shows they were handled.
  void Handle(size_t index, const std::vector<std::pair<uint8_t, std::string>>& frames) {
    for (const auto& [command, payload] : frames) servers_[index]->Post(command, payload);
    const std::string marker = "127.0.8." + std::to_string(++markers_);
    servers_[index]->Post(CMD_YOUR_ADDRESS, BuildYourAddress({dotstring_to_ipint(marker)}).substr(0, 4));
    ASSERT_TRUE(RunUntil([&] { return leaf_->node().localip() == marker; })) << marker;
  }

  // The offsets of the pings (186 or 187) for `name` that server `index` received.
  std::vector<uint64_t> Pings(size_t index, const std::string& name) {
    std::vector<uint64_t> offsets;
    for (uint8_t command : {CMD_PROFILE_PING, CMD_PROFILE_PING_REMOTE}) {
      for (const test::RecordedFrame& frame : servers_[index]->Frames(command)) {
        ProfilePing ping;
        if (ReadProfilePing(frame.payload, &ping) == WireError::kOk && ping.file_name == name) {
          offsets.push_back(ping.offset);
        }
      }
    }
    return offsets;
  }

  std::vector<FileUpload> Uploads(size_t index, const std::string& name) {
    std::vector<FileUpload> found;
    for (const test::RecordedFrame& frame : servers_[index]->Frames(CMD_PROFILE_SYNCUP)) {
      FileUpload upload;
      if (ReadFileUpload(frame.payload, &upload) == WireError::kOk && upload.file_name == name) {
        found.push_back(upload);
      }
    }
    return found;
  }

  std::string ReadSync(const std::string& name) {
    std::ifstream in(Sync(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<std::unique_ptr<ScriptedSupernode>> servers_;
  std::unique_ptr<LeafUnderTest> leaf_;
  std::string pin_;
  std::string base_;
  std::string passphrase_;
  int markers_ = 0;
};

TEST_F(LinkProfileTest, AFileOfThreeChunksLandsWholeFromTheLinkThatStartedIt) {
  SignIn();
  if (HasFatalFailure()) return;
  Link(2);
  if (HasFatalFailure()) return;
  const std::string name = identity::PINToPIN("4242") + ".pgp";
  const std::string file = Pattern(2 * kProfileChunkBytes + 22000, 'a');
  uid_->pin_lookup("4242", "");

  Handle(0, {{CMD_PROFILE_RECEIVE, Chunk(name, file, 0)}});
  ASSERT_TRUE(RunUntil([&] { return Pings(0, name).size() == 1; }));
  EXPECT_EQ(Pings(0, name)[0], kProfileChunkBytes);
  // The other link's chunk for the same file is dropped, and it hears no ping.
  std::string forged = Pattern(file.size(), 'x');
  Handle(1, {{CMD_PROFILE_RECEIVE, Chunk(name, forged, kProfileChunkBytes)}});
  EXPECT_TRUE(Pings(1, name).empty());
  EXPECT_EQ(Pings(0, name).size(), 1u);

  Handle(0, {{CMD_PROFILE_RECEIVE, Chunk(name, file, kProfileChunkBytes)}});
  ASSERT_TRUE(RunUntil([&] { return Pings(0, name).size() == 2; }));
  Handle(0, {{CMD_PROFILE_RECEIVE, Chunk(name, file, 2 * kProfileChunkBytes)}});
  ASSERT_TRUE(RunUntil([&] { return fs::exists(Sync(name)); }));
  EXPECT_EQ(ReadSync(name), file);
  EXPECT_TRUE(Pings(1, name).empty());

  // A second, shorter version replaces the first whole.
  uid_->pin_lookup("4242", "");
  const std::string shorter = Pattern(100, 'k');
  Handle(1, {{CMD_PROFILE_RECEIVE, Chunk(name, shorter, 0)}});
  ASSERT_TRUE(RunUntil([&] { return ReadSync(name) == shorter; }));

  // Names with a folder part or a parent reference never reach the store.
  for (const std::string& bad : {std::string("../") + name, "sub/" + name, std::string("..")}) {
    uid_->pin_lookup("4242", "");
    Handle(0, {{CMD_PROFILE_RECEIVE, Chunk(bad, shorter, 0)}});
  }
  EXPECT_FALSE(fs::exists(home() / name));
  EXPECT_FALSE(fs::exists(Sync("sub")));
}

TEST_F(LinkProfileTest, FileRequestsAreServedOnlyForUploadedNamesAndOnlyOnTheAskingLink) {
  SignIn();
  if (HasFatalFailure()) return;
  Link(2);
  if (HasFatalFailure()) return;
  const std::string name = base_ + ".pgp";
  const std::string file = Pattern(70000, 'p');
  std::ofstream(Sync(name), std::ios::binary) << file;

  Handle(0, {{CMD_PROFILE_SEND, BuildFileRequest({name, 10})}});
  EXPECT_TRUE(Uploads(0, name).empty());

  // The node uploads the file's first chunk; the supernode asks for the rest on link 0.
  leaf_->node().port().sendback(
      nullptr, CMD_PROFILE_SYNC,
      BuildFileUpload({pin_, 0, file.size(), name, file.substr(0, kProfileChunkBytes)}));
  Handle(0, {{CMD_PROFILE_SEND, BuildFileRequest({name, kProfileChunkBytes})}});
  ASSERT_TRUE(RunUntil([&] { return Uploads(0, name).size() == 1; }));
  const FileUpload upload = Uploads(0, name)[0];
  EXPECT_EQ(upload.offset, kProfileChunkBytes);
  EXPECT_EQ(upload.size, file.size());
  EXPECT_EQ(upload.data, file.substr(kProfileChunkBytes));
  Handle(1, {});
  EXPECT_TRUE(Uploads(1, name).empty());

  // A request for a file name with a folder part gets nothing.
  Handle(0, {{CMD_PROFILE_SEND, BuildFileRequest({"../" + name, 0})}});
  EXPECT_EQ(Uploads(0, name).size(), 1u);
}

TEST_F(LinkProfileTest, LookupAnswersReachTheStore) {
  Link(1);
  if (HasFatalFailure()) return;
  uid_->pin_lookup("777", "hello");
  Handle(0, {{CMD_PROFILE_RECEIVE, std::string(kNotFoundText)}});
  EXPECT_EQ(events_.back(), "pin not found 777");
  EXPECT_EQ(uid_->login_elevation_state.load(), 0);

  uid_->username_lookup("Bob");
  ASSERT_EQ(uid_->login_elevation_state.load(), 6);
  Handle(0, {{CMD_PROFILE_RECEIVE, std::string(kNotFoundText)}});
  EXPECT_EQ(events_.back().rfind("free ", 0), 0u) << events_.back();
  EXPECT_EQ(uid_->login_elevation_state.load(), 0);
}

// State 4: a sign-in without a local profile asks the links for it. A "NOT_FOUND" fails the
// sign-in; a copy of three chunks from one link signs in, and another link's chunk is dropped.
TEST_F(LinkProfileTest, ASignInWithoutALocalProfileTakesItFromTheLinks) {
  Account();
  Link(2);
  if (HasFatalFailure()) return;
  const std::string name = base_ + ".pgp";
  // The store's own view of the overlay: connected, so the sign-in goes straight to the lookup.
  node_->fconnected.store(true);

  uid_->login("Alice", "secret1");
  // The lookup leaves in state 4, which only an answer ends.
  ASSERT_TRUE(RunUntil([&] {
    return Received(0, CMD_PROFILE_LOOKUP) == 1 && Received(1, CMD_PROFILE_LOOKUP) == 1;
  }));
  ASSERT_EQ(uid_->login_elevation_state.load(), 4);
  EXPECT_EQ(servers_[1]->Frames(CMD_PROFILE_LOOKUP)[0].payload, pin_ + ";" + name);
  Handle(1, {{CMD_PROFILE_RECEIVE, std::string(kNotFoundText)}});
  ASSERT_TRUE(RunUntil([&] {
    return !events_.empty() && events_.back() == "failure" &&
           uid_->login_elevation_state.load() == 0;
  }));

  const std::string copy =
      identity::EncryptProfile(BigDatabase(kProfileChunkBytes * 9 / 5), passphrase_, name, "", 1).bytes;
  ASSERT_GT(copy.size(), 2 * kProfileChunkBytes);
  ASSERT_LE(copy.size(), 3 * kProfileChunkBytes);
  events_.clear();
  uid_->login("Alice", "secret1");
  ASSERT_TRUE(RunUntil([&] { return Received(0, CMD_PROFILE_LOOKUP) == 2; }));
  ASSERT_EQ(uid_->login_elevation_state.load(), 4);
  Handle(0, {{CMD_PROFILE_RECEIVE, Chunk(name, copy, 0)}});
  ASSERT_TRUE(RunUntil([&] { return Pings(0, name).size() == 1; }));
  EXPECT_EQ(Pings(0, name)[0], kProfileChunkBytes);
  Handle(1, {{CMD_PROFILE_RECEIVE, Chunk(name, Pattern(copy.size(), 'x'), kProfileChunkBytes)}});
  EXPECT_TRUE(Pings(1, name).empty());
  EXPECT_EQ(uid_->login_elevation_state.load(), 4);
  Handle(0, {{CMD_PROFILE_RECEIVE, Chunk(name, copy, kProfileChunkBytes)}});
  ASSERT_TRUE(RunUntil([&] { return Pings(0, name).size() == 2; }));
  Handle(0, {{CMD_PROFILE_RECEIVE, Chunk(name, copy, 2 * kProfileChunkBytes)}});
  ASSERT_TRUE(RunUntilState(9));
  EXPECT_EQ(events_, std::vector<std::string>{"success"});
  EXPECT_EQ(ReadSync(name), copy);
  EXPECT_TRUE(Pings(1, name).empty());
}

// State 10: the sign-out's upload is larger than a chunk. A supernode confirms it after the
// first chunk, which does not end the sign-out; another asks for the rest, which goes back on
// its own link only, followed by a ping whose answer shows the whole file: that ends it.
TEST_F(LinkProfileTest, ASignOutServesItsUploadOnTheAskingLinkAndEndsWhenItIsWhole) {
  SignIn("CREATE TABLE t(a); INSERT INTO t VALUES(randomblob(" +
         std::to_string(kProfileChunkBytes + 20000) + "));");
  if (HasFatalFailure()) return;
  Link(2);
  if (HasFatalFailure()) return;
  const std::string name = base_ + ".pgp";
  events_.clear();

  ASSERT_TRUE(uid_->StartLogout());
  ASSERT_EQ(uid_->login_elevation_state.load(), 10);
  const std::string message = ReadSync(name);
  ASSERT_GT(message.size(), kProfileChunkBytes);
  ASSERT_TRUE(RunUntil([&] {
    return Received(0, CMD_PROFILE_SYNC) == 1 && Received(1, CMD_PROFILE_SYNC) == 1;
  }));
  FileUpload first;
  ASSERT_EQ(ReadFileUpload(servers_[1]->Frames(CMD_PROFILE_SYNC)[0].payload, &first),
            WireError::kOk);
  EXPECT_EQ(first.file_name, name);
  EXPECT_EQ(first.size, message.size());

  // Confirmed after the first chunk only: the sign-out goes on.
  Handle(1, {{CMD_PROFILE_SYNCED, "profile_sync"}});
  EXPECT_EQ(uid_->login_elevation_state.load(), 10);
  EXPECT_EQ(events_, std::vector<std::string>{"logout"});

  Handle(0, {{CMD_PROFILE_SEND, BuildFileRequest({name, kProfileChunkBytes})},
             {CMD_PROFILE_SYNCED, "profile_sync"}});
  ASSERT_TRUE(RunUntil([&] { return Uploads(0, name).size() == 1; }));
  EXPECT_EQ(Uploads(0, name)[0].offset, kProfileChunkBytes);
  EXPECT_EQ(Uploads(0, name)[0].data, message.substr(kProfileChunkBytes));
  EXPECT_TRUE(Uploads(1, name).empty());
  ASSERT_TRUE(RunUntil([&] { return Pings(0, name).size() == 1; }));
  EXPECT_EQ(Pings(0, name)[0], message.size());
  EXPECT_TRUE(Pings(1, name).empty());
  EXPECT_EQ(uid_->login_elevation_state.load(), 10);

  // A supernode that still holds an older copy does not end it; the whole file does.
  Handle(0, {{CMD_PROFILE_RECEIVE, Chunk(name, std::string(1827, 'o'), 1827)}});
  EXPECT_EQ(uid_->login_elevation_state.load(), 10);
  Handle(0, {{CMD_PROFILE_RECEIVE, Chunk(name, message, message.size())}});
  ASSERT_TRUE(RunUntilState(0));
  EXPECT_EQ(events_, (std::vector<std::string>{"logout", "logout complete"}));
}

// State 11: a registration's upload is served on the asking link, and the confirmation ends
// the registration.
TEST_F(LinkProfileTest, ARegistrationServesItsUploadAndEndsOnTheConfirmation) {
  Account();
  Link(2);
  if (HasFatalFailure()) return;
  const std::string name = base_ + ".pgp";
  node_->fconnected.store(true);
  ASSERT_TRUE(uid_->EnterRegisterFrame());
  uid_->Register("Alice", "secret1");
  ASSERT_EQ(uid_->login_elevation_state.load(), 11);
  // The node that was linked under "anonymous" went offline for the new PIN; the uploads go
  // once it is online again.
  EXPECT_EQ(Received(0, CMD_PROFILE_SYNC) + Received(1, CMD_PROFILE_SYNC), 0u);
  node_->fconnecting.store(false);
  node_->fconnected.store(true);
  uid_->OnOverlayOnline();
  const std::string message = ReadSync(name);
  ASSERT_FALSE(message.empty());
  ASSERT_TRUE(RunUntil([&] {
    return Received(0, CMD_PROFILE_SYNC) == 1 && Received(1, CMD_PROFILE_SYNC) == 1;
  }));

  // A request for a name the registration never uploaded gets nothing.
  const std::string other = identity::PINToPIN("4242") + ".pgp";
  std::ofstream(Sync(other), std::ios::binary) << "not ours";
  Handle(1, {{CMD_PROFILE_SEND, BuildFileRequest({other, 0})},
             {CMD_PROFILE_SEND, BuildFileRequest({name, 0})}});
  ASSERT_TRUE(RunUntil([&] { return Uploads(1, name).size() == 1; }));
  EXPECT_EQ(Uploads(1, name)[0].data, message.substr(0, kProfileChunkBytes));
  EXPECT_TRUE(Uploads(1, other).empty());
  Handle(0, {{CMD_PROFILE_SYNCED, "profile_sync"}});
  EXPECT_TRUE(Uploads(0, name).empty());
  ASSERT_TRUE(RunUntilState(0));
  EXPECT_EQ(events_, std::vector<std::string>{"registered"});
}

}  // namespace
}  // namespace taliq::overlay
