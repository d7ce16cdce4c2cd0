// The upload's range reader: the bytes and key chain the upload thread made itself, in order,
// a reader stopped and started again, its wake-up, and a file cut short.
#include "transfer/upload/range_reader.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"
#include "transfer/file.h"
#include "transfer/peer/replies.h"

namespace taliq::transfer::upload {
namespace {

class RangeReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_.resize(300000);
    std::mt19937 random(54);
    for (auto& b : bytes_) b = static_cast<uint8_t>(random());
    test::WriteFile(dir_.path() / "f",
                    std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
    file_ = TFile::Open(dir_ / "f", TFile::Mode::kRead);
    ASSERT_TRUE(file_);
  }

  test::TempDir dir_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<TFile> file_;
};

TEST_F(RangeReaderTest, GivesTheRangeInOrderEncipheredOrPlain) {
  struct Case {
    int64_t first, last;
    bool encipher;
  };
  for (const Case c : {Case{0, 299999, true}, Case{12345, 212344, true}, Case{7, 70000, false},
                       Case{299999, 299999, true}}) {
    std::vector<uint8_t> expected(bytes_.begin() + c.first, bytes_.begin() + c.last + 1);
    uint16_t key = 0x5A17;
    if (c.encipher) peer::EncipherInPlace(expected.data(), expected.size(), key);

    RangeReader reader(*file_, c.first, c.last, c.encipher, 0x5A17);
    std::vector<uint8_t> got, block;
    while (got.size() < expected.size() && reader.Take(block, /*wait=*/true)) {
      got.insert(got.end(), block.begin(), block.end());
    }
    EXPECT_EQ(got, expected) << c.first << ".." << c.last;
  }
}

// The upload thread stops a reader when its range ends, or when the upload goes halfway, and
// starts it on the next range: no block or wake-up of the old range may reach the new one.
TEST_F(RangeReaderTest, AReaderStoppedAtAnyPointGivesOnlyTheNextRange) {
  RangeReader reader;
  std::vector<uint8_t> block;
  // Bytes of the first range taken before it stops; the last is the whole range.
  for (const size_t taken_before_stop : {size_t{0}, size_t{1}, size_t{100000}, size_t{299000}}) {
    SCOPED_TRACE(taken_before_stop);
    reader.Start(*file_, 1000, 299999, true, 0x1111);
    for (size_t taken = 0; taken < taken_before_stop && reader.Take(block, /*wait=*/true);) {
      taken += block.size();
    }
    reader.Stop();
    EXPECT_FALSE(reader.Take(block, /*wait=*/false));
    pollfd wake{reader.wake_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&wake, 1, 0), 0);

    std::vector<uint8_t> expected(bytes_.begin() + 5, bytes_.begin() + 200005);
    uint16_t key = 0x2222;
    peer::EncipherInPlace(expected.data(), expected.size(), key);
    reader.Start(*file_, 5, 200004, true, 0x2222);
    std::vector<uint8_t> got;
    while (got.size() < expected.size() && reader.Take(block, /*wait=*/true)) {
      got.insert(got.end(), block.begin(), block.end());
    }
    EXPECT_EQ(got, expected);
    reader.Stop();
  }
}

// The upload thread takes blocks only when the poll finds the wake-up readable: every ready
// block must make it readable (or the upload waits out its pass), and a readable wake-up must
// always find a block.
TEST_F(RangeReaderTest, TheWakeUpIsReadableExactlyWhileABlockIsReady) {
  RangeReader reader(*file_, 0, 299999, true, 0x3333);
  std::vector<uint8_t> block;
  size_t taken = 0;
  while (taken < bytes_.size()) {
    pollfd wake{reader.wake_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&wake, 1, 10000), 1) << "no wake-up after " << taken << " bytes";
    ASSERT_TRUE(reader.Take(block, /*wait=*/false)) << "woken without a block after " << taken;
    taken += block.size();
  }
  EXPECT_EQ(taken, bytes_.size());
  pollfd wake{reader.wake_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&wake, 1, 0), 0);
}

// The upload thread names the range it expects next while the range is still being taken: the
// range's blocks come first and alone, and the next range, read meanwhile, is given whole from
// its own key once begun, whether the range was taken to its end or ended early; a next range
// not begun is never given.
TEST_F(RangeReaderTest, TheNextRangeIsReadAheadAndGivenOnlyOnceBegun) {
  const auto expected = [&](int64_t first, int64_t last, uint16_t key) {
    std::vector<uint8_t> bytes(bytes_.begin() + first, bytes_.begin() + last + 1);
    peer::EncipherInPlace(bytes.data(), bytes.size(), key);
    return bytes;
  };
  const auto take = [](RangeReader& reader, size_t size) {
    std::vector<uint8_t> got, block;
    while (got.size() < size && reader.Take(block, /*wait=*/true)) {
      got.insert(got.end(), block.begin(), block.end());
    }
    return got;
  };
  struct Case {
    size_t taken_before_next;  // of the range, before the next one is named
    bool whole;                // the range is taken to its end before it ends
    bool begin;                // the next range is begun (else the reader starts afresh)
  };
  RangeReader reader;
  for (const Case c :
       {Case{0, true, true}, Case{150000, true, true}, Case{250000, true, true},
        Case{40000, false, true}, Case{0, true, false}, Case{100000, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.taken_before_next << " " << c.whole << " " << c.begin);
    reader.Start(*file_, 10, 250009, true, 0x4444);
    std::vector<uint8_t> got = take(reader, c.taken_before_next);
    reader.Next(TFile::Open(dir_ / "f", TFile::Mode::kRead), 3, 290002, true, 0x5555);
    if (c.whole) {
      const std::vector<uint8_t> rest = take(reader, 250000 - got.size());
      got.insert(got.end(), rest.begin(), rest.end());
      EXPECT_EQ(got, expected(10, 250009, 0x4444));
      std::vector<uint8_t> block;
      EXPECT_FALSE(reader.Take(block, /*wait=*/false));
    }
    reader.EndRange();
    if (c.begin) {
      ASSERT_TRUE(reader.BeginNext());
      EXPECT_EQ(take(reader, 290000), expected(3, 290002, 0x5555));
      EXPECT_FALSE(reader.BeginNext());
    } else {
      reader.Start(*file_, 7, 100006, true, 0x6666);
      EXPECT_EQ(take(reader, 100000), expected(7, 100006, 0x6666));
      reader.EndRange();
      EXPECT_FALSE(reader.BeginNext());
    }
    reader.Stop();
  }
}

TEST_F(RangeReaderTest, AFileCutShortStallsInsteadOfEnding) {
  RangeReader reader(*file_, 250000, 400000, true, 1);
  std::vector<uint8_t> block;
  size_t taken = 0;
  while (reader.Take(block, /*wait=*/true)) taken += block.size();
  EXPECT_EQ(taken, 50000u);
  EXPECT_FALSE(reader.Take(block, /*wait=*/false));
}

}  // namespace
}  // namespace taliq::transfer::upload
