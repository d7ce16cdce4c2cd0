/*
 * Pins down the bytes of the login payload and of the proofs that go with it. Sample supplies one
 * set of fields and kHead the leading bytes they must produce, so the tests spell out just what
 * follows: contacts or "register", the device id and an optional identity proof. Payloads made by
 * BuildLoginPayload are read back with ReadLoginPayload, which has to be told the proof's size.
 * Further tests cover the length limits, the link key and the old-protocol proof.
 */
#include "overlay/login.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/checksums.h"
#include "foundation/scramblers.h"
#include "foundation/sec_hash2.h"
#include "foundation/sha1.h"
#include "overlay/commands.h"
#include "overlay/packet.h"

namespace taliq::overlay {
namespace {

using std::string_literals::operator""s;

LoginFields Sample(std::vector<std::string> contacts) {
  LoginFields fields;
  fields.proof = PlainLoginProof();
  fields.speed = 0x0102;
  fields.uploads = 3;
  fields.slot_limit = 4;
  fields.queue_length = 5;
  fields.port = 0x1F90;
  fields.pin = "12345";
  fields.lan_ip = 0x0401A8C0;  // 192.168.1.4
  fields.contacts = std::move(contacts);
  fields.device_id = "00AABBCCDDEEFF11";
  return fields;
}

// Sample as bytes: 20 characters of proof, speed 0x0102 low byte first as 02 01, uploads, slot
// limit, a zero byte, queue length, and port 0x1F90 as 90 1F. That makes 28 bytes, where the PIN
// starts; the whole head is 46. The s suffix keeps the embedded zeros, which would end a plain
// literal, and the split before the PIN keeps its digits out of the hex escape.
const std::string kHead = "00000000000000000000"s + "\x02\x01\x03\x04\x00\x05\x90\x1F"s +
                          "12345\0\0\0ZELK\0\xC0\xA8\x01\x04\x01"s;

TEST(LoginTest, KnownBytesWithZeroOneAndTwoContacts) {
  struct Case {
    std::vector<std::string> contacts;
    std::string tail;
  };
  const Case cases[] = {
      {{}, "|00AABBCCDDEEFF11"},
      {{"777"}, "777;|00AABBCCDDEEFF11"},
      {{"777", "888"}, "777;888;|00AABBCCDDEEFF11"},
  };
  for (const Case& c : cases) {
    std::string payload;
    size_t sent = 99;
    ASSERT_EQ(BuildLoginPayload(Sample(c.contacts), &payload, &sent), WireError::kOk);
    EXPECT_EQ(payload, kHead + c.tail);
    EXPECT_EQ(sent, c.contacts.size());

    const LinkCipher cipher(0x21, 0x4321);
    const std::string frame = cipher.LinkFrame(CMD_LOGIN, payload);
    EXPECT_EQ(static_cast<uint8_t>(frame[2]), CMD_LOGIN);
    // The length counts the cipher's two head bytes as well as the payload. The longest case has
    // 46 + 25 payload bytes, giving 73, so the low byte stays under 128 and does not turn negative
    // as a signed char.
    EXPECT_EQ(frame[0] | (frame[1] << 8), static_cast<int>(payload.size() + 2));
    EXPECT_EQ(scramble::D1(0x21, 0x4321, frame.substr(3)), payload);
    EXPECT_EQ(LinkCipher::Plain().LinkFrame(CMD_LOGIN, payload).substr(3), payload);

    LoginFields read;
    ASSERT_EQ(ReadLoginPayload(payload, kPlainProofSize, &read), WireError::kOk);
    EXPECT_EQ(read.proof, PlainLoginProof());
    EXPECT_EQ(read.speed, 0x0102);
    EXPECT_EQ(read.uploads, 3);
    EXPECT_EQ(read.slot_limit, 4);
    EXPECT_EQ(read.queue_length, 5);
    EXPECT_EQ(read.port, 0x1F90);
    EXPECT_EQ(read.pin, "12345");
    EXPECT_EQ(read.lan_ip, 0x0401A8C0u);
    EXPECT_FALSE(read.registering);
    EXPECT_EQ(read.contacts, c.contacts);
    EXPECT_EQ(read.device_id, "00AABBCCDDEEFF11");
  }
}

TEST(LoginTest, AProvenLoginEndsWithItsIdentityProof) {
  const auto keys = identity::DeriveAccountKeys("account");
  ASSERT_TRUE(keys);
  const std::string challenge(16, '\x5A');
  // Numbers go in low byte first: the address 0x0200007F becomes 7F 00 00 02 and the port 0x1234
  // becomes 34 12. The length bytes are hex 10 for the 16-byte challenge and 08 for the PIN.
  const std::string statement = LoginStatement(challenge, "1a2b3c4d", 0x0200007F, 0x1234);
  // Its layout: the label, the challenge and the PIN after their lengths, the address and port.
  EXPECT_EQ(statement, "taliq login v1\x10"s + challenge + "\x08" + "1a2b3c4d" +
                           "\x7F\x00\x00\x02\x34\x12"s);
  LoginFields fields = Sample({"777"});
  fields.pin = "1a2b3c4d";
  fields.identity_proof = MakeLoginProof(*keys, statement);
  ASSERT_EQ(fields.identity_proof.size(), kIdentityProofSize);
  std::string payload;
  ASSERT_EQ(BuildLoginPayload(fields, &payload), WireError::kOk);
  EXPECT_TRUE(payload.ends_with("777;|00AABBCCDDEEFF11|" + ProofFieldText(fields.identity_proof)));
  LoginFields read;
  ASSERT_EQ(ReadLoginPayload(payload, kPlainProofSize, &read), WireError::kOk);
  EXPECT_EQ(read.device_id, "00AABBCCDDEEFF11");
  EXPECT_EQ(read.identity_proof, fields.identity_proof);
  // CheckLoginProof is given no key, so the one it returns comes out of the proof and tells who
  // signed. The variants below each change one of challenge, PIN, address and port.
  EXPECT_EQ(CheckLoginProof(read.identity_proof, statement), keys->sign_public);
  // The proof holds only for its own statement.
  for (const std::string& other :
       {LoginStatement(std::string(16, 'x'), "1a2b3c4d", 0x0200007F, 0x1234),
        LoginStatement(challenge, "2b3c4d5e", 0x0200007F, 0x1234),
        LoginStatement(challenge, "1a2b3c4d", 0x0300007F, 0x1234),
        LoginStatement(challenge, "1a2b3c4d", 0x0200007F, 0x1235)}) {
    EXPECT_FALSE(CheckLoginProof(read.identity_proof, other));
  }
  // A proof field that does not read is dropped, and the device id stays whole.
  for (const std::string& field : {"|"s, "|short"s, "|" + std::string(128, '*')}) {
    ASSERT_EQ(ReadLoginPayload(kHead + "777;|00AABBCCDDEEFF11" + field, kPlainProofSize, &read),
              WireError::kOk);
    EXPECT_EQ(read.device_id, "00AABBCCDDEEFF11");
    // `read` still held the good proof from above, so an empty result also shows that the reader
    // clears the field.
    EXPECT_TRUE(read.identity_proof.empty());
  }
}

TEST(LoginTest, SignedOutSendsRegister) {
  LoginFields fields = Sample({"ignored"});
  fields.registering = true;
  std::string payload;
  ASSERT_EQ(BuildLoginPayload(fields, &payload), WireError::kOk);
  // The word takes the place of the contact list, so "ignored" is not sent and no ';' precedes the
  // '|'.
  EXPECT_EQ(payload, kHead + "register|00AABBCCDDEEFF11");
  LoginFields read;
  ASSERT_EQ(ReadLoginPayload(payload, kPlainProofSize, &read), WireError::kOk);
  EXPECT_TRUE(read.registering);
  EXPECT_TRUE(read.contacts.empty());
}

TEST(LoginTest, ContactsBeyond4096BytesAreLeftOut) {
  std::vector<std::string> contacts(1000, std::string(9, '7'));
  std::string payload;
  size_t sent = 0;
  // Each contact takes 10 bytes with its ';', and the head and the '|' with the device id take 46
  // + 17. So 403 contacts fit, 4,093 bytes in all, and one more would pass 4,096. The list is cut
  // between contacts and the device id stays whole.
  ASSERT_EQ(BuildLoginPayload(Sample(contacts), &payload, &sent), WireError::kOk);
  EXPECT_LE(payload.size(), kMaxLoginPayload);
  EXPECT_GT(payload.size(), kMaxLoginPayload - 10);
  EXPECT_LT(sent, contacts.size());
  LoginFields read;
  ASSERT_EQ(ReadLoginPayload(payload, kPlainProofSize, &read), WireError::kOk);
  EXPECT_EQ(read.contacts.size(), sent);
  EXPECT_EQ(read.device_id, "00AABBCCDDEEFF11");

  LoginFields huge = Sample({});
  huge.device_id.assign(5000, 'd');
  EXPECT_EQ(BuildLoginPayload(huge, &payload), WireError::kTooLong);
  huge = Sample({});
  huge.proof = "short";
  EXPECT_EQ(BuildLoginPayload(huge, &payload), WireError::kBadLength);
}

TEST(LoginTest, ReaderLengthsAndTerminators) {
  std::string payload;
  ASSERT_EQ(BuildLoginPayload(Sample({}), &payload), WireError::kOk);
  LoginFields read;
  EXPECT_EQ(ReadLoginPayload(payload.substr(0, 31), kPlainProofSize, &read), WireError::kTooShort);
  EXPECT_EQ(ReadLoginPayload(payload + std::string(4096, 'x'), kPlainProofSize, &read),
            WireError::kTooLong);
  // The proof size given by the caller is checked too: 21 is neither the 20 of the plain proof nor
  // the 23 of the old one.
  EXPECT_EQ(ReadLoginPayload(payload, 21, &read), WireError::kBadLength);
  // The PIN runs to the end without its zero byte.
  std::string no_zero = payload.substr(0, 28) + std::string(40, 'p');
  EXPECT_EQ(ReadLoginPayload(no_zero, kPlainProofSize, &read), WireError::kNoTerminator);
  // The fixed bytes after the texts are cut short.
  EXPECT_EQ(ReadLoginPayload(payload.substr(0, 28) + "1234567\0\0"s + "\0\0\0\0"s,
                             kPlainProofSize, &read),
            WireError::kTooShort);
  // Exactly 4,096 bytes passes.
  LoginFields big = Sample({});
  big.device_id.assign(kMaxLoginPayload - kHead.size() - 1, 'd');
  ASSERT_EQ(BuildLoginPayload(big, &payload), WireError::kOk);
  ASSERT_EQ(payload.size(), kMaxLoginPayload);
  EXPECT_EQ(ReadLoginPayload(payload, kPlainProofSize, &read), WireError::kOk);
}

TEST(LoginTest, LinkKeyIsTheKeyOfAFieldKeyedByFc) {
  for (const auto& [fc, sc] : {std::pair<uint8_t, uint16_t>{0, 0}, {0x21, 0x4321}, {255, 65535}}) {
    // The first byte of an enciphered field goes into its key. With fc in that place the key is
    // the one LinkKey returns, so text enciphered by E2 under it must open with D1. The pairs
    // include both ends of the ranges.
    const uint16_t key = LinkKey(fc, sc);
    const std::string content = "the link key under test";
    const std::string field = std::string(1, static_cast<char>(fc)) + "\x07" +
                              scramble::E2(content, key);
    EXPECT_EQ(scramble::D1(fc, sc, field), content) << int{fc} << " " << sc;
  }
}

TEST(LoginTest, OldProtocolProofFollowsItsDefinition) {
  const std::string challenge = "\x10\x32\x54\x76\x98\xBA\xDC\xFE\x01\x23\x45\x67\x89\xAB\xCD\xEF"s;
  const uint8_t fc = 0x5A;
  const uint16_t sc = 0x1234;
  const std::string proof = OldProtocolProof(challenge, fc, sc);
  ASSERT_EQ(proof.size(), kOldProofSize);

  // Rebuilds the proof from its primitives, which checks their order and byte layout but not the
  // hashes themselves. The link key plus 1 (65535 wraps to 0) and the hash of `d`, both low byte
  // first, precede `d`: 2 + 2 + 20 = 24 bytes. Their digest then goes between a zero byte and its
  // own hash.
  const std::string d = SecHash2::Compute(challenge);
  ASSERT_EQ(d.size(), 20u);
  const auto key = static_cast<uint16_t>(LinkKey(fc, sc) + 1);
  const uint16_t wd = QrpHashLower(d);
  std::string text;
  text += static_cast<char>(key & 0xFF);
  text += static_cast<char>(key >> 8);
  text += static_cast<char>(wd & 0xFF);
  text += static_cast<char>(wd >> 8);
  text += d;
  ASSERT_EQ(text.size(), 24u);
  const std::string digest = scramble::Dcba(text);
  const uint16_t wdigest = QrpHashLower(digest);
  const std::string expected = "\0"s + digest + static_cast<char>(wdigest & 0xFF) +
                               static_cast<char>(wdigest >> 8);
  EXPECT_EQ(proof, expected);

  LoginFields fields = Sample({"1"});
  fields.proof = proof;
  std::string payload;
  ASSERT_EQ(BuildLoginPayload(fields, &payload), WireError::kOk);
  // The old proof's 23 bytes add 3 to the 20 counted in kHead, "1;" adds 2, and the '|' with the
  // 16-character device id adds 17.
  EXPECT_EQ(payload.size(), kHead.size() + 3 + 2 + 17);
  LoginFields read;
  ASSERT_EQ(ReadLoginPayload(payload, kOldProofSize, &read), WireError::kOk);
  EXPECT_EQ(read.proof, proof);
  EXPECT_EQ(read.pin, "12345");
  EXPECT_EQ(read.contacts, std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace taliq::overlay
