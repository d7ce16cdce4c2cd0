// The media runtime's CRC-32 register and its sign-keeping shifts.
//
// crc32 runs the raw register of the reflected IEEE 802.3 CRC (polynomial 0xEDB88320) with no
// final inversion: callers start from 0xFFFFFFFF and compare registers only to notice change
// (format blocks, stream contents). It shares foundation's table and carry-less kernels, so
// crc32(data, n, 0xFFFFFFFF) == ~Crc32(data).
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_MEDIA_BASE_CRC_H_
#define TALIQ_MEDIA_BASE_CRC_H_

#include <cstdint>

namespace taliq::media {

// Runs the register `crc` over `len` bytes at `data`: for each byte,
// crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF]. A null `data` returns `crc` unchanged.
uint32_t crc32(const void* data, uint32_t len, uint32_t crc = 0xFFFFFFFFu);

// `value` shifted left by `shift` mod 32 with its own bit 31 put back; unchanged for shift <= 0.
int32_t sshl(int32_t value, int32_t shift);

// `value` shifted right arithmetically (bit 31 fills the vacated bits; 31 or more places leave
// only the sign); unchanged for shift <= 0.
int32_t sshr(int32_t value, int32_t shift);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_CRC_H_
