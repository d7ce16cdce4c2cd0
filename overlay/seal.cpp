#include "overlay/seal.h"

#include <gcrypt.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "identity/digests.h"

namespace taliq::overlay {
namespace {

// Fixed labels of the key derivation: they separate this key from anything else ever derived
// from the same identifier. Not secrets.
constexpr std::string_view kSealSalt = "taliq.own-device.seal";
constexpr std::string_view kSealInfo = "chacha20-poly1305 v1";
constexpr size_t kSha256Bytes = 32;

struct MacCloser {
  void operator()(gcry_mac_hd_t h) const { gcry_mac_close(h); }
};
using MacHandle = std::unique_ptr<std::remove_pointer_t<gcry_mac_hd_t>, MacCloser>;

struct CipherCloser {
  void operator()(gcry_cipher_hd_t h) const { gcry_cipher_close(h); }
};
using CipherHandle = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherCloser>;

// HMAC-SHA256 of the concatenation of `parts`.
template <typename... Parts>
std::optional<std::string> HmacSha256(std::string_view key, const Parts&... parts) {
  identity::InitGcrypt();
  gcry_mac_hd_t raw = nullptr;
  if (gcry_mac_open(&raw, GCRY_MAC_HMAC_SHA256, 0, nullptr) != 0) return std::nullopt;
  MacHandle mac(raw);
  // An empty HMAC key is legal (RFC 5869 test case 3); libgcrypt wants a non-null pointer.
  static const char kNothing = 0;
  if (gcry_mac_setkey(mac.get(), key.empty() ? &kNothing : key.data(), key.size()) != 0) {
    return std::nullopt;
  }
  for (std::string_view part : {std::string_view(parts)...}) {
    if (!part.empty() && gcry_mac_write(mac.get(), part.data(), part.size()) != 0) {
      return std::nullopt;
    }
  }
  std::string out(kSha256Bytes, '\0');
  size_t length = out.size();
  if (gcry_mac_read(mac.get(), out.data(), &length) != 0 || length != kSha256Bytes) {
    return std::nullopt;
  }
  return out;
}

CipherHandle OpenCipher(const SealKey& key, std::string_view nonce, std::string_view aad) {
  identity::InitGcrypt();
  if (nonce.size() != kSealNonceBytes) return nullptr;
  gcry_cipher_hd_t raw = nullptr;
  if (gcry_cipher_open(&raw, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0) {
    return nullptr;
  }
  CipherHandle cipher(raw);
  if (gcry_cipher_setkey(cipher.get(), key.data(), key.size()) != 0 ||
      gcry_cipher_setiv(cipher.get(), nonce.data(), nonce.size()) != 0 ||
      (!aad.empty() && gcry_cipher_authenticate(cipher.get(), aad.data(), aad.size()) != 0)) {
    return nullptr;
  }
  return cipher;
}

void PutI64(char* out, int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// Enciphers `length` bytes at `data` in place and writes the tag after them.
bool SealInPlace(const SealKey& key, std::string_view nonce, std::string_view aad, char* data,
                 size_t length) {
  CipherHandle cipher = OpenCipher(key, nonce, aad);
  return cipher && gcry_cipher_final(cipher.get()) == 0 &&
         gcry_cipher_encrypt(cipher.get(), data, length, nullptr, 0) == 0 &&
         gcry_cipher_gettag(cipher.get(), data + length, kSealTagBytes) == 0;
}

// Deciphers `length` bytes at `data` in place when the tag after them verifies; otherwise
// leaves zeros, so nothing of an unauthenticated plaintext is ever read.
bool OpenInPlace(const SealKey& key, std::string_view nonce, std::string_view aad, char* data,
                 size_t length) {
  CipherHandle cipher = OpenCipher(key, nonce, aad);
  if (cipher && gcry_cipher_final(cipher.get()) == 0 &&
      gcry_cipher_decrypt(cipher.get(), data, length, nullptr, 0) == 0 &&
      gcry_cipher_checktag(cipher.get(), data + length, kSealTagBytes) == 0) {
    return true;
  }
  std::memset(data, 0, length);
  return false;
}

int64_t GetI64(std::string_view in) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<uint8_t>(in[static_cast<size_t>(i)]);
  return static_cast<int64_t>(bits);
}

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> BuildLookup() {
  std::array<int8_t, 256> lookup{};
  for (auto& v : lookup) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    lookup[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return lookup;
}
constexpr std::array<int8_t, 256> kLookup = BuildLookup();

// Strict Base64 (OpenSSL's block codec after our own checks): only the alphabet, "=" padding at the end alone, and the unused bits of the
// last character zero, so each byte string has exactly one accepted spelling and no altered
// character goes unnoticed.
std::optional<std::string> FromBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  const size_t digits = text.size() - pad;
  for (size_t i = 0; i < digits; ++i) {
    if (kLookup[static_cast<uint8_t>(text[i])] < 0) return std::nullopt;
  }
  const int last = kLookup[static_cast<uint8_t>(text[digits - 1])];
  if ((pad == 1 && (last & 0x3) != 0) || (pad == 2 && (last & 0xF) != 0)) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0 || static_cast<size_t>(length) != out.size()) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

}  // namespace

std::optional<std::string> HkdfSha256(std::string_view ikm, std::string_view salt,
                                      std::string_view info, size_t length) {
  if (length > 255 * kSha256Bytes) return std::nullopt;
  // RFC 5869 2.2: a missing salt is HashLen zero bytes.
  const std::string zero_salt(kSha256Bytes, '\0');
  const auto prk = HmacSha256(salt.empty() ? std::string_view(zero_salt) : salt, ikm);
  if (!prk) return std::nullopt;
  std::string okm;
  std::string block;
  for (uint8_t counter = 1; okm.size() < length; ++counter) {
    const char c = static_cast<char>(counter);
    auto next = HmacSha256(*prk, block, info, std::string_view(&c, 1));
    if (!next) return std::nullopt;
    block = std::move(*next);
    okm += block;
  }
  okm.resize(length);
  return okm;
}

std::optional<std::string> AeadSeal(const SealKey& key, std::string_view nonce,
                                    std::string_view aad, std::string_view plain) {
  std::string out(plain.size() + kSealTagBytes, '\0');
  std::memcpy(out.data(), plain.data(), plain.size());
  if (!SealInPlace(key, nonce, aad, out.data(), plain.size())) return std::nullopt;
  return out;
}

std::optional<std::string> AeadOpen(const SealKey& key, std::string_view nonce,
                                    std::string_view aad, std::string_view sealed) {
  if (sealed.size() < kSealTagBytes) return std::nullopt;
  std::string out(sealed);
  if (!OpenInPlace(key, nonce, aad, out.data(), sealed.size() - kSealTagBytes)) {
    return std::nullopt;
  }
  out.resize(sealed.size() - kSealTagBytes);
  return out;
}

SealKey DeriveSealKey(std::string_view remote_uid) {
  SealKey key{};
  const auto okm = HkdfSha256(remote_uid, kSealSalt, kSealInfo, kSealKeyBytes);
  if (okm) std::memcpy(key.data(), okm->data(), key.size());
  return key;
}

bool IsSealed(std::string_view text) { return text.starts_with(kSealPrefix); }

std::optional<std::string> SealText(const SealKey& key, std::string_view device_id, int64_t time,
                                    std::string_view text) {
  if (device_id.size() > 255) return std::nullopt;
  identity::InitGcrypt();
  // [version][nonce] then the plaintext [id length][id][time][text], enciphered in place, then
  // the tag: one buffer, and one more for the wire text.
  const size_t head = 1 + kSealNonceBytes;
  const size_t plain = 1 + device_id.size() + 8 + text.size();
  std::string body(head + plain + kSealTagBytes, '\0');
  body[0] = static_cast<char>(kSealVersion);
  gcry_create_nonce(body.data() + 1, kSealNonceBytes);
  char* p = body.data() + head;
  *p++ = static_cast<char>(device_id.size());
  std::memcpy(p, device_id.data(), device_id.size());
  p += device_id.size();
  PutI64(p, time);
  p += 8;
  std::memcpy(p, text.data(), text.size());
  if (!SealInPlace(key, std::string_view(body).substr(1, kSealNonceBytes),
                   std::string_view(body).substr(0, 1), body.data() + head, plain)) {
    return std::nullopt;
  }
  std::string out((body.size() + 2) / 3 * 4 + kSealPrefix.size() + 1, '\0');
  std::memcpy(out.data(), kSealPrefix.data(), kSealPrefix.size());
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()) + kSealPrefix.size(),
                                     reinterpret_cast<const unsigned char*>(body.data()),
                                     static_cast<int>(body.size()));
  out.resize(kSealPrefix.size() + static_cast<size_t>(length));
  return out;
}

