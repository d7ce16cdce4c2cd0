// The account's key pairs: HKDF-SHA256 against RFC 5869, and the derived Ed25519 and X25519
// keys against OpenSSL, both as fixed known answers and for further secrets.
#include "identity/account_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "identity/account_keys.h"
#include "identity/hkdf.h"

namespace taliq::identity {
namespace {

// Writes two lowercase digits per byte, high half first, so the byte 0x3c becomes "3c". Reading
// through uint8_t keeps bytes from 0x80 up from turning negative in the shift.
std::string ToHex(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Gives count consecutive byte values starting at first. The largest use, 80 bytes from 0xb0, ends
// exactly at 0xff, so nothing wraps.
std::string Bytes(uint8_t first, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(first + i));
  return out;
}

// Inputs are raw bytes while okm is hex text, decoded only for the comparison; it must therefore
// hold twice as many digits as length.
struct HkdfCase {
  const char* name;
  std::string ikm, salt, info;
  size_t length;
  const char* okm;
};

// RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
TEST(AccountCryptoTest, HkdfMatchesTheRfcVectors) {
  // The lengths are not multiples of the 32-byte hash: 42 needs two blocks and 82 needs three, so
  // both the chaining of blocks and the cutting of the last one are exercised.
  const std::vector<HkdfCase> cases = {
      {"basic", std::string(22, '\x0b'), HexToBytes("000102030405060708090a0b0c"),
       HexToBytes("f0f1f2f3f4f5f6f7f8f9"), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long inputs", Bytes(0x00, 80), Bytes(0x60, 80), Bytes(0xb0, 80), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"no salt, no info", std::string(22, '\x0b'), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const HkdfCase& c : cases) {
    const auto okm = HkdfSha256(c.ikm, c.salt, c.info, c.length);
    ASSERT_TRUE(okm) << c.name;
    EXPECT_EQ(*okm, HexToBytes(c.okm)) << c.name;
  }
  // HKDF numbers its blocks with one byte, so 255 * 32 = 8160 bytes is the most it can give; 8161
  // must be refused.
  EXPECT_FALSE(HkdfSha256("k", "", "", 255 * 32 + 1));
}

// Computed with the OpenSSL 3 command line (openssl kdf HKDF, then openssl pkey on the raw
// private keys), not with this code.
TEST(AccountCryptoTest, FixedSecretGivesFixedPublicKeys) {
  const auto keys = DeriveAccountKeys("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
  ASSERT_TRUE(keys);
  EXPECT_EQ(ToHex(keys->sign_public.data(), 32),
            "334ec9068fa093f8b33f44f2a2b9ad1c871c3f662d9ecac88e1e47039727c519");
  EXPECT_EQ(ToHex(keys->box_public.data(), 32),
            "ca21502502a25568e89f1e094e16fa19528fee334d0e58e86b33a5411489556c");
  // An empty secret yields no keys at all, not keys derived from nothing.
  EXPECT_FALSE(DeriveAccountKeys(""));
}

// OpenSSL as the oracle: the labels' HKDF outputs as raw private keys.
std::string OpensslHkdf(const std::string& secret, const std::string& info) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
  std::string out(32, '\0');
  size_t length = out.size();
  // Has to equal the salt used by DeriveAccountKeys, as do the info labels passed in by the
  // caller; a change to one of them changes the keys of existing accounts.
  const std::string salt = "taliq.account.keys";
  // The order is fixed by OpenSSL: the context is initialised for deriving before parameters are
  // set, and the derivation comes last. The chain stops at the first call that fails.
  if (EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(salt.data()),
                                  static_cast<int>(salt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), reinterpret_cast<const unsigned char*>(secret.data()),
                                 static_cast<int>(secret.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                  static_cast<int>(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length) <= 0) {
    return {};
  }
  return out;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The returned pointer owns the key and is null when OpenSSL refuses the bytes.
PkeyPtr RawKey(int type, const std::string& secret) {
  return PkeyPtr(EVP_PKEY_new_raw_private_key(
                     type, nullptr, reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size()),
                 EVP_PKEY_free);
}

std::string RawPublic(EVP_PKEY* key) {
  std::string out(32, '\0');
  // OpenSSL reads this as the room available and writes back the size used; public keys of both
  // types here take 32 bytes.
  size_t length = out.size();
  EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &length);
  return out;
}

// Derives each account's keys twice, once with the code under test and once with OpenSSL, then
// compares the public keys and a signature.
TEST(AccountCryptoTest, KeysAndSignaturesMatchOpenssl) {
  for (const std::string account : {"account A", "account B", "a third account"}) {
    SCOPED_TRACE(account);
    const std::string secret = KeyToUID(account);
    const auto keys = DeriveAccountKeys(secret);
    ASSERT_TRUE(keys);
    // One secret feeds both pairs, and only the label separates them, so the signing key and the
    // sealing key come out different.
    const PkeyPtr sign = RawKey(EVP_PKEY_ED25519, OpensslHkdf(secret, "ed25519 signing v1"));
    const PkeyPtr box = RawKey(EVP_PKEY_X25519, OpensslHkdf(secret, "x25519 sealing v1"));
    ASSERT_TRUE(sign && box);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys->sign_public.data()), 32),
              RawPublic(sign.get()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys->box_public.data()), 32),
              RawPublic(box.get()));

