// Contact texts end to end between two signed-in stores: the keys travel with the request and
// its acceptance, later texts leave sealed and signed, and the receiving dispatcher drops what
// does not open or verify and plain texts from a keyed contact; keyless contacts chat as
// before; the supernode's departure notice is taken in its own form only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "identity/account_keys.h"
#include "overlay/contact_seal.h"
#include "tests/overlay/session_world.h"

namespace taliq::overlay {
namespace {

using test::kPinA;
using test::kPinB;

constexpr char kPinC[] = "9i8j7k6l";
constexpr char kChat[] = "the harbour at night";

class ContactE2eTest : public test::SessionWorld {
 protected:
  void SetUp() override {
    SessionWorld::SetUp();
    for (test::WorldNode* node : {a.get(), b.get()}) {
      node->Dispatcher().OnContactMessage = [node](const TZEMNetworkSession& s,
                                                   const std::string& message,
                                                   const std::string& id, uint32_t) {
        node->events.push_back("message " + s.Outgoing.PIN + " " + id + " " + message);
      };
      node->Dispatcher().OnNewContactRequest = [node](const std::string& pin, const std::string&) {
        node->events.push_back("request " + pin);
      };
      node->Dispatcher().OnContactDisconnect = [node](const std::string& pin) {
        node->events.push_back("gone " + pin);
      };
    }
  }

  // A asks B to be a contact, B accepts: both then hold the other's keys.
  void Link() {
    a->store->contact_add(kPinB, "Bee", "", 1, false);
    a->store->send_ping();
    ASSERT_TRUE(Drain());
    ASSERT_EQ(b->events, std::vector<std::string>{"request " + std::string(kPinA)});
    b->store->contact_accept(kPinA);
    ASSERT_TRUE(Drain());
    ASSERT_TRUE(a->store->GetContactValue(kPinB, "ocp").AsBool());
    b->events.clear();
    ClearRelayed();
  }

