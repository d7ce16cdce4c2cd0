// The vector kernel of the side-by-side scrambler: one lane per string, each lane's running key
// in a 16-bit vector element, 16 bytes of every lane per block.
//
// A block's rows (16 bytes of each lane) are transposed in registers so that one vector holds
// one byte position of every lane; each key step is then a shift, xor, add, multiply and add
// over all lanes at once, and the scrambled bytes are transposed back. The instruction-set
// specific parts come from a traits type; the kernels are compiled in their own files, each
// for its instruction set, and chosen at run time.
//
// Threads: pure functions over the caller's BlockRun; any thread may call them.
#ifndef TALIQ_FOUNDATION_SCRAMBLERS_BLOCKS_H_
#define TALIQ_FOUNDATION_SCRAMBLERS_BLOCKS_H_

#include <cstddef>
#include <cstdint>

#include "foundation/scrambler_steps.h"

namespace taliq::scramble::blocks {

inline constexpr size_t kBlockBytes = 16;
inline constexpr size_t kMaxLanes = 32;

// The lanes of one run: for every lane l and every block b, the 16 bytes at src[l] + 16 * b
// become their scrambled form at dst[l] + 16 * b under the running key keys[l], which is left
// as the key after the run. A lane's dst may equal its src; lanes must not write where another
// lane reads, except that lanes sharing one src and dst (a sink for idle lanes) give garbage
// there and nothing else.
struct BlockRun {
  const uint8_t* src[kMaxLanes];
  uint8_t* dst[kMaxLanes];
  uint16_t keys[kMaxLanes];
};

// Scrambles `blocks` blocks of the first 16 (SSE2) or 32 (AVX2) lanes of `run`. The AVX2
// kernel must only run where the processor has AVX2.
void ScrambleBlocksSse2(BlockRun& run, size_t blocks, KeyStep step);
void ScrambleBlocksAvx2(BlockRun& run, size_t blocks, KeyStep step);

// Register i holds row i (with rows i + 8 in a second 128-bit half, if any). Unpacking 16-, 32-
// and 64-bit elements of register pairs 1, 2 and 4 apart leaves register i with byte positions
// 2j and 2j + 1 of every row, j = the 3 bits of i reversed, as the low and high byte of that
// row's 16-bit element. The same network turns 8 registers holding positions (2j, 2j + 1) in
// register j back into rows, with register i holding row (i reversed).
template <typename V>
inline void Transpose(typename V::Reg (&r)[8]) {
  typename V::Reg t[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = V::Lo16(r[i], r[i + 1]);
    t[i + 1] = V::Hi16(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    if ((i & 2) != 0) continue;
    r[i] = V::Lo32(t[i], t[i + 2]);
    r[i + 2] = V::Hi32(t[i], t[i + 2]);
  }
  for (int i = 0; i < 4; ++i) {
    t[i] = V::Lo64(r[i], r[i + 4]);
    t[i + 4] = V::Hi64(r[i], r[i + 4]);
  }
  for (int i = 0; i < 8; ++i) r[i] = t[i];
}

inline constexpr int kReversed3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// `kGroups` sets of V's lanes in flight at once: one key chain waits on its multiply most of
// the time, and the other set's steps fill the wait.
template <typename V, int kGroups>
inline void ScrambleBlocks(BlockRun& run, size_t blocks, KeyStep step) {
  using Reg = typename V::Reg;
  const Reg m = V::Splat(step.m);
  const Reg a = V::Splat(step.a);
  const Reg low = V::Splat(0xFF);
  Reg k[kGroups];
  for (int g = 0; g < kGroups; ++g) k[g] = V::LoadKeys(run.keys + g * V::kLanes);
  for (size_t off = 0; off < blocks * kBlockBytes; off += kBlockBytes) {
    Reg r[kGroups][8];
    for (int g = 0; g < kGroups; ++g) {
      for (int i = 0; i < 8; ++i) r[g][i] = V::LoadRow(run, g * V::kLanes + i, off);
      Transpose<V>(r[g]);
    }
    Reg y[kGroups][8];
    for (int j = 0; j < 8; ++j) {
      for (int g = 0; g < kGroups; ++g) {
        const Reg pair = r[g][kReversed3[j]];
        const Reg in0 = V::And(pair, low);
        const Reg in1 = V::Srli8(pair);
        const Reg c0 = V::Xor(in0, V::Srli8(k[g]));
        k[g] = V::Add(V::Mullo(V::Add(k[g], c0), m), a);
        const Reg c1 = V::Xor(in1, V::Srli8(k[g]));
        k[g] = V::Add(V::Mullo(V::Add(k[g], c1), m), a);
        y[g][j] = V::Or(c0, V::Slli8(c1));
      }
    }
    for (int g = 0; g < kGroups; ++g) {
      Transpose<V>(y[g]);
      for (int i = 0; i < 8; ++i) V::StoreRow(run, g * V::kLanes + kReversed3[i], off, y[g][i]);
    }
  }
  for (int g = 0; g < kGroups; ++g) V::StoreKeys(run.keys + g * V::kLanes, k[g]);
}

}  // namespace taliq::scramble::blocks

#endif  // TALIQ_FOUNDATION_SCRAMBLERS_BLOCKS_H_
