// The overlay DHT's 128-bit identifiers (CU_INT128) and their operations.
//
// Word 0 is the most significant: bit 0 of an identifier is the top bit of word 0, bit 127 the
// low bit of word 3. On the wire and in files an identifier is 16 bytes, the four words in
// order, each little-endian. Distance between identifiers is their XOR.
//
// Threads: every function is pure except CU_Int128_fill, which draws from the generator given.
#ifndef TALIQ_TRANSFER_DHT_UINT128_H_
#define TALIQ_TRANSFER_DHT_UINT128_H_

#include <cstdint>
#include <random>
#include <string>

namespace taliq::transfer::dht {

struct CU_INT128 {
  uint32_t w[4] = {0, 0, 0, 0};
  friend bool operator==(const CU_INT128&, const CU_INT128&) = default;
};

// The 16 bytes at `buffer` as an identifier (four little-endian words).
CU_INT128 CU_INT128_copyFromBuffer(const uint8_t* buffer);
// Writes `id` as 16 bytes, the inverse of the above.
void CU_INT128_copytoBuffer(const CU_INT128& id, uint8_t* buffer);
// a XOR b, word by word.
CU_INT128 CU_INT128_fillNXor(const CU_INT128& a, const CU_INT128& b);
// Words 0-2 zero, word 3 `value`.
CU_INT128 CU_Int128_setValue(uint32_t value);
// Shifts the whole number left; 0 bits leave it, 128 or more give 0.
void CU_Int128_shiftLeft(CU_INT128& id, uint32_t bits);
// id += other modulo 2^128.
void CU_Int128_add(CU_INT128& id, const CU_INT128& other);
void CU_Int128_add(CU_INT128& id, uint32_t value);
// Bit n (0 the most significant); 0 for n above 127.
uint32_t CU_INT128_getBitNumber(const CU_INT128& id, uint32_t n);
// Sets bit n when `value` is non-zero, else clears it; nothing for n above 127.
void CU_Int128_setBitNumber(CU_INT128& id, uint32_t n, uint32_t value);
// 1 when id > value (any of words 0-2 non-zero counts as greater), -1 when smaller, 0 equal.
int CU_INT128_compareTo(const CU_INT128& id, uint32_t value);
inline bool CU_INT128_MinorOf(const CU_INT128& id, uint32_t value) {
  return CU_INT128_compareTo(id, value) < 0;
}
// Whether a < b as unsigned 128-bit numbers.
bool CU_INT128_Less(const CU_INT128& a, const CU_INT128& b);
// The first `bits` bits of `id`, the remaining bits drawn from `random`.
CU_INT128 CU_Int128_fill(const CU_INT128& id, uint32_t bits, std::mt19937& random);
// 32 upper-case hexadecimal digits of the 16 bytes; with `swap` each word's bytes reversed
// first (the number most significant digit first).
std::string CU_INT128_tohexstr(const CU_INT128& id, bool swap);

// A new node identifier: 16 random bytes (a GUID's worth) whose first four bytes are each
// raised by another random value modulo 256, read as four little-endian words.
CU_INT128 fill_random_id(std::mt19937& random);

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_UINT128_H_