  // The last contact text `from` sent toward `to`, as the supernode saw it.
  std::string LastTextTo(const std::string& from, const std::string& to) {
    std::string last;
    for (const std::string& payload : SentBy(from, CMD_CLIENT_SYNC)) {
      if (payload.starts_with(to + ";")) last = payload.substr(to.size() + 1);
    }
    return last;
  }
};

TEST_F(ContactE2eTest, RequestAndAcceptanceCarryKeysThenChatIsSealed) {
  // Before the exchange neither side holds keys.
  EXPECT_FALSE(a->store->ContactKeysOf(kPinB));
  Link();
  const auto a_keys = identity::DeriveAccountKeys(a->remote_uid);
  const auto b_keys = identity::DeriveAccountKeys(b->remote_uid);
  EXPECT_EQ(b->store->ContactKeysOf(kPinA), a_keys->Public());
  EXPECT_EQ(a->store->ContactKeysOf(kPinB), b_keys->Public());

  a->store->contact_SendMessage(kPinB, kChat);
  ASSERT_TRUE(Drain());
  ASSERT_EQ(b->events.size(), 1u);
  EXPECT_TRUE(b->events[0].starts_with("message " + std::string(kPinA)));
  EXPECT_TRUE(b->events[0].ends_with(kChat));
  // Neither the text nor its command word crossed the supernode in the plain, either way.
  for (const test::RelayedCommand& c : Relayed()) {
    EXPECT_EQ(c.payload.find("harbour"), std::string::npos) << c.from << " " << c.payload;
    if (c.command == CMD_CLIENT_SYNC && !c.payload.starts_with(std::string(kPinA) + ";") &&
        !c.payload.starts_with(std::string(kPinB) + ";" + "request|")) {
      EXPECT_NE(c.payload.find(";e2e|"), std::string::npos) << c.from << " " << c.payload;
    }
  }
  EXPECT_TRUE(LastTextTo("B", kPinA).starts_with("e2e|")) << "the read receipt is sealed too";
  // B answers in kind.
  b->store->contact_SendMessage(kPinA, "and the ferry");
  ASSERT_TRUE(Drain());
  ASSERT_FALSE(a->events.empty());
  EXPECT_TRUE(a->events.back().ends_with("and the ferry"));
}

TEST_F(ContactE2eTest, TextsThatDoNotOpenOrVerifyAreDropped) {
  Link();
  a->store->contact_SendMessage(kPinB, kChat);
  ASSERT_TRUE(Drain());
  const std::string sealed = LastTextTo("A", kPinB);
  ASSERT_TRUE(sealed.starts_with("e2e|"));
  b->events.clear();
  const auto messages = [&] { return b->Dump("message"); };
  const auto before = messages();

  std::string body = DecodeBase64(std::string_view(sealed).substr(4));
  body[body.size() - 3] ^= 0x04;
  const std::string flipped = "e2e|" + EncodeBase64(body);
  // Sealed for B by another account under A's PIN.
  ContactSeal stranger(ContactSealOptions{.keys = [] {
    return std::make_shared<const identity::AccountKeyPair>(
        *identity::DeriveAccountKeys(identity::KeyToUID("stranger")));
  }});
  const std::string wrong_key =
      *stranger.Seal(kPinA, identity::DeriveAccountKeys(b->remote_uid)->box_public,
                     "instant_pm|" + a->SessionTo(kPinB, "G-W") + "|W1|forged");
  struct Case {
    const char* name;
    std::string stamped;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a flipped byte", kPinA, flipped},
      {"signed by the wrong key", kPinA, wrong_key},
      {"sealed by A, stamped by C", kPinC, sealed},
      {"plain from a keyed contact", kPinA,
       "instant_pm|" + a->SessionTo(kPinB, "G-P") + "|P1|plain words"},
      {"a plain status from a keyed contact", kPinA,
       "status|" + a->SessionTo(kPinB, "G-S") + "|Online|k|a|t"},
  };
  for (const Case& c : cases) {
    ClearRelayed();
    Inject(*b, c.stamped, c.text);
    EXPECT_TRUE(b->events.empty()) << c.name;
    EXPECT_TRUE(SentBy("B", CMD_CLIENT_SYNC).empty()) << c.name << ": no read receipt";
    EXPECT_EQ(messages(), before) << c.name;
  }
  // The genuine text still opens: shown once already, it is answered again.
  ClearRelayed();
  Inject(*b, kPinA, sealed);
  EXPECT_EQ(SentBy("B", CMD_CLIENT_SYNC).size(), 1u);
}

TEST_F(ContactE2eTest, KeylessContactsStillChatInThePlain) {
  // Contacts made before keys existed (or by a program that sends none) stay keyless.
  a->PutContact(kPinB, 1);
  b->PutContact(kPinA, 1);
  a->store->contact_SendMessage(kPinB, kChat);
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(LastTextTo("A", kPinB).starts_with("instant_pm|"));
  ASSERT_EQ(b->events.size(), 1u);
  EXPECT_TRUE(b->events[0].ends_with(kChat));
}

TEST_F(ContactE2eTest, StoredKeysChangeOnlyThroughANewRequest) {
  Link();
  const auto a_keys = b->store->ContactKeysOf(kPinA);
  const std::string other = ContactKeysField(
      identity::DeriveAccountKeys(identity::KeyToUID("impostor"))->Public());
  // A request or an acceptance from a live, keyed contact changes nothing.
  Inject(*b, kPinA, "request|" + a->SessionTo(kPinB, "G-R") + "|Online|k|a|t|" + other);
  Inject(*b, kPinA, "accepted|" + a->SessionTo(kPinB, "G-Q") + "|" + other);
  EXPECT_EQ(b->store->ContactKeysOf(kPinA), a_keys);
  // After B deletes A, a new request brings the keys it carries.
  b->store->contact_delete(kPinA);
  Inject(*b, kPinA, "request|" + a->SessionTo(kPinB, "G-N") + "|Online|k|a|t|" + other);
  EXPECT_EQ(ContactKeysField(*b->store->ContactKeysOf(kPinA)), other);
}

TEST_F(ContactE2eTest, TheGreetingOfAnUnansweredRequestArrivesPlain) {
  // A asks as the add-contact panel does: the row, the greeting, then the request.
  a->store->contact_add(kPinB, kPinB, "", 1, false);
  a->store->contact_SendMessage(kPinB, "Hi, I'm A, may I add you?");
  a->store->send_ping();
  ASSERT_TRUE(Drain());
  // The greeting went before B knew A: B dropped it and only the request stands.
  ASSERT_EQ(b->events, std::vector<std::string>{"request " + std::string(kPinA)});
  ASSERT_TRUE(b->store->ContactKeysOf(kPinA)) << "the request brought A's keys";
  // B's presence timer tells A it sees A offline; A resends its unconfirmed greeting, plain,
  // since it cannot hold B's keys before B answers.
  b->events.clear();
  b->store->send_ping();
  ASSERT_TRUE(Drain());
  ASSERT_EQ(b->events.size(), 1u);
  EXPECT_TRUE(b->events[0].starts_with("message " + std::string(kPinA)));
  EXPECT_TRUE(b->events[0].ends_with("Hi, I'm A, may I add you?"));
  // Once B accepted, A's plain texts are refused again: A now seals.
  b->store->contact_accept(kPinA);
  ASSERT_TRUE(Drain());
  b->events.clear();
  Inject(*b, kPinA, "instant_pm|" + a->SessionTo(kPinB, "G-L") + "|L1|plain after the answer");
  EXPECT_TRUE(b->events.empty());
}

TEST_F(ContactE2eTest, AnUnansweredRequestIsShownAgainWhenRepeated) {
  a->store->contact_add(kPinB, kPinB, "", 1, false);
  a->store->send_ping();
  ASSERT_TRUE(Drain());
  ASSERT_EQ(b->events, std::vector<std::string>{"request " + std::string(kPinA)});
  const auto keys = b->store->ContactKeysOf(kPinA);
  // A repeats its request on each presence tick until B answers: B shows it each time (after
  // a restart B's bubble is gone) and keeps one row with the same keys.
  for (int tick = 0; tick < 2; ++tick) {
    b->events.clear();
    a->store->send_ping();
    ASSERT_TRUE(Drain());
    EXPECT_EQ(b->events, std::vector<std::string>{"request " + std::string(kPinA)}) << tick;
  }
  EXPECT_EQ(b->store->contacts(false), 1);
  EXPECT_EQ(b->store->GetContactValue(kPinA, "auth").AsInt(), 0);
  EXPECT_EQ(b->store->ContactKeysOf(kPinA), keys);
  // Answered, the request is no longer shown; declined, neither.
  for (const int64_t answer : {1, 2}) {
    b->store->SetContactValue(kPinA, "auth", Value(answer));
    b->events.clear();
    a->store->send_ping();
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(b->events.empty()) << "auth " << answer;
  }
}

TEST_F(ContactE2eTest, AnAcceptanceTakesKeysOnlyAsTheAnswerToAnOpenRequest) {
  const std::string keys = ContactKeysField(identity::DeriveAccountKeys(b->remote_uid)->Public());
  struct Case {
    const char* name;
    bool request_open;  // A's "ocp" for B is still false
    bool taken;
  };
  const std::vector<Case> cases = {
      {"the answer to A's request", true, true},
      {"an acceptance that answers nothing", false, false},
  };
  for (const Case& c : cases) {
    MakeNodes();
    std::vector<std::string> notes;
    a->Dispatcher().hooks().note = [&notes](const std::string& line) { notes.push_back(line); };
    a->PutContact(kPinB, 1);
    a->store->SetContactValue(kPinB, "ocp", Value(!c.request_open));
    Inject(*a, kPinB, "accepted|" + b->SessionTo(kPinA, "G-A") + "|" + keys);
    EXPECT_EQ(a->store->ContactKeysOf(kPinB).has_value(), c.taken) << c.name;
    EXPECT_TRUE(a->store->GetContactValue(kPinB, "ocp").AsBool()) << c.name;
    if (c.taken) {
      EXPECT_TRUE(notes.empty()) << c.name;
    } else {
      ASSERT_EQ(notes.size(), 1u) << c.name;
      EXPECT_NE(notes[0].find(kPinB), std::string::npos) << notes[0];
    }
  }
}

TEST_F(ContactE2eTest, DepartureNoticesOnlyInTheSupernodesForm) {
  Link();  // B is a keyed contact of A
  struct Case {
    const char* name;
    std::string stamped;
    std::string text;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"the supernode's notice", kPinA, "disconnect|" + std::string(kPinB), true},
      {"relayed from the leaf that left", kPinB, "disconnect|" + std::string(kPinB), false},
      {"relayed from a third leaf", kPinC, "disconnect|" + std::string(kPinB), false},
      {"sealed by a contact", kPinB,
       *b->contact_seal->Seal(kPinB, identity::DeriveAccountKeys(a->remote_uid)->box_public,
                              "disconnect|" + std::string(kPinB)),
       false},
      {"sealed by an own device", kPinA, *a2->seal->Seal("disconnect|" + std::string(kPinB)),
       false},
      {"naming nobody", kPinA, "disconnect|", false},
  };
  for (const Case& c : cases) {
    a->events.clear();
    Inject(*a, c.stamped, c.text);
    EXPECT_EQ(a->events, c.taken ? std::vector<std::string>{"gone " + std::string(kPinB)}
                                 : std::vector<std::string>{})
        << c.name;
  }
}

}  // namespace
}  // namespace taliq::overlay
