/*
 * Exercises the locations, groups, contacts, favourites and message log of the store through its
 * public methods, and checks the outcome in the table rows and in the commands it sends. A test
 * signs in first, may plant rows with Put, calls the store and reads back with Rows, which returns
 * deleted rows too. Deletion is soft: a row is live while _del_ is 0 or null. Many methods do
 * nothing or answer "no" without a sign-in, so several tests end by dropping it and repeating a
 * call.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/identity/records_fixture.h"

namespace taliq {
namespace {

using identity::Row;
using identity::RowFilter;
using test::kAppId;
using test::kDeviceId;
using test::kOwnPin;

class ContactsTest : public test::RecordsTest {};

TEST_F(ContactsTest, LocationExistsAndDelete) {
  EXPECT_FALSE(uid_->location_exists("L1")) << "no profile open";
  SignIn();
  Put("location", {{"location_id", "L1"}, {"_del_", 0}});
  Put("location", {{"location_id", "L2"}, {"_del_", 5}});
  Put("location", {{"location_id", "L3"}});
  EXPECT_TRUE(uid_->location_exists("L1"));
  EXPECT_FALSE(uid_->location_exists("L2")) << "soft-deleted";
  EXPECT_TRUE(uid_->location_exists("L3")) << "null _del_ is live";
  EXPECT_FALSE(uid_->location_exists("l1")) << "case counts";

  uid_->location_delete("L1");
  EXPECT_FALSE(uid_->location_exists("L1"));
  // The row stays in the table with a positive _del_, so whoever reads rows directly has to filter
  // on that column.
  EXPECT_GT(Rows("location")[0]["_del_"].AsInt(), 0);

  SignOutState();
  EXPECT_FALSE(uid_->location_exists("L3")) << "not signed in";
}

TEST_F(ContactsTest, GroupAddMakesAnIdAndLogsTheEscapedName) {
  SignIn();
  // Taken before the call, so the stored times can be bounded from below without fixing the clock.
  const int64_t before = std::time(nullptr);
  uid_->group_add("R&D <team>", true);
  std::vector<Row> groups = Rows("group");
  ASSERT_EQ(groups.size(), 1u);
  const std::string id = groups[0]["group_id"].AsText();
  // An @ and ten upper-case hex digits. The message id further down has the same ten digits
  // without the @.
  EXPECT_TRUE(std::regex_match(id, std::regex("@[0-9A-F]{10}"))) << id;
  EXPECT_EQ(groups[0]["name"].AsText(), "R&D <team>");
  EXPECT_EQ(groups[0]["_del_"].AsInt(), 0);
  EXPECT_GE(groups[0]["_upd_"].AsInt(), before);

  std::vector<Row> messages = Rows("message");
  ASSERT_EQ(messages.size(), 1u);
  // The group row keeps the name as typed; only the log text, which is markup, has it escaped.
  // Escaping the stored name too would make later lookups by the typed name miss.
  EXPECT_EQ(messages[0]["msg"].AsText(), "Group <b>R&amp;D &lt;team&gt;</b> created.");
  EXPECT_EQ(messages[0]["from_msg"].AsText(), kOwnPin);
  // The log entry goes from the own PIN to the group's id, not to its name, so it still belongs to
  // the group after a rename.
  EXPECT_EQ(messages[0]["to_msg"].AsText(), id);
  EXPECT_EQ(messages[0]["app"].AsInt(), kAppId);
  EXPECT_EQ(messages[0]["type_msg"].AsInt(), UniversalMessageTypeToInt(mtGroup));
  EXPECT_EQ(messages[0]["isread"].AsInt(), 1);
  EXPECT_GE(messages[0]["time_msg"].AsInt(), before);
  // An id of its own, of the form every message has, so no other row stands for it.
  const std::string unique = messages[0]["unique_msg"].AsText();
  EXPECT_TRUE(std::regex_match(unique, std::regex("[0-9A-F]{10}"))) << unique;

  uid_->group_add("Quiet", false);
  EXPECT_EQ(Rows("group").size(), 2u);
  EXPECT_EQ(Rows("message").size(), 1u) << "no log without doLog";

  // Two groups never share an id.
  EXPECT_NE(Rows("group")[1]["group_id"].AsText(), id);
}

TEST_F(ContactsTest, GroupAddGuards) {
  struct Case {
    const char* name;
    std::function<std::string(tuid&)> arrange;  // gives the name to add
    size_t groups_after;
  };
  const std::vector<Case> cases = {
      {"existing name", [](tuid& u) { u.group_add("Family", false); return std::string("Family"); },
       1},
      {"text of an existing id",
       [](tuid& u) {
         // Groups are looked up by name or by id alike. A group named like another's id would make
         // that lookup ambiguous, so the add is refused and one row remains.
         u.group_add("Work", false);
         return u.GetGroupValue("Work", "group_id").AsText();
       },
       1},
      {"deleted name comes back as a new group",
       [](tuid& u) {
         // The deleted row isn't revived: it stays and a second row is added, hence two. Contacts
         // behave differently and are revived in place.
         u.group_add("Old", false);
         u.group_delete("Old");
         return std::string("Old");
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // groups_after is an absolute row count, so nothing of the previous case may remain. The old
    // store is dropped before SetUp runs again, and the profile file is removed before SignIn.
    uid_ = nullptr;
    sent_.clear();
    SetUp();
    std::filesystem::remove(home() / "profile.vfs");
    SignIn();
    const std::string name = c.arrange(*uid_);
    uid_->group_add(name, false);
    EXPECT_EQ(Rows("group").size(), c.groups_after);
  }
  SignOutState();
  // Rows still reads the table in this state, so the unchanged count shows that the missing
  // sign-in stopped the add, not a closed store.
  const size_t before = Rows("group").size();
  uid_->group_add("Anyone", true);
  EXPECT_EQ(Rows("group").size(), before) << "not signed in";
}

TEST_F(ContactsTest, LogMessageStoresTimingAndSendsToOwnDevicesOnly) {
  SignIn();
  uid_->log_message(7, "aaaa0001", kOwnPin, "hi | \"there\"", 1000, mtChat, false, "ABC");
  std::vector<Row> rows = Rows("message");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["time_msg"].AsInt(), 1000) << "the sender's time is kept";
  // The clock is read after the call, so the row's time can be slightly earlier; five seconds of
  // slack absorb that.
  EXPECT_GE(rows[0]["_upd_"].AsInt(), std::time(nullptr) - 5) << "local time of logging";
  EXPECT_EQ(rows[0]["app"].AsInt(), 7);
  EXPECT_EQ(rows[0]["type_msg"].AsInt(), UniversalMessageTypeToInt(mtChat));
  EXPECT_EQ(rows[0]["unique_msg"].AsText(), "ABC");
  EXPECT_EQ(rows[0]["isread"].AsInt(), 0);
  EXPECT_TRUE(sent_.empty()) << "no own device online";

  OwnDeviceOnline();
  uid_->log_message(7, kOwnPin, "aaaa0001", "second", 2000, mtChat, true, "DEF");
  ASSERT_EQ(sent_.size(), 1u);
  // An entry of sent_ is the command number, a blank and the payload, which opens with the
  // receiver's PIN. Here that is the own PIN, although the message itself is for aaaa0001.
  // Searching with rfind at position 0 matches at the start only.
  EXPECT_EQ(sent_[0].rfind(std::string("180 ") + kOwnPin + ";sync|message|", 0), 0u) << sent_[0];
  identity::ReceivedRow parsed;
  // Skips the five characters of "sync|", so the parser gets the text from the table name on.
  // Parsing it back proves that another device can read the row.
  ASSERT_EQ(identity::ParseRowText(sent_[0].substr(sent_[0].find("sync|") + 5), &parsed),
            identity::RowTextStatus::kApplied);
  EXPECT_EQ(parsed.values["msg"].AsText(), "second");
  EXPECT_EQ(parsed.values["unique_msg"].AsText(), "DEF");

  // Only the authorisation flag is cleared here, which must be enough to stop both the row and the
  // sending.
  uid_->set_fauth(false);
  uid_->log_message(7, kOwnPin, "aaaa0001", "third", 3000, mtChat, true, "GHI");
  EXPECT_EQ(Rows("message").size(), 2u) << "not authorised";
}

TEST_F(ContactsTest, IsCurrentZelk) {
  SignIn();
  // Two conditions are needed besides a matching id: the sign-in and a live location row for this
  // device. The same address is true in the table below once the row is there.
  EXPECT_FALSE(uid_->isCurrentZELK(std::string("zelk://") + kDeviceId))
      << "no location row of this device yet";
  EXPECT_FALSE(uid_->isCurrentZELK("zelk://")) << "an empty id names nothing";
  Put("location", {{"location_id", kDeviceId}, {"_del_", 0}});
  struct Case {
    std::string address;
    bool expected;
  };
  const std::string id = kDeviceId;
  // The scheme matches in any case, a path after the id is ignored, and a pair of single or double
  // quotes around the address is dropped. The id must match as a whole: its first 15 characters
  // alone are refused.
  const std::vector<Case> cases = {
      {"zelk://" + id, true},
      {"ZELK://" + id, true},
      {"Zelk://" + id + "/Music/a.mp3", true},
      {"\"zelk://" + id + "\"", true},
      {"'zelk://" + id + "'", true},
      {"zelk://" + id.substr(0, 15), false},
      {"zelk://00ab11cd22ef3344", false},
      {"zelk://FFFF11CD22EF3344", false},
      {"zelk:/" + id, false},
      {"http://" + id, false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uid_->isCurrentZELK(c.address), c.expected) << c.address;
  }
  SignOutState();
  EXPECT_FALSE(uid_->isCurrentZELK("zelk://" + id)) << "not signed in";
  EXPECT_FALSE(uid_->isCurrentZELK("zelk://false"));
}

TEST_F(ContactsTest, ContactExistsIndexAndRevive) {
  SignIn();
  Put("contact", {{"pin", "AAAA0001"}, {"alias", "A"}, {"_del_", 0}});
  Put("contact", {{"pin", "BBBB0002"}, {"alias", "B old"}, {"_del_", 40}, {"auth", 0}});
  // The own PIN gets a live row on purpose, so that the "no" expected for it below can't come from
  // a missing row.
  Put("contact", {{"pin", kOwnPin}, {"_del_", 0}});
  struct Case {
    const char* pin;
    bool del;
    bool expected;
  };
  // The flag picks which rows count: false asks for a live contact, true for a deleted one.
  // BBBB0002 has _del_ 40, so it answers false and then true.
  const std::vector<Case> cases = {
      {"AAAA0001", false, true}, {"AAAA0001", true, false}, {"BBBB0002", false, false},
      {"BBBB0002", true, true},  {kOwnPin, false, false},   {"ZZZZ0000", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(uid_->contact_exists(c.pin, c.del), c.expected) << c.pin;
  // The result is a position among all rows, not among the deleted ones: AAAA0001 is row 0, so
  // BBBB0002 is 1. A live contact gives -1.
  EXPECT_EQ(uid_->deleted_contacts_index("BBBB0002"), 1) << "live and deleted rows count";
  EXPECT_EQ(uid_->deleted_contacts_index("AAAA0001"), -1);

  // Adding a deleted contact overwrites its old row: _del_ goes from 40 to 0, auth from 0 to 1,
  // and the alias and text are replaced. The count stays at three and the row keeps its index.
  uid_->contact_add("BBBB0002", "B new", "hello", 1, false);
  std::vector<Row> rows = Rows("contact");
  ASSERT_EQ(rows.size(), 3u) << "revived in place";
  EXPECT_EQ(rows[1]["_del_"].AsInt(), 0);
  EXPECT_EQ(rows[1]["alias"].AsText(), "B new");
  EXPECT_EQ(rows[1]["text"].AsText(), "hello");
  EXPECT_EQ(rows[1]["auth"].AsInt(), 1);
  EXPECT_FALSE(rows[1]["ocp"].AsBool());

  uid_->contact_add("AAAA0001", "changed?", "", 2, true);
  EXPECT_EQ(Rows("contact")[0]["alias"].AsText(), "A") << "a live contact stays";
  uid_->contact_add(kOwnPin, "me", "", 1, true);
  uid_->contact_add("CCCC0003", "C", "", 0, true);
  // Three rows plus CCCC0003 make four; the adds for the live contact and for the own PIN left no
  // row.
  EXPECT_EQ(Rows("contact").size(), 4u) << "the own PIN is never added";

  SignOutState();
  EXPECT_FALSE(uid_->contact_exists("AAAA0001", false)) << "not signed in";
  EXPECT_EQ(uid_->deleted_contacts_index("BBBB0002"), -1);
  uid_->contact_add("DDDD0004", "D", "", 0, true);
  EXPECT_EQ(Rows("contact").size(), 4u);
}

TEST_F(ContactsTest, GroupsMappingsAndDeletion) {
  SignIn();
  uid_->group_add("Band", false);
  const std::string id = uid_->GetGroupValue("Band", "group_id").AsText();
  EXPECT_TRUE(uid_->group_exists("Band"));
  EXPECT_TRUE(uid_->group_exists(id));
  EXPECT_TRUE(uid_->group_in("", "ANY00000")) << "an empty filter admits everybody";
  EXPECT_FALSE(uid_->group_in("Nope", "AAAA0001"));
  EXPECT_FALSE(uid_->group_in("Band", "AAAA0001"));
  uid_->group_map(id, "AAAA0001");
  // Mapping the same pair again must be harmless, since a second row could survive a later unmap.
  uid_->group_map(id, "AAAA0001");
  EXPECT_EQ(Rows("group_map").size(), 1u) << "mapped once";
  EXPECT_TRUE(uid_->group_map_pin(id, "AAAA0001"));
  EXPECT_TRUE(uid_->group_in("Band", "AAAA0001"));
  EXPECT_TRUE(uid_->group_in(id, "AAAA0001"));
  uid_->group_unmap(id, "AAAA0001");
  EXPECT_FALSE(uid_->group_in("Band", "AAAA0001"));
  // A fresh mapping, so that the check after the deletion has a live one to lose; the first was
  // already unmapped.
  uid_->group_map(id, "BBBB0002");

  uid_->group_delete("Unknown");
  EXPECT_TRUE(Rows("message").empty()) << "no match, no log";
  // The group is deleted by its id, yet the log names it "Band": the name comes from the group's
  // row, not from the argument. The message table was empty until now because the group was added
  // without logging.
  uid_->group_delete(id);
  EXPECT_FALSE(uid_->group_exists("Band"));
  EXPECT_FALSE(uid_->group_map_pin(id, "BBBB0002")) << "mappings go with the group";
  std::vector<Row> messages = Rows("message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["msg"].AsText(), "Group <b>Band</b> deleted.");
  EXPECT_EQ(messages[0]["to_msg"].AsText(), id);
}

TEST_F(ContactsTest, SetGroupValueEditsTheLiveGroupAndSendsIt) {
  SignIn();
  uid_->group_add("Crew", false);
  const std::string id = uid_->GetGroupValue("Crew", "group_id").AsText();
  // The device comes online only after the group was added, so the single command expected below
  // is the edit.
  OwnDeviceOnline();
  uid_->SetGroupValue("Crew", "name", Value("Crew 2"));
  // Read back by id, because the old name no longer finds the group after the rename.
  EXPECT_EQ(uid_->GetGroupValue(id, "name").AsText(), "Crew 2");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_NE(sent_[0].find("sync|group|"), std::string::npos) << sent_[0];
  EXPECT_NE(sent_[0].find("Crew 2"), std::string::npos);
  uid_->SetGroupValue(id, "name", Value("Crew 3"));
  EXPECT_EQ(uid_->GetGroupValue(id, "name").AsText(), "Crew 3") << "found by id too";
  uid_->SetGroupValue("Nobody", "name", Value("x"));
  EXPECT_EQ(Rows("group").size(), 1u) << "no group is made";
}

TEST_F(ContactsTest, Favourites) {
  SignIn();
  uid_->favorite_add("/home/u/a.mp3", "a.mp3", 1234, 99);
  // The path is the key: the second add is dropped whole, so size 1234 and time 99 of the first
  // remain.
  uid_->favorite_add("/home/u/a.mp3", "again", 1, 1);
  ASSERT_EQ(Rows("favorite").size(), 1u);
  EXPECT_EQ(Rows("favorite")[0]["size"].AsInt(), 1234);
  EXPECT_EQ(Rows("favorite")[0]["time_msg"].AsInt(), 99);
  EXPECT_TRUE(uid_->favorite_exists("/home/u/a.mp3"));
  // Without authorisation the deletion is ignored, while favorite_exists still answers. Once the
  // flag is back, the same call takes effect.
  uid_->set_fauth(false);
  uid_->favorite_delete("/home/u/a.mp3");
  EXPECT_TRUE(uid_->favorite_exists("/home/u/a.mp3")) << "not authorised";
  uid_->set_fauth(true);
  uid_->favorite_delete("/home/u/a.mp3");
  EXPECT_FALSE(uid_->favorite_exists("/home/u/a.mp3"));
}

}  // namespace
}  // namespace taliq
