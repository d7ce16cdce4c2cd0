/*
 * Checks how stored chat messages are queried, counted, confirmed, sent and resent through uid_.
 * The tests either put rows straight into the message table or let uid_ write them, then compare
 * what uid_ returns, what the rows hold, or which texts landed in sent_. Rows are read back in the
 * order they were put, so several checks address them by position. Some checks repeat a call after
 * SignOutState and expect empty results or no sent text. The tests also clear sent_ between steps,
 * because it collects across calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/identity/records_fixture.h"

namespace taliq {
namespace {

using identity::Row;
using test::kAppId;
using test::kOwnPin;

// Signs in and stores two live contacts. The PINs SSSS0009 and TTTT0001 used below have no contact
// row, which is what makes them strangers.
class MessagesTest : public test::RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    SignIn();
    Put("contact", {{"pin", "CCCC0001"}, {"alias", "Carla Rossi"}, {"_del_", 0}});
    Put("contact", {{"pin", "CCCC0002"}, {"alias", "Bo"}, {"_del_", 0}});
  }

  // Puts a row straight into the table, so nothing is sent. The defaults give a live, unread row
  // of this application; type_msg 1 is read back as mtChat. Tests override app or del to make rows
  // a query should treat differently.
  void Message(std::string from, std::string to, std::string msg, int64_t time,
               std::string unique, uint8_t app = kAppId, int64_t del = 0) {
    Put("message", {{"from_msg", from}, {"to_msg", to}, {"msg", msg}, {"time_msg", time},
                    {"unique_msg", unique}, {"app", app}, {"type_msg", 1}, {"isread", 0},
                    {"_del_", del}});
  }

  // Keeps the order of the result, so a comparison of ids also checks sorting, newest first.
  std::vector<std::string> Ids(const TZEMMessaginResult& result) {
    std::vector<std::string> ids;
    for (const TZEMUniversalMessage& m : result) ids.push_back(m.Unique);
    return ids;
  }
};

TEST_F(MessagesTest, GetMessagesFilterRangeAndGroups) {
  Message(kOwnPin, "CCCC0001", "hello Carla", 100, "m1");
  Message("CCCC0001", kOwnPin, "Ciao, PIZZA tonight?", 200, "m2");
  // m3 belongs to application 9 and m4 has a non-zero _del_, so neither is in any expected list
  // below.
  Message("CCCC0001", kOwnPin, "other app", 250, "m3", 9);
  Message("CCCC0001", kOwnPin, "deleted", 260, "m4", kAppId, 5);
  Message("CCCC0001", "@0123456789", "in a group", 300, "m5");
  Message("SSSS0009", "@0123456789", "stranger in a group", 310, "m6");
  Message("SSSS0009", "CCCC0001", "stranger to contact", 320, "m7");
  Message("SSSS0009", "TTTT0001", "strangers only", 330, "m8");
  Message("@0123456789", "@0123456789", "group to itself", 340, "m9");
  struct Case {
    const char* pin;
    const char* filter;
    double from, to;
    std::vector<std::string> expected;
  };
  // The upper time bound is inclusive: 150..300 still returns m5 at 300. The range 201..299 is
  // empty although m3 (250) and m4 (260) lie in it, because application and deletion rule them
  // out. A filter ignores case and is compared with alias, PIN or text: "rossi" and "cccc" match
  // the contact and so keep the whole conversation, while "pizza" keeps the one text. For "group",
  // m6 and m9 drop out despite their texts, since neither end is a contact. m8 is not even found
  // unfiltered, having strangers at both ends.
  const std::vector<Case> cases = {
      {"CCCC0001", "", 0, 1e9, {"m7", "m5", "m2", "m1"}},
      {"CCCC0001", "", 150, 300, {"m5", "m2"}},
      {"CCCC0001", "", 201, 299, {}},
      // The receiving contact decides when there is one, else the sending contact.
      {"CCCC0001", "pizza", 0, 1e9, {"m2"}},
      {"CCCC0001", "rossi", 0, 1e9, {"m7", "m5", "m2", "m1"}},
      {"CCCC0001", "cccc", 0, 1e9, {"m7", "m5", "m2", "m1"}},
      {"@0123456789", "", 0, 1e9, {"m9", "m6", "m5"}},
      {"@0123456789", "group", 0, 1e9, {"m5"}},
      {"SSSS0009", "", 0, 1e9, {"m7", "m6"}},
      {"TTTT0001", "", 0, 1e9, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(uid_->get_messages(c.pin, c.filter, c.from, c.to)), c.expected)
        << c.pin << " filter \"" << c.filter << "\" " << c.from << ".." << c.to;
  }
  TZEMMessaginResult all = uid_->get_messages("CCCC0001", "", 0, 1e9);
  // The size is asserted before indexing; all[3] is m1, the oldest, because the newest message
  // comes first.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].FromPIN, kOwnPin);
  EXPECT_EQ(all[3].ToPIN, "CCCC0001");
  EXPECT_EQ(all[3].Msg, "hello Carla");
  EXPECT_EQ(all[3].Time, 100);
  EXPECT_EQ(all[3].Type, mtChat);
  EXPECT_FALSE(all[3].isread);

  // The same query gave four messages a moment ago, so the empty result comes from signing out.
  SignOutState();
  EXPECT_TRUE(uid_->get_messages("CCCC0001", "", 0, 1e9).empty());
  EXPECT_EQ(uid_->get_messages_count("CCCC0001"), 0);
}

TEST_F(MessagesTest, FilterByTextWhenTheAliasDoesNotMatch) {
  Message("CCCC0002", kOwnPin, "Ciao, PIZZA tonight?", 200, "p1");
  Message("CCCC0002", kOwnPin, "nothing", 210, "p2");
  // "pizza" is in neither the alias nor the PIN, so each text is looked at and p1 alone stays.
  // "bo" matches the alias, so p2 stays too although its text lacks the word.
  EXPECT_EQ(Ids(uid_->get_messages("CCCC0002", "pizza", 0, 1e9)), std::vector<std::string>{"p1"});
  EXPECT_EQ(Ids(uid_->get_messages("CCCC0002", "bo", 0, 1e9)),
            (std::vector<std::string>{"p2", "p1"}));
}

TEST_F(MessagesTest, CountMarkReadAndContactDeletion) {
  Message(kOwnPin, "CCCC0001", "a", 1, "x1");
  Message("CCCC0001", kOwnPin, "b", 2, "x2", 9);
  Message("CCCC0001", "CCCC0001", "c", 3, "x3");
  Message("CCCC0001", kOwnPin, "d", 4, "x4", kAppId, 7);
  // x1, x2 and x3 make three. Unlike get_messages, the count accepts application 9 of x2; x3 has
  // the contact at both ends and still adds one; x4 is deleted.
  EXPECT_EQ(uid_->get_messages_count("CCCC0001"), 3) << "any application, each row once";

  // The second argument is the contact who received the message, here the to_msg of x1. The row of
  // x2 must stay unread.
  uid_->mark_read("x1", "CCCC0001");
  EXPECT_EQ(Rows("message")[0]["isread"].AsInt(), 1);
  EXPECT_EQ(Rows("message")[1]["isread"].AsInt(), 0);
  EXPECT_TRUE(sent_.empty()) << "confirmations stay on this device";

  // A membership is set up first so that deleting the contact has one to remove. group_map takes
  // the group's id, while group_in takes its name.
  uid_->group_add("Friends", false);
  const std::string group = uid_->GetGroupValue("Friends", "group_id").AsText();
  uid_->group_map(group, "CCCC0001");
  EXPECT_TRUE(uid_->group_in("Friends", "CCCC0001"));
  // Deleting the contact also takes its messages out of the count, which was 3 above, and ends its
  // group membership.
  uid_->contact_delete("CCCC0001");
  EXPECT_FALSE(uid_->contact_exists("CCCC0001", false));
  EXPECT_EQ(uid_->get_messages_count("CCCC0001"), 0);
  EXPECT_TRUE(uid_->get_messages("CCCC0001", "", 0, 1e9).empty());
  EXPECT_FALSE(uid_->group_in("Friends", "CCCC0001"));
}

// A read receipt comes from one contact and names a message id, which its sender chose: only
// a message to that contact is confirmed, never another contact's with the same id.
TEST_F(MessagesTest, AReceiptConfirmsOnlyAMessageToItsSender) {
  // The positions in the isread lists below follow this order: same-id, bo-only, from-bo.
  Message(kOwnPin, "CCCC0001", "to Carla", 1, "same-id");
  Message(kOwnPin, "CCCC0002", "to Bo", 2, "bo-only");
  Message("CCCC0002", kOwnPin, "from Bo", 3, "from-bo");
  struct Case {
    const char* id;
    const char* from;
    std::vector<int64_t> isread;
  };
  // The cases share the rows and build on each other, so their order matters: the fourth confirms
  // the first row, and the fifth expects that 1 to be still there.
  const Case cases[] = {
      {"bo-only", "CCCC0001", {0, 0, 0}},   // another contact's message
      {"from-bo", "CCCC0002", {0, 0, 0}},   // a message the contact sent, not received
      {"same-id", "CCCC0002", {0, 0, 0}},
      {"same-id", "CCCC0001", {1, 0, 0}},
      {"bo-only", "CCCC0002", {1, 1, 0}},
  };
  for (const Case& c : cases) {
    uid_->mark_read(c.id, c.from);
    std::vector<int64_t> isread;
    for (const Row& row : Rows("message")) isread.push_back(row.at("isread").AsInt());
    EXPECT_EQ(isread, c.isread) << c.id << " from " << c.from;
  }
}

TEST_F(MessagesTest, ReceivedTextsGoToTheDispatcherWithTheirSender) {
  std::vector<std::string> seen;
  // No handler is set yet, so this text has to be dropped without a failure and must not be
  // delivered later: seen ends up with the second text alone.
  uid_->contact_ReceiveMessage("CCCC0001", "ignored while nobody listens");
  uid_->IncomingCommand = [&](const std::string& pin, const std::string& text) {
    seen.push_back(pin + ">" + text);
  };
  uid_->contact_ReceiveMessage("CCCC0001", "instant_pm|S|id|hi");
  EXPECT_EQ(seen, std::vector<std::string>{"CCCC0001>instant_pm|S|id|hi"});
}

TEST_F(MessagesTest, SentChatMessagesAreLoggedUnconfirmedUnderTheirId) {
  // The text contains the separator '|' on purpose. It is the last field of the sent text, so it
  // goes out unescaped.
  uid_->contact_SendMessage("CCCC0001", "hi | there");
  ASSERT_EQ(sent_.size(), 1u) << "no own device online: only the contact's text";
  const std::vector<Row> rows = Rows("message");
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = rows[0].at("unique_msg").AsText();
  EXPECT_EQ(id.size(), 10u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
  EXPECT_EQ(rows[0].at("isread").AsInt(), 0);
  EXPECT_EQ(rows[0].at("type_msg").AsInt(), UniversalMessageTypeToInt(mtChat));
  EXPECT_EQ(rows[0].at("to_msg").AsText(), "CCCC0001");

  // Rebuilds the session part from the same GUID and both PINs. The states stay idle, so the whole
  // sent text can be compared exactly.
  TZEMNetworkSession expected(uid_->session.GUID());
  expected.Incoming.PIN = kOwnPin;
  expected.Outgoing.PIN = "CCCC0001";
  EXPECT_EQ(sent_[0], std::to_string(CMD_CLIENT_SYNC) + " CCCC0001;instant_pm|" +
                          expected.GetSerialized() + "|" + id + "|hi | there");

  // With an own device online the same call sends two texts, and the row for the own devices goes
  // out before the contact's text.
  sent_.clear();
  OwnDeviceOnline();
  uid_->contact_SendMessage("CCCC0002", "again");
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].rfind(std::to_string(CMD_SYNC) + " ", 0), 0u) << "the row to own devices";

  sent_.clear();
  SignOutState();
  uid_->contact_SendMessage("CCCC0001", "signed out");
  EXPECT_TRUE(sent_.empty());
}

TEST_F(MessagesTest, ResendingWalksTheUnconfirmedChatMessagesOncePerRun) {
  const int64_t chat = UniversalMessageTypeToInt(mtChat);
  // Varies the columns that decide whether a row is resent: recipient, isread, _del_ and type. The
  // fixed time 500 and the "text " prefix let the loop below find the id in the sent text.
  const auto put = [&](std::string to, std::string unique, int64_t isread, int64_t del,
                       int64_t type) {
    Put("message", {{"from_msg", kOwnPin}, {"to_msg", to}, {"msg", "text " + unique},
                    {"time_msg", 500}, {"unique_msg", unique}, {"app", kAppId},
                    {"type_msg", type}, {"isread", isread}, {"_del_", del}});
  };
  put("CCCC0001", "read", 1, 0, chat);
  put("CCCC0001", "u1", 0, 0, chat);
  put("CCCC0002", "other", 0, 0, chat);
  put("CCCC0001", "gone", 0, 1, chat);
  put("CCCC0001", "u2", 0, 0, chat);
  put("CCCC0001", "system", 0, 0, chat + 1);
  put("CCCC0001", "u3", 0, 0, chat);

  std::vector<std::string> ids;
  // Each call sends at most one message. Nothing is marked read between the calls, so moving from
  // u1 to u2 to u3 and then to nothing shows that uid_ remembers how far it got instead of
  // starting over.
  for (int call = 0; call < 4; ++call) {
    sent_.clear();
    uid_->send_unread_messages("CCCC0001");
    if (sent_.empty()) {
      ids.push_back("-");
      continue;
    }
    ASSERT_EQ(sent_.size(), 1u);
    const std::string prefix = std::to_string(CMD_CLIENT_SYNC) + " CCCC0001;instant_sync|";
    ASSERT_EQ(sent_[0].rfind(prefix, 0), 0u) << sent_[0];
    const std::string& text = sent_[0];
    // The id is cut out from the right. In "...|u1|500|text u1", tail is the bar before 500, and
    // the search back from tail - 1 finds the bar before u1.
    const size_t tail = text.rfind("|500|text ");
    ASSERT_NE(tail, std::string::npos) << text;
    const size_t start = text.rfind('|', tail - 1) + 1;
    ids.push_back(text.substr(start, tail - start));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u2", "u3", "-"}));

  sent_.clear();
  SignOutState();
  // CCCC0002 still has the unconfirmed message "other", so the silence is due to signing out.
  uid_->send_unread_messages("CCCC0002");
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace taliq
