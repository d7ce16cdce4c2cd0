/*
 * Checks which presence texts go out, to whom, and when none may go. The fixture builds a tuid
 * with a profile in a temporary home and replaces its sending hook, so each outgoing text lands in
 * sent_ as "<command> <pin>;<data>". Tests add contact rows with chosen auth and ocp values,
 * trigger a status change, a ping or the timer's send_ping, and compare the texts. What goes out
 * depends on the fauth flag, the current status and those two columns.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "identity/tuid.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fs = std::filesystem;

constexpr char kOwnPin[] = "1a2b3c4d";

class PresenceTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    fs::create_directories(home() / "cache");
    uid_ = std::make_unique<tuid>(
        IdentityOptions{.settings_file = (home() / "cache" / "settings.vfs").string(),
                        .application_id = 1,
                        .device_id = "DEVICE"});
    // Records the text instead of sending it and reports success.
    uid_->SendToSupernodes = [this](uint8_t command, const std::string& payload) {
      sent_.push_back(std::to_string(command) + " " + payload);
      return true;
    };
    uid_->OpenProfileDatabase((home() / "profile.vfs").string());
    uid_->login_elevation_state = 9;
    uid_->set_fauth(true);
    uid_->fPersonalPIN = kOwnPin;
    uid_->SetProfileValue("alias", Value("Me"));
    uid_->SetProfileValue("avatar_key", Value("AV"));
    uid_->SetProfileValue("text", Value("hi"));
    // Drops whatever the set-up itself sent, so a test sees the texts it caused.
    sent_.clear();
  }

  // Writes the row through the store directly, which lets a test choose auth and ocp freely.
  void AddContact(const std::string& pin, int64_t auth, bool ocp) {
    uid_->store().AppendRow(
        "contact",
        {{"pin", Value(pin)}, {"auth", Value(auth)}, {"ocp", Value(ocp)}, {"_del_", Value(0)}});
  }

  // The session part of a text the store sent to `pin`.
  std::string S(const std::string& pin) const {
    // Same layout as TZEMNetworkSession::GetSerialized: idle states, the own PIN on Incoming and
    // the recipient on Outgoing.
    return uid_->session.GUID() + "|0|0|0|0|" + kOwnPin + "|0|0|0|0|" + pin;
  }

  // Members are destroyed in reverse order, so uid_ goes away while the loop and its main-thread
  // scope still exist. Keep both above it.
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  std::unique_ptr<tuid> uid_;
  std::vector<std::string> sent_;
};

TEST_F(PresenceTest, TheSessionHasItsOwnShortGuid) {
  EXPECT_EQ(uid_->session.GUID().size(), 32u);
  tuid other(IdentityOptions{.settings_file = (home() / "cache" / "other.vfs").string()});
  EXPECT_NE(other.session.GUID(), uid_->session.GUID());
}

TEST_F(PresenceTest, StatusChangeGoesToAuthorisedContactsAndOwnDevices) {
  AddContact("11aa22bb", 1, true);
  AddContact("33cc44dd", 0, true);
  AddContact("55ee66ff", 2, true);
  std::vector<std::string> raised;
  uid_->OnContactStatusChanged = [&](const TZEMNetworkSession& s, const std::string& status) {
    raised.push_back(s.GUID() + " " + status);
  };
  uid_->SetStatus(osAway);
  EXPECT_EQ(uid_->Status(), osAway);
  EXPECT_EQ(raised, std::vector<std::string>{uid_->session.GUID() + " Away"});
  // Of the three contacts the one with auth 1 is told; auth 0 and 2 get nothing. The text to the
  // own PIN ends with the device id as an extra field.
  EXPECT_EQ(sent_, (std::vector<std::string>{
                       "181 11aa22bb;status|" + S("11aa22bb") + "|Away|AV|Me|hi",
                       "181 1a2b3c4d;status|" + S(kOwnPin) + "|Away|AV|Me|hi|DEVICE",
                   }));
  sent_.clear();
  // Setting the status it already has neither sends nor raises the callback again.
  uid_->SetStatus(osAway);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(raised.size(), 1u);
}

TEST_F(PresenceTest, StatusChangeWhileNotAuthorisedOnlyStores) {
  AddContact("11aa22bb", 1, true);
  uid_->set_fauth(false);
  uid_->SetStatus(osBusy);
  // The new status is kept even though nobody is told.
  EXPECT_EQ(uid_->Status(), osBusy);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(PresenceTest, PingWhileOfflineSendsNothingAndRepeatsOtherwise) {
  AddContact("11aa22bb", 1, true);
  // No status has been set yet, so it is still offline and ping stays silent. Once online, ping
  // repeats the texts without a status change: two, as SetStatus gives for one contact with auth
  // 1.
  uid_->ping();
  EXPECT_TRUE(sent_.empty());
  uid_->SetStatus(osOnline);
  sent_.clear();
  uid_->ping();
  EXPECT_EQ(uid_->Status(), osOnline);
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(PresenceTest, PresenceTimerTextsFollowAuthAndRequest) {
  struct Case {
    int64_t auth;
    bool ocp;
    std::string expected;  // the text after "<pin>;", empty for none
  };
  const std::string pin = "11aa22bb";
  // With ocp set, auth 0 is told Offline without any profile fields, auth 1 gets the real status
  // with them, and auth 2 gets nothing. Without ocp the text is a request, for auth 0 and 2 alike.
  const std::vector<Case> cases = {
      {0, true, "status|" + S(pin) + "|Offline"},
      {1, true, "status|" + S(pin) + "|Online|AV|Me|hi"},
      {2, true, ""},
      {0, false, "request|" + S(pin) + "|Online|AV|Me|hi"},
      {2, false, "request|" + S(pin) + "|Online|AV|Me|hi"},
  };
  uid_->SetStatus(osOnline);
  for (const Case& c : cases) {
    SCOPED_TRACE("auth " + std::to_string(c.auth) + " ocp " + std::to_string(c.ocp));
    // Marks the contacts of the previous case as deleted, so that one live row for the PIN decides
    // the result.
    for (int64_t id : uid_->store().FindRows("contact", {}, identity::RowFilter::kLive)) {
      uid_->store().UpdateRow("contact", id, {{"_del_", Value(1)}});
    }
    AddContact(pin, c.auth, c.ocp);
    // A contact without a PIN has to be skipped: auth 1 would otherwise earn it a status text, and
    // no case expects one.
    AddContact("", 1, true);
    sent_.clear();
    uid_->send_ping();
    if (c.expected.empty()) {
      EXPECT_TRUE(sent_.empty());
    } else {
      EXPECT_EQ(sent_, std::vector<std::string>{"181 " + pin + ";" + c.expected});
    }
  }
}

TEST_F(PresenceTest, PresenceTimerSendsNothingWhileNotAuthorised) {
  // This combination gets a request in the table above, so the missing text is due to fauth.
  AddContact("11aa22bb", 0, false);
  uid_->set_fauth(false);
  uid_->send_ping();
  EXPECT_TRUE(sent_.empty());
}

TEST_F(PresenceTest, AllOfflineChangesRowsWithoutSending) {
  // Everything is first set to a value other than offline, so that the reset is visible.
  uid_->SetLocationValue("DEVICE", "online", Value(true));
  AddContact("11aa22bb", 1, true);
  uid_->SetContactValue("11aa22bb", "status", Value(3));
  uid_->SetContactValue("11aa22bb", "insync", Value(true));
  sent_.clear();
  uid_->allOffline();
  EXPECT_FALSE(uid_->GetLocationValue("DEVICE", "online").AsBool());
  EXPECT_EQ(uid_->GetContactValue("11aa22bb", "status").AsInt(), 0);
  EXPECT_FALSE(uid_->GetContactValue("11aa22bb", "insync").AsBool());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(PresenceTest, SendMessagesJoinsPinAndData) {
  // The data may itself contain ';' and '|'. It is passed on unchanged, so the first ';' is the
  // one that ends the PIN.
  uid_->send_messages("11aa22bb", "zelk|a;b");
  EXPECT_EQ(sent_, std::vector<std::string>{"181 11aa22bb;zelk|a;b"});
}

}  // namespace
}  // namespace taliq
