/*
 * Draws ordinary numbers from one lazily built Mersenne Twister behind a mutex, and secret bytes
 * straight from getrandom(), which also supplies that generator's 256-bit seed unless it fails.
 */
#include "foundation/random.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <random>

namespace taliq {
namespace {

struct SharedGenerator {
  std::mutex mutex;
  std::mt19937_64 engine;

  SharedGenerator() {
    std::seed_seq::result_type seed[8] = {};
    if (!SecureRandomFill(seed, sizeof seed)) {
      std::random_device device;
      for (auto& word : seed) word = device();
    }
    std::seed_seq sequence(std::begin(seed), std::end(seed));
    engine.seed(sequence);
  }
};

SharedGenerator& Shared() {
  static SharedGenerator generator;
  return generator;
}

}  // namespace

uint32_t Random(uint32_t n) {
  if (n == 0) return 0;
  // Widening to 64 bits first keeps n - 1 exact over the whole range of n; Random(6) asks for 0 to
  // 5.
  return static_cast<uint32_t>(RandomRange(0, static_cast<int64_t>(n) - 1));
}

int64_t RandomRange(int64_t lo, int64_t hi) {
  // The distribution requires lo <= hi, so an inverted range must not reach it.
  if (hi <= lo) return lo;
  std::uniform_int_distribution<int64_t> distribution(lo, hi);
  SharedGenerator& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  return distribution(shared.engine);
}

bool SecureRandomFill(void* data, size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    // getrandom() may deliver fewer bytes than asked, so the loop advances by what arrived; a call
    // interrupted by a signal is simply repeated.
    const ssize_t got = getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

std::string SecureRandomBytes(size_t size) {
  std::string out(size, '\0');
  if (!SecureRandomFill(out.data(), out.size())) return {};
  return out;
}

}  // namespace taliq
