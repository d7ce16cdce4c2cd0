/*
 * Computes digests by algorithm number. Digest handles MD2 and SSL3 itself and passes the rest
 * through GcryptId to libgcrypt; GcryptDigest is the one way into the library and readies it
 * first.
 */
#include "identity/digests.h"

#include <gcrypt.h>

#include <cstdlib>

#include "identity/md2.h"

namespace taliq::identity {

void InitGcrypt() {
  // The initialiser of a local static runs once even when several threads arrive together; the
  // others wait until it is done. libgcrypt requires the version check before its other calls.
  static const bool ready = [] {
    // Any libgcrypt at least as new as the headers we were built with will do.
    if (!gcry_check_version(GCRYPT_VERSION)) std::abort();
    // Other code in the process may have finished the initialisation already, in which case it is
    // left alone.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  (void)ready;
}

namespace {

int GcryptId(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha1:
      return GCRY_MD_SHA1;
    case HashAlgorithm::kMd5:
      return GCRY_MD_MD5;
    case HashAlgorithm::kSha256:
      return GCRY_MD_SHA256;
    case HashAlgorithm::kSha384:
      return GCRY_MD_SHA384;
    case HashAlgorithm::kSha512:
      return GCRY_MD_SHA512;
    case HashAlgorithm::kSha224:
      return GCRY_MD_SHA224;
    case HashAlgorithm::kRipemd160:
      return GCRY_MD_RMD160;
    case HashAlgorithm::kGostR3411_94:
      return GCRY_MD_GOSTR3411_94;
    case HashAlgorithm::kWhirlpool:
      return GCRY_MD_WHIRLPOOL;
    case HashAlgorithm::kMd2:
    case HashAlgorithm::kSsl3:
      break;
  }
  // Reached for MD2 and SSL3, which have no single libgcrypt number; Digest deals with both before
  // it would ask for one.
  return GCRY_MD_NONE;
}

std::string GcryptDigest(int id, std::string_view data) {
  InitGcrypt();
  // gcry_md_hash_buffer writes the full digest length without checking the buffer, so the string
  // gets its size first.
  std::string out(gcry_md_get_algo_dlen(id), '\0');
  gcry_md_hash_buffer(id, out.data(), data.data(), data.size());
  return out;
}

}  // namespace

size_t DigestSize(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kMd5:
    case HashAlgorithm::kMd2:
      return 16;
    case HashAlgorithm::kSha1:
    case HashAlgorithm::kRipemd160:
      return 20;
    case HashAlgorithm::kSha224:
      return 28;
    case HashAlgorithm::kSha256:
    case HashAlgorithm::kGostR3411_94:
      return 32;
    case HashAlgorithm::kSsl3:
      return 36;
    case HashAlgorithm::kSha384:
      return 48;
    case HashAlgorithm::kSha512:
    case HashAlgorithm::kWhirlpool:
      return 64;
  }
  // Only a value outside the enumeration gets here.
  return 0;
}

std::string Digest(HashAlgorithm algorithm, std::string_view data) {
  switch (algorithm) {
    case HashAlgorithm::kMd2:
      return Md2(data);
    case HashAlgorithm::kSsl3:
      // 16 bytes of MD5 and then 20 of SHA-1 make the 36 that DigestSize reports; swapping them
      // would change the identifiers derived through this entry.
      return GcryptDigest(GCRY_MD_MD5, data) + GcryptDigest(GCRY_MD_SHA1, data);
    default:
      return GcryptDigest(GcryptId(algorithm), data);
  }
}

}  // namespace taliq::identity
