// The edge cases of the account life cycle, each on a new store in a new home.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "identity/profile_lock.h"
#include "tests/identity/support/account_fixture.h"
#include "tests/identity/support/gpg_tool.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fs = std::filesystem;

constexpr char kUser[] = "Bob";
constexpr char kPassword[] = "hunter22";

// Adds a fixed user to the shared account fixture, whose records of sent commands and raised
// events the cases compare.
class AccountEdgeCasesTest : public test::AccountTest {
 protected:
  // Registers and signs in kUser.
  void SignedIn() {
    ASSERT_TRUE(uid_->EnterRegisterFrame());
    uid_->Register(kUser, kPassword);
    // The answer that the profile was stored is handed in directly, and the reset it leads to is
    // run before the sign-in starts.
    uid_->OnProfileSynced("profile_sync");
    RunReset();
    ASSERT_TRUE(SignIn(kUser, kPassword));
    // Drops what registration and sign-in produced, so that a case can compare the records exactly
    // with its own effects.
    sent_.clear();
    events_.clear();
    node_->calls.clear();
  }

  // The stem of the user's file names: ".pgp" for the stored message in the sync folder, ".vfs"
  // and ".lock" for the database and its lock under transactions.
  std::string lock() const { return Lock(Keys(kUser, kPassword)); }
};

