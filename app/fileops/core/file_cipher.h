// The pieces of the encrypted-item format that the file operations make:
// block keys, obfuscated names and the cipher of one block.
//
// An encrypted item keeps its size and has no header: each block of
// kCryptoBlockSize bytes (the last one shorter) is enciphered on its own with
// AES-128 in electronic codebook mode under a key of its own, every whole
// 16-byte unit apart, a tail of fewer than 16 bytes left as it is. Block
// hashes are identity::ProfileRecords::BlockHash, the same helper the
// store's reader uses.
//
// Threads: any; a BlockCipher serves one thread at a time.
#ifndef TALIQ_APP_FILEOPS_CORE_FILE_CIPHER_H_
#define TALIQ_APP_FILEOPS_CORE_FILE_CIPHER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/aes128.h"

namespace taliq::fileops {

// The "algorithm" of the crypto rows the file operations write: AES-128.
inline constexpr uint16_t kBlockAlgorithmAes128 = 0xFFFF;

// The extension of encrypted items.
inline constexpr std::string_view kEncryptedExtension = ".qj";

// A new block key: 32 lower-case hexadecimal characters made from 16 bytes
// of getrandom(), so the key text gives 128 random key bits. Throws
// std::runtime_error when the kernel cannot deliver random bytes.
std::string RandomKeyText();

// A new obfuscated name: Base64 of the SHA-1 of a new short GUID, every "/"
// a blank (28 characters, the last "="), followed by ".qj".
std::string NewObfuscatedName();

// The cipher of whole blocks, without progress dots on the standard output.
class BlockCipher {
 public:
  // Enciphers (deciphers) the whole 16-byte units of `block` in place with
  // the key text `key`; a shorter tail stays as it is.
  void Encrypt(std::string_view key, std::span<uint8_t> block);
  void Decrypt(std::string_view key, std::span<uint8_t> block);

 private:
  TBTAES128 aes_;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_FILE_CIPHER_H_
