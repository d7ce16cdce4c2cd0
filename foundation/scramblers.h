// The runtime's byte-string scramblers (operations of the process object, which forwards here):
// running-key scramble/unscramble pairs, the login-field, pushed-connection and login-digest
// composites, and the converters between 160-bit digests as words and as bytes.
//
// Each pair's multiplier and addend, the fixed record keys, the login-key tables, the
// coefficients of A1 and the constants of Dcba are part of the overlay's wire and file formats:
// fixed here and identical on every node. Nothing here holds state; any thread may call any
// function (E1 draws its two random bytes from the process's shared Random generator).
#ifndef TALIQ_FOUNDATION_SCRAMBLERS_H_
#define TALIQ_FOUNDATION_SCRAMBLERS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace taliq {

// A 160-bit digest as 20 bytes.
using TBD = std::array<uint8_t, 20>;
// A 160-bit digest as five 32-bit words.
using TID = std::array<uint32_t, 5>;

namespace scramble {

// Running-key pairs. Each output byte is the input byte xor the high byte of the running key k
// (starting at `key`); k then becomes (k + c) * M + A mod 65536, with c the scrambled byte of
// that position and M, A the pair's own constants. The result has the length of `s`; every
// Dx(Ex(s, key), key) == s, for any bytes and keys.
std::string E2(std::string_view s, uint16_t key);
std::string D2(std::string_view s, uint16_t key);
std::string E3a(std::string_view s, uint16_t key);
std::string D3a(std::string_view s, uint16_t key);
std::string E12(std::string_view s, uint16_t key);
std::string D12(std::string_view s, uint16_t key);
std::string E54(std::string_view s, uint16_t key);
std::string D54(std::string_view s, uint16_t key);
std::string E63(std::string_view s, uint16_t key);
std::string D63(std::string_view s, uint16_t key);
std::string E64(std::string_view s, uint16_t key);
std::string D64(std::string_view s, uint16_t key);
std::string E67(std::string_view s, uint16_t key);
std::string D67(std::string_view s, uint16_t key);

// D54, and `*out_key` receives the running key reached after the last byte, so a stream can be
// unscrambled piece by piece: D54Var(a + b, k) == D54Var(a, k, &k2) + D54(b, k2). For an empty
// `s`, `*out_key` is left as it was.
std::string D54Var(std::string_view s, uint16_t key, uint16_t* out_key);

// E54 and D54 of `n` bytes at `in` written to `out` (may be `in`; otherwise they must not
// overlap), without a string of their own, for streams scrambled piece by piece. Each returns
// the running key reached after the last byte (`key` when `n` is 0): the key the next piece
// starts from.
uint16_t E54Into(const uint8_t* in, uint8_t* out, size_t n, uint16_t key);
uint16_t D54Into(const uint8_t* in, uint8_t* out, size_t n, uint16_t key);

// One string for E2Batch: `size` bytes at `in` become E2 of them under `key` at `out`. `out`
// may be `in`; otherwise the two must not overlap.
struct E2Job {
  const uint8_t* in = nullptr;
  uint8_t* out = nullptr;
  size_t size = 0;
  uint16_t key = 0;
};

// Every job's bytes as E2 makes them. Independent jobs are scrambled side by side, several
// times quicker than one after another since each string's key chain is serial. Jobs must not
// write into one another's bytes.
void E2Batch(std::span<const E2Job> jobs);

// D2 of `s` written to `out` (s.size() bytes, may be s.data()), without a string of its own.
void D2Into(std::string_view s, uint16_t key, uint8_t* out);

// The starting key of a login field: a fixed linear combination mod 65536 of a2, b1 and ca and
// of two fixed 256-entry tables indexed by ca.
uint16_t A1(uint16_t b1, uint8_t ca, uint16_t a2);

// A login field: a random key byte k1 (1..254), a random filler byte (1..250), then
// E2(cont, A1(sc, k1, T0[fc])) where T0 is a fixed table. Two bytes longer than `cont`.
std::string E1(uint8_t fc, uint16_t sc, std::string_view cont);

// The head of a login field and the key of its content, for building fields in place:
// `head` receives E1's two random bytes, and E1(fc, sc, cont) is those two bytes followed by
// E2(cont, returned key).
uint16_t E1Head(uint8_t fc, uint16_t sc, uint8_t head[2]);

// E1's two random bytes for `count` fields: field i's head at heads[2 * i], its key then
// D1Key(fc, sc, heads[2 * i]). One draw of the shared generator serves three fields.
void E1Heads(uint8_t* heads, size_t count);

// The key D1 unscrambles a field's content with, given the field's first byte.
uint16_t D1Key(uint8_t fc, uint16_t sc, uint8_t first);

// The content of a login field made by E1 with the same fc and sc; empty when the field is
// shorter than its 2-byte prefix.
std::string D1(uint8_t fc, uint16_t sc, std::string_view field);

// The pushed-connection record for a supernode at `ip` (4 address bytes, first octet first)
// and `port`: bytes 7.. of `strin` pass E2 under the address and port keys six times, the first
// 6 bytes pass E2 under a fixed key, and the whole passes E2 under a second fixed key. Empty when
// `ip` is not 4 bytes.
std::string E7(std::string_view ip, uint16_t port, std::string_view strin);

// Undoes E7. The address keys are read from `ip` as given (no reversal as in E7), so the caller
// passes the address bytes in reverse order to restore an E7 record. Empty when `ip` is not
// 4 bytes.
std::string D7(std::string_view ip, uint16_t port, std::string_view strin);

// E7 and D7 with the address keys taken from an IPv4 address number: a = its low 16 bits,
// b = (locip / 65536, rounded toward zero) low 16 bits. D7Spec(x, p, E7Spec(x, p, s)) == s.
std::string E7Spec(int32_t locip, uint16_t port, std::string_view strin);
std::string D7Spec(int32_t locip, uint16_t port, std::string_view strin);

// The 20-byte login digest: SHA-1 of `fe` with its first byte replaced by a fixed byte and then
// doubled a fixed number of times. Empty for an empty `fe` (there is no first byte to replace).
std::string Dcba(std::string_view fe);

// The 20 bytes of `dig` as a byte string.
std::string ShB(const TBD& dig);

// The five words of `id`, each most significant byte first.
TBD IDBD(const TID& id);

}  // namespace scramble
}  // namespace taliq

#endif  // TALIQ_FOUNDATION_SCRAMBLERS_H_
