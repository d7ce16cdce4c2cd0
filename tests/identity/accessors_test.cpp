/*
 * Drives the typed getters, setters and counters of one tuid object and checks what they leave in
 * its tables and what they would send. The fixture gives the object a settings file under a
 * temporary home and replaces its outgoing link with a recorder. Signing in is imitated by opening
 * a numbered profile file and setting the state, the flag and the PIN directly, so no login
 * exchange runs. Tests then either plant rows in the store and read them through the accessors, or
 * write through the accessors and inspect the store and the recorded messages. Profile tables need
 * that sign-in first, while settings and routers work without it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "identity/tuid.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq {

// GoogleTest picks this overload when it prints a failed comparison. The quotes around text keep a
// stored "3" distinguishable from the number 3, a difference several expectations here depend on.
void PrintTo(const Value& v, std::ostream* os) {
  *os << (v.is_null() ? "null" : v.is_text() ? "\"" + v.AsText() + "\"" : v.AsText());
}

namespace {

namespace fs = std::filesystem;
using identity::RowFilter;

// Signed-in tests use this as the user's own PIN, and it comes back at the head of sent payloads,
// as in "180 1a2b3c4d;sync|...".
constexpr char kOwnPin[] = "1a2b3c4d";

class AccessorsTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    // The folder is made first because the settings file handed to the constructor lies inside it.
    fs::create_directories(home() / "cache");
    uid_ = std::make_unique<tuid>(IdentityOptions{
        .settings_file = (home() / "cache" / "settings.vfs").string(), .application_id = 1});
    // Records a message as its decimal command number, a space and the payload, and reports it as
    // taken by returning true. No network is involved, so sent_ is the only trace of a send.
    uid_->SendToSupernodes = [this](uint8_t command, const std::string& payload) {
      sent_.push_back(std::to_string(command) + " " + payload);
      return true;
    };
  }

  void SignIn() {
    // A fresh profile file for every sign-in, so table cases never see each other's rows.
    uid_->OpenProfileDatabase(
        (home() / ("profile" + std::to_string(++profiles_) + ".vfs")).string());
    // State 9 is what the setters need. With state 4 SetProfileValue stores nothing, and with
    // state 0 a profile getter returns false instead of its default.
    uid_->login_elevation_state = 9;
    uid_->set_fauth(true);
    uid_->fPersonalPIN = kOwnPin;
  }

  // Appends a row straight into an in-memory copy, as rows of other devices arrive.
  int64_t Put(std::string_view table, identity::Row row) {
    // Going around the setters lets a test plant what they would not write, such as a row already
    // marked with _del_. The returned row id can be passed to ReadCell later.
    return uid_->store().AppendRow(table, row);
  }

  // The order of these members matters: scoped_ is built from loop_, and uid_ is destroyed before
  // both, so the object never outlives the main-thread loop it was created under.
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  std::unique_ptr<tuid> uid_;
  std::vector<std::string> sent_;
  int profiles_ = 0;
};

// One line of the read table: the rows to plant, the accessor call to make and the value it must
// give.
struct ReadCase {
  const char* name;
  // False sets the state back to 0 only after the rows are in place, so such a case reads from a
  // store whose profile is open but whose user is not signed in.
  bool signed_in;
  // Rows put before the read, as (table, row).
  std::vector<std::pair<std::string, identity::Row>> rows;
  // Getters by index that report through an output argument are wrapped in a lambda that returns
  // that argument, so they fit the same comparison as the others.
  std::function<Value(tuid&)> read;
  Value expected;
};

// Covers the order in which a getter settles on a value: a live row with an exactly equal key
// first, then the default of the column or setting, and false for a setting without a default. A
// null cell or a deleted row counts as no value, so thumb_size still reads 96 beside a deleted row
// holding "5".
TEST_F(AccessorsTest, GettersByKeyAndIndex) {
  const identity::Row deleted{{"_del_", 99}};
  const std::vector<ReadCase> cases = {
      {"schema default byte",
       false,
       {},
       [](tuid& u) { return u.GetConfigValue("thumb_size"); },
       Value(96)},
      {"schema default bool",
       false,
       {},
       [](tuid& u) { return u.GetConfigValue("beta_tester"); },
       Value(true)},
      {"schema default text",
       false,
       {},
       [](tuid& u) { return u.GetConfigValue("background_3"); },
       Value("")},
      {"key the schema lacks",
       false,
       {},
       [](tuid& u) { return u.GetConfigValue("direct_files_copy"); },
       Value(false)},
      {"stored value in the schema type",
       false,
       {{"config", {{"data", Value("port_1")}, {"data_value", Value("4662")}}}},
       [](tuid& u) { return u.GetConfigValue("port_1"); },
       Value(4662)},
      {"null value gives the default",
       false,
       {{"config", {{"data", Value("fthumb_size")}, {"data_value", Value()}}}},
       [](tuid& u) { return u.GetConfigValue("fthumb_size"); },
       Value(66)},
      {"only a deleted row gives the default",
       false,
       {{"config", {{"data", Value("thumb_size")}, {"data_value", Value("5")}, {"_del_", 7}}}},
       [](tuid& u) { return u.GetConfigValue("thumb_size"); },
       Value(96)},
      {"key compare is exact",
       false,
       {{"config", {{"data", Value("Thumb_size")}, {"data_value", Value("5")}}}},
       [](tuid& u) { return u.GetConfigValue("thumb_size"); },
       Value(96)},
      {"profile signed out",
       false,
       {},
       [](tuid& u) { return u.GetProfileValue("alias"); },
       Value(false)},
      {"profile default",
       true,
       {},
       [](tuid& u) { return u.GetProfileValue("alias"); },
       Value("Anonymous")},
      {"contact signed out",
       false,
       {},
       [](tuid& u) { return u.GetContactValue("2x", "auth"); },
       Value(false)},
      {"contact by pin",
       true,
       {{"contact", {{"pin", Value("2x")}, {"alias", Value("Ann")}, {"_del_", 0}}}},
       [](tuid& u) { return u.GetContactValue("2x", "alias"); },
       Value("Ann")},
      {"contact null column",
       true,
       {{"contact", {{"pin", Value("2x")}}}},
       [](tuid& u) { return u.GetContactValue("2x", "ocp"); },
       Value(true)},
      {"deleted contact skipped",
       true,
       {{"contact", {{"pin", Value("2x")}, {"alias", Value("Gone")}, {"_del_", 5}}}},
       [](tuid& u) { return u.GetContactValue("2x", "alias"); },
       Value("Anonymous")},
      {"deleted contact found",
       true,
       {{"contact", {{"pin", Value("2x")}, {"alias", Value("Gone")}, {"_del_", 5}}}},
       [](tuid& u) { return u.GetDeletedContactValue("2x", "alias"); },
       Value("Gone")},
      {"location default",
       true,
       {},
       [](tuid& u) { return u.GetLocationValue("dev", "max_download_allowed"); },
       Value(100)},
      {"group by id",
       true,
       {{"group", {{"group_id", Value("@1")}, {"name", Value("Work")}}}},
       [](tuid& u) { return u.GetGroupValue("@1", "name"); },
       Value("Work")},
      {"group by name",
       true,
       {{"group", {{"group_id", Value("@1")}, {"name", Value("Work")}}}},
       [](tuid& u) { return u.GetGroupValue("Work", "group_id"); },
       Value("@1")},
      {"group map hit",
       true,
       {{"group_map", {{"group_map_id", Value("@1")}, {"pin", Value("p")}}}},
       [](tuid& u) { return u.GetGroupMapValue("@1", "p"); },
       Value("p")},
      {"group map miss",
       true,
       {{"group_map", {{"group_map_id", Value("@1")}, {"pin", Value("p")}}}},
       [](tuid& u) { return u.GetGroupMapValue("@2", "p"); },
       Value("")},
      {"router by index",
       false,
       {{"routers", {{"host", Value("10.0.0.1")}, {"port", 80}}}},
       [](tuid& u) { return u.GetRouterValue(0, "port"); },
       Value(80)},
      {"router default", false, {}, [](tuid& u) { return u.GetRouterValue(3, "port"); }, Value(0)},
      {"contact index live only",
       true,
       {{"contact", {{"pin", Value("a")}, {"_del_", 1}}}, {"contact", {{"pin", Value("b")}}}},
       [](tuid& u) {
         // The preset text tells a getter that wrote nothing apart from one that wrote an empty or
         // default value.
         Value v("unchanged");
         // With false, deleted rows do not take up an index: row "a" is skipped and index 0 means
         // "b".
         u.GetContactByIndexValue(0, "pin", v, false);
         return v;
       },
       Value("b")},
      {"contact index with deleted",
       true,
       {{"contact", {{"pin", Value("a")}, {"_del_", 1}}}, {"contact", {{"pin", Value("b")}}}},
       [](tuid& u) {
         Value v("unchanged");
         // With true, the deleted row is counted, so the same index 0 now means "a".
         u.GetContactByIndexValue(0, "pin", v, true);
         return v;
       },
       Value("a")},
      {"index past the end leaves the result",
       true,
       {{"location", {{"location_id", Value("x")}}}},
       [](tuid& u) {
         Value v("unchanged");
         // One row exists, so index 1 is the first one past the end and v must keep its preset.
         u.GetLocationByIndexValue(1, "location_id", v);
         return v;
       },
       Value("unchanged")},
      {"index signed out leaves the result",
       false,
       {},
       [](tuid& u) {
         Value v("unchanged");
         u.GetFavoriteByIndexValue(0, "name", v);
         return v;
       },
       Value("unchanged")},
      {"failed routers are never stored",
       false,
       {{"failed_routers", {{"host", Value("h")}}}},
       [](tuid& u) {
         Value v("unchanged");
         // A row was given to the store for this table, yet index 0 finds nothing, which agrees
         // with failed_routers() returning 0 further down.
         u.GetFailedRouterValue(0, "host", v);
         return v;
       },
       Value("unchanged")},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has a fresh profile; the settings cases use keys of their own.
    uid_->CloseProfileDatabase();
    // Signed-out cases sign in as well, because rows can only be put into profile tables once a
    // profile database is open.
    SignIn();
    for (const auto& [table, row] : c.rows) Put(table, row);
    // Lowering the state has to come after the rows and before the read, otherwise the case would
    // not see the signed-out answer.
    if (!c.signed_in) uid_->login_elevation_state = 0;
    EXPECT_EQ(c.read(*uid_), c.expected);
  }
}

// A settings write edits the live row of its key if there is one and appends a row otherwise. A
// deleted row is never reused.
TEST_F(AccessorsTest, SettingsWritesUpdateOneLiveRow) {
  // The schema has no such key, and reading it unset gives false, but a stored value still comes
  // back with its own type.
  uid_->SetConfigValue("direct_files_copy", true);
  EXPECT_EQ(uid_->GetConfigValue("direct_files_copy"), Value(true));
  uid_->SetConfigValue("thumb_size", 100);
  uid_->SetConfigValue("thumb_size", 120);
  EXPECT_EQ(uid_->GetConfigValue("thumb_size"), Value(120));
  identity::TableStore& store = uid_->store();
  // Three writes touched two keys, so two live rows are right; a third would mean that the second
  // thumb_size write appended.
  EXPECT_EQ(store.CountRows("config", RowFilter::kLive), 2);

  // The deleted row holds the text "3", so reviving or overwriting it would show in the checks
  // below.
  int64_t old =
      Put("config", {{"data", Value("left_1")}, {"data_value", Value("3")}, {"_del_", 9}});
  uid_->SetConfigValue("left_1", 4);
  EXPECT_EQ(uid_->GetConfigValue("left_1"), Value(4));
  EXPECT_EQ(store.ReadCell("config", old, "data_value"), Value("3"));
  // Two live rows from before, the deleted left_1 and the new live left_1 make four.
  EXPECT_EQ(store.CountRows("config", RowFilter::kAny), 4);
  std::optional<int64_t> live =
      store.FindRow("config", {{"data", Value("left_1")}}, false, RowFilter::kLive);
  ASSERT_TRUE(live);
  // The setter stamps _upd_ on the row it writes.
  EXPECT_GT(store.ReadCell("config", *live, "_upd_").AsInt(), 0);
  EXPECT_TRUE(sent_.empty());
}

// Without a profile, contacts and routers report -1 while the count of online locations is 0, and
// profile setters return without creating a table.
TEST_F(AccessorsTest, SignedOutCountersAndSetters) {
  EXPECT_EQ(uid_->contacts(false), -1);
  EXPECT_EQ(uid_->routers(), -1);
  EXPECT_EQ(uid_->locations_online(), 0);
  uid_->SetProfileValue("alias", "Bob");
  uid_->SetContactValue("2x", "alias", "Bob");
  EXPECT_FALSE(uid_->store().HasTable("profile"));
  // Routers are local: their setter works signed out, though the counter says -1.
  uid_->SetRouterValue(0, "host", "10.1.1.1");
  EXPECT_EQ(uid_->GetRouterValue(0, "host"), Value("10.1.1.1"));
  SignIn();
  // An open profile is not enough: in state 4 the setter must still leave the table empty.
  uid_->login_elevation_state = 4;
  uid_->SetProfileValue("alias", "Bob");
  EXPECT_EQ(uid_->store().CountRows("profile", RowFilter::kAny), 0);
  uid_->login_elevation_state = 9;
  // The router written while signed out is now counted, so the earlier -1 came from the state and
  // not from a missing row.
  EXPECT_EQ(uid_->routers(), 1);
  EXPECT_EQ(uid_->failed_routers(), 0);
}

// For locations and contacts, an index equal to the row count appends a row, a smaller one edits,
// and a larger one is ignored.
TEST_F(AccessorsTest, IndexSettersAppendAtTheEndAndEditAfterwards) {
  SignIn();
  EXPECT_EQ(uid_->locations(), 0);
  uid_->SetLocationByIndexValue(0, "location_id", "dev1");
  // The table has one row by now, so index 0 edits the row appended by the line before instead of
  // adding a second.
  uid_->SetLocationByIndexValue(0, "alias", "Laptop");
  EXPECT_EQ(uid_->locations(), 1);
  EXPECT_EQ(uid_->GetLocationValue("dev1", "alias"), Value("Laptop"));
  uid_->SetLocationByIndexValue(5, "alias", "far");  // beyond the row count: nothing
  EXPECT_EQ(uid_->locations(), 1);
  uid_->SetContactByIndexValue(0, "pin", "p1", false);
  uid_->SetContactValue("p2", "alias", "Two");
  EXPECT_EQ(uid_->contacts(false), 2);
  // These three setters edit existing rows only. Even favourite index 0, which equals the row
  // count, appends nothing, unlike the location setter above.
  uid_->SetGroupValue("g", "name", "x");
  uid_->SetFavoriteByIndexValue(0, "name", "x");
  uid_->SetGroupMapValue("g", "p1", "x");
  EXPECT_EQ(uid_->groups(true), 0);
  EXPECT_EQ(uid_->favorites(), 0);
  EXPECT_EQ(uid_->group_maps(), 0);
}

TEST_F(AccessorsTest, DeletedContactSetterNeverRevivesOrCreatesALiveContact) {
  SignIn();
  Put("contact", {{"pin", Value("old")}, {"_del_", 5}});
  uid_->SetDeletedContactValue("old", "alias", "Old");
  // No row has this pin, so one is created, and it is born deleted: the live count below stays 0
  // while the count with deleted rows rises to 2.
  uid_->SetDeletedContactValue("none", "alias", "Ghost");
  EXPECT_EQ(uid_->GetDeletedContactValue("old", "alias"), Value("Old"));
  EXPECT_EQ(uid_->GetDeletedContactValue("none", "alias"), Value("Ghost"));
  EXPECT_EQ(uid_->contacts(false), 0);
  EXPECT_EQ(uid_->contacts(true), 2);
}

// A profile change is sent as a whole row when another device of the user is online and
// fSyncRemotes is set.
TEST_F(AccessorsTest, ProfileSettersSendOnlyToOnlineDevices) {
  SignIn();
  uid_->SetContactValue("p1", "alias", "One");
  EXPECT_TRUE(sent_.empty());  // no device of the user is online
  Put("location", {{"location_id", Value("dev")},
                   {"location_type", Value("Lin")},
                   {"online", true},
                   {"_del_", 0}});
  // This row is online too, but its FTP type keeps it out of the count, which stays at 1.
  Put("location",
      {{"location_id", Value("ftp")}, {"location_type", Value("FTP")}, {"online", true}});
  EXPECT_EQ(uid_->locations_online(), 1);
  uid_->SetContactValue("p1", "text", "a|b");
  ASSERT_EQ(sent_.size(), 1u);
  // After the PIN come the word sync, the table and the row id, the same layout that
  // DisassembleRowData reads, apart from the leading word.
  EXPECT_TRUE(sent_[0].starts_with("180 1a2b3c4d;sync|contact|1|")) << sent_[0];
  // Only text was changed, yet alias travels along because the row is sent entire. The bar inside
  // "a|b" becomes %7C, since a plain bar would split the field in two.
  EXPECT_TRUE(sent_[0].ends_with("|null|\"One\"|\"p1\"|\"a%7Cb\"|null|null|null|null|null|null|null|null"))
      << sent_[0];
  uid_->SetProfileValue("alias", "Me");
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_TRUE(sent_[1].ends_with("|\"alias\"|\"Me\"")) << sent_[1];
  // With the switch off, the device is still online and the row is still written, but the number
  // of messages must stay at 2.
  uid_->fSyncRemotes = false;
  uid_->SetContactValue("p1", "text", "c");
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(AccessorsTest, ReceivedRowsReachOnlyTheProfileTables) {
  SignIn();
  std::vector<std::string> modified;
  uid_->OnProfileModified = [&](const std::string& table) { modified.push_back(table); };
  // The fields after the table name are the row id, a time and then the cells, the first of which
  // is the status 2 read back below.
  EXPECT_EQ(uid_->DisassembleRowData("contact|7|1700000000|2|null|\"p9\"|null|null|null|0|null|"
                                     "null|1"),
            identity::RowTextStatus::kApplied);
  EXPECT_EQ(uid_->GetContactValue("p9", "status"), Value(2));
  // A settings table named by another device is ignored, so thumb_size keeps its default of 96 and
  // the hook below is not called for it.
  EXPECT_EQ(uid_->DisassembleRowData("config|1|1|\"thumb_size\"|\"1\""),
            identity::RowTextStatus::kIgnored);
  EXPECT_EQ(uid_->GetConfigValue("thumb_size"), Value(96));
  EXPECT_EQ(modified, std::vector<std::string>{"contact"});
}

// Rows of another device whose ids equal local ones land in rows of their own; a received
// "Family" takes over the local one with its members, and it all survives a pass.
TEST_F(AccessorsTest, ReceivedRowsMatchOnTheirKeysInTheStore) {
  SignIn();
  identity::TableStore& store = uid_->store();
  // The id is kept so that the incoming message can carry the same one under a different
  // unique_msg.
  const int64_t local_message =
      store.AppendRow("message", {{"unique_msg", Value("mine")}, {"msg", Value("local")}});
  const int64_t family =
      store.AppendRow("group", {{"group_id", Value("@fam-here")}, {"name", Value("Family")}});
  store.AppendRow("group_map", {{"group_map_id", Value("@fam-here")}, {"pin", Value("p1")}});
  // Matching by id would overwrite the local message. The keys "mine" and "theirs" differ, so a
  // second row must appear and the local text must stay.
  ASSERT_EQ(uid_->DisassembleRowData("message|" + std::to_string(local_message) +
                                     "|10|\"a\"|0|\"b\"|\"remote\"|0|5|0|\"theirs\""),
            identity::RowTextStatus::kApplied);
  EXPECT_EQ(store.CountRows("message", identity::RowFilter::kAny), 2);
  EXPECT_EQ(store.ReadCell("message", local_message, "msg"), Value("local"));
  // This row shares both id and name with the local group but brings another group_id, which is
  // the one that wins.
  ASSERT_EQ(uid_->DisassembleRowData("group|" + std::to_string(family) +
                                     "|10|\"@fam-there\"|\"Family\""),
            identity::RowTextStatus::kApplied);
  // The pass comes before the checks so that they also show the merged group and its member
  // surviving it.
  uid_->SyncLocalTimer();
  EXPECT_EQ(uid_->groups(false), 1);
  EXPECT_EQ(uid_->GetGroupValue("Family", "group_id"), Value("@fam-there"));
  EXPECT_EQ(uid_->GetGroupMapValue("@fam-there", "p1"), Value("p1"));
  EXPECT_EQ(uid_->GetGroupMapValue("@fam-here", "p1"), Value(""));
}

// Reads from a second thread run against writes and sync passes on the main one, and no read may
// see a missing or half-written value.
TEST_F(AccessorsTest, AWorkerReadsThePortWhileTheMainThreadWritesAndSyncs) {
  // Stored before the worker starts, so that its very first read already lies in the accepted
  // range.
  uid_->SetConfigValue("port_1", 1000);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread worker([&] {
    while (!stop.load()) {
      int64_t port = uid_->GetConfigValue("port_1").AsInt();
      // The writer stores 1000 to 1199, so a value outside the range, such as a 0 or a default,
      // counts as bad. The count is judged on the main thread after the join.
      if (port < 1000 || port > 1200) bad.fetch_add(1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    uid_->SetConfigValue("port_1", 1000 + i);
    // Runs a pass at i = 0, 20, 40 and so on up to 180, ten in total, mixed in between the writes.
    if (i % 20 == 0) uid_->SyncLocalTimer();
  }
  // The flag has to be set before join, because the worker leaves its loop only when it sees it.
  stop = true;
  worker.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(uid_->GetConfigValue("port_1"), Value(1199));
}

}  // namespace
}  // namespace taliq
