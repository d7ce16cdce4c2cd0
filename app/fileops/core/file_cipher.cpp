#include "app/fileops/core/file_cipher.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/encodings.h"
#include "foundation/process.h"
#include "foundation/random.h"
#include "foundation/sha1.h"

namespace taliq::fileops {

std::string RandomKeyText() {
  const std::string bytes = SecureRandomBytes(16);
  if (bytes.size() != 16) throw std::runtime_error("The system gave no random bytes for a key");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(32);
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

std::string NewObfuscatedName() {
  return SafeEncodeBase64(Sha1Str(tprocess::CreateGUIDEx(true))) + std::string(kEncryptedExtension);
}

namespace {

// TBTAES128 writes a progress dot after each 100,000 bytes of one call; a
// call over fewer bytes writes none, so a block goes through in pieces of
// this size (whole units; the key schedule is made again per piece, which
// costs little beside 4,096 units).
constexpr size_t kQuietPiece = 65536;
static_assert(kQuietPiece < 100000 && kQuietPiece % 16 == 0);

template <typename Run>
void InPieces(std::span<uint8_t> block, const Run& run) {
  for (size_t done = 0; done < block.size(); done += kQuietPiece) {
    const std::span<uint8_t> piece = block.subspan(done, std::min(kQuietPiece, block.size() - done));
    run(piece);
  }
}

}  // namespace

void BlockCipher::Encrypt(std::string_view key, std::span<uint8_t> block) {
  InPieces(block, [&](std::span<uint8_t> piece) { aes_.encrypt(key, piece, piece); });
}

void BlockCipher::Decrypt(std::string_view key, std::span<uint8_t> block) {
  InPieces(block, [&](std::span<uint8_t> piece) { aes_.decrypt(key, piece, piece); });
}

}  // namespace taliq::fileops