TEST_F(AccountEdgeCasesTest, EdgeCases) {
  // The run closures capture the fixture and read its members when called, so they work on
  // whatever the latest SetUp built.
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"a sign-in while authorised fails twice and keeps the state",
       [&] {
         SignedIn();
         uid_->login(kUser, kPassword);
         // The refused attempt raises the event twice, and the checks after it show that state and
         // PIN of the running session are untouched.
         EXPECT_EQ(events_, (std::vector<std::string>{"failure", "failure"}));
         EXPECT_EQ(uid_->login_elevation_state.load(), 9);
         EXPECT_EQ(uid_->fPersonalPIN, Keys(kUser, kPassword).personal_pin);
       }},
      {"a user name equal to the password is refused",
       [&] {
         uid_->login("same", "same");
         EXPECT_EQ(events_, std::vector<std::string>{"failure"});
         EXPECT_EQ(uid_->login_elevation_state.load(), 0);
         // The refusal comes before any credentials are taken over, so the PIN is still the
         // signed-out one.
         EXPECT_EQ(uid_->fPersonalPIN, "anonymous");
       }},
      {"sign-out in state 0 does nothing",
       [&] {
         EXPECT_FALSE(uid_->StartLogout());
         EXPECT_TRUE(events_.empty());
         EXPECT_TRUE(sent_.empty());
       }},
      {"sign-out in state 10 does nothing more",
       [&] {
         SignedIn();
         ASSERT_TRUE(uid_->StartLogout());
         // Counts are taken after the first sign-out, so the second call must return true while
         // adding neither a message nor an event.
         const size_t sent = sent_.size();
         const size_t raised = events_.size();
         EXPECT_TRUE(uid_->StartLogout());
         EXPECT_EQ(sent_.size(), sent);
         EXPECT_EQ(events_.size(), raised);
       }},
      {"a user name looked up twice is asked once",
       [&] {
         // The two spellings differ only in case and lead to the same profile name, so the second
         // call finds its lookup already under way in state 6.
         uid_->username_lookup("Carol");
         uid_->username_lookup("carol");
         EXPECT_EQ(
             Sent(CMD_PROFILE_LOOKUP),
             std::vector<std::string>{"anonymous;" + identity::PINToProfile("carol") + ".pgp"});
         EXPECT_EQ(uid_->login_elevation_state.load(), 6);
         uid_->OnProfileReceive("NOT_FOUND");
         // NOT_FOUND means that the name is free; the event reports it in the spelling of the
         // first call.
         EXPECT_EQ(events_, std::vector<std::string>{"free Carol"});
         EXPECT_EQ(uid_->login_elevation_state.load(), 0);
       }},
      {"a profile longer than one chunk sends its size and the first chunk",
       [&] {
         SignedIn();
         // Incompressible bytes make the stored message longer than two chunks.
         std::string noise(150000, '\0');
         // A fixed seed gives the same bytes in every run. The top byte of x is used because the
         // low bits of such a generator repeat after short periods.
         uint32_t x = 1;
         for (char& c : noise) {
           x = x * 1664525u + 1013904223u;
           c = static_cast<char>(x >> 24);
         }
         uid_->SetProfileValue("notes", Value(noise));
         ASSERT_TRUE(uid_->StartLogout());
         const std::string message = test::ReadFile(Sync(lock() + ".pgp"));
         ASSERT_GT(message.size(), 150000u);
         ASSERT_EQ(Sent(CMD_PROFILE_SYNC).size(), 1u);
         // The header holds the PIN, the offset of the chunk, the full size and the file name,
         // each closed by a semicolon, with the bytes straight after.
         const std::string head = Keys(kUser, kPassword).personal_pin + ";0;" +
                                  std::to_string(message.size()) + ";" + lock() + ".pgp;";
         EXPECT_EQ(Sent(CMD_PROFILE_SYNC)[0], head + message.substr(0, 64000));
         // The supernode asks for the rest piece by piece.
         uid_->OnProfileSend(lock() + ".pgp;64000;");
         ASSERT_EQ(Sent(CMD_PROFILE_SYNCUP).size(), 1u);
         EXPECT_EQ(Sent(CMD_PROFILE_SYNCUP)[0], Keys(kUser, kPassword).personal_pin + ";64000;" +
                                                    std::to_string(message.size()) + ";" + lock() +
                                                    ".pgp;" + message.substr(64000, 64000));
       }},
      {"a database of the older form is replaced by a new one",
       [&] {
         // Plain JSON text stands where the database belongs. The sign-in must still succeed and
         // leave an SQLite file with a creation time set.
         test::WriteFile(Transactions(lock() + ".vfs"), "{\"profile\":[]}");
         ASSERT_TRUE(SignIn(kUser, kPassword));
         EXPECT_TRUE(test::ReadFile(Transactions(lock() + ".vfs")).starts_with("SQLite format 3"));
         EXPECT_NE(uid_->GetProfileValue("created").AsInt(), 0);
       }},
      {"another holder keeps the profile and nothing is uploaded",
       [&] {
         SignedIn();
         // The shared lock lives as long as other does, that is, through the whole sign-out. While
         // it is held, the database stays on disk and no upload is made.
         auto other = identity::ProfileLock::Share(Transactions(lock() + ".lock"));
         ASSERT_TRUE(other);
         ASSERT_TRUE(uid_->StartLogout());
         EXPECT_TRUE(Sent(CMD_PROFILE_SYNC).empty());
         EXPECT_TRUE(fs::exists(Transactions(lock() + ".vfs")));
         EXPECT_EQ(events_, (std::vector<std::string>{"logout", "logout complete"}));
         EXPECT_FALSE(uid_->RemoteQueryPresent());
         RunReset();
         EXPECT_EQ(uid_->login_elevation_state.load(), 0);
       }},
      {"a sign-out whose upload no link takes ends at once",
       [&] {
         SignedIn();
         // Links now refuse what they are given, so the sign-out has no answer to wait for and
         // must complete within the call.
         links_take_ = false;
         ASSERT_TRUE(uid_->StartLogout());
         EXPECT_TRUE(uid_->LogoutFoundNoLink());
         EXPECT_EQ(events_, (std::vector<std::string>{"logout", "logout complete"}));
         EXPECT_TRUE(fs::exists(Sync(lock() + ".pgp"))) << "the profile waits at rest";
         // The working database is gone while its packed form remains, which is what the sign-in
         // at the end of this case opens.
         EXPECT_FALSE(fs::exists(Transactions(lock() + ".vfs")));
         RunReset();
         EXPECT_EQ(uid_->login_elevation_state.load(), 0);
         // The next sign-in opens what the sign-out stored.
         links_take_ = true;
         events_.clear();
         ASSERT_TRUE(SignIn(kUser, kPassword));
       }},
      {"an unconfirmed sign-out ends at the limit",
       [&] {
         SignedIn();
         ASSERT_TRUE(uid_->StartLogout());
         EXPECT_FALSE(uid_->LogoutFoundNoLink());
         EXPECT_EQ(Sent(CMD_PROFILE_SYNC).size(), 1u);
         Advance(kLogoutLimit - std::chrono::milliseconds(1));
         // The condition is never true, so the loop runs for the full 200 milliseconds and an
         // early timer would get its chance to fire.
         loop_.RunUntil([] { return false; }, std::chrono::milliseconds(200));
         EXPECT_EQ(uid_->login_elevation_state.load(), 10);
         EXPECT_EQ(events_, std::vector<std::string>{"logout"});
         // This last millisecond reaches the limit exactly; one before it the state was still 10.
         Advance(std::chrono::milliseconds(1));
         ASSERT_TRUE(RunUntilState(0));
         ASSERT_TRUE(RunUntil([&] { return events_.size() == 2; }));
         EXPECT_EQ(events_, (std::vector<std::string>{"logout", "logout complete"}));
         RunReset();
         EXPECT_FALSE(uid_->fauth());
       }},
      {"the device's location row is mended, not overwritten",
       [&] {
         SignedIn();
         // Zero connections is a value that the next sign-in replaces by 25, whereas the upload
         // limit of 7 is usable and must be kept.
         uid_->SetLocationValue("DEVICE", "max_connections", Value(0));
         uid_->SetLocationValue("DEVICE", "limite_upload", Value(7));
         ASSERT_TRUE(uid_->StartLogout());
         uid_->OnProfileReceive("profile_sync");
         RunReset();
         ASSERT_TRUE(SignIn(kUser, kPassword));
         EXPECT_EQ(uid_->GetLocationValue("DEVICE", "max_connections").AsInt(), 25);
         EXPECT_EQ(uid_->GetLocationValue("DEVICE", "limite_upload").AsInt(), 7);
         // Mending happens in the existing row, so there must not be a second one for this device.
         EXPECT_EQ(uid_->locations(), 1);
       }},
      {"unlock in state 0 leaves the account locked",
       [&] {
         // A failed sign-in keeps the credentials and returns to state 0.
         node_->fconnected.store(true);
         uid_->login(kUser, kPassword);
         ASSERT_TRUE(RunUntil([&] { return !Sent(CMD_PROFILE_LOOKUP).empty(); }));
         uid_->OnProfileReceive("NOT_FOUND");
         ASSERT_TRUE(RunUntil([&] { return !events_.empty(); }));
         ASSERT_TRUE(RunUntilState(0));
         // Locking still works here, since the failed attempt left credentials behind, but
         // unlocking with the right ones must not succeed outside a session.
         uid_->lock();
         uid_->unlock(kUser, kPassword);
         EXPECT_TRUE(uid_->locked());
         EXPECT_EQ(events_, (std::vector<std::string>{"failure", "lock"}));
       }},
      {"an unanswered lookup returns to the state it left",
       [&] {
         SignedIn();
         uid_->pin_lookup("1a2b3c4d", "hello");
         EXPECT_EQ(uid_->login_elevation_state.load(), 5);
         // Passing the limit ends state 5 without an event and goes back to 9, the state before
         // the lookup, not to 0.
         Advance(kLookupLimit);
         ASSERT_TRUE(RunUntilState(9));
         EXPECT_TRUE(events_.empty());
         // Its late answer finds nothing pending.
         uid_->OnProfileReceive(identity::PINToPIN("1a2b3c4d") + ".pgp;0;9;available");
         EXPECT_TRUE(events_.empty());
         EXPECT_EQ(uid_->login_elevation_state.load(), 9);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest builds the fixture once for the whole table, so the loop resets it by hand.
    // TearDown comes first so that the old object is finished with its files before the folders
    // go, and SetUp then starts over on empty ones. The framework's own SetUp and TearDown pair up
    // with the first and last of these calls.
    TearDown();
    for (const char* folder : {"transactions", "sync", "cache"}) fs::remove_all(home() / folder);
    sent_.clear();
    events_.clear();
    SetUp();
    c.run();
  }
}

