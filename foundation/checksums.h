// CRC-32 (IEEE 802.3 / zlib polynomial 0xEDB88320) and the runtime's small 16-bit check words
// and hashes: the keyword id, the SHA-1 check word and the Gnutella query-routing hash.
//
// Every function is pure over constant tables built at compile time, so any thread may call
// any of them at any time. Crc32Update picks, once per process, the widest carry-less-multiply
// path the CPU has (VPCLMULQDQ with AVX-512, else PCLMULQDQ with SSE4.1) and a table-driven path
// elsewhere; all give identical results.
#ifndef TALIQ_FOUNDATION_CHECKSUMS_H_
#define TALIQ_FOUNDATION_CHECKSUMS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq {

// Continues a CRC-32 over `size` bytes. `crc` is a finished CRC of the bytes
// before (0 to start), so Crc32(a + b) == Crc32Update(Crc32(a), b).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);

// The CRC-32 of `bytes`; 0 for no bytes. "123456789" gives 0xCBF43926.
inline uint32_t Crc32(std::string_view bytes) { return Crc32Update(0, bytes.data(), bytes.size()); }

// The CRC-32 of the low byte of each UTF-16 code unit of `text` (so U+0141 counts as 0x41),
// as exactly 8 upper-case hex digits, most significant first; "00000000" for an empty text.
std::string Crc32Text(std::u16string_view text);

// One raw table step on a running (not complemented) CRC register:
// table[(crc ^ byte) & 0xFF] ^ (crc >> 8). Start from 0xFFFFFFFF and complement at the end to
// get the value of Crc32.
uint32_t RecountCrc(uint8_t byte, uint32_t crc);

// Mixes the bits of `value` (a fixed shift/xor sequence over 32-bit words); used to spread
// CRC-derived keys. Crc32ReHash(0) == 0x00C1800C.
uint32_t Crc32ReHash(uint32_t value);

// `value` as 4 upper-case hex digits.
std::string HexW(uint16_t value);

// `value` as 8 upper-case hex digits: HexW of the high half, then HexW of the low half.
std::string HexL(uint32_t value);

// The check word kept beside a 20-byte SHA-1: the sum of the first 8 bytes of `data` modulo
// 65536, or 0 when `data` holds fewer than 8 bytes.
uint16_t CrcString(std::string_view data);

// The 16-bit keyword id: the low byte of the length in the high byte, the last byte in the
// low byte (lowered from 'A'..'Z' first when `lower`); 0 for an empty text.
uint16_t StringCrc(std::string_view text, bool lower);

// The Gnutella query-routing hash of the bytes as they are: bytes xor-ed into a 32-bit word
// at byte positions 0, 1, 2, 3 in turn, then the top 16 bits of word * 0x4F1BBCDC (mod 2^32).
uint16_t QrpHash(std::string_view bytes);

// QrpHash of `text` with its ASCII capitals lowered.
uint16_t QrpHashLower(std::string_view text);

// QrpHash of the first `length` bytes of `buffer`.
inline uint16_t QrpHashBuffer(const void* buffer, uint8_t length) {
  return QrpHash(std::string_view(static_cast<const char*>(buffer), length));
}

namespace internal {

// The implementations behind Crc32Update, exposed so tests and benchmarks can run each one on
// every CPU that has its instructions. All take and return the running (complemented) register.
uint32_t Crc32Tables(uint32_t reg, const unsigned char* data, size_t size);
// Requires CpuHasClmul(); handles any size (short inputs go through the tables).
uint32_t Crc32Clmul(uint32_t reg, const unsigned char* data, size_t size);
bool CpuHasClmul();
// Requires CpuHasVpclmul(); handles any size (short inputs go through Crc32Clmul).
uint32_t Crc32Vpclmul(uint32_t reg, const unsigned char* data, size_t size);
// True when the CPU (and the system, which must save the 512-bit registers) runs VPCLMULQDQ on
// AVX-512 registers, and CpuHasClmul() holds as well.
bool CpuHasVpclmul();

}  // namespace internal

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_CHECKSUMS_H_
