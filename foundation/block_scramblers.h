// The two 512-byte block scramblers of the supernode login proofs: one for the UDP-key proof,
// one for the cache-key proof. Both ends of a supernode link run the same routines, so their
// transformations are fixed here and never change; each has an exact inverse.
//
// Pure functions over the caller's block; any thread may call them.
#ifndef TALIQ_FOUNDATION_BLOCK_SCRAMBLERS_H_
#define TALIQ_FOUNDATION_BLOCK_SCRAMBLERS_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace taliq::scramble {

inline constexpr size_t kScrambleBlockSize = 512;
using ScrambleBlock = std::span<uint8_t, kScrambleBlockSize>;

// Transforms the block of the UDP-key proof in place. Every output byte depends on every input
// byte.
void ScrambleUdpKeyBlock(ScrambleBlock block);
// The exact inverse of ScrambleUdpKeyBlock.
void UnscrambleUdpKeyBlock(ScrambleBlock block);

// Transforms the block of the cache-key proof in place; a different transformation from the
// UDP-key one, with the same diffusion.
void ScrambleCacheKeyBlock(ScrambleBlock block);
// The exact inverse of ScrambleCacheKeyBlock.
void UnscrambleCacheKeyBlock(ScrambleBlock block);

}  // namespace taliq::scramble

#endif  // TALIQ_FOUNDATION_BLOCK_SCRAMBLERS_H_
