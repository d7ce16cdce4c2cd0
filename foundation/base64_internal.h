// The block loops shared by base64*.cpp; not for callers (use base64.h).
#ifndef TALIQ_FOUNDATION_BASE64_INTERNAL_H_
#define TALIQ_FOUNDATION_BASE64_INTERNAL_H_

#include <cstddef>
#include <cstdint>

namespace taliq::base64_internal {

// Input bytes and output characters of one AVX2 encoding block, and the bytes it reads.
inline constexpr size_t kEncodeBlockBytes = 24;
inline constexpr size_t kEncodeBlockChars = 32;
inline constexpr size_t kEncodeBlockReads = 28;

// Input characters and output bytes of one AVX2 decoding block (whose store writes 32).
inline constexpr size_t kDecodeBlockChars = 32;
inline constexpr size_t kDecodeBlockBytes = 24;

// Encodes `blocks` blocks: reads in[0, 24 * (blocks - 1) + 28), writes out[0, 32 * blocks).
// Only where base64::Avx2Supported().
void EncodeBlocksAvx2(const uint8_t* in, size_t blocks, char* out);

// Decodes `blocks` blocks of 32 alphabet characters: reads in[0, 32 * blocks), writes
// out[0, 24 * (blocks - 1) + 32) (the last 8 bytes are scratch the caller overwrites). Returns
// false when any character is outside the alphabet ("=" included). Only where
// base64::Avx2Supported().
bool DecodeBlocksAvx2(const char* in, size_t blocks, uint8_t* out);

}  // namespace taliq::base64_internal

#endif  // TALIQ_FOUNDATION_BASE64_INTERNAL_H_
