/*
 * Makes block keys and item names from random and hashed input, and runs AES-128 over single
 * blocks in place.
 */
#include "app/fileops/core/file_cipher.h"

#include <stdexcept>

#include "foundation/encodings.h"
#include "foundation/process.h"
#include "foundation/random.h"
#include "foundation/sha1.h"

namespace taliq::fileops {

std::string RandomKeyText() {
  const std::string bytes = SecureRandomBytes(16);
  // A short read must not become a weaker key, so it throws.
  if (bytes.size() != 16) throw std::runtime_error("The system gave no random bytes for a key");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(32);
  for (const char c : bytes) {
    // Unsigned first, or a byte above 127 would give a negative index; 0xAF becomes "af".
    const auto b = static_cast<uint8_t>(c);
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

std::string NewObfuscatedName() {
  return SafeEncodeBase64(Sha1Str(tprocess::CreateGUIDEx(true))) + std::string(kEncryptedExtension);
}

void BlockCipher::Encrypt(std::string_view key, std::span<uint8_t> block) {
  // Input and output are the same span, so the plain block is overwritten.
  aes_.encrypt(key, block, block, TBTAES128::Progress::kSilent);
}

void BlockCipher::Decrypt(std::string_view key, std::span<uint8_t> block) {
  aes_.decrypt(key, block, block, TBTAES128::Progress::kSilent);
}

}  // namespace taliq::fileops
