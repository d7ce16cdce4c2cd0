// Bit reader, write cache, bit fields, orderings, shared memory and the piece arithmetic.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "platform/error_codes.h"
#include "tests/support/temp_home.h"
#include "transfer/bit_reader.h"
#include "transfer/orderings.h"
#include "transfer/piece_size.h"
#include "transfer/records.h"
#include "transfer/shared_memory.h"
#include "transfer/write_cache.h"

namespace taliq::transfer {
namespace {

// One row of the getint table. A negative or overlong position is legal, and `position_after`
// moves by the full width even when the bits lie outside the data, so the value and the position
// are checked separately.
struct BitCase {
  std::string data;
  int64_t seek_before;
  int32_t bits;
  uint32_t value;
  int64_t position_after;
};

TEST(TBitClass, GetIntTable) {
  const std::vector<BitCase> cases = {
      {"\xA5", 0, 0, 0, 0},                 // 0 bits: 0, no move
      {"\xA5", 0, -3, 0, 0},                // negative width: 0, no move
      {"\xA5", 0, 1, 1, 1},                 // first bit is the most significant
      {"\xA5", 0, 8, 0xA5, 8},
      {"\xA5\x0F", 4, 8, 0x50, 12},         // across a byte boundary
      {"\xA5", 4, 8, 0x50, 12},             // past the data: zero bits
      {"\xFF", 100, 16, 0, 116},            // far past the data
      {"\xFF", -3, 4, 0x1, 1},              // before the start: zero bits
      {"\x12\x34\x56\x78\x9A", 0, 40, 0x3456789A, 40},  // above 32: the last 32 bits remain
      {"", 0, 32, 0, 32},
  };
  // Each row gets its own reader, so the relative seek counts from bit 0. For "\xA5\x0F" with seek
  // 4 and 8 bits, the low half of A5 (5) is followed by the high half of 0F (0): 0x50, ending at
  // 12. For "\xFF" with seek -3 and 4 bits, three zero bits precede the first 1, which gives 1 and
  // ends at 1.
  for (const BitCase& c : cases) {
    tbitclass b;
    b.load(c.data);
    b.seek(c.seek_before);
    EXPECT_EQ(b.getint(c.bits), c.value) << c.seek_before << "/" << c.bits;
    EXPECT_EQ(b.position(), c.position_after);
  }
}

TEST(TBitClass, SeekIsRelative) {
  tbitclass b;
  b.load("\xF0");
  b.getint(4);
  // Four bits read, then three back, leaves position 1. Bits 1 to 4 of 11110000 are 1110, hence
  // 0xE.
  b.seek(-3);
  EXPECT_EQ(b.position(), 1);
  EXPECT_EQ(b.getint(4), 0xEu);
  // Loading must reset the position, which stands at 5 here. Read from there, 0x80 would give 0
  // instead of its leading 1.
  b.load("\x80");
  EXPECT_EQ(b.position(), 0);
  EXPECT_EQ(b.getint(1), 1u);
}

class WriteCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = TFile::Open(dir_ / "f", TFile::Mode::kCreate);
    ASSERT_TRUE(file_);
  }
  // Reads the file by its path, past the cache, so bytes still buffered do not show up here.
  std::string Content() { return test::ReadFile(dir_.path() / "f"); }

  test::TempDir dir_;
  std::unique_ptr<TFile> file_;
};

// The 1024 bytes no longer fit behind the 65000 already buffered. The old buffer must go to disk
// at offset 100 before the new bytes start an empty buffer; the file size of 0 after the first
// write shows that nothing was written earlier.
TEST_F(WriteCacheTest, FullBufferFlushesAtItsOffsetFirst) {
  TWriteCache cache(file_.get(), 100);
  const std::string a(65000, 'a'), b(1024, 'b');
  ASSERT_TRUE(cache.write(a.data(), a.size()));
  EXPECT_EQ(file_->Size(), 0);
  ASSERT_TRUE(cache.write(b.data(), b.size()));
  EXPECT_EQ(file_->Size(), 100 + 65000);
  EXPECT_EQ(Content().substr(100), a);
  // The disk offset counts flushed bytes only, 100 + 65000 = 65100, while the 1024 bytes of `b`
  // are still counted by the internal offset.
  EXPECT_EQ(cache.FCurrentDiskOffset(), 65100);
  EXPECT_EQ(cache.FCurrentInternalOffset(), 1024);
}

