// Seeded mutation of valid inputs for the tests of parsers of outside input.
//
// RunMutations derives one generator per case from a seed, makes a mutant of the valid inputs
// (bit flips, truncations, edits of 1-, 2- and 4-byte fields towards edge values, insertions
// and deletions, splices of two inputs) and hands it to the check. A failing expectation shows
// the seed in its trace; a crash (a sanitizer report, a signal) prints it to stderr before the
// process dies. Setting TALIQ_MUTATION_SEED to a seed replays that one case alone.
//
// Thread safety: call from the test's main thread, one run at a time.
#ifndef TALIQ_TESTS_SUPPORT_MUTATION_H_
#define TALIQ_TESTS_SUPPORT_MUTATION_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace taliq::test {
namespace mutation_internal {

inline volatile uint64_t g_seed = 0;
inline volatile bool g_running = false;

// Writes "mutation seed N" to stderr with async-signal-safe calls only.
inline void PrintSeed() {
  if (!g_running) return;
  char text[48] = "\nmutation seed ";
  size_t at = 15;
  char digits[24];
  size_t n = 0;
  uint64_t value = g_seed;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) text[at++] = digits[--n];
  text[at++] = '\n';
  (void)!::write(STDERR_FILENO, text, at);
}

inline void OnSignal(int signal) {
  PrintSeed();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

inline void InstallReporters() {
  static const bool installed = [] {
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(PrintSeed);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, OnSignal);
    return true;
  }();
  (void)installed;
}

inline uint8_t EdgeByte(std::mt19937_64& random) {
  static constexpr uint8_t kEdges[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  return kEdges[random() % sizeof(kEdges)];
}

}  // namespace mutation_internal

// One mutant of `valid` made by the generator of `seed`.
inline std::string Mutate(const std::vector<std::string>& valid, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string out = valid.empty() ? std::string() : valid[random() % valid.size()];
  const int steps = 1 + static_cast<int>(random() % 3);
  for (int step = 0; step < steps; ++step) {
    const size_t size = out.size();
    switch (random() % 7) {
      case 0:  // bit flips
        for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n && size > 0; ++i) {
          const size_t at = random() % size;
          out[at] = static_cast<char>(out[at] ^ (1u << (random() % 8)));
        }
        break;
      case 1:  // truncation
        out.resize(size == 0 ? 0 : random() % size);
        break;
      case 2: {  // a 1-, 2- or 4-byte field set to an edge value, either byte order
        const size_t width = size_t{1} << (random() % 3);
        if (size < width) break;
        const size_t at = random() % (size - width + 1);
        const uint8_t edge = mutation_internal::EdgeByte(random);
        const bool low_first = random() % 2 == 0;
        for (size_t i = 0; i < width; ++i) {
          const bool top = low_first ? i + 1 == width : i == 0;
          out[at + i] = static_cast<char>(top || edge == 0x00 || edge == 0xFF ? edge : 0);
        }
        break;
      }
      case 3: {  // a digit run replaced by an edge number, for text formats
        static constexpr std::string_view kNumbers[] = {"0", "-1", "4294967296", "65536",
                                                        "99999999999999999999", "-9223372036854775809"};
        const size_t at = size == 0 ? 0 : random() % size;
        const size_t first = out.find_first_of("0123456789", at);
        if (first == std::string::npos) break;
        const size_t last = out.find_first_not_of("0123456789", first);
        out.replace(first, (last == std::string::npos ? size : last) - first,
                    kNumbers[random() % std::size(kNumbers)]);
        break;
      }
      case 4: {  // insertion of random or repeated bytes
        const size_t at = size == 0 ? 0 : random() % (size + 1);
        std::string bytes(1 + random() % 8, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        out.insert(at, bytes);
        break;
      }
      case 5: {  // deletion of a run
        if (size == 0) break;
        const size_t at = random() % size;
        out.erase(at, 1 + random() % std::min<size_t>(16, size - at));
        break;
      }
      default: {  // splice: a prefix of this one and a suffix of another valid input
        if (valid.empty()) break;
        const std::string& other = valid[random() % valid.size()];
        const size_t cut = size == 0 ? 0 : random() % (size + 1);
        const size_t from = other.empty() ? 0 : random() % (other.size() + 1);
        out = out.substr(0, cut) + other.substr(from);
        break;
      }
    }
  }
  return out;
}

// Calls `check` with the valid inputs, then with `rounds` mutants (seeds first_seed,
// first_seed + 1, ...), or only with the mutant of TALIQ_MUTATION_SEED when it is set.
template <class Check>
void RunMutations(const std::vector<std::string>& valid, Check check, uint64_t rounds = 3000,
                  uint64_t first_seed = 1) {
  mutation_internal::InstallReporters();
  uint64_t begin = first_seed;
  uint64_t end = first_seed + rounds;
  if (const char* replay = std::getenv("TALIQ_MUTATION_SEED")) {
    begin = std::strtoull(replay, nullptr, 10);
    end = begin + 1;
  } else {
    for (const std::string& input : valid) check(input);
  }
  for (uint64_t seed = begin; seed < end; ++seed) {
    mutation_internal::g_seed = seed;
    mutation_internal::g_running = true;
    SCOPED_TRACE("mutation seed " + std::to_string(seed) + " (TALIQ_MUTATION_SEED replays it)");
    check(Mutate(valid, seed));
    mutation_internal::g_running = false;
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SUPPORT_MUTATION_H_
