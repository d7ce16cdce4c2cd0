// The hash functions of the account-identifier hash table, by algorithm.
//
// MD5, SHA-1, SHA-2, RIPEMD-160, Whirlpool and GOST R 34.11-94 come from libgcrypt (GOST with
// the library's GCRY_MD_GOSTR3411_94, the "test" parameter set); MD2 is our own; "SSL3" is the
// MD5 digest followed by the SHA-1 digest of the same data.
//
// Thread safety: callable from any thread; libgcrypt is initialised once, on first use.
#ifndef TALIQ_IDENTITY_DIGESTS_H_
#define TALIQ_IDENTITY_DIGESTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::identity {

// The algorithm identifiers of the hash table. The numbers are only ours; nothing stores them.
enum class HashAlgorithm : int32_t {
  kSha1 = 1,
  kMd5,
  kMd2,
  kSha256,
  kSha384,
  kSha512,
  kSha224,
  kRipemd160,
  kSsl3,
  kGostR3411_94,
  kWhirlpool,
};

// Readies libgcrypt once for the whole process; every caller of libgcrypt calls it before its
// first use. Any thread.
void InitGcrypt();

// Digest length in bytes: 16 (MD5, MD2), 20 (SHA-1, RIPEMD-160), 28 (SHA-224), 32 (SHA-256,
// GOST R 34.11-94), 36 (SSL3), 48 (SHA-384) or 64 (SHA-512, Whirlpool).
size_t DigestSize(HashAlgorithm algorithm);

// The raw digest of `data`, DigestSize(algorithm) bytes.
std::string Digest(HashAlgorithm algorithm, std::string_view data);

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_DIGESTS_H_
