// Seeded mutations of the new text readers: sealed contact texts (no mutant may open, none may
// crash the reader), the keys field of contact requests, and the identity proof at the end of
// a login payload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity/account_keys.h"
#include "overlay/contact_seal.h"
#include "overlay/login.h"
#include "tests/support/mutation.h"

namespace taliq::overlay {
namespace {

// Used both to seal and to open, so a refused mutant is never down to a PIN mismatch between the
// two calls.
constexpr char kPinA[] = "1a2b3c4d";

// Shared ownership lets the seal options' callbacks capture the pair by value and keep it alive as
// long as the seal.
std::shared_ptr<const identity::AccountKeyPair> Keys(const std::string& account) {
  return std::make_shared<const identity::AccountKeyPair>(
      *identity::DeriveAccountKeys(identity::KeyToUID(account)));
}

TEST(ContactSealMutationTest, NoMutatedTextOpens) {
  const auto a = Keys("account A");
  const auto b = Keys("account B");
  ContactSeal sender(ContactSealOptions{.keys = [a] { return a; }});
  ContactSeal receiver(ContactSealOptions{.keys = [b] { return b; }});
  // Three seeds: an ordinary message, an empty text and a 700-character one, so mutations also hit
  // the shortest and a longer sealed form.
  const std::vector<std::string> valid = {
      *sender.Seal(kPinA, b->box_public, "instant_pm|S|M1|hello"),
      *sender.Seal(kPinA, b->box_public, ""),
      *sender.Seal(kPinA, b->box_public, std::string(700, 'q')),
  };
  test::RunMutations(valid, [&](const std::string& text) {
    std::string out;
    ContactSealedParts parts;
    const ContactSealError read = ReadContactSealed(text, &parts);
    const ContactSealError opened = receiver.Open(text, kPinA, a->Public(), &out);
    // A mutation can give back one of the seeds, so the expected result comes from looking the
    // text up in the list.
    const bool original = std::find(valid.begin(), valid.end(), text) != valid.end();
    EXPECT_EQ(opened == ContactSealError::kOk, original);
    if (opened != ContactSealError::kOk) {
      EXPECT_TRUE(out.empty());
    }
    // This holds one way only: a text the reader rejects must not open, but one that parses may
    // still fail to open.
    if (read != ContactSealError::kOk) {
      EXPECT_NE(opened, ContactSealError::kOk);
    }
  });
}

TEST(ContactSealMutationTest, KeysFieldsReadOnlyWhole) {
  const auto a = Keys("account A");
  const std::string field = ContactKeysField(a->Public());
  // The second seed is a whole request ending in the field; the reader takes the bare field alone.
  test::RunMutations({field, "request|S|Online|k|a|t|" + field}, [&](const std::string& text) {
    const auto keys = ReadContactKeysField(text);
    if (keys) {
      // Whatever is accepted must encode back to the same bytes, so one set of keys cannot have
      // two spellings.
      EXPECT_EQ(ContactKeysField(*keys), text);
    }
  });
}

TEST(ContactSealMutationTest, LoginProofsReadOnlyWhole) {
  const auto a = Keys("account A");
  LoginFields fields;
  fields.proof = PlainLoginProof();
  fields.pin = kPinA;
  fields.contacts = {"2b3c4d5e"};
  fields.device_id = "DEVICE0000000001";
  const std::string statement = LoginStatement(std::string(16, 'c'), kPinA, 0x0100007F, 4000);
  fields.identity_proof = MakeLoginProof(*a, statement);
  std::string payload;
  ASSERT_EQ(BuildLoginPayload(fields, &payload), WireError::kOk);
  test::RunMutations({payload}, [&](const std::string& text) {
    LoginFields read;
    if (ReadLoginPayload(text, kPlainProofSize, &read) != WireError::kOk) return;
    // A payload may read well with no identity proof, which leaves nothing to check.
    if (read.identity_proof.empty()) return;
    ASSERT_EQ(read.identity_proof.size(), kIdentityProofSize);
    // Only the untouched proof of the untouched statement checks out.
    if (CheckLoginProof(read.identity_proof, statement)) {
      // The statement is the one built above, not rebuilt from the mutated fields, so a change
      // elsewhere in the payload can leave the proof valid.
      EXPECT_EQ(read.identity_proof, fields.identity_proof);
    }
  });
}

}  // namespace
}  // namespace taliq::overlay