    // Ed25519 signatures are deterministic: OpenSSL's over the same message must match.
    const std::string message = "challenge, PIN and address of " + account;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string expected(64, '\0');
    size_t length = expected.size();
    // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL rejects a
    // digest named here.
    ASSERT_EQ(EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, sign.get()), 1);
    // Signs in a single call, as OpenSSL offers no piecewise update for Ed25519.
    ASSERT_EQ(EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(expected.data()), &length,
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()),
              1);
    const std::string signature = Sign(*keys, message);
    EXPECT_EQ(signature, expected);
    EXPECT_TRUE(Verify(keys->sign_public, message, signature));
    EXPECT_FALSE(Verify(keys->sign_public, message + ".", signature));
    std::string flipped = signature;
    // Changes a single bit and leaves the length at 64, so the refusal must come from the
    // signature check itself.
    flipped[10] ^= 0x20;
    EXPECT_FALSE(Verify(keys->sign_public, message, flipped));
    // Leaves 63 bytes, which must be refused as a wrong length.
    EXPECT_FALSE(Verify(keys->sign_public, message, signature.substr(1)));
  }
}

// Devices exchange no private key for this: deriving from the same account text has to be
// repeatable, while another account must share neither public key.
TEST(AccountCryptoTest, DevicesOfOneAccountShareKeysAndAccountsDiffer) {
  const auto a = DeriveAccountKeys(KeyToUID("account A"));
  const auto a_again = DeriveAccountKeys(KeyToUID("account A"));
  const auto b = DeriveAccountKeys(KeyToUID("account B"));
  ASSERT_TRUE(a && a_again && b);
  EXPECT_EQ(a->Public(), a_again->Public());
  EXPECT_NE(a->sign_public, b->sign_public);
  EXPECT_NE(a->box_public, b->box_public);
  // The two pairs of one account are unrelated keys.
  EXPECT_NE(a->sign_public, a->box_public);
}

TEST(AccountCryptoTest, KeyTextsRoundTripAndRefuseOtherTexts) {
  const auto keys = DeriveAccountKeys("secret");
  ASSERT_TRUE(keys);
  const std::string text = KeyText(keys->sign_public);
  // Padded Base64 of 32 bytes has this length: thirty bytes give 40 characters and the last two
  // give 4 more, padding included.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(ReadKeyText(text), keys->sign_public);
  // In order: empty, one character short, one too long, the right length with characters outside
  // the alphabet, and the right length with the final character replaced.
  for (const std::string& bad : {std::string(), text.substr(1), text + "A", std::string(44, '*'),
                                text.substr(0, 43) + "B"}) {
    EXPECT_FALSE(ReadKeyText(bad)) << bad;
  }
}

TEST(AccountCryptoTest, CacheDerivesOncePerSecret) {
  AccountKeyCache cache;
  EXPECT_EQ(cache.For(""), nullptr);
  const auto first = cache.For("one");
  ASSERT_NE(first, nullptr);
  // Compares pointers, not contents, so a second derivation that gave equal keys would still fail
  // here.
  EXPECT_EQ(cache.For("one"), first);
  const auto second = cache.For("two");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->sign_public, first->sign_public);
  // A holder keeps its keys after the cache moved on.
  EXPECT_EQ(first->Public(), DeriveAccountKeys("one")->Public());
}

}  // namespace
}  // namespace taliq::identity
