// Contact texts sealed end to end: the round trip, every altered byte refused, the signature
// bound to the sender's account and PIN, the sealing key's rotation, the keys field of the
// request and its acceptance, and what the identity link seals and leaves plain.
#include "overlay/contact_seal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "identity/account_keys.h"
#include "overlay/identity_link.h"

namespace taliq::overlay {
namespace {

constexpr char kPinA[] = "1a2b3c4d";
constexpr char kPinB[] = "5e6f7g8h";

struct Party {
  explicit Party(const std::string& account)
      : keys(std::make_shared<const identity::AccountKeyPair>(
            *identity::DeriveAccountKeys(identity::KeyToUID(account)))),
        seal(ContactSealOptions{.keys = [this] { return keys; }, .clock = [this] { return now.load(); }}) {}
  std::shared_ptr<const identity::AccountKeyPair> keys;
  std::atomic<int64_t> now{1'800'000'000};
  ContactSeal seal;
};

class ContactSealTest : public ::testing::Test {
 protected:
  Party a_{"account A"};
  Party b_{"account B"};
  Party c_{"account C"};
};

TEST_F(ContactSealTest, SealedTextOpensForTheContactOnly) {
  const std::string text = "instant_pm|S|M1|the harbour at night";
  const auto sealed = a_.seal.Seal(kPinA, b_.keys->box_public, text);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(IsContactSealed(*sealed));
  EXPECT_EQ(sealed->find("harbour"), std::string::npos);
  std::string out;
  ASSERT_EQ(b_.seal.Open(*sealed, kPinA, a_.keys->Public(), &out), ContactSealError::kOk);
  EXPECT_EQ(out, text);
  // A third account holds neither the key it was sealed to nor a reason to believe it.
  EXPECT_EQ(c_.seal.Open(*sealed, kPinA, a_.keys->Public(), &out), ContactSealError::kRefused);
  EXPECT_TRUE(out.empty());
  // Texts of any length, the empty one included.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65000}}) {
    const std::string long_text(size, 'x');
    const auto again = a_.seal.Seal(kPinA, b_.keys->box_public, long_text);
    ASSERT_TRUE(again);
    ASSERT_EQ(b_.seal.Open(*again, kPinA, a_.keys->Public(), &out), ContactSealError::kOk);
    EXPECT_EQ(out, long_text);
  }
}

TEST_F(ContactSealTest, EveryAlteredByteIsRefused) {
  const auto sealed = a_.seal.Seal(kPinA, b_.keys->box_public, "status|S|Online|k|Ann|out");
  ASSERT_TRUE(sealed);
  const std::string body = DecodeBase64(std::string_view(*sealed).substr(kContactSealPrefix.size()));
  for (size_t i = 0; i < body.size(); ++i) {
    for (const char flip : {'\x01', '\x80'}) {
      std::string altered = body;
      altered[i] ^= flip;
      std::string out;
      EXPECT_NE(b_.seal.Open(std::string(kContactSealPrefix) + EncodeBase64(altered), kPinA,
                             a_.keys->Public(), &out),
                ContactSealError::kOk)
          << "byte " << i;
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST_F(ContactSealTest, TheSignatureBindsTheSendersKeyAndPin) {
  std::string out;
  // Sealed for B by C's account, claiming A: B holds A's keys, so C's signature fails.
  const auto forged = c_.seal.Seal(kPinA, b_.keys->box_public, "instant_pm|S|M1|forged");
  ASSERT_TRUE(forged);
  EXPECT_EQ(b_.seal.Open(*forged, kPinA, a_.keys->Public(), &out), ContactSealError::kBadSignature);
  // The PIN inside must be the one the supernode stamped.
  const auto genuine = a_.seal.Seal(kPinA, b_.keys->box_public, "instant_pm|S|M1|hi");
  ASSERT_TRUE(genuine);
  EXPECT_EQ(b_.seal.Open(*genuine, "9z9z9z9z", a_.keys->Public(), &out),
            ContactSealError::kWrongSender);
  // Stored keys of another account refuse it too.
  EXPECT_EQ(b_.seal.Open(*genuine, kPinA, c_.keys->Public(), &out), ContactSealError::kBadSignature);
  // A refused signature stays refused when the same text comes again (it is remembered).
  EXPECT_EQ(b_.seal.Open(*forged, kPinA, a_.keys->Public(), &out), ContactSealError::kBadSignature);
  EXPECT_EQ(b_.seal.Open(*genuine, kPinA, a_.keys->Public(), &out), ContactSealError::kOk);
}

TEST_F(ContactSealTest, SealingKeysRotateAndOldOnesStillOpen) {
  const auto first = a_.seal.Seal(kPinA, b_.keys->box_public, "one");
  const auto second = a_.seal.Seal(kPinA, b_.keys->box_public, "two");
  ContactSealedParts p1, p2, p3;
  ASSERT_EQ(ReadContactSealed(*first, &p1), ContactSealError::kOk);
  ASSERT_EQ(ReadContactSealed(*second, &p2), ContactSealError::kOk);
  EXPECT_EQ(p1.sealing_key, p2.sealing_key);
  EXPECT_NE(p1.nonce, p2.nonce);
  a_.now += kSealingKeyLifetime;
  const auto third = a_.seal.Seal(kPinA, b_.keys->box_public, "three");
  ASSERT_EQ(ReadContactSealed(*third, &p3), ContactSealError::kOk);
  EXPECT_NE(p3.sealing_key, p1.sealing_key);
  EXPECT_EQ(p3.key_time, a_.now.load());
  std::string out;
  for (const auto* text : {&first, &second, &third}) {
    ASSERT_EQ(b_.seal.Open(**text, kPinA, a_.keys->Public(), &out), ContactSealError::kOk);
  }
  EXPECT_EQ(out, "three");
}

TEST_F(ContactSealTest, NoOwnKeysNoSeal) {
  ContactSeal keyless(ContactSealOptions{.keys = [] { return nullptr; }});
  EXPECT_FALSE(keyless.Seal(kPinA, b_.keys->box_public, "x"));
  EXPECT_TRUE(keyless.KeysField().empty());
  const auto sealed = a_.seal.Seal(kPinA, b_.keys->box_public, "x");
  std::string out;
  EXPECT_EQ(keyless.Open(*sealed, kPinA, a_.keys->Public(), &out), ContactSealError::kNoKeys);
}

TEST_F(ContactSealTest, KeysFieldRoundTripsAndRefusesOtherTexts) {
  const std::string field = a_.seal.KeysField();
  EXPECT_TRUE(field.starts_with("keys="));
  EXPECT_EQ(ReadContactKeysField(field), a_.keys->Public());
  for (const std::string& bad : {std::string(), std::string("keys="), field.substr(1),
                                field.substr(0, field.size() - 1), field + "A",
                                "keyz" + field.substr(4), field.substr(0, 10) + "*" + field.substr(11)}) {
    EXPECT_FALSE(ReadContactKeysField(bad)) << bad;
  }
}

TEST_F(ContactSealTest, TheLinkSealsContactTextsOnceKeysAreKnown) {
  const identity::ContactKeys b_keys = b_.keys->Public();
  const ContactKeyLookup lookup = [&](std::string_view pin) -> std::optional<identity::ContactKeys> {
    if (pin == kPinB) return b_keys;
    return std::nullopt;
  };
  const std::string field = a_.seal.KeysField();
  struct Case {
    std::string payload;
    std::string expected;  // "sealed" for a sealed text
  };
  const std::string to_b = std::string(kPinB) + ";";
  const std::vector<Case> cases = {
      {to_b + "request|S|Online|k|a|t", to_b + "request|S|Online|k|a|t|" + field},
      {to_b + "accepted|S", to_b + "accepted|S|" + field},
      {to_b + "instant_pm|S|M1|hello", "sealed"},
      {to_b + "status|S|Online|k|a|t", "sealed"},
      {"9z9z9z9z;instant_pm|S|M1|hello", "9z9z9z9z;instant_pm|S|M1|hello"},
      {std::string(kPinA) + ";status|S|x", std::string(kPinA) + ";status|S|x"},
      {to_b + "seal|AAAA", to_b + "seal|AAAA"},
      {"no semicolon", "no semicolon"},
  };
  for (const Case& c : cases) {
    const auto out = SealContactPayload(c.payload, kPinA, lookup, a_.seal);
    ASSERT_TRUE(out) << c.payload;
    if (c.expected == "sealed") {
      ASSERT_TRUE(out->starts_with(to_b + "e2e|")) << *out;
      std::string opened;
      ASSERT_EQ(b_.seal.Open(out->substr(to_b.size()), kPinA, a_.keys->Public(), &opened),
                ContactSealError::kOk);
      EXPECT_EQ(to_b + opened, c.payload);
    } else {
      EXPECT_EQ(*out, c.expected);
    }
  }
  // A keyed contact's text that cannot be sealed is not sent in the plain.
  ContactSeal keyless(ContactSealOptions{.keys = [] { return nullptr; }});
  EXPECT_FALSE(SealContactPayload(to_b + "instant_pm|S|M1|hello", kPinA, lookup, keyless));
}

}  // namespace
}  // namespace taliq::overlay
