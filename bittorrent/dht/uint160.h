// The mainline DHT's 160-bit identifiers (CU_INT160) and their operations.
//
// Word 0 is the most significant: bit 0 is the top bit of word 0, bit 159 the low bit of
// word 4. The network form (the wire, info hashes) is 20 bytes, the five words in order, each
// most significant byte first; the node file stores each word least significant byte first.
// Distance between identifiers is their XOR, compared as an unsigned number.
//
// Threads: every function is pure except CU_INT160_fill with random bits, which draws from
// the process's generator.
#ifndef TALIQ_BITTORRENT_DHT_UINT160_H_
#define TALIQ_BITTORRENT_DHT_UINT160_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::bittorrent::dht {

struct CU_INT160 {
  uint32_t w[5] = {0, 0, 0, 0, 0};
  friend bool operator==(const CU_INT160&, const CU_INT160&) = default;
};

// 20 bytes in network form -> identifier.
CU_INT160 CU_INT160_copyFromBufferRev(const uint8_t* buffer);
CU_INT160 CU_INT160_copyFromBufferRev(std::string_view bytes20);
// The 20-byte network form.
std::string CU_INT160_tohexbinstr(const CU_INT160& id);
// The node file's form: each word least significant byte first, word 0 first.
CU_INT160 CU_INT160_copyFromBuffer(const uint8_t* buffer);
void CU_INT160_copytoBuffer(const CU_INT160& id, uint8_t* buffer);
// The top `bits` bits of `src`, every bit below drawn at random.
CU_INT160 CU_INT160_fill(const CU_INT160& src, uint32_t bits);
CU_INT160 CU_INT160_fillNXor(const CU_INT160& a, const CU_INT160& b);
// Words 0-3 zero, word 4 `value`.
CU_INT160 CU_Int160_setValue(uint32_t value);
// Towards the top; 0 bits or a zero value leave it, 160 or more give 0.
void CU_Int160_shiftLeft(CU_INT160& id, uint32_t bits);
// Modulo 2^160, the carry running from word 4 upward.
void CU_Int160_add(CU_INT160& id, const CU_INT160& other);
void CU_Int160_add(CU_INT160& id, uint32_t value);
// Bit n; 0 for n above 159.
uint32_t CU_INT160_getBitNumber(const CU_INT160& id, uint32_t n);
// Nothing for n above 159.
void CU_Int160_setBitNumber(CU_INT160& id, uint32_t n, uint32_t value);
// 1, 0 or -1 as `id` is greater than, equal to or less than the 32-bit `value`.
int CU_INT160_compareTo(const CU_INT160& id, uint32_t value);
inline bool CU_INT160_MinorOf(const CU_INT160& id, uint32_t value) {
  return CU_INT160_compareTo(id, value) < 0;
}
inline bool CU_INT160_Compare(const CU_INT160& a, const CU_INT160& b) { return a == b; }
// a < b as unsigned numbers, word 0 first.
bool CU_INT160_Less(const CU_INT160& a, const CU_INT160& b);

}  // namespace taliq::bittorrent::dht

#endif  // TALIQ_BITTORRENT_DHT_UINT160_H_
