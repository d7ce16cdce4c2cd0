// OpenSSL's libcrypto entry points that the storage adapters use (the
// request signatures and the known-hosts hashes), forwarding to the library
// loaded on the first of them (platform/lazy_library.h): libcrypto is large
// and a start signs nothing. A new call into libcrypto needs its entry point
// here.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/lazy_library.h"

TALIQ_LAZY_LIBRARY(Crypto, "libcrypto.so.3")

#define TALIQ_CRYPTO_ENTRY(result, name, parameters, arguments) \
  TALIQ_LAZY_ENTRY(Crypto(), result, name, parameters, arguments)

extern "C" {

TALIQ_CRYPTO_ENTRY(int, EVP_Digest,
                   (const void* data, size_t count, unsigned char* md, unsigned int* size,
                    const EVP_MD* type, ENGINE* impl),
                   (data, count, md, size, type, impl))
TALIQ_CRYPTO_ENTRY(const EVP_MD*, EVP_sha1, (void), ())
TALIQ_CRYPTO_ENTRY(const EVP_MD*, EVP_sha256, (void), ())
TALIQ_CRYPTO_ENTRY(unsigned char*, HMAC,
                   (const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data,
                    size_t data_len, unsigned char* md, unsigned int* md_len),
                   (evp_md, key, key_len, data, data_len, md, md_len))

}  // extern "C"
