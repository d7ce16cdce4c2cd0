// The upload's range reader: the bytes and key chain the upload thread made itself, in order,
// and a file cut short.
#include "transfer/upload/range_reader.h"

#include <gtest/gtest.h>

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
