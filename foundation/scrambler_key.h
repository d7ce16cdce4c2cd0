// The running-key step shared by the stream and block scramblers.
//
// Threads: a pure function, callable from any thread.
#ifndef TALIQ_FOUNDATION_SCRAMBLER_KEY_H_
#define TALIQ_FOUNDATION_SCRAMBLER_KEY_H_

#include <cstdint>

namespace taliq::scramble {

// The key after absorbing byte `c`: (k + c) * m + a modulo 2^16. Computed in unsigned 32-bit
// arithmetic, where wrapping is defined, so every compiler gives the same keys.
constexpr uint16_t NextScrambleKey(uint16_t k, uint8_t c, uint16_t m, uint16_t a) {
  const uint32_t sum = uint32_t{k} + uint32_t{c};
  return static_cast<uint16_t>(sum * uint32_t{m} + uint32_t{a});
}

}  // namespace taliq::scramble

#endif  // TALIQ_FOUNDATION_SCRAMBLER_KEY_H_
