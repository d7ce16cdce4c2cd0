/*
 * Checks SynchronizeProfiles, which takes the bytes of another device's profile database and
 * merges its rows into the signed-in store. A test puts local rows into the store, writes a SQLite
 * file with plain SQL, hands over that file's bytes and reads the store back. Rows are paired by
 * PIN, profile key or message id, and the _upd_ stamps decide: a newer copy row replaces the local
 * one, while a tie or an older one leaves it alone. The fixture signs in first and counts the
 * events raised. The last tests feed cut and damaged copies and look for leftovers in the cache
 * folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/sqlite_db.h"
#include "tests/identity/records_fixture.h"

namespace taliq {
namespace {

using identity::Row;
using identity::RowFilter;
using test::kOwnPin;

// Builds a remote copy of the profile with plain SQL, so a test can give it any schema.
class CopyBuilder {
 public:
  explicit CopyBuilder(std::string path) : path_(std::move(path)), db_(path_) {}

  // Takes several statements in one string, as CurrentSchema does with its three tables, and
  // returns the builder so calls can be chained.
  CopyBuilder& Sql(const std::string& sql) {
    db_.Exec(sql);
    return *this;
  }

  // A copy in today's schema: the tables every test uses.
  CopyBuilder& CurrentSchema() {
    return Sql(
        "CREATE TABLE profile (id INTEGER PRIMARY KEY AUTOINCREMENT, _upd_ INTEGER, _del_ "
        "INTEGER, data TEXT, data_value TEXT);"
        "CREATE TABLE contact (id INTEGER PRIMARY KEY AUTOINCREMENT, _upd_ INTEGER, _del_ INTEGER,"
        " status INTEGER, alias TEXT, pin TEXT, text TEXT, notes TEXT, auth INTEGER, avatar_key "
        "TEXT, insync INTEGER, sync INTEGER, ocp INTEGER);"
        "CREATE TABLE message (id INTEGER PRIMARY KEY AUTOINCREMENT, _upd_ INTEGER, _del_ INTEGER,"
        " from_msg TEXT, app INTEGER, to_msg TEXT, msg TEXT, type_msg INTEGER, time_msg INTEGER,"
        " isread INTEGER, unique_msg TEXT);");
  }

  // Reads the file from disk and not through db_, so it sees what the earlier Sql calls have
  // written to the database file. Call it after the last insert; later rows are not in the
  // returned string.
  std::string Bytes() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
  // Must stay declared below path_: members are built in declaration order and the constructor
  // opens the database from path_.
  identity::SqliteDb db_;
};

class ProfileMergeTest : public test::RecordsTest {
 protected:
  // The base SetUp creates uid_, so it has to run before SignIn and before the event hooks are
  // set. The hooks capture this; TearDown destroys uid_ while the counters still exist.
  void SetUp() override {
    RecordsTest::SetUp();
    SignIn();
    uid_->OnRemoteProfileSync = [this] { ++synced_; };
    uid_->OnContactsChanged = [this] { ++contacts_changed_; };
  }

  // The counter gives each call a fresh name, so a CREATE TABLE or a VACUUM INTO never meets the
  // file of an earlier copy in the same test.
  std::string CopyPath() { return (home() / ("copy" + std::to_string(++copies_) + ".vfs")).string(); }

  // The live or deleted contact rows by PIN.
  std::map<std::string, Row> ContactsByPin() {
    std::map<std::string, Row> out;
    // Rows sharing a PIN collapse into one entry, the last one read, so the map's size counts
    // distinct PINs and not rows.
    for (Row& r : Rows("contact")) out[r["pin"].AsText()] = r;
    return out;
  }

  // Files the merge left in the cache folder.
  std::vector<std::string> WorkingFiles() {
    // The tests expect this list to be empty after a merge, whether the copy was merged, refused
    // or damaged.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folders::GetApplicationCacheFolder())) {
      if (e.path().filename().string().starts_with("sync_profile")) out.push_back(e.path());
    }
    return out;
  }

  int synced_ = 0;
  int contacts_changed_ = 0;
  int copies_ = 0;
};

// Each PIN plays one case of the merge. The ids of the copy clash with local ids on purpose: id 3
// is A3A3A3A3 here and B3B3B3B3 there, so pairing by id would overwrite a row that has nothing to
// do with the copy's.
TEST_F(ProfileMergeTest, ContactRows) {
  // Local: ids 1.. in this order.
  Put("contact", {{"pin", "AAAAAAAA"}, {"alias", "local tie"}, {"_upd_", 100}, {"_del_", 0}});
  Put("contact", {{"pin", "BBBBBBBB"}, {"alias", "to delete"}, {"_upd_", 100}, {"_del_", 0}});
  const int64_t a3 =
      Put("contact", {{"pin", "A3A3A3A3"}, {"alias", "local three"}, {"_upd_", 100}, {"_del_", 0}});
  Put("contact", {{"pin", "DDDDDDDD"}, {"alias", "local only"}, {"_upd_", 100}, {"_del_", 0}});
  // Status 2 makes the offline reset visible: the row wins over the copy with 300 against 200, yet
  // its status must still end as 0.
  Put("contact", {{"pin", "EEEEEEEE"}, {"alias", "newer here"}, {"_upd_", 300}, {"_del_", 0},
                  {"status", 2}});
  // The id clash below depends on this row having id 3, so the test stops here if the store
  // numbers rows differently.
  ASSERT_EQ(a3, 3);

  CopyBuilder copy(CopyPath());
  // The rows with a NULL or empty PIN carry _upd_ 500, more than any other row, so a missing key
  // is the only thing that can keep them out. The second CCCCCCCC row is newer than the first, 70
  // against 50, and still must lose to it.
  copy.CurrentSchema().Sql(
      "INSERT INTO contact (id, pin, alias, _upd_, _del_) VALUES"
      " (1, 'AAAAAAAA', 'remote tie', 100, 0),"
      " (2, 'BBBBBBBB', 'deleted there', 200, 200),"
      " (3, 'B3B3B3B3', 'copy three', 100, 0),"
      " (4, 'CCCCCCCC', 'copy only deleted', 50, 60),"
      " (5, NULL, 'no pin', 500, 0),"
      " (6, '', 'empty pin', 500, 0),"
      " (7, 'EEEEEEEE', 'older there', 200, 0),"
      " (8, 'CCCCCCCC', 'second row of a key', 70, 0)");
  ASSERT_TRUE(uid_->SynchronizeProfiles(copy.Bytes()));

  std::map<std::string, Row> rows = ContactsByPin();
  // Five local rows plus B3B3B3B3 and CCCCCCCC make seven. The size is checked before the lookups
  // because operator[] would add an entry for a missing PIN.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows["AAAAAAAA"]["alias"].AsText(), "local tie") << "ties keep local";
  EXPECT_EQ(rows["BBBBBBBB"]["_del_"].AsInt(), 200) << "a newer deletion wins";
  EXPECT_EQ(rows["A3A3A3A3"]["id"].AsInt(), 3) << "local id 3 untouched";
  EXPECT_EQ(rows["A3A3A3A3"]["alias"].AsText(), "local three");
  // Local ids 1 to 5 are taken, so an appended row must get a higher one.
  EXPECT_GT(rows["B3B3B3B3"]["id"].AsInt(), 5) << "copy id 3 appended with a local id";
  EXPECT_EQ(rows["B3B3B3B3"]["alias"].AsText(), "copy three");
  EXPECT_EQ(rows["CCCCCCCC"]["_del_"].AsInt(), 60) << "added even though deleted there";
  EXPECT_EQ(rows["CCCCCCCC"]["alias"].AsText(), "copy only deleted") << "first row of a key";
  EXPECT_EQ(rows["DDDDDDDD"]["alias"].AsText(), "local only");
  EXPECT_EQ(rows["EEEEEEEE"]["alias"].AsText(), "newer here");
  EXPECT_FALSE(rows.contains("")) << "rows without a key are never appended";
  for (auto& [pin, row] : rows) {
    // Deleted rows are skipped, here BBBBBBBB (200) and CCCCCCCC (60); the reset is only expected
    // of live contacts.
    if (row["_del_"].AsInt() == 0) {
      EXPECT_EQ(row["status"].AsInt(), 0) << pin << " goes offline";
    }
  }
  EXPECT_EQ(synced_, 1);
  EXPECT_EQ(contacts_changed_, 1);
  EXPECT_TRUE(WorkingFiles().empty());
}

// The cases run in order on one store, so each starts from what the one before has merged. No own
// device is online, so no changed rows are sent and sent_ can be compared as a whole with the
// avatar requests.
TEST_F(ProfileMergeTest, AvatarChangesAskForTheAvatarOnce) {
  Put("profile", {{"data", "avatar_key"}, {"data_value", "own1"}, {"_upd_", 100}, {"_del_", 0}});
  Put("contact", {{"pin", "AAAAAAAA"}, {"avatar_key", "k1"}, {"_upd_", 100}, {"_del_", 0}});
  Put("contact", {{"pin", "BBBBBBBB"}, {"avatar_key", "same"}, {"_upd_", 100}, {"_del_", 0}});
  struct Case {
    const char* name;
    std::string sql;
    std::vector<std::string> requests;
    int contacts_changed;
  };
  // In the first case both copy rows are newer, 200 against 100, but only AAAAAAAA changes its
  // key, from k1 to k2. BBBBBBBB keeps the same key and must not cause a request.
  const std::vector<Case> cases = {
      {"contact avatar",
       "INSERT INTO contact (pin, avatar_key, _upd_, _del_) VALUES ('AAAAAAAA', 'k2', 200, 0),"
       " ('BBBBBBBB', 'same', 200, 0)",
       {"185 " + std::string(kOwnPin) + ";" + identity::PINToAvatar("AAAAAAAA") + ".pgp"},
       1},
      {"own avatar",
       "INSERT INTO profile (data, data_value, _upd_, _del_) VALUES ('avatar_key', 'own2', 200, 0)",
       {"185 " + std::string(kOwnPin) + ";" + identity::PINToAvatar(kOwnPin) + ".pgp"},
       1},
      {"older own avatar", 
       "INSERT INTO profile (data, data_value, _upd_, _del_) VALUES ('avatar_key', 'own0', 150, 0)",
       {},
       0},
  };
  // The third case relies on the second: its stamp 150 is newer than the first local stamp of 100,
  // but older than the 200 that own2 has brought in by then. Reordering the cases changes the
  // expected results.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    contacts_changed_ = 0;
    CopyBuilder copy(CopyPath());
    copy.CurrentSchema().Sql(c.sql);
    ASSERT_TRUE(uid_->SynchronizeProfiles(copy.Bytes()));
    EXPECT_EQ(sent_, c.requests);
    EXPECT_EQ(contacts_changed_, c.contacts_changed);
  }
  // Confirms that own0 from the last case did not replace own2.
  EXPECT_EQ(uid_->GetProfileValue("avatar_key").AsText(), "own2");
}

// The profile table pairs rows by the data column. One key covers each outcome: alias is newer in
// the copy, text is a tie, notes exists only there and created only here.
TEST_F(ProfileMergeTest, ProfileKeys) {
  Put("profile", {{"data", "alias"}, {"data_value", "Old"}, {"_upd_", 100}, {"_del_", 0}});
  Put("profile", {{"data", "text"}, {"data_value", "local tie"}, {"_upd_", 100}, {"_del_", 0}});
  Put("profile", {{"data", "created"}, {"data_value", "77"}, {"_upd_", 100}, {"_del_", 0}});
  CopyBuilder copy(CopyPath());
  // The stamp 50 on notes is older than the local stamps but has no local row to lose to, so the
  // row is added. The stamp 900 on not_a_key would win any comparison, which leaves the key name
  // as the reason it is refused.
  copy.CurrentSchema().Sql(
      "INSERT INTO profile (data, data_value, _upd_, _del_) VALUES"
      " ('alias', 'New', 200, 0), ('text', 'remote tie', 100, 0), ('notes', 'from copy', 50, 0),"
      " ('not_a_key', 'x', 900, 0)");
  ASSERT_TRUE(uid_->SynchronizeProfiles(copy.Bytes()));
  EXPECT_EQ(uid_->GetProfileValue("alias").AsText(), "New");
  EXPECT_EQ(uid_->GetProfileValue("text").AsText(), "local tie");
  EXPECT_EQ(uid_->GetProfileValue("notes").AsText(), "from copy");
  EXPECT_EQ(uid_->GetProfileValue("created").AsInt(), 77) << "local only stays";
  EXPECT_FALSE(uid_->store().FindRow("profile", {{"data", "not_a_key"}}, false, RowFilter::kAny))
      << "only the schema's keys are merged";
}

// The local M1 row is the first in its table, while the copy has M2 under id 1 and M1 under id 2.
// Pairing by id would put M2, stamped 300, over the local M1.
TEST_F(ProfileMergeTest, MessagesMatchOnTheirId) {
  Put("message", {{"unique_msg", "M1"}, {"msg", "mine"}, {"_upd_", 100}, {"_del_", 0}});
  CopyBuilder copy(CopyPath());
  copy.CurrentSchema().Sql(
      "INSERT INTO message (id, unique_msg, msg, _upd_, _del_) VALUES"
      " (1, 'M2', 'theirs with the same local id', 300, 0), (2, 'M1', 'read there', 200, 0)");
  ASSERT_TRUE(uid_->SynchronizeProfiles(copy.Bytes()));
  std::vector<Row> rows = Rows("message");
  ASSERT_EQ(rows.size(), 2u);
  // Still the first row: M1 was updated in place and M2 appended after it.
  EXPECT_EQ(rows[0]["msg"].AsText(), "read there");
  EXPECT_EQ(rows[1]["unique_msg"].AsText(), "M2");
}

// Two devices of the account log their own group events; each merges the other's copy. The
// group logs carry ids of their own, so no row stands for another and every one survives once.
TEST_F(ProfileMergeTest, GroupLogsOfTwoDevicesSurviveBothMerges) {
  // A second store in the same process, with its own settings file, profile file and device id but
  // the same account PIN. The lines that follow repeat for it what SignIn does for uid_.
  auto other = std::make_unique<tuid>(
      IdentityOptions{.settings_file = (home() / "cache" / "settings_b.vfs").string(),
                      .application_id = test::kAppId,
                      .device_id = "00AB11CD22EF3345"});
  other->OpenProfileDatabase((home() / "profile_b.vfs").string());
  other->login_elevation_state = 9;
  other->set_fauth(true);
  other->fPersonalPIN = kOwnPin;

  uid_->group_add("Alpha", true);
  uid_->group_delete("Alpha");
  other->group_add("Beta", true);
  // The copies are taken from the profile files and not from memory, so both stores must write
  // their rows out before copy_of runs.
  ASSERT_EQ(uid_->store().SyncPass(false, nullptr), identity::TableStore::PassResult::kDone);
  ASSERT_EQ(other->store().SyncPass(false, nullptr), identity::TableStore::PassResult::kDone);
  // Each device's whole profile as one database file, as its copy travels.
  auto copy_of = [this](const std::string& profile) {
    const std::string path = CopyPath();
    // VACUUM INTO writes the whole database as a single new file and refuses a target that already
    // has content, hence a new CopyPath for each copy.
    identity::SqliteDb((home() / profile).string()).Exec("VACUUM INTO '" + path + "'");
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // Both copies are taken before either merge, so each holds only the events of its own device and
  // the second merge does not get its own rows back.
  const std::string mine = copy_of("profile.vfs");
  const std::string theirs = copy_of("profile_b.vfs");
  ASSERT_TRUE(uid_->SynchronizeProfiles(theirs));
  ASSERT_TRUE(other->SynchronizeProfiles(mine));

  // A multiset keeps repeated texts, so a row merged twice would show up as a difference. Two
  // Alpha events and one Beta event make three rows on each device.
  const std::multiset<std::string> expected = {"Group <b>Alpha</b> created.",
                                               "Group <b>Alpha</b> deleted.",
                                               "Group <b>Beta</b> created."};
  for (tuid* store : {uid_.get(), other.get()}) {
    std::multiset<std::string> texts;
    std::set<std::string> ids;
    for (int64_t id : store->store().FindRows("message", {}, RowFilter::kAny)) {
      const Row row = store->store().ReadRow("message", id);
      EXPECT_EQ(row.at("type_msg").AsInt(), UniversalMessageTypeToInt(mtGroup));
      texts.insert(row.at("msg").AsText());
      ids.insert(row.at("unique_msg").AsText());
    }
    EXPECT_EQ(texts, expected) << (store == uid_.get() ? "first device" : "second device");
    // Three distinct ids for three rows: two events sharing an id would have been paired as one
    // row by the merge.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_FALSE(ids.contains(""));
  }
  other.reset();
}

TEST_F(ProfileMergeTest, MergedRowsReachTheProfileFileAndTheOwnDevices) {
  // With an own device online, changed rows are sent out, which lets the test count them in sent_.
  OwnDeviceOnline();
  Put("contact", {{"pin", "AAAAAAAA"}, {"alias", "old"}, {"_upd_", 100}, {"_del_", 0}});
  Put("message", {{"unique_msg", "M1"}, {"msg", "old"}, {"_upd_", 100}, {"_del_", 0}});
  CopyBuilder copy(CopyPath());
  copy.CurrentSchema().Sql(
      "INSERT INTO contact (pin, alias, _upd_, _del_) VALUES ('AAAAAAAA', 'new', 200, 0),"
      " ('BBBBBBBB', 'added', 200, NULL);"
      "INSERT INTO message (unique_msg, msg, _upd_, _del_) VALUES ('M1', 'new', 200, 0),"
      " ('M2', 'added', 200, 0);");
  // Drops what the local rows above may have sent, so the count below covers the merge alone.
  sent_.clear();
  ASSERT_TRUE(uid_->SynchronizeProfiles(copy.Bytes()));

  // Every live contact went offline and its row went to the own devices.
  int contact_rows_sent = 0;
  // The comparison yields 0 or 1, so each message counts once. A total of 2 also leaves no room
  // for the two merged message rows.
  for (const std::string& s : sent_) contact_rows_sent += s.find(";sync|") != std::string::npos;
  EXPECT_EQ(contact_rows_sent, 2);

  // The appended rows are in the file at once, under the ids the store gave them; the updated
  // ones after the next pass.
  auto file_rows = [&](const char* table) {
    identity::SqliteDb file((home() / "profile.vfs").string());
    std::map<int64_t, std::string> rows;
    auto st = file.PrepareOnce(std::string("SELECT id, ") +
                               (std::string_view(table) == "contact" ? "alias" : "msg") +
                               " || '/' || IFNULL(_del_, 'null') FROM " + table);
    while (st->Step()) rows[st->Column(0).AsInt()] = st->Column(1).AsText();
    return rows;
  };
  std::map<int64_t, std::string> cache_contacts, cache_messages;
  // The fixed "/0" is the expected _del_ of a live row, put in the form file_rows returns, so
  // comparing the maps checks ids, texts and deletion marks together.
  for (Row& r : Rows("contact")) cache_contacts[r["id"].AsInt()] = r["alias"].AsText() + "/0";
  for (Row& r : Rows("message")) cache_messages[r["id"].AsInt()] = r["msg"].AsText() + "/0";
  EXPECT_EQ(cache_contacts.size(), 2u);
  EXPECT_EQ(cache_messages.size(), 2u);
  std::map<int64_t, std::string> before = file_rows("contact");
  EXPECT_EQ(before.size(), 2u);
  // The highest id is the appended BBBBBBBB. The copy has NULL in its _del_, so a row stored
  // unchanged would read "added/null".
  EXPECT_EQ(before.rbegin()->second, "added/0") << "written through with _del_ 0";
  EXPECT_EQ(before.begin()->second, "old/0") << "an update waits for the pass";
  ASSERT_EQ(uid_->store().SyncPass(false, nullptr), identity::TableStore::PassResult::kDone);
  EXPECT_EQ(file_rows("contact"), cache_contacts);
  EXPECT_EQ(file_rows("message"), cache_messages);
}

// The copy has only a contact table, without id, _del_, notes or ocp and with two extra columns.
// The merge must use the columns both sides share, ignore the rest and manage without the profile
// and message tables.
TEST_F(ProfileMergeTest, OldSchemaCopyMerges) {
  Put("contact", {{"pin", "AAAAAAAA"}, {"alias", "before"}, {"ocp", false}, {"notes", "mine"},
                  {"_upd_", 100}, {"_del_", 0}});
  CopyBuilder copy(CopyPath());
  copy.Sql(
      "CREATE TABLE contact (pin TEXT, alias TEXT, _upd_ INTEGER, _sync_ INTEGER, _la_ TEXT);"
      "INSERT INTO contact VALUES ('AAAAAAAA', 'after', 200, 1, 'x'), ('FFFFFFFF', 'new', 10, 1, "
      "'y');");
  ASSERT_TRUE(uid_->SynchronizeProfiles(copy.Bytes()));
  std::map<std::string, Row> rows = ContactsByPin();
  EXPECT_EQ(rows["AAAAAAAA"]["alias"].AsText(), "after");
  EXPECT_EQ(rows["AAAAAAAA"]["notes"].AsText(), "mine") << "a column the copy lacks is kept";
  EXPECT_FALSE(rows["AAAAAAAA"]["ocp"].AsBool());
  EXPECT_EQ(rows["FFFFFFFF"]["alias"].AsText(), "new");
  // The copy has no _del_ column, so the appended row must get 0 from the store's side.
  EXPECT_EQ(rows["FFFFFFFF"]["_del_"].AsInt(), 0);
  EXPECT_EQ(synced_, 1);
}

TEST_F(ProfileMergeTest, CopiesThatAreNotWholeDatabasesMergeNothing) {
  Put("contact", {{"pin", "AAAAAAAA"}, {"alias", "local"}, {"_upd_", 100}, {"_del_", 0},
                  {"status", 1}});
  CopyBuilder good(CopyPath());
  good.CurrentSchema();
  // The aliases alone come to 300 times 200, or 60,000 bytes, so cutting the file in half loses
  // real content and still leaves the start of a database.
  for (int i = 0; i < 300; ++i) {
    good.Sql("INSERT INTO contact (pin, alias, _upd_, _del_) VALUES ('P" + std::to_string(i) +
             "', '" + std::string(200, 'x') + "', 500, 0)");
  }
  // With stamp 900 this row would replace the local alias if anything were merged, so an unchanged
  // alias proves that nothing was.
  good.Sql("INSERT INTO contact (pin, alias, _upd_, _del_) VALUES ('AAAAAAAA', 'remote', 900, 0)");
  const std::string bytes = good.Bytes();
  ASSERT_GT(bytes.size(), 8192u);
  struct Case {
    const char* name;
    std::string plain;
    bool accepted;  // passed the header test (and raises the event)
  };
  // The result only tells whether the text begins like a SQLite database. The two cut copies still
  // do, so they return true and raise the event, although no row is merged. SQLite's own file
  // header is 100 bytes long, which is what the last case keeps.
  const std::vector<Case> cases = {
      {"not SQLite", "V1 some old text form", false},
      {"empty", "", false},
      {"JSON form", "{\"profile\":1}", false},
      {"cut short", bytes.substr(0, bytes.size() / 2), true},
      {"header only", bytes.substr(0, 100), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synced_ = 0;
    EXPECT_EQ(uid_->SynchronizeProfiles(c.plain), c.accepted);
    EXPECT_EQ(synced_, c.accepted ? 1 : 0);
    std::map<std::string, Row> rows = ContactsByPin();
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows["AAAAAAAA"]["alias"].AsText(), "local");
    // A merge sets live contacts to status 0, as ContactRows shows, so the 1 must survive here.
    EXPECT_EQ(rows["AAAAAAAA"]["status"].AsInt(), 1) << "nothing merged, nothing reset";
    EXPECT_TRUE(WorkingFiles().empty());
  }
}

// The copy is outside input: damaged copies must never crash the merge or leave files behind.
TEST_F(ProfileMergeTest, MutatedCopiesAreSafe) {
  CopyBuilder good(CopyPath());
  good.CurrentSchema();
  for (int i = 0; i < 40; ++i) {
    good.Sql("INSERT INTO contact (pin, alias, _upd_, _del_) VALUES ('P" + std::to_string(i) +
             "', 'a', " + std::to_string(i) + ", 0)");
    good.Sql("INSERT INTO message (unique_msg, msg, _upd_, _del_) VALUES ('U" +
             std::to_string(i) + "', 'm', 5, 0)");
  }
  const std::string bytes = good.Bytes();
  // A new seed on each run, printed so a failure can be replayed by putting that number here. The
  // rounds share one generator and one store, so a replay has to run all rounds up to the failing
  // one.
  const uint32_t seed = std::random_device{}();
  std::printf("mutation seed %u\n", seed);
  std::mt19937 gen(seed);
  for (int round = 0; round < 150; ++round) {
    std::string m = bytes;
    switch (gen() % 4) {
      case 0:  // bit flips, the header kept so the database is opened
        // The limit is drawn again before each pass, giving at least one and at most eight flips.
        // Offsets start at 16 because a SQLite file opens with a 16-byte signature.
        for (int k = 0; k < 1 + static_cast<int>(gen() % 8); ++k) {
          m[16 + gen() % (m.size() - 16)] ^= static_cast<char>(1u << (gen() % 8));
        }
        break;
      case 1:  // truncation
        // The new length lies between 16 and one byte less than the full size, so the signature
        // stays whole.
        m.resize(16 + gen() % (m.size() - 16));
        break;
      case 2:  // page size and page count fields
        m[16 + gen() % 16] = static_cast<char>(gen());
        m[28 + gen() % 4] = static_cast<char>(gen());
        break;
      default: {  // splice of two parts of the file
        size_t from = gen() % m.size(), to = gen() % m.size(), n = gen() % 4096;
        // Keeps both ranges inside the file: with 10 bytes left after from and 3 after to, n
        // becomes at most 3. As n bytes replace n bytes, the size stays the same. This splice may
        // also hit the signature.
        n = std::min({n, m.size() - from, m.size() - to});
        m.replace(to, n, bytes.substr(from, n));
      }
    }
    // The result is ignored, since a damaged copy may be merged or refused; only a crash or a file
    // left behind fails the test.
    uid_->SynchronizeProfiles(m);
    ASSERT_TRUE(WorkingFiles().empty()) << "seed " << seed << " round " << round;
  }
}

}  // namespace
}  // namespace taliq
