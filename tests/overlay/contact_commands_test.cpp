// The contact words between accounts A and B (and A's second device A2): presence, the link
// handshake, avatars, read receipts and the draining of unread messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "identity/account_keys.h"
#include "tests/overlay/session_world.h"

namespace taliq::overlay {
namespace {

using test::kPinA;
using test::kPinB;

constexpr char kPinC[] = "9i8j7k6l";

class ContactsTest : public test::SessionWorld {
 protected:
  // B's session with B's own side first and `to` on the other side.
  static std::string FromB(const std::string& to = kPinA, const std::string& guid = "G-B") {
    TZEMNetworkSession s(guid);
    s.Incoming.PIN = kPinB;
    s.Outgoing.PIN = to;
    return s.GetSerialized();
  }
  // The words of the texts `from` sent, in order.
  std::vector<std::string> Words(const std::string& from) {
    std::vector<std::string> words;
    for (const std::string& payload : SentBy(from, CMD_CLIENT_SYNC)) {
      const std::string text = payload.substr(payload.find(';') + 1);
      words.push_back(text.substr(0, text.find('|')));
    }
    return words;
  }
};

TEST_F(ContactsTest, StatusFromADeletedContactUnlinksOnce) {
  a->PutContact(kPinB, 1, 1, /*deleted=*/7);
  std::vector<std::string> events;
  a->Dispatcher().OnContactStatusChanged = [&](const TZEMNetworkSession&, const std::string& s) {
    events.push_back(s);
  };
  Inject(*a, kPinB, "status|" + FromB() + "|Online|k|Bee|text");
  EXPECT_EQ(Words("A"), std::vector<std::string>{"unlink"});
  EXPECT_FALSE(a->store->contact_exists(kPinB, true)) << "the deleted row no longer matches";
  EXPECT_TRUE(events.empty());
  ClearRelayed();
  Inject(*a, kPinB, "status|" + FromB() + "|Online|k|Bee|text");
  EXPECT_TRUE(Words("A").empty());
  EXPECT_EQ(events, std::vector<std::string>{"Online"});
}

TEST_F(ContactsTest, OfflineStatusMakesTheUserResendItsOwn) {
  a->PutContact(kPinB, 1);
  a->Dispatcher();
  Inject(*a, kPinB, "status|" + FromB() + "|Offline");
  EXPECT_TRUE(Words("A").empty()) << "nothing resent while this user is offline";
  a->store->SetStatus(osOnline);
  Drain();
  ClearRelayed();
  Inject(*a, kPinB, "status|" + FromB() + "|Offline");
  // To the contact in the clear, to the user's other devices sealed.
  EXPECT_EQ(Words("A"), (std::vector<std::string>{"status", "seal"}));
}

TEST_F(ContactsTest, ASignOutReachesTheContactAsOffline) {
  a->PutContact(kPinB, 1);
  b->PutContact(kPinA, 1);
  std::vector<std::string> events;
  a->Dispatcher().OnContactStatusChanged = [&](const TZEMNetworkSession& s,
                                               const std::string& status) {
    events.push_back(s.Outgoing.PIN + " " + status);
  };
  b->store->SetStatus(osOnline);
  Drain();
  ASSERT_EQ(events, std::vector<std::string>{std::string(kPinB) + " Online"});
  ClearRelayed();

  ASSERT_TRUE(b->store->StartLogout());
  Drain();
  EXPECT_EQ(events, (std::vector<std::string>{std::string(kPinB) + " Online",
                                              std::string(kPinB) + " Offline"}));
  EXPECT_EQ(Words("B"), std::vector<std::string>{"status"}) << "to the contact only";
}

TEST_F(ContactsTest, StatusFromAnOnlineOwnDeviceRaisesNothing) {
  a->PutLocation(test::kDeviceA2, true);
  std::vector<std::string> events;
  a->Dispatcher().OnContactStatusChanged = [&](const TZEMNetworkSession&, const std::string& s) {
    events.push_back(s);
  };
  a->dispatcher->OnLocationOnline = [&](const TZEMNetworkSession&, const std::string& id) {
    events.push_back(id);
  };
  a2->store->send_messages(kPinA, "status|" + a2->SessionTo(kPinA) + "|Online|k|a|t|" +
                                      test::kDeviceA2);
  Drain();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(Words("A").empty()) << "no location record";
}

TEST_F(ContactsTest, LinkHandshake) {
  a->Dispatcher();
  // "accepted" from a stranger adds nothing; from a live contact it records the acceptance.
  Inject(*a, kPinB, "accepted|" + FromB());
  EXPECT_FALSE(a->store->contact_exists(kPinB, false));
  a->PutContact(kPinB, 1);
  Inject(*a, kPinB, "accepted|" + FromB());
  EXPECT_TRUE(a->store->GetContactValue(kPinB, "ocp").AsBool());

  // "unlink" naming this user deletes nothing; naming a third party, the sender is deleted.
  Inject(*a, kPinB, "unlink|" + FromB(kPinA));
  EXPECT_TRUE(a->store->contact_exists(kPinB, false));
  Inject(*a, kPinB, "unlink|" + FromB(kPinC));
  EXPECT_FALSE(a->store->contact_exists(kPinB, false));
  EXPECT_TRUE(a->store->contact_exists(kPinB, true));

  // "link" revives the deleted row; "request" from a live contact then changes nothing.
  Inject(*a, kPinB, "link|" + FromB());
  EXPECT_TRUE(a->store->contact_exists(kPinB, false));
  const auto before = a->Dump("contact");
  Inject(*a, kPinB, "request|" + FromB() + "|Online|k|a|t");
  EXPECT_EQ(a->Dump("contact"), before);
}

TEST_F(ContactsTest, AvatarRequestAnswersWithTheFile) {
  a->PutContact(kPinB, 1);
  a->store->SetProfileValue("avatar_key", Value("K1"));
  const std::string file = a->store->SyncFolder() + identity::PINToAvatar(kPinA) + ".pgp";
  std::ofstream(file, std::ios::binary) << std::string("png\0|;bytes", 11);
  a->Dispatcher();
  Inject(*a, kPinB, "avatar_request|" + FromB() + "|K2");
  EXPECT_TRUE(Words("A").empty()) << "another key";
  Inject(*a, kPinB, "avatar_request|" + FromB() + "|K1");
  const auto sent = SentBy("A", CMD_CLIENT_SYNC);
  ASSERT_EQ(sent.size(), 1u);
  TZEMNetworkSession read("G-B");
  read.Incoming.PIN = kPinA;
  read.Outgoing.PIN = kPinB;
  EXPECT_TRUE(sent[0] == std::string(kPinB) + ";avatar|" + read.GetSerialized() + "|" + kPinA +
                             "|K1|" + std::string("png\0|;bytes", 11));
}

TEST_F(ContactsTest, UnreadMessagesDrainOneByOne) {
  a->PutContact(kPinB, 1);
  b->PutContact(kPinA, 1);
  a->Dispatcher();
  a->store->contact_SendMessage(kPinB, "first");
  a->store->contact_SendMessage(kPinB, "second|with bar");
  Drain();  // B has no dispatcher yet: both are lost on the way
  std::vector<std::string> received;
  b->Dispatcher().OnContactMessage = [&](const TZEMNetworkSession&, const std::string& message,
                                         const std::string&, uint32_t) {
    received.push_back(message);
  };
  ClearRelayed();
  b->store->SetStatus(osOnline);
  Drain();
  EXPECT_EQ(received, (std::vector<std::string>{"first", "second|with bar"}));
  EXPECT_EQ(Words("A"), (std::vector<std::string>{"instant_sync", "instant_sync"}));
  for (const std::string& row : a->Dump("message")) {
    EXPECT_NE(row.find("isread=1;"), std::string::npos) << row;
  }
}

// B's receipt that names the id of A's message to C confirms nothing: only a message A sent
// to B is B's to confirm.
TEST_F(ContactsTest, AReceiptNamingAnotherContactsMessageChangesNothing) {
  a->PutContact(kPinB, 1);
  a->PutContact(kPinC, 1);
  a->Dispatcher();
  a->store->contact_SendMessage(kPinC, "for C only");
  const TZEMMessaginResult sent = a->store->get_messages(kPinC, "", 0, 1e12);
  ASSERT_EQ(sent.size(), 1u);
  const std::string id = sent[0].Unique;
  const std::vector<std::string> before = a->Dump("message");
  Inject(*a, kPinB, "instant_read|" + FromB() + "|" + id);
  EXPECT_EQ(a->Dump("message"), before);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NE(before[0].find("isread=0;"), std::string::npos) << before[0];
}

}  // namespace
}  // namespace taliq::overlay
