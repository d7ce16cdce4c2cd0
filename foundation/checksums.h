// CRC-32 (IEEE 802.3 / zlib polynomial) and the runtime's other checksums.
//
// Thread safety: pure functions over immutable tables; callable from any thread.
#ifndef TALIQ_FOUNDATION_CHECKSUMS_H_
#define TALIQ_FOUNDATION_CHECKSUMS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace taliq {

// Continues a CRC-32 over `size` bytes. `crc` is a finished CRC of the bytes
// before (0 to start), so Crc32(a + b) == Crc32Update(Crc32(a), b).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);

// The CRC-32 of `bytes`; 0 for no bytes.
inline uint32_t Crc32(std::string_view bytes) {
  return Crc32Update(0, bytes.data(), bytes.size());
}

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_CHECKSUMS_H_