SealError OpenSealedText(const SealKey& key, std::string_view text, SealedContent* out) {
  if (!IsSealed(text)) return SealError::kNotSealed;
  std::optional<std::string> decoded = FromBase64(text.substr(kSealPrefix.size()));
  if (!decoded) return SealError::kBadEncoding;
  std::string& body = *decoded;
  if (body.empty()) return SealError::kTooShort;
  if (static_cast<uint8_t>(body[0]) != kSealVersion) return SealError::kBadVersion;
  const size_t head = 1 + kSealNonceBytes;
  if (body.size() < head + kSealTagBytes) return SealError::kTooShort;
  const size_t plain = body.size() - head - kSealTagBytes;
  const std::string nonce = body.substr(1, kSealNonceBytes);
  if (!OpenInPlace(key, nonce, std::string_view(body).substr(0, 1), body.data() + head, plain)) {
    return SealError::kRefused;
  }
  if (plain == 0) return SealError::kBadContent;
  const size_t id_length = static_cast<uint8_t>(body[head]);
  if (plain < 1 + id_length + 8) return SealError::kBadContent;
  out->device_id = body.substr(head + 1, id_length);
  out->time = GetI64(std::string_view(body).substr(head + 1 + id_length, 8));
  out->nonce = nonce;
  // The text is the tail of the plaintext: moved down in place rather than copied.
  body.resize(head + plain);
  body.erase(0, head + 1 + id_length + 8);
  out->text = std::move(body);
  return SealError::kOk;
}

}  // namespace taliq::overlay
