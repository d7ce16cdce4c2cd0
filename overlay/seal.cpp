#include "overlay/seal.h"

#include <gcrypt.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "foundation/base64.h"
#include "foundation/random.h"
#include "identity/digests.h"
#include "identity/hkdf.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay {
namespace {

// Fixed labels of the key derivation: they separate this key from anything else ever derived
// from the same identifier. Not secrets.
constexpr std::string_view kSealSalt = "taliq.own-device.seal";
constexpr std::string_view kSealInfo = "chacha20-poly1305 v1";

struct CipherCloser {
  void operator()(gcry_cipher_hd_t h) const { gcry_cipher_close(h); }
};
using CipherHandle = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherCloser>;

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


constexpr size_t kChaChaBlockBytes = 64;

// Counts the forks of this process, so that a child never hands out its parent's nonces.
std::atomic<uint64_t> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

// Random nonces from a ChaCha20 keystream of the calling thread, keyed from the kernel's
// generator. Asking the kernel (or libgcrypt's nonce pool, which polls the clocks and usage
// counters) for every nonce costs a system call or several, and each one flushes the address
// translations under kernel page-table isolation: more than sealing a long text takes. Each
// refill draws the next key from the keystream before anything of it is handed out and wipes
// the old one, so the state never reveals nonces already given; a fork makes the child draw a
// fresh key from the kernel.
class NonceStream {
 public:
  NonceStream() = default;
  NonceStream(const NonceStream&) = delete;
  NonceStream& operator=(const NonceStream&) = delete;
  ~NonceStream() { Wipe(key_, sizeof key_); }

  // Writes a nonce to `out`; false when no random key can be had.
  bool Next(char* out) {
    static const bool fork_counted = pthread_atfork(nullptr, nullptr, &CountFork) == 0;
    if (!fork_counted) return SecureRandomFill(out, kSealNonceBytes);
    const uint64_t forks = g_forks.load(std::memory_order_relaxed);
    if (forks != forks_seen_ || !keyed_) {
      if (!SecureRandomFill(key_, sizeof key_)) return false;
      keyed_ = true;
      forks_seen_ = forks;
      left_ = 0;
    }
    if (left_ == 0 && !Refill()) return false;
    std::memcpy(out, nonces_ + sizeof nonces_ - left_, kSealNonceBytes);
    left_ -= kSealNonceBytes;
    return true;
  }

 private:
  static constexpr size_t kBatch = 64;

  static void Wipe(void* data, size_t size) { explicit_bzero(data, size); }

  bool Refill() {
    gcry_cipher_hd_t raw = nullptr;
    if (gcry_cipher_open(&raw, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_STREAM, 0) != 0) {
      return false;
    }
    CipherHandle cipher(raw);
    // Each key serves one refill only, so the all-zero nonce is never used twice with it.
    static const char kZeroNonce[kSealNonceBytes] = {};
    uint8_t stream[kSealKeyBytes + sizeof nonces_] = {};
    const bool ok = gcry_cipher_setkey(cipher.get(), key_, sizeof key_) == 0 &&
                    gcry_cipher_setiv(cipher.get(), kZeroNonce, sizeof kZeroNonce) == 0 &&
                    gcry_cipher_encrypt(cipher.get(), stream, sizeof stream, nullptr, 0) == 0;
    if (ok) {
      std::memcpy(key_, stream, sizeof key_);
      std::memcpy(nonces_, stream + sizeof key_, sizeof nonces_);
      left_ = sizeof nonces_;
    }
    Wipe(stream, sizeof stream);
    return ok;
  }

  uint8_t key_[kSealKeyBytes] = {};
  uint8_t nonces_[kBatch * kSealNonceBytes] = {};
  size_t left_ = 0;
  uint64_t forks_seen_ = 0;
  bool keyed_ = false;
};

bool MakeNonce(char* out) {
  thread_local NonceStream stream;
  return stream.Next(out);
}

}  // namespace

bool RandomNonceBytes(char* out, size_t size) {
  identity::InitGcrypt();
  char nonce[kSealNonceBytes];
  for (size_t at = 0; at < size; at += kSealNonceBytes) {
    if (!MakeNonce(nonce)) return false;
    std::memcpy(out + at, nonce, std::min(kSealNonceBytes, size - at));
  }
  return true;
}

