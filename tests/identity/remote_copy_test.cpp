// A copy of the profile that the supernodes send while the user is signed in: it is assembled
// in the transactions folder, merged into the open profile and removed, and the profile at rest
// in the sync folder stays as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fs/folders.h"
#include "tests/identity/support/account_fixture.h"
#include "tests/identity/support/gpg_tool.h"

namespace taliq {
namespace {

namespace fs = std::filesystem;

constexpr char kUser[] = "Dana";
constexpr char kPassword[] = "correct horse";
// Far enough ahead that the copy's key is newer than anything the sign-in wrote.
constexpr int64_t kLater = 4102444800;

class RemoteCopyTest : public test::AccountTest {
 protected:
  // The account is registered, its first sync reported and a reset run before the sign-in, so each
  // test starts signed in to an existing account. The callbacks are set after that and both lists
  // are emptied last, so they hold just what the test itself causes.
  void SetUp() override {
    AccountTest::SetUp();
    ASSERT_TRUE(uid_->EnterRegisterFrame());
    uid_->Register(kUser, kPassword);
    uid_->OnProfileSynced("profile_sync");
    RunReset();
    ASSERT_TRUE(SignIn(kUser, kPassword));
    uid_->OnRemoteProfileSync = [this] { events_.push_back("remote sync"); };
    uid_->OnContactsChanged = [this] { events_.push_back("contacts changed"); };
    sent_.clear();
    events_.clear();
  }

  // Every file of `folder` with a hash of its bytes (0 unless `contents`).
  static std::map<std::string, size_t> Folder(const fs::path& folder, bool contents) {
    std::map<std::string, size_t> files;
    for (const auto& e : fs::directory_iterator(folder)) {
      // The map is keyed by file name, so two snapshots compare equal whatever order the directory
      // iterator yields.
      files[e.path().filename().string()] =
          contents ? std::hash<std::string>{}(test::ReadFile(e.path())) : 0;
    }
    return files;
  }

  // A profile database of another device: a contact, a newer key and a message this one lacks.
  std::string OtherDevicesDatabase() {
    const std::string path = (home() / "other.vfs").string();
    const std::string sql =
        "CREATE TABLE profile (id INTEGER PRIMARY KEY, _upd_ INTEGER, _del_ INTEGER, data TEXT,"
        " data_value TEXT);"
        "INSERT INTO profile (_upd_, _del_, data, data_value) VALUES (" +
        std::to_string(kLater) +
        ", 0, 'notes', 'written elsewhere');"
        "CREATE TABLE contact (id INTEGER PRIMARY KEY, _upd_ INTEGER, _del_ INTEGER, pin TEXT,"
        " alias TEXT);"
        "INSERT INTO contact (_upd_, _del_, pin, alias) VALUES (100, 0, 'CCCCCCCC', 'Carol');"
        "CREATE TABLE message (id INTEGER PRIMARY KEY, _upd_ INTEGER, _del_ INTEGER,"
        " unique_msg TEXT, msg TEXT);"
        "INSERT INTO message (_upd_, _del_, unique_msg, msg) VALUES (100, 0, '0123456789', 'hi');";
    // The sqlite3 command-line tool writes the file. EXPECT_EQ is used because gtest's ASSERT
    // macros return without a value and would not compile in a function that returns a string.
    EXPECT_EQ(test::RunTool({"sqlite3", path, sql}), 0);
    return test::ReadFile(path);
  }