// The two bytes "xy" put the long write out of step with the buffer, so its splits do not fall on
// multiples of 65536 in `data`. The inner scope ends before the content is read, because the tail
// reaches the file only in the destructor.
TEST_F(WriteCacheTest, LongWriteIsSplitAndDestructorFlushes) {
  std::string data(3 * 65536 + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  {
    TWriteCache cache(file_.get(), 0);
    ASSERT_TRUE(cache.write("xy", 2));
    ASSERT_TRUE(cache.write(data.data(), data.size()));
    EXPECT_LE(cache.FCurrentInternalOffset(), TWriteCache::kBufferSize);
  }
  EXPECT_EQ(Content(), "xy" + data);
}

TEST_F(WriteCacheTest, WritingBehindKeepsOffsetsAndHashesEveryByte) {
  // FIPS 180 test vector: one million 'a'.
  const std::string a(1000000, 'a');
  {
    TWriteCache cache(file_.get(), 10, /*behind=*/true, /*hash=*/true);
    // Pieces that straddle the buffers, as received bytes do.
    for (size_t at = 0, step = 1; at < a.size(); at += step, step = step * 3 % 70001 + 1) {
      // The steps run 1, 4, 13, 40, 121 and so on, wrapping below 70002, so both tiny and very
      // large writes occur. The minimum trims the last one to the bytes that are left.
      ASSERT_TRUE(cache.write(a.data() + at, std::min(step, a.size() - at)));
    }
    // The offset and the digest are read only after the flush, since until then part of the data
    // may not have been written. The end offset is then 10 + 1000000.
    ASSERT_TRUE(cache.flush());
    EXPECT_TRUE(cache.ok());
    EXPECT_EQ(cache.FCurrentDiskOffset(), 10 + static_cast<int64_t>(a.size()));
    EXPECT_EQ(BytesToHex(cache.Digest()), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
  }
  EXPECT_EQ(Content().substr(10), a);
}

// A write refused by the file is reported with its reason, whoever writes; a cache writing
// behind gives no digest then.
TEST_F(WriteCacheTest, AFailedWriteIsReportedWithItsCodeAndGivesNoDigest) {
  // SetUp has already created the file, so this open succeeds; it is the later writes through the
  // read-only descriptor that the system refuses with EBADF.
  file_ = TFile::Open(dir_ / "f", TFile::Mode::kRead);
  ASSERT_TRUE(file_);
  for (const bool behind : {true, false}) {
    SCOPED_TRACE(behind ? "behind" : "in line");
    TWriteCache cache(file_.get(), 0, behind, /*hash=*/behind);
    EXPECT_EQ(cache.error(), 0);
    const std::string data(3 * TWriteCache::kBufferSize, 'x');
    // Three buffers of data force writes before the flush as well. The result is ignored because
    // the test pins down the state after the flush, which must be the same in both modes.
    cache.write(data.data(), data.size());
    EXPECT_FALSE(cache.flush());
    EXPECT_FALSE(cache.ok());
    EXPECT_EQ(cache.error(), platform::ErrorFromErrno(EBADF));
    // Empty in both modes, for different reasons: the cache writing behind has failed, and the one
    // writing in line was not asked to hash.
    EXPECT_EQ(cache.Digest(), "");
  }
}

// A cache reused for the next range, as the download engine does, starts over: its failure, its
// offset and its digest are the new range's, and its thread writes into the new file.
TEST_F(WriteCacheTest, AReusedCacheStartsOverOnTheNextRange) {
  // The cache first fails on a read-only file, so that the first Reuse has an error to clear as
  // well as an offset and a digest.
  std::unique_ptr<TFile> read_only = TFile::Open(dir_ / "f", TFile::Mode::kRead);
  ASSERT_TRUE(read_only);
  TWriteCache cache(read_only.get(), 0, /*behind=*/true, /*hash=*/true);
  const std::string refused(2 * TWriteCache::kBufferSize, 'x');
  cache.write(refused.data(), refused.size());
  ASSERT_FALSE(cache.flush());

  // FIPS 180 test vector: one million 'a'.
  const std::string a(1000000, 'a');
  const std::string digest = "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F";
  struct Range {
    int64_t offset;
    bool hash;
    std::string digest;  // empty when not hashed
  };
  // The second range starts where the first ends, 7 + 1000000 = 1000007, and is not hashed. The
  // third goes back to offset 3 and hashes again, so neither the earlier digest nor the unhashed
  // range may leave anything behind.
  for (const Range& r : {Range{7, true, digest}, Range{1000007, false, ""}, Range{3, true, digest}}) {
    SCOPED_TRACE(r.offset);
    cache.Reuse(file_.get(), r.offset, r.hash);
    EXPECT_TRUE(cache.ok());
    EXPECT_EQ(cache.error(), 0);
    ASSERT_TRUE(cache.write(a.data(), a.size()));
    ASSERT_TRUE(cache.flush());
    EXPECT_EQ(cache.FCurrentDiskOffset(), r.offset + static_cast<int64_t>(a.size()));
    EXPECT_EQ(BytesToHex(cache.Digest()), r.digest);
    // Only the bytes of the current range are compared, as the file also holds those of the other
    // ranges.
    EXPECT_EQ(Content().substr(static_cast<size_t>(r.offset), a.size()), a);
  }
}

// Piece i is bit 7 - i % 8 of byte i / 8. Pieces 0 and 7 of eight give 0x80 + 0x01 = 0x81; piece 8
// of nine opens a second byte as 0x80, with the unused low bits zero. Expected strings that
// contain a zero byte need an explicit length, or they would end there.
TEST(BitField, PiecesInMostSignificantBitFirst) {
  struct Case {
    size_t pieces;
    std::vector<size_t> done;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, {}, ""},
      {8, {0, 7}, "\x81"},
      {9, {8}, std::string("\x00\x80", 2)},
      {9, {0, 1, 2, 3, 4, 5, 6, 7, 8}, "\xFF\x80"},
      {16, {15}, std::string("\x00\x01", 2)},
  };
  for (const Case& c : cases) {
    overlay::tdownload d;
    d.FPieces.resize(c.pieces);
    for (size_t i : c.done) d.FPieces[i].FDone = true;
    EXPECT_EQ(BitFieldStrLen(d), static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(BitFieldtoStr(d), c.expected) << c.pieces;
  }
}

TEST(Orderings, CompareWholeKeysSoSortHoldsForAnyValues) {
  std::mt19937_64 rng(7);
  std::vector<std::unique_ptr<overlay::trisorsa_download>> sources;
  // Values on which a comparison by subtraction or by a 32-bit cast goes wrong: the difference of
  // the two limits overflows, and 1 << 32 cut to 32 bits equals 0. Random speeds fill the
  // remaining places.
  const std::vector<int64_t> speeds = {0, 1, -1, std::numeric_limits<int64_t>::max(),
                                       std::numeric_limits<int64_t>::min(), 1ll << 32,
                                       (1ll << 32) + 1, 0x7FFFFFFF, 0x80000000};
  for (int i = 0; i < 200; ++i) {
    auto s = std::make_unique<overlay::trisorsa_download>();
    s->speed = i < static_cast<int>(speeds.size()) ? speeds[i] : static_cast<int64_t>(rng());
    sources.push_back(std::move(s));
  }
  // std::sort needs a consistent strict ordering; a comparator that contradicts itself is
  // undefined behaviour. The check afterwards compares the speeds directly, so it does not depend
  // on the function under test.
  std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
    return ordina_risorse_slower_prima(*a, *b) < 0;
  });
  EXPECT_TRUE(std::is_sorted(sources.begin(), sources.end(),
                             [](const auto& a, const auto& b) { return a->speed < b->speed; }));

  overlay::record_file_library big, small;
  // The larger file sorts first. The low 32 bits of this size are 5, less than the 6 of the small
  // one.
  big.fsize = (1ull << 32) + 5;
  small.fsize = 6;  // the low 32 bits alone would put it first
  EXPECT_LT(ordina_per_size(big, small), 0);
  EXPECT_GT(ordina_per_size(small, big), 0);
  EXPECT_EQ(ordina_per_size(big, big), 0);

  struct Scored {
    uint32_t succesfull_factor;
  };
  // The higher factor comes first and is compared as unsigned: read as a signed number, 0xFFFFFFFF
  // would be -1 and would sort after 1.
  EXPECT_LT(ordina_risorsa_per_succesfull_factor(Scored{0xFFFFFFFF}, Scored{1}), 0);
  EXPECT_GT(ordina_risorsa_per_succesfull_factor(Scored{0}, Scored{0x80000001}), 0);
}

