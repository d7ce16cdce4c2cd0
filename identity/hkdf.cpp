/*
 * Derives key bytes in two steps: the input key and salt are condensed into prk, which then keys a
 * chain of HMAC blocks until enough output exists. Hmac does the work of both steps.
 */
#include "identity/hkdf.h"

#include <sodium.h>

#include <initializer_list>

namespace taliq::identity {
namespace {

constexpr size_t kSha256Bytes = crypto_auth_hmacsha256_BYTES;

// HMAC-SHA256 of the concatenation of `parts` under `key`.
std::string Hmac(std::string_view key, std::initializer_list<std::string_view> parts) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  for (std::string_view part : parts) {
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                                  part.size());
  }
  std::string out(kSha256Bytes, '\0');
  crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(out.data()));
  // The state holds values derived from the key, so it is wiped before the stack space is reused.
  sodium_memzero(&state, sizeof state);
  return out;
}

}  // namespace

std::optional<std::string> HkdfSha256(std::string_view ikm, std::string_view salt,
                                      std::string_view info, size_t length) {
  // The block counter is a single byte starting at 1, which limits the output to 255 blocks or
  // 8160 bytes. sodium_init gives 1 when it already ran, so only negative values are failures.
  if (length > 255 * kSha256Bytes || sodium_init() < 0) return std::nullopt;
  const std::string zero_salt(kSha256Bytes, '\0');
  std::string prk = Hmac(salt.empty() ? std::string_view(zero_salt) : salt, {ikm});
  std::string okm;
  std::string block;
  for (unsigned counter = 1; okm.size() < length; ++counter) {
    const char c = static_cast<char>(counter);
    // The first round has an empty block, so it covers just info and the counter byte 1; later
    // rounds chain in the block before.
    block = Hmac(prk, {block, info, std::string_view(&c, 1)});
    okm += block;
  }
  sodium_memzero(prk.data(), prk.size());
  sodium_memzero(block.data(), block.size());
  // For a length of 42, two blocks give 64 bytes and the last 22 are wiped. This must precede
  // resize, which would leave them in the buffer.
  sodium_memzero(okm.data() + length, okm.size() - length);
  okm.resize(length);
  return okm;
}

}  // namespace taliq::identity