namespace {

// Opens the decoded body held in out->text: deciphers it in place, then leaves the text alone
// there and the rest in the other fields of `out`.
SealError OpenBody(const SealKey& key, SealedContent* out) {
  std::string& body = out->text;
  if (body.empty()) return SealError::kTooShort;
  if (static_cast<uint8_t>(body[0]) != kSealVersion) return SealError::kBadVersion;
  const size_t head = 1 + kSealNonceBytes;
  if (body.size() < head + kSealTagBytes) return SealError::kTooShort;
  const size_t plain = body.size() - head - kSealTagBytes;
  const std::string_view nonce = std::string_view(body).substr(1, kSealNonceBytes);
  if (!OpenInPlace(key, nonce, std::string_view(body).substr(0, 1), body.data() + head, plain)) {
    return SealError::kRefused;
  }
  if (plain == 0) return SealError::kBadContent;
  const size_t id_length = static_cast<uint8_t>(body[head]);
  if (plain < 1 + id_length + 8) return SealError::kBadContent;
  out->nonce.assign(nonce);
  out->device_id.assign(body, head + 1, id_length);
  out->time = wire::I64(body, head + 1 + id_length);
  body.resize(head + plain);
  body.erase(0, head + 1 + id_length + 8);
  return SealError::kOk;
}

}  // namespace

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
  const auto okm = identity::HkdfSha256(remote_uid, kSealSalt, kSealInfo, kSealKeyBytes);
  if (okm) std::memcpy(key.data(), okm->data(), key.size());
  return key;
}

bool IsSealed(std::string_view text) { return text.starts_with(kSealPrefix); }

std::optional<std::string> SealText(const SealKey& key, std::string_view device_id, int64_t time,
                                    std::string_view text) {
  if (device_id.size() > 255) return std::nullopt;
  // The body [version][nonce][ciphertext][tag] is built in one buffer that nothing initialises
  // twice: the header and the start of the text go in first and are enciphered in place up to
  // a keystream block's end, the rest of the text is enciphered straight from `text`. Both
  // calls end on block bounds, where the cipher's wide code takes over.
  const size_t head = 1 + kSealNonceBytes;
  const size_t header = 1 + device_id.size() + 8;
  const size_t plain = header + text.size();
  const size_t lead = std::min(plain, (header + kChaChaBlockBytes - 1) / kChaChaBlockBytes *
                                          kChaChaBlockBytes);
  const size_t body_size = head + plain + kSealTagBytes;
  const auto body = std::make_unique_for_overwrite<char[]>(body_size);
  char* p = body.get();
  *p++ = static_cast<char>(kSealVersion);
  identity::InitGcrypt();
  if (!MakeNonce(p)) return std::nullopt;
  p += kSealNonceBytes;
  *p++ = static_cast<char>(device_id.size());
  if (!device_id.empty()) std::memcpy(p, device_id.data(), device_id.size());
  p += device_id.size();
  PutI64(p, time);
  p += 8;
  if (lead > header) std::memcpy(p, text.data(), lead - header);
  text.remove_prefix(lead - header);

  CipherHandle cipher = OpenCipher(key, std::string_view(body.get() + 1, kSealNonceBytes),
                                   std::string_view(body.get(), 1));
  if (!cipher || (text.empty() && gcry_cipher_final(cipher.get()) != 0) ||
      gcry_cipher_encrypt(cipher.get(), body.get() + head, lead, nullptr, 0) != 0) {
    return std::nullopt;
  }
  char* rest = body.get() + head + lead;
  if (!text.empty() &&
      (gcry_cipher_final(cipher.get()) != 0 ||
       gcry_cipher_encrypt(cipher.get(), rest, text.size(), text.data(), text.size()) != 0)) {
    return std::nullopt;
  }
  if (gcry_cipher_gettag(cipher.get(), rest + text.size(), kSealTagBytes) != 0) {
    return std::nullopt;
  }

  std::string out(kSealPrefix.size() + base64::EncodedSize(body_size), '\0');
  std::memcpy(out.data(), kSealPrefix.data(), kSealPrefix.size());
  base64::Encode(std::string_view(body.get(), body_size), out.data() + kSealPrefix.size());
  return out;
}

SealError OpenSealedText(const SealKey& key, std::string_view text, SealedContent* out) {
  // The body is decoded and deciphered in the buffer of the text it becomes.
  std::string& body = out->text;
  body.clear();
  if (!IsSealed(text)) return SealError::kNotSealed;
  const std::string_view encoded = text.substr(kSealPrefix.size());
  body.resize(base64::MaxDecodedSize(encoded.size()));
  const std::optional<size_t> size = base64::DecodeStrict(encoded, body.data());
  if (!size) {
    body.clear();
    return SealError::kBadEncoding;
  }
  body.resize(*size);
  const SealError error = OpenBody(key, out);
  if (error != SealError::kOk) body.clear();
  return error;
}

}  // namespace taliq::overlay
