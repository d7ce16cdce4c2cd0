// SecHash2 (the runtime's TSecHash2): the login proof of the overlay's old supernode link. A
// text passes a byte-wise scramble by fixed tables, is repeated, and is hashed by a function of
// SHA-1's structure (padding, schedule, steps) with its own initial chaining words and step
// constants. The supernode that checks the proof uses the same constants, all fixed here.
//
// Stateless; any thread may call any function.
#ifndef TALIQ_FOUNDATION_SEC_HASH2_H_
#define TALIQ_FOUNDATION_SEC_HASH2_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq {

class SecHash2 {
 public:
  // The text lengths the pre-scramble's tables cover. The link passes 16-byte challenges.
  static constexpr size_t kMinText = 12;
  static constexpr size_t kMaxText = 127;

  // The 20-byte login proof of `fe` (Compute): Abcc(PreScramble(fe)). Empty when `fe` is
  // shorter than kMinText or longer than kMaxText bytes.
  static std::string Compute(std::string_view fe);

  // The scrambled and repeated text that Compute hashes: 32 times the length of `fe`. Its first
  // byte is derived from bytes 2 and 12, so texts that differ only in their first byte give the
  // same result. Empty outside kMinText..kMaxText.
  static std::string PreScramble(std::string_view fe);

  // The SHA-1-shaped hash of `text` with this hash's own initial words and step constants, as
  // 20 bytes, each chaining word most significant byte first.
  static std::string Abcc(std::string_view text);
};

namespace internal {

// A hash of SHA-1's structure over `text` with initial chaining words `initial` and one step
// constant per group of 20 steps in `steps`; with SHA-1's values it is SHA-1.
std::string ShaShapedDigest(std::string_view text, const std::array<uint32_t, 5>& initial,
                            const std::array<uint32_t, 4>& steps);

}  // namespace internal
}  // namespace taliq

#endif  // TALIQ_FOUNDATION_SEC_HASH2_H_
