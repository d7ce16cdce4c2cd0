#include "foundation/block_scramblers.h"

#include <algorithm>
#include <array>

#include "foundation/random.h"
#include "foundation/scrambler_key.h"

namespace taliq::scramble {
namespace {

// One chained pass: byte i is xor-ed with the high byte of a running key that absorbs every
// scrambled byte before it, so a pass carries each byte's influence to the end of the block.
struct Pass {
  uint16_t key;
  uint16_t m;
  uint16_t a;
};

void ChainForward(ScrambleBlock block, Pass pass) {
  uint16_t k = pass.key;
  for (uint8_t& byte : block) {
    byte = static_cast<uint8_t>(byte ^ (k >> 8));
    k = NextScrambleKey(k, byte, pass.m, pass.a);
  }
}

void UnchainForward(ScrambleBlock block, Pass pass) {
  uint16_t k = pass.key;
  for (uint8_t& byte : block) {
    const uint8_t c = byte;
    byte = static_cast<uint8_t>(c ^ (k >> 8));
    k = NextScrambleKey(k, c, pass.m, pass.a);
  }
}

using SBox = std::array<uint8_t, 256>;

// A fixed byte permutation (Fisher-Yates over a fixed sequence) and its inverse.
constexpr SBox MakeSBox(uint64_t seed) {
  SBox box{};
  for (size_t i = 0; i < box.size(); ++i) box[i] = static_cast<uint8_t>(i);
  FixedSequence sequence(seed);
  for (size_t i = box.size() - 1; i > 0; --i) {
    const size_t j = static_cast<size_t>(sequence.Next() % (i + 1));
    const uint8_t t = box[i];
    box[i] = box[j];
    box[j] = t;
  }
  return box;
}

constexpr SBox Invert(const SBox& box) {
  SBox inverse{};
  for (size_t i = 0; i < box.size(); ++i) inverse[box[i]] = static_cast<uint8_t>(i);
  return inverse;
}

// UDP-key block: three chained passes with the block reversed between them; the reversal makes
// the next pass carry the tail's influence back to the head.
constexpr Pass kUdpPasses[3] = {
    {0x3A71, 0x8E2B, 0x1F6D}, {0xC45D, 0x5B97, 0x7C29}, {0x19E3, 0xE4C5, 0x3B8F}};

// Cache-key block: byte substitution, then four chained passes each followed by a rotation.
constexpr SBox kCacheBox = MakeSBox(0x54414C49510B0001ull);
constexpr SBox kCacheBoxInverse = Invert(kCacheBox);
constexpr Pass kCachePasses[4] = {{0x6D2F, 0xA9B1, 0x2E47},
                                  {0xB813, 0x7D35, 0x6A5B},
                                  {0x04C9, 0xC66F, 0x51E3},
                                  {0xE7A5, 0x9B1D, 0x0F75}};
constexpr ptrdiff_t kCacheRotation = 173;

}  // namespace

void ScrambleUdpKeyBlock(ScrambleBlock block) {
  for (size_t i = 0; i < std::size(kUdpPasses); ++i) {
    if (i > 0) std::reverse(block.begin(), block.end());
    ChainForward(block, kUdpPasses[i]);
  }
}

void UnscrambleUdpKeyBlock(ScrambleBlock block) {
  for (size_t i = std::size(kUdpPasses); i-- > 0;) {
    UnchainForward(block, kUdpPasses[i]);
    if (i > 0) std::reverse(block.begin(), block.end());
  }
}

void ScrambleCacheKeyBlock(ScrambleBlock block) {
  for (uint8_t& byte : block) byte = kCacheBox[byte];
  for (const Pass& pass : kCachePasses) {
    ChainForward(block, pass);
    std::rotate(block.begin(), block.begin() + kCacheRotation, block.end());
  }
}

void UnscrambleCacheKeyBlock(ScrambleBlock block) {
  for (size_t i = std::size(kCachePasses); i-- > 0;) {
    std::rotate(block.begin(), block.end() - kCacheRotation, block.end());
    UnchainForward(block, kCachePasses[i]);
  }
  for (uint8_t& byte : block) byte = kCacheBoxInverse[byte];
}

}  // namespace taliq::scramble
