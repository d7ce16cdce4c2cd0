// The signed-in profile fixture of the widget and window tests, both ways in,
// read back through the store's own accessors; and the avatar files it
// writes, decrypted as the avatar control decrypts them.
#include "tests/support/signed_in_profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "identity/profile_at_rest.h"

namespace taliq::test {
namespace {

using SignIn = SignedInProfile::SignIn;

class SignedInProfileTest : public ::testing::TestWithParam<SignIn> {};

TEST_P(SignedInProfileTest, HoldsWhatTheWindowsShow) {
  SignedInProfile fixture(GetParam());
  tuid& uid = fixture.uid();
  ASSERT_EQ(uid.login_elevation_state.load(), 9);
  EXPECT_TRUE(uid.fauth());
  EXPECT_EQ(&uid, process().uid.get());
  EXPECT_TRUE(identity::pin_validate(fixture.own_pin()));
  EXPECT_EQ(uid.fPersonalPIN, fixture.own_pin());
  EXPECT_EQ(uid.GetProfileValue("alias").AsText(), SignedInProfile::kAlias);

  // Contacts at every "auth" and "status" value.
  ASSERT_EQ(uid.contacts(false), static_cast<int32_t>(SignedInProfile::Contacts().size()));
  std::set<int64_t> auths;
  std::set<int64_t> statuses;
  for (const ProfileContact& c : SignedInProfile::Contacts()) {
    EXPECT_TRUE(identity::pin_validate(c.pin)) << c.pin;
    EXPECT_TRUE(uid.contact_exists(c.pin, false)) << c.pin;
    EXPECT_EQ(uid.GetContactValue(c.pin, "alias").AsText(), c.alias);
    EXPECT_EQ(uid.GetContactValue(c.pin, "auth").AsInt(), c.auth);
    EXPECT_EQ(uid.GetContactValue(c.pin, "status").AsInt(), c.status) << c.alias;
    auths.insert(c.auth);
    if (c.auth == 1) statuses.insert(c.status);
  }
  EXPECT_EQ(auths, (std::set<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(statuses, (std::set<int64_t>{0, 1, 2, 3, 4}));

  // The groups, the two every profile has among them, with their members.
  EXPECT_EQ(uid.groups(false), 3);
  for (const SignedInProfile::ProfileGroup& g : SignedInProfile::Groups()) {
    ASSERT_TRUE(uid.group_exists(g.name)) << g.name;
    for (size_t m : g.members) {
      EXPECT_TRUE(uid.group_in(g.name, SignedInProfile::Contacts()[m].pin)) << g.name;
    }
  }
  EXPECT_FALSE(uid.group_in("Family", SignedInProfile::Contacts()[4].pin));

  // Messages over several days, the newest first.
  const TZEMMessaginResult messages =
      uid.get_messages(fixture.own_pin(), "", 0, static_cast<double>(std::time(nullptr)) + 60);
  ASSERT_GE(messages.size(), 16u);
  std::set<int64_t> days;
  for (const TZEMUniversalMessage& m : messages) days.insert((std::time(nullptr) - m.Time) / 86400);
  EXPECT_GE(days.size(), 4u);
  for (size_t i = 1; i < messages.size(); ++i) EXPECT_GE(messages[i - 1].Time, messages[i].Time);
  EXPECT_EQ(uid.get_messages(fixture.own_pin(), "punched cards", 0, 4e9).size(), 5u);

  // Locations: this device, an online and an offline device, a storage service.
  ASSERT_EQ(uid.locations(), 4);
  for (const ProfileLocation& l : SignedInProfile::Locations()) {
    EXPECT_EQ(uid.GetLocationValue(l.id, "location_type").AsText(), l.type);
    EXPECT_EQ(uid.GetLocationValue(l.id, "online").AsBool(), l.online) << l.alias;
  }
  EXPECT_EQ(uid.favorites(), 3);
  EXPECT_TRUE(uid.favorite_exists(SignedInProfile::Contacts()[0].pin));
}

TEST_P(SignedInProfileTest, AvatarsDecryptWithTheKeysTheStoreHolds) {
  SignedInProfile fixture(GetParam());
  tuid& uid = fixture.uid();
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The own avatar, with the profile's key.
  const std::string own = read(SignedInProfile::AvatarFile(fixture.own_pin()));
  ASSERT_FALSE(own.empty());
  const identity::ProfileCodecResult plain =
      identity::DecryptMessage(own, uid.GetProfileValue("avatar_key").AsText());
  ASSERT_TRUE(plain.ok()) << identity::ProfileCodecStatusText(plain.status);
  EXPECT_EQ(plain.bytes, SignedInProfile::AvatarPicture(SignedInProfile::kOwnColour));
  EXPECT_TRUE(plain.bytes.starts_with("\x89PNG\r\n\x1a\n"));
  // Contacts' avatars with their keys; contacts without a key have no file.
  for (const ProfileContact& c : SignedInProfile::Contacts()) {
    const std::string key = uid.GetContactValue(c.pin, "avatar_key").AsText();
    const std::string message = read(SignedInProfile::AvatarFile(c.pin));
    if (c.avatar_key.empty()) {
      EXPECT_TRUE(message.empty()) << c.alias;
      continue;
    }
    const identity::ProfileCodecResult picture = identity::DecryptMessage(message, key);
    ASSERT_TRUE(picture.ok()) << c.alias;
    EXPECT_EQ(picture.bytes, SignedInProfile::AvatarPicture(c.colour));
    // A wrong key and the profile reader both refuse it.
    EXPECT_FALSE(identity::DecryptMessage(message, key + "x").ok());
    EXPECT_EQ(identity::DecryptProfile(message, key).status,
              identity::ProfileCodecStatus::kNotProfile);
  }
}

INSTANTIATE_TEST_SUITE_P(BothWays, SignedInProfileTest,
                         ::testing::Values(SignIn::kDirect, SignIn::kLocalSignIn),
                         [](const ::testing::TestParamInfo<SignIn>& info) {
                           return info.param == SignIn::kDirect ? "Direct" : "LocalSignIn";
                         });

TEST(SignedInProfileLocal, TheProfileWentThroughItsFileAtRest) {
  SignedInProfile fixture(SignIn::kLocalSignIn);
  // The sign-in decrypted the profile at rest into the open database.
  const std::string base = fixture.uid().ProfileBase();
  ASSERT_FALSE(base.empty());
  EXPECT_TRUE(std::filesystem::exists(folders::GetSyncFolder() + base + ".pgp"));
  EXPECT_TRUE(std::filesystem::exists(folders::GetTransactionsFolder() + base + ".vfs"));
  EXPECT_EQ(fixture.uid().username(), SignedInProfile::kUser);
}

}  // namespace
}  // namespace taliq::test