TEST(SharedMemory, TwoMappingsShareDataAndMutex) {
  // The process id keeps test runs at the same time from sharing one object.
  const std::string name = "/taliq-test-" + std::to_string(::getpid());
  TSharedMemory a(name, 4096), b(name, 4096);
  ASSERT_TRUE(a.OpenMap());
  ASSERT_TRUE(b.OpenMap());
  ASSERT_TRUE(a.LockMap());
  static_cast<char*>(a.PMapData())[10] = 'Q';
  // Both mappings are used from this one thread, so `a` has to release the mutex before `b` can
  // take it.
  a.unLockMap();
  ASSERT_TRUE(b.LockMap());
  EXPECT_EQ(static_cast<char*>(b.PMapData())[10], 'Q');
  b.unLockMap();
  // Closing one mapping clears its pointer and makes its lock fail rather than touch unmapped
  // memory.
  a.CloseMap();
  EXPECT_EQ(a.PMapData(), nullptr);
  EXPECT_FALSE(a.LockMap());
  b.CloseMap();
  ::shm_unlink(name.c_str());
  ::sem_unlink(name.c_str());
  TSharedMemory bad("no-leading-slash/x", 16);
  EXPECT_FALSE(bad.OpenMap());
}

// The limits are tested on both sides. A size of exactly 1024 still has no pieces, while at 10, 50
// and 100 MiB and at 1 GiB the larger piece size starts at the limit itself.
TEST(PieceSize, EveryBoundary) {
  const std::vector<std::pair<int64_t, uint32_t>> cases = {
      {0, 0},          {1024, 0},       {1025, 262144},     {10485759, 262144},
      {10485760, 524288}, {52428799, 524288}, {52428800, 1048576}, {104857599, 1048576},
      {104857600, 2097152}, {1073741823, 2097152}, {1073741824, 4194304},
      {int64_t{1} << 40, 4194304},
  };
  for (const auto& [size, piece] : cases) EXPECT_EQ(ICH_calc_chunk_size(size), piece) << size;
}

