// The library scan's hashing: whole-file and piece hashes against OpenSSL, the throttle table
// and a stop inside a file.
#include "library/hashing.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <vector>

#include "tests/library/scan_fixture.h"
#include "transfer/piece_size.h"

namespace taliq::library {
namespace {

using test_support::Content;
using test_support::OpenSslSha1;

// Shared setup: the constructor fills index_ through ICH_init_phash_indexs before a test body can
// pass it to hash_compute.
class HashingTest : public test::TempHomeTest {
 protected:
  HashingTest() { index_.ICH_init_phash_indexs(); }
  // The file name comes from the size alone, so a second Put of the same size in one test
  // overwrites the first file.
  std::string Put(size_t size, int seed) {
    const std::string path = (home() / ("f" + std::to_string(size))).string();
    test::WriteFile(path, Content(size, seed));
    return path;
  }
  transfer::tindex index_;
};

TEST_F(HashingTest, DigestsAndPieceHashesAtTheEdges) {
  const size_t kPiece = 262144;
  // The sizes sit on both sides of 1024, where the expectations below change, and on or just past
  // multiples of 262144, so both full and short last pieces occur.
  const size_t sizes[] = {0,         1,         1023,          1024,          1025,
                          10240,     kPiece,    kPiece + 1,    2 * kPiece,    3 * kPiece + 7,
                          10485760 + 1};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string bytes = Content(size, int(size));
    const std::string path = Put(size, int(size));
    const auto hashed = hash_compute(index_, path, int64_t(size), HashThrottleFromPriority(5), {});
    ASSERT_TRUE(hashed.has_value());
    EXPECT_EQ(hashed->sha1, OpenSslSha1(bytes));
    if (size <= 1024) {
      EXPECT_TRUE(hashed->hash_of_phash.empty());
      EXPECT_EQ(hashed->phash_index, 0u);
      continue;
    }
    const size_t piece = transfer::ICH_calc_chunk_size(int64_t(size));
    std::string pieces;
    for (size_t at = 0; at < size; at += piece) {
      pieces += OpenSslSha1(std::string_view(bytes).substr(at, piece));
    }
    // A SHA-1 digest takes 20 raw bytes and a short last piece counts as one more: with pieces of
    // 262144 bytes, 786439 bytes would give 4.
    EXPECT_EQ(pieces.size() / 20, (size + piece - 1) / piece);
    // The result carries one hash over the joined piece digests, not the digests themselves.
    EXPECT_EQ(hashed->hash_of_phash, OpenSslSha1(pieces));
    EXPECT_GT(hashed->phash_index, 0u);
  }
}

TEST_F(HashingTest, ThrottleByPriority) {
  struct Case {
    int64_t priority;
    uint32_t pause;
  };
  // Priorities outside 0 to 5, here 6 and -10, get the same pause as priority 2.
  const Case cases[] = {{5, 0}, {4, 1}, {3, 5}, {2, 12}, {1, 25}, {0, 50}, {6, 12}, {-10, 12}};
  const std::string path = Put(102400, 1);  // 100 blocks and the empty read after them
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priority);
    EXPECT_EQ(HashThrottlePause(HashThrottleFromPriority(c.priority)), c.pause);
    std::vector<uint32_t> pauses;
    HashControl control;
    control.sleep = [&](uint32_t ms) { pauses.push_back(ms); };
    ASSERT_TRUE(hash_compute(index_, path, 102400, HashThrottleFromPriority(c.priority), control));
    // A pause of 0 must not call sleep at all, so the expected list is then empty.
    EXPECT_EQ(pauses, c.pause ? std::vector<uint32_t>(11, c.pause) : std::vector<uint32_t>{});
  }
}

TEST_F(HashingTest, ReportsRefreshTheThrottle) {
  const std::string path = Put(204800, 2);
  uint32_t now = 0;
  int reports = 0;
  std::vector<uint32_t> pauses;
  HashControl control;
  // The clock moves only when hash_compute asks for it, 100 per call, which makes the reports
  // independent of real time.
  control.tick = [&] { return now += 100; };
  control.sleep = [&](uint32_t ms) { pauses.push_back(ms); };
  // Hashing starts at priority 5, which never pauses, so a recorded pause can only come from the
  // throttle returned here.
  control.report = [&] {
    ++reports;
    return HashThrottleFromPriority(0);
  };
  ASSERT_TRUE(hash_compute(index_, path, 204800, HashThrottleFromPriority(5), control));
  EXPECT_GT(reports, 0);
  ASSERT_FALSE(pauses.empty());
  EXPECT_EQ(pauses.back(), 50u);
}

TEST_F(HashingTest, NothingWhenStoppedShortOrMissing) {
  const std::string path = Put(102400, 3);
  std::stop_source stop;
  HashControl control;
  int pauses = 0;
  control.stop = stop.get_token();
  // The stop comes from inside the third pause; a count of exactly 3 afterwards shows that no
  // further pause began. Priority 0 is needed because priority 5 would never call sleep.
  control.sleep = [&](uint32_t) {
    if (++pauses == 3) stop.request_stop();
  };
  EXPECT_FALSE(hash_compute(index_, path, 102400, HashThrottleFromPriority(0), control));
  EXPECT_EQ(pauses, 3);
  // The stated size is one byte more than the file holds, so the read falls short and no result
  // comes back.
  EXPECT_FALSE(hash_compute(index_, path, 102401, HashThrottleFromPriority(5), {}));
  EXPECT_FALSE(hash_compute(index_, path + ".missing", 10, HashThrottleFromPriority(5), {}));
  EXPECT_EQ(FileSha1(path), OpenSslSha1(Content(102400, 3)));
  EXPECT_FALSE(FileSha1(path + ".missing"));
}

}  // namespace
}  // namespace taliq::library
