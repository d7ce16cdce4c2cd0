// The unpacker's workers under a memory budget smaller than some entries:
// every file still arrives whole (an entry larger than the budget waits its
// turn to run alone, and nothing deadlocks), and a damaged entry fails with
// the first bad name in archive order. zlib deflates the entries and its
// crc32 serves as the oracle.
#include "setup/engine/entry_writers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/setup/engine/raw_deflate.h"
#include "tests/support/temp_home.h"

namespace taliq::setup {
namespace {

using test::RawDeflate;
using test::ReadFile;
using test::TempDir;

std::string Content(size_t size, uint32_t seed) {
  std::string text;
  uint32_t state = seed * 2654435761u + 7;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += "word" + std::to_string((state >> 16) % 97) + (state % 5 == 0 ? "\n" : " ");
  }
  text.resize(size);
  return text;
}

struct Packed {
  std::string name;
  std::string content;
  std::string raw;
  PackedEntry entry;
};

std::vector<Packed> Pack(const std::vector<size_t>& sizes, bool deflated) {
  std::vector<Packed> packed(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    Packed& p = packed[i];
    p.name = "f" + std::to_string(i);
    p.content = Content(sizes[i], static_cast<uint32_t>(i));
    p.raw = deflated ? RawDeflate(p.content) : p.content;
    p.entry = {std::span(reinterpret_cast<const uint8_t*>(p.raw.data()), p.raw.size()), deflated,
               p.content.size(),
               static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(p.content.data()),
                                           static_cast<uInt>(p.content.size())))};
  }
  return packed;
}

// Hands every entry to writers of `threads` workers and `budget` bytes; the
// error Finish gives.
std::string WriteAllEntries(const TempDir& dir, const std::vector<Packed>& packed, unsigned threads,
                            uint64_t budget) {
  const auto folder = std::make_shared<const platform::UniqueFd>(
      ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_GE(folder->get(), 0);
  EntryWriters writers(threads, budget);
  for (size_t i = 0; i < packed.size(); ++i) {
    writers.Write({folder, packed[i].name, 0644, false}, packed[i].entry, i, packed[i].name);
  }
  return writers.Finish();
}

TEST(EntryWritersTest, EntriesLargerThanTheBudgetArriveWhole) {
  // Budgets below, between and above the entries' sizes.
  const std::vector<size_t> sizes = {10000, 300000, 40000,  40000, 1,      700000,
                                     5000,  65536,  200000, 0,     120000, 90000};
  for (const uint64_t budget :
       {uint64_t{1}, uint64_t{64} << 10, uint64_t{256} << 10, uint64_t{64} << 20}) {
    for (const unsigned threads : {1u, 4u}) {
      for (const bool deflated : {true, false}) {
        SCOPED_TRACE(std::to_string(budget) + " bytes, " + std::to_string(threads) +
                     " threads, deflated " + std::to_string(deflated));
        const TempDir dir;
        const std::vector<Packed> packed = Pack(sizes, deflated);
        EXPECT_EQ(WriteAllEntries(dir, packed, threads, budget), "");
        for (const Packed& p : packed) EXPECT_EQ(ReadFile(dir / p.name), p.content) << p.name;
      }
    }
  }
}

// Many workers on entries of mixed sizes carve the budget's region into
// blocks that come and go out of order; no entry's bytes land in another's
// block.
TEST(EntryWritersTest, EntriesOfMixedSizesShareTheBudget) {
  std::vector<size_t> sizes;
  uint32_t state = 17;
  for (size_t i = 0; i < 300; ++i) {
    state = state * 1103515245u + 12345u;
    sizes.push_back(i % 7 == 0 ? (state >> 8) % (200 << 10) : (state >> 8) % (24 << 10));
  }
  for (const bool deflated : {true, false}) {
    SCOPED_TRACE(deflated);
    const TempDir dir;
    const std::vector<Packed> packed = Pack(sizes, deflated);
    EXPECT_EQ(WriteAllEntries(dir, packed, 8, uint64_t{256} << 10), "");
    for (const Packed& p : packed) EXPECT_EQ(ReadFile(dir / p.name), p.content) << p.name;
  }
}

TEST(EntryWritersTest, TheFirstDamagedEntryInOrderFails) {
  for (const uint64_t budget : {uint64_t{64} << 10, uint64_t{64} << 20}) {
    SCOPED_TRACE(budget);
    const TempDir dir;
    std::vector<Packed> packed = Pack({50000, 400000, 30000, 300000, 20000}, true);
    packed[1].entry.crc ^= 1;                         // larger than the small budget
    packed[3].raw[packed[3].raw.size() / 2] ^= 0x10;  // its bytes, in place
    EXPECT_EQ(WriteAllEntries(dir, packed, 4, budget), "damaged entry (CRC or data error): f1");
  }
}

}  // namespace
}  // namespace taliq::setup
