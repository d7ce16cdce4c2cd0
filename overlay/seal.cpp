#include "overlay/seal.h"

#include <gcrypt.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/encodings.h"

namespace taliq::overlay {
namespace {

// Fixed labels of the key derivation: they separate this key from anything else ever derived
// from the same identifier. Not secrets.
constexpr std::string_view kSealSalt = "taliq.own-device.seal";
constexpr std::string_view kSealInfo = "chacha20-poly1305 v1";
constexpr size_t kSha256Bytes = 32;

void InitGcryptOnce() {
  static const bool ready = [] {
    // Any libgcrypt at least as new as the headers we were built with will do.
    if (!gcry_check_version(GCRYPT_VERSION)) std::abort();
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  (void)ready;
}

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
  InitGcryptOnce();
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
  InitGcryptOnce();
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

void PutI64(std::string& out, int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

int64_t GetI64(std::string_view in) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<uint8_t>(in[static_cast<size_t>(i)]);
  return static_cast<int64_t>(bits);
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
  CipherHandle cipher = OpenCipher(key, nonce, aad);
  if (!cipher) return std::nullopt;
  std::string out(plain.size() + kSealTagBytes, '\0');
  if (gcry_cipher_final(cipher.get()) != 0 ||
      gcry_cipher_encrypt(cipher.get(), out.data(), plain.size(), plain.data(), plain.size()) !=
          0 ||
      gcry_cipher_gettag(cipher.get(), out.data() + plain.size(), kSealTagBytes) != 0) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> AeadOpen(const SealKey& key, std::string_view nonce,
                                    std::string_view aad, std::string_view sealed) {
  if (sealed.size() < kSealTagBytes) return std::nullopt;
  CipherHandle cipher = OpenCipher(key, nonce, aad);
  if (!cipher) return std::nullopt;
  const size_t length = sealed.size() - kSealTagBytes;
  std::string out(length, '\0');
  if (gcry_cipher_final(cipher.get()) != 0 ||
      gcry_cipher_decrypt(cipher.get(), out.data(), length, sealed.data(), length) != 0 ||
      gcry_cipher_checktag(cipher.get(), sealed.data() + length, kSealTagBytes) != 0) {
    // Nothing of an unauthenticated plaintext leaves this function.
    std::memset(out.data(), 0, out.size());
    return std::nullopt;
  }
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
  InitGcryptOnce();
  std::string plain;
  plain.reserve(1 + device_id.size() + 8 + text.size());
  plain.push_back(static_cast<char>(device_id.size()));
  plain += device_id;
  PutI64(plain, time);
  plain += text;

  std::string nonce(kSealNonceBytes, '\0');
  gcry_create_nonce(nonce.data(), nonce.size());
  const char version = static_cast<char>(kSealVersion);
  auto sealed = AeadSeal(key, nonce, std::string_view(&version, 1), plain);
  if (!sealed) return std::nullopt;

  std::string body;
  body.reserve(1 + nonce.size() + sealed->size());
  body.push_back(version);
  body += nonce;
  body += *sealed;
  return std::string(kSealPrefix) + EncodeBase64(body);
}

SealError OpenSealedText(const SealKey& key, std::string_view text, SealedContent* out) {
  if (!IsSealed(text)) return SealError::kNotSealed;
  const std::string_view encoded = text.substr(kSealPrefix.size());
  const std::string body = DecodeBase64(encoded);
  // The decoder skips stray characters; only the one canonical spelling of the bytes counts, so
  // no altered character of the text is silently ignored.
  if (EncodeBase64(body) != encoded) return SealError::kBadEncoding;
  if (body.empty()) return SealError::kTooShort;
  if (static_cast<uint8_t>(body[0]) != kSealVersion) return SealError::kBadVersion;
  if (body.size() < 1 + kSealNonceBytes + kSealTagBytes) return SealError::kTooShort;
  const std::string_view view(body);
  const std::string_view nonce = view.substr(1, kSealNonceBytes);
  auto plain = AeadOpen(key, nonce, view.substr(0, 1), view.substr(1 + kSealNonceBytes));
  if (!plain) return SealError::kRefused;
  if (plain->empty()) return SealError::kBadContent;
  const size_t id_length = static_cast<uint8_t>((*plain)[0]);
  if (plain->size() < 1 + id_length + 8) return SealError::kBadContent;
  out->device_id = plain->substr(1, id_length);
  out->time = GetI64(std::string_view(*plain).substr(1 + id_length, 8));
  out->text = plain->substr(1 + id_length + 8);
  out->nonce = std::string(nonce);
  return SealError::kOk;
}

}  // namespace taliq::overlay
