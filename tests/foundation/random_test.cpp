/*
 * Checks bounded draws, secure bytes and the seeded sequence. The random sources are judged by
 * their bounds and by statistics loose enough that an even generator practically never fails them,
 * while the seeded one is compared value by value.
 */
#include "foundation/random.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace taliq {
namespace {

TEST(RandomTest, StaysInRange) {
  // A bound of 0 is a legal argument and gives 0, the same as a bound of 1.
  EXPECT_EQ(Random(0), 0u);
  EXPECT_EQ(Random(1), 0u);
  std::array<int, 10> seen{};
  for (int i = 0; i < 10000; ++i) {
    const uint32_t v = Random(10);
    ASSERT_LT(v, 10u);
    ++seen[v];
  }
  // Each value is expected about 1000 times in 10000 draws, so a count of zero points to a value
  // that cannot be reached.
  for (int count : seen) EXPECT_GT(count, 0);
  for (int i = 0; i < 1000; ++i) {
    const int64_t v = RandomRange(1, 254);
    ASSERT_GE(v, 1);
    ASSERT_LE(v, 254);
  }
  EXPECT_EQ(RandomRange(5, 5), 5);
  // A reversed range gives back its first argument.
  EXPECT_EQ(RandomRange(7, 3), 7);
  EXPECT_LT(Random(0xFFFFFFFFu), 0xFFFFFFFFu);
}

// Many threads drawing at once must neither race (checked under the sanitizers) nor get stuck
// on one value.
TEST(RandomTest, ManyThreadsDrawAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kDraws = 5000;
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own inner vector and the outer one is never resized, so no
    // lock is needed. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(Random(1000000));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint32_t> distinct;
  for (const auto& values : drawn) {
    for (uint32_t v : values) {
      ASSERT_LT(v, 1000000u);
      distinct.insert(v);
    }
  }
  // 40000 draws from a million values: collisions are rare, a shared broken state is not.
  EXPECT_GT(distinct.size(), 35000u);
}

TEST(SecureRandomTest, FillsAndDiffers) {
  const std::string a = SecureRandomBytes(32);
  const std::string b = SecureRandomBytes(32);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(SecureRandomBytes(0), "");
  std::vector<uint8_t> big(1 << 20);
  ASSERT_TRUE(SecureRandomFill(big.data(), big.size()));
  size_t zeros = 0;
  for (uint8_t v : big) zeros += v == 0;
  // An even source gives about 4096 zeros in 1048576 bytes. The limit of 8192 catches a stretch of
  // the buffer left at its initial zeros.
  EXPECT_LT(zeros, big.size() / 128);
}

TEST(FixedSequenceTest, SameSeedSameValues) {
  FixedSequence a(42);
  FixedSequence b(42);
  FixedSequence c(43);
  for (int i = 0; i < 10; ++i) {
    const uint64_t v = a.Next();
    EXPECT_EQ(v, b.Next());
    EXPECT_NE(v, c.Next());
  }
  // SplitMix64's published first output for seed 0.
  EXPECT_EQ(FixedSequence(0).Next(), 0xE220A8397B1DCDAFull);
}

}  // namespace
}  // namespace taliq
