// The multiplier and addend of each running-key scramble pair (see scramblers.h). They are part
// of the overlay's wire and file formats: fixed, and identical on every node.
//
// Threads: constants only.
#ifndef TALIQ_FOUNDATION_SCRAMBLER_STEPS_H_
#define TALIQ_FOUNDATION_SCRAMBLER_STEPS_H_

#include <cstdint>

namespace taliq::scramble {

struct KeyStep {
  uint16_t m;
  uint16_t a;
};

// Odd multipliers keep every key bit in play.
inline constexpr KeyStep k2 = {0x9E37, 0x7F4A};
inline constexpr KeyStep k3a = {0x6C8B, 0x1D25};
inline constexpr KeyStep k12 = {0xB5AD, 0x3C61};
inline constexpr KeyStep k54 = {0x8A5F, 0x4E93};
inline constexpr KeyStep k63 = {0xC2B3, 0x2A17};
inline constexpr KeyStep k64 = {0xD7E1, 0x6B39};
inline constexpr KeyStep k67 = {0xA3C5, 0x5D0F};

}  // namespace taliq::scramble

#endif  // TALIQ_FOUNDATION_SCRAMBLER_STEPS_H_
