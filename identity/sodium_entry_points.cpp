// libsodium's entry points that the runtime uses (account keys, key
// derivation, contact seals), forwarding to the library loaded on the first
// of them (platform/lazy_library.h), so a start that signs and seals nothing
// does not load it. A new call into libsodium needs its entry point here.
#include <sodium.h>

#include "platform/lazy_library.h"

// The number in the soname is libsodium's ABI version, so a library whose soname ends in another
// number is not found under this name. The entries below take their types from sodium.h, and that
// header must describe the same ABI: callers allocate crypto_auth_hmacsha256_state themselves, so
// a struct of another size would be overrun or misread by the library.
TALIQ_LAZY_LIBRARY(Sodium, "libsodium.so.23")

#define TALIQ_SODIUM_ENTRY(result, name, parameters, arguments) \
  TALIQ_LAZY_ENTRY(Sodium(), result, name, parameters, arguments)

extern "C" {

// Each entry gives its parameters twice, typed for the definition and bare for the forwarded call,
// and the two must agree in order: swapping pk and sk in crypto_box_keypair would still compile,
// as both have the same type. The C linkage gives the functions the names that sodium.h declares,
// so callers link to them, and a parameter list that differs from the header's clashes with its
// declaration.
TALIQ_SODIUM_ENTRY(int, crypto_auth_hmacsha256_final,
                   (crypto_auth_hmacsha256_state * state, unsigned char* out), (state, out))
TALIQ_SODIUM_ENTRY(int, crypto_auth_hmacsha256_init,
                   (crypto_auth_hmacsha256_state * state, const unsigned char* key, size_t keylen),
                   (state, key, keylen))
TALIQ_SODIUM_ENTRY(int, crypto_auth_hmacsha256_update,
                   (crypto_auth_hmacsha256_state * state, const unsigned char* in,
                    unsigned long long inlen),
                   (state, in, inlen))
TALIQ_SODIUM_ENTRY(int, crypto_box_beforenm,
                   (unsigned char* k, const unsigned char* pk, const unsigned char* sk),
                   (k, pk, sk))
TALIQ_SODIUM_ENTRY(int, crypto_box_easy_afternm,
                   (unsigned char* c, const unsigned char* m, unsigned long long mlen,
                    const unsigned char* n, const unsigned char* k),
                   (c, m, mlen, n, k))
TALIQ_SODIUM_ENTRY(int, crypto_box_keypair, (unsigned char* pk, unsigned char* sk), (pk, sk))
TALIQ_SODIUM_ENTRY(int, crypto_box_open_easy_afternm,
                   (unsigned char* m, const unsigned char* c, unsigned long long clen,
                    const unsigned char* n, const unsigned char* k),
                   (m, c, clen, n, k))
TALIQ_SODIUM_ENTRY(int, crypto_scalarmult_base, (unsigned char* q, const unsigned char* n), (q, n))
TALIQ_SODIUM_ENTRY(int, crypto_sign_detached,
                   (unsigned char* sig, unsigned long long* siglen_p, const unsigned char* m,
                    unsigned long long mlen, const unsigned char* sk),
                   (sig, siglen_p, m, mlen, sk))
TALIQ_SODIUM_ENTRY(int, crypto_sign_seed_keypair,
                   (unsigned char* pk, unsigned char* sk, const unsigned char* seed),
                   (pk, sk, seed))
TALIQ_SODIUM_ENTRY(int, crypto_sign_verify_detached,
                   (const unsigned char* sig, const unsigned char* m, unsigned long long mlen,
                    const unsigned char* pk),
                   (sig, m, mlen, pk))
TALIQ_SODIUM_ENTRY(int, sodium_init, (void), ())
TALIQ_SODIUM_ENTRY(void, sodium_memzero, (void* const pnt, const size_t len), (pnt, len))

}  // extern "C"