// Answers that do not continue the awaited download must be dropped without a reply, a change of
// state or a write to disk.
TEST_F(AccountEdgeCasesTest, HostileAnswersWriteNothing) {
  const identity::AccountKeys keys = Keys(kUser, kPassword);
  const std::string name = lock() + ".pgp";
  node_->fconnected.store(true);
  uid_->login(kUser, kPassword);
  ASSERT_TRUE(RunUntil([&] { return !Sent(CMD_PROFILE_LOOKUP).empty(); }));
  ASSERT_EQ(uid_->login_elevation_state.load(), 4);
  // A proper first piece: ten of twenty bytes from offset 0. The ping that follows shows it was
  // accepted, and from here only offset 10 continues the file.
  uid_->OnProfileReceive(name + ";0;20;0123456789");
  ASSERT_EQ(Sent(CMD_PROFILE_PING).size(), 1u);
  sent_.clear();
  // The first four carry a name other than the awaited one. Then come an offset beyond the ten
  // bytes held and one before them, a full size one byte over 64 MiB, and a piece that would end
  // at 16 in a file said to have 12. The rest have an offset that is no number or lack the fields.
  const std::vector<std::string> answers = {
      "../" + name + ";0;4;abcd",
      "..;0;4;abcd",
      "a/b;0;4;abcd",
      "other.pgp;0;4;abcd",
      name + ";15;20;56789",
      name + ";5;20;01234",
      name + ";0;" + std::to_string((64ull << 20) + 1) + ";abcd",
      name + ";10;12;abcdef",
      name + ";x;20;abcd",
      name,
      "profile_sync",
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer.substr(0, 60));
    uid_->OnProfileReceive(answer);
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(uid_->login_elevation_state.load(), 4);
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(home() / "sync")) {
    files.push_back(entry.path().filename().string());
  }
  // Exactly one file may exist, so a name with a path in it has created nothing in this folder
  // either.
  EXPECT_EQ(files, std::vector<std::string>{name + ".part"});
  EXPECT_FALSE(fs::exists(Sync(name)));
  // The partial file still holds the first ten bytes, so none of the answers was appended or
  // written over them.
  EXPECT_EQ(test::ReadFile(Sync(name + ".part")), "0123456789");

  // A link planted in place of the file is neither followed nor written through.
  fs::remove(Sync(name + ".part"));
  // The link's target does not exist, so a write that followed the link would create it, and the
  // check below would notice.
  fs::create_symlink(home() / "target", Sync(name + ".part"));
  uid_->OnProfileReceive(name + ";0;4;abcd");
  EXPECT_FALSE(fs::exists(home() / "target"));
  EXPECT_EQ(uid_->login_elevation_state.load(), 4);
}

}  // namespace
}  // namespace taliq
