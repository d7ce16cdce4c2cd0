// Random numbers of the process: Random/RandomRange for ordinary randomness (one generator for
// the whole process, seeded from the kernel, guarded by a mutex), SecureRandomFill and
// SecureRandomBytes for keys, passwords, tokens and nonces (straight from getrandom()), and
// FixedSequence, a deterministic sequence that builds the constant tables of the wire formats
// at compile time.
//
// Every function may be called from any thread at any time.
#ifndef TALIQ_FOUNDATION_RANDOM_H_
#define TALIQ_FOUNDATION_RANDOM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace taliq {

// A number from 0 to n - 1 (Random(n) of the runtime); 0 when n is 0.
uint32_t Random(uint32_t n);

// A number from lo to hi, both included; lo when hi < lo.
int64_t RandomRange(int64_t lo, int64_t hi);

// Fills `size` bytes from the kernel's cryptographic generator. Returns false only when the
// kernel cannot deliver (the bytes are then unspecified and must not be used).
bool SecureRandomFill(void* data, size_t size);

// `size` bytes from SecureRandomFill; empty when it fails.
std::string SecureRandomBytes(size_t size);

// A fixed pseudo-random sequence (SplitMix64) for building constant tables at compile time. The
// same seed gives the same values on every node and build; never use it for anything secret.
class FixedSequence {
 public:
  constexpr explicit FixedSequence(uint64_t seed) : state_(seed) {}
  constexpr uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_RANDOM_H_
