// Which vector lanes scramble E2Batch's strings side by side, for tests that cross-check every
// kind this processor has against the byte-serial definition.
//
// Threads: any thread may call these.
#ifndef TALIQ_FOUNDATION_SCRAMBLERS_LANES_H_
#define TALIQ_FOUNDATION_SCRAMBLERS_LANES_H_

#include <span>

#include "foundation/scramblers.h"

namespace taliq::scramble {

enum class Lanes : uint8_t {
  // Four strings at a time in general-purpose registers.
  kScalar,
  // Sixteen strings at a time in SSE2 registers (two sets of eight).
  kSse2,
  // Thirty-two strings at a time in AVX2 registers (two sets of sixteen).
  kAvx2,
};

// Whether this processor can run `lanes`.
bool LanesAvailable(Lanes lanes);

// E2Batch on the given lanes, which must be available. E2Batch itself takes the widest.
void E2BatchOn(Lanes lanes, std::span<const E2Job> jobs);

}  // namespace taliq::scramble

#endif  // TALIQ_FOUNDATION_SCRAMBLERS_LANES_H_