  // Paths in the application cache folder whose names start with "sync_profile". The test expects
  // none after each case, merged or not.
  std::vector<std::string> WorkingFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folders::GetApplicationCacheFolder())) {
      if (e.path().filename().string().starts_with("sync_profile")) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(RemoteCopyTest, ArrivesInTwoPiecesAndMergesOnlyWhenItDecrypts) {
  const identity::AccountKeys keys = Keys(kUser, kPassword);
  const std::string name = Lock(keys) + ".pgp";
  struct Case {
    const char* name;
    std::string passphrase;
    bool whole;
    bool merged;
  };
  // The merging case stands last because its result stays in the open profile. Were it first,
  // alias_before would already be "Carol" in the later cases, and a wrong merge would look the
  // same as none.
  const std::vector<Case> cases = {
      {"a copy that does not decrypt merges nothing", "not the key", true, false},
      {"a copy cut short by the reset leaves nothing", keys.remote_sync_lock[0].Key, false, false},
      {"a copy that decrypts is merged", keys.remote_sync_lock[0].Key, true, true},
  };
  const std::string database = OtherDevicesDatabase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cut-short case resets the account, so the case after it has to sign in again. The lists
    // are cleared after this, which keeps the sign-in's own messages and events out of the
    // comparisons.
    if (!uid_->fauth()) {
      ASSERT_TRUE(SignIn(kUser, kPassword));
    }
    sent_.clear();
    events_.clear();
    // The baselines are taken per case and after the sign-in, so files it wrote count as already
    // there.
    const std::map<std::string, size_t> sync_before = Folder(home() / "sync", true);
    const std::string alias_before = uid_->GetContactValue("CCCCCCCC", "alias").AsText();
    const std::string notes_before = uid_->GetProfileValue("notes").AsText();
    const std::map<std::string, size_t> transactions_before =
        Folder(home() / "transactions", false);
    // Database and name are the same in each case, so the passphrase is what makes one copy
    // readable and another not.
    const std::string copy =
        identity::EncryptProfile(database, c.passphrase, name, "", 1).bytes;
    ASSERT_FALSE(copy.empty());
    // Integer division makes the first piece the shorter one for an odd size: 1001 bytes split
    // into 500 and 501.
    const size_t half = copy.size() / 2;
    const std::string total = std::to_string(copy.size());

    // A piece reads name;offset;total;bytes. With 1001 bytes the first one is the name, 0, 1001
    // and then 500 bytes.
    uid_->OnProfileReceive(name + ";0;" + total + ";" + copy.substr(0, half));
    // The reply gives the next offset wanted, which equals the number of bytes held so far: 500 in
    // that example.
    EXPECT_EQ(Sent(CMD_PROFILE_PING_REMOTE),
              std::vector<std::string>{keys.personal_pin + ";" + name + ";" + std::to_string(half)});
    // The growing file is found by comparing the folder with the baseline, because it is not
    // stored under the copy's name, as a check below confirms.
    std::vector<fs::path> growing;
    for (const auto& e : fs::directory_iterator(home() / "transactions")) {
      if (!transactions_before.contains(e.path().filename().string())) growing.push_back(e.path());
    }
    // A failure has to stop the test here, since growing[0] is read below.
    ASSERT_EQ(growing.size(), 1u);
    // This is mode 0600. Masking with perms::all keeps the set-uid, set-gid and sticky bits out of
    // the comparison.
    EXPECT_EQ(fs::status(growing[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(growing[0].filename().string(), name);

    if (c.whole) {
      // The second piece starts at the offset asked for and completes the total. A merge happens
      // inside this call, so its results can be checked directly after it.
      uid_->OnProfileReceive(name + ";" + std::to_string(half) + ";" + total + ";" +
                             copy.substr(half));
      EXPECT_EQ(uid_->GetContactValue("CCCCCCCC", "alias").AsText(), c.merged ? "Carol" : alias_before);
      EXPECT_EQ(uid_->GetProfileValue("notes").AsText(), c.merged ? "written elsewhere" : notes_before);
      // The merge raises its events; the whole file then raises OnContactsChanged in state 9.
      EXPECT_EQ(events_, c.merged ? (std::vector<std::string>{"contacts changed", "remote sync",
                                                              "contacts changed"})
                                  : std::vector<std::string>{"contacts changed"});
      // The assembled file must be gone whether or not it could be decrypted.
      EXPECT_EQ(Folder(home() / "transactions", false), transactions_before);
    } else {
      // Half of the bytes are still missing, so no last piece will trigger the removal; the reset
      // has to take the partial file away.
      uid_->reset();
      RunReset();
      EXPECT_FALSE(fs::exists(growing[0]));
    }
    // The bytes are hashed here, so a file rewritten under its old name would show up as well.
    EXPECT_EQ(Folder(home() / "sync", true), sync_before) << "the profile at rest is never replaced";
    EXPECT_TRUE(WorkingFiles().empty());
  }
}

}  // namespace
}  // namespace taliq
