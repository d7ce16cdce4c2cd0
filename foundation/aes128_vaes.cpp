// AES-128 on the processor's VAES instructions over 512-bit registers: each instruction runs one
// round on four blocks. The schedules are those of the AES-NI implementation (VAES applies the
// same round to each 128-bit lane), each round key repeated into the four lanes. Eight registers,
// 32 blocks, go through the rounds side by side to hide the latency of the instructions; the last
// one to three blocks are read and written under a mask.
//
// The functions carry their own target attribute, so the rest of the build needs no
// instruction-set flags; callers must check VaesSupported() first.
#include <immintrin.h>

#include "foundation/aes128.h"

namespace taliq::aes128_internal {
namespace {

#define TALIQ_VAES_TARGET __attribute__((target("vaes,avx512f,aes,sse4.1")))

constexpr size_t kRegisters = 8;
constexpr size_t kBlocksPerRegister = 4;

enum class Direction { kEncrypt, kDecrypt };

template <Direction direction>
TALIQ_VAES_TARGET inline __m512i Round(__m512i blocks, __m512i key) {
  if constexpr (direction == Direction::kEncrypt) return _mm512_aesenc_epi128(blocks, key);
  return _mm512_aesdec_epi128(blocks, key);
}

template <Direction direction>
TALIQ_VAES_TARGET inline __m512i LastRound(__m512i blocks, __m512i key) {
  if constexpr (direction == Direction::kEncrypt) return _mm512_aesenclast_epi128(blocks, key);
  return _mm512_aesdeclast_epi128(blocks, key);
}

template <Direction direction>
TALIQ_VAES_TARGET inline __m512i RunRegister(const __m512i* k, __m512i b) {
  b = _mm512_xor_si512(b, k[0]);
  for (int r = 1; r < 10; ++r) b = Round<direction>(b, k[r]);
  return LastRound<direction>(b, k[10]);
}

template <Direction direction>
TALIQ_VAES_TARGET void Run(const uint8_t* schedule, const uint8_t* in, uint8_t* out,
                           size_t blocks) {
  __m512i k[11];
  for (int r = 0; r < 11; ++r) {
    // The masked form: GCC 12's unmasked broadcast trips -Wuninitialized in its own header.
    k[r] = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule) + r));
  }
  size_t i = 0;
  for (; i + kRegisters * kBlocksPerRegister <= blocks; i += kRegisters * kBlocksPerRegister) {
    __m512i b[kRegisters];
#pragma GCC unroll 8
    for (size_t l = 0; l < kRegisters; ++l) {
      b[l] = _mm512_xor_si512(_mm512_loadu_si512(in + 16 * i + 64 * l), k[0]);
    }
    for (int r = 1; r < 10; ++r) {
#pragma GCC unroll 8
      for (size_t l = 0; l < kRegisters; ++l) b[l] = Round<direction>(b[l], k[r]);
    }
#pragma GCC unroll 8
    for (size_t l = 0; l < kRegisters; ++l) {
      _mm512_storeu_si512(out + 16 * i + 64 * l, LastRound<direction>(b[l], k[10]));
    }
  }
  for (; i + kBlocksPerRegister <= blocks; i += kBlocksPerRegister) {
    _mm512_storeu_si512(out + 16 * i, RunRegister<direction>(k, _mm512_loadu_si512(in + 16 * i)));
  }
  if (i < blocks) {
    // Two 64-bit elements per block; the masked-off part is neither read nor written.
    const auto mask = static_cast<__mmask8>((1u << (2 * (blocks - i))) - 1);
    const __m512i b = _mm512_maskz_loadu_epi64(mask, in + 16 * i);
    _mm512_mask_storeu_epi64(out + 16 * i, mask, RunRegister<direction>(k, b));
  }
}

void Encrypt(const uint8_t* enc, const uint8_t* in, uint8_t* out, size_t blocks) {
  Run<Direction::kEncrypt>(enc, in, out, blocks);
}

void Decrypt(const uint8_t* dec, const uint8_t* in, uint8_t* out, size_t blocks) {
  Run<Direction::kDecrypt>(dec, in, out, blocks);
}

}  // namespace

bool VaesSupported() {
  static const bool supported = [] {
    // The feature bits may still be unset when this runs from a static constructor.
    __builtin_cpu_init();
    return __builtin_cpu_supports("vaes") != 0 && __builtin_cpu_supports("avx512f") != 0 &&
           AesNiSupported();
  }();
  return supported;
}

const Implementation kVaes = {&PrepareAesNi, &Encrypt, &Decrypt};

}  // namespace taliq::aes128_internal