TEST(PieceSize, CountAndLength) {
  const int64_t p = 262144;
  EXPECT_EQ(PieceCount(600000, p), 3);
  // Two full pieces take 524288 bytes, which leaves 600000 - 524288 = 75712 for the last one.
  EXPECT_EQ(PieceLength(600000, p, 2), 75712);
  for (int64_t k = 1; k <= 4; ++k) {
    EXPECT_EQ(PieceCount(k * p - 1, p), k);
    EXPECT_EQ(PieceCount(k * p, p), k);  // an exact multiple has no empty last piece
    EXPECT_EQ(PieceCount(k * p + 1, p), k + 1);
    EXPECT_EQ(PieceLength(k * p, p, k - 1), p);
    EXPECT_EQ(PieceLength(k * p + 1, p, k), 1);
  }
  // An empty file has no pieces, and a piece size of 0, which a new download carries, must give 0
  // instead of dividing by it.
  EXPECT_EQ(PieceCount(0, p), 0);
  EXPECT_EQ(PieceCount(100, 0), 0);
}

TEST(Records, NewDownloadAndUpload) {
  tdownload d;
  EXPECT_EQ(d.FPieceSize, 0);
  EXPECT_EQ(d.state, TDownloadState::dlProcessing);
  tupload u(1234);
  EXPECT_EQ(u.start_time, 1234u);
  EXPECT_EQ(u.bsent, 0);
  EXPECT_FALSE(u.socket);
  Tpush_out p(99);
  // The record makes its own socket and passes its argument on as the tag, whereas a new upload
  // has no socket yet.
  EXPECT_EQ(p.socket->tag, 99u);
  EXPECT_FALSE(p.connected);
}

}  // namespace
}  // namespace taliq::transfer
