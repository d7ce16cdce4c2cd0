// Both ways a large entry is filled give the same file and the same verdicts: inflated whole
// (libdeflate) into a shared mapping of its file, checked and let go behind the inflater, and
// inflated in steps through zlib beside the thread that writes them (a resident ceiling of 0
// forces the steps). A stream that yields more
// or fewer bytes than the entry declares, a CRC that disagrees, a stream cut short, a refused
// step and a file that cannot be written all fail the entry. zlib deflates the entries and its
// crc32 serves as the oracle; the packed bytes lie in a mapping of a file, as in the unpacker.
#include "setup/engine/large_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "platform/unique_fd.h"
#include "tests/setup/engine/raw_deflate.h"
#include "tests/support/temp_home.h"

namespace taliq::setup {
namespace {

using test::RawDeflate;
using test::ReadFile;
using test::TempDir;

constexpr uint64_t kWhole = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kSteps = 0;

// Text that deflates about 3:1, with a random tail of `random` bytes that does not.
std::string Content(size_t size, size_t random) {
  std::string text;
  uint32_t state = 12345;
  while (text.size() < size - random) {
    state = state * 1103515245u + 12345u;
    text += "entry" + std::to_string((state >> 16) % 311) + (state % 7 == 0 ? "\n" : " ");
  }
  text.resize(size - random);
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += static_cast<char>(state >> 24);
  }
  return text;
}

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// `bytes` in a read-only private mapping of a file, as the unpacker maps its package.
class MappedBytes {
 public:
  MappedBytes(const std::string& path, const std::string& bytes) : size_(bytes.size()) {
    test::WriteFile(path, bytes);
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    data_ = data == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(data);
  }
  ~MappedBytes() {
    if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
  }
  std::span<const uint8_t> span() const { return {data_, size_}; }

 private:
  const size_t size_;
  const uint8_t* data_ = nullptr;
};

struct Filled {
  LargeOutcome outcome;
  std::string bytes;
  uint64_t told = 0;  // the bytes `written` was told of
};

// Fills a new file from `entry` under `ceiling`; `refuse_after` makes `written` refuse once it
// was told of more bytes.
Filled Fill(const TempDir& dir, const PackedEntry& entry, uint64_t ceiling,
            uint64_t refuse_after = kWhole, int flags = O_RDWR) {
  const std::string path = dir.path() / "out.bin";
  ::unlink(path.c_str());
  test::WriteFile(path, "");
  const platform::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  Filled filled;
  filled.outcome = FillLargeEntry(
      fd.get(), entry,
      [&](uint64_t n) {
        filled.told += n;
        return filled.told <= refuse_after;
      },
      ceiling);
  filled.bytes = ReadFile(path);
  return filled;
}

TEST(LargeEntryTest, BothWaysGiveTheSameFile) {
  TempDir dir;
  // Past several of the writer's blocks, with a tail that deflate stores as it is.
  const std::string content = Content((5 << 20) + 4099, 300000);
  const MappedBytes deflated(dir.path() / "deflated", RawDeflate(content));
  const MappedBytes stored(dir.path() / "stored", content);
  for (const uint64_t ceiling : {kWhole, kSteps}) {
    SCOPED_TRACE(ceiling == kWhole ? "whole" : "steps");
    for (const bool deflate : {true, false}) {
      SCOPED_TRACE(deflate ? "deflated" : "stored");
      const PackedEntry entry{deflate ? deflated.span() : stored.span(), deflate, content.size(),
                              Crc(content)};
      const Filled filled = Fill(dir, entry, ceiling);
      EXPECT_EQ(filled.outcome, LargeOutcome::kDone);
      EXPECT_EQ(filled.told, content.size());
      EXPECT_TRUE(filled.bytes == content);
    }
  }
}

TEST(LargeEntryTest, EveryDisagreementFailsTheEntry) {
  TempDir dir;
  const std::string content = Content((4 << 20) + 17, 1000);
  const std::string raw = RawDeflate(content);
  const MappedBytes whole(dir.path() / "whole", raw);
  const MappedBytes cut(dir.path() / "cut", raw.substr(0, raw.size() / 2));
  const uint32_t crc = Crc(content);
  struct Case {
    const char* what;
    PackedEntry entry;
  };
  const Case cases[] = {
      {"declared one byte short", {whole.span(), true, content.size() - 1, crc}},
      {"declared one byte long", {whole.span(), true, content.size() + 1, crc}},
      {"declared a MiB long", {whole.span(), true, content.size() + (1 << 20), crc}},
      {"another CRC", {whole.span(), true, content.size(), crc ^ 1}},
      {"stream cut short", {cut.span(), true, content.size(), crc}},
  };
  for (const uint64_t ceiling : {kWhole, kSteps}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (ceiling == kWhole ? ", whole" : ", steps"));
      EXPECT_EQ(Fill(dir, c.entry, ceiling).outcome, LargeOutcome::kDamaged);
    }
  }
}

// An entry inflated whole far past what it may hold in memory has its first bytes checked and
// let go while the inflater still runs, and the rest checked after: the two parts' CRCs must
// add up, and a wrong CRC or a cut stream still fails the entry.
TEST(LargeEntryTest, AnEntryFarAboveTheCeilingIsCheckedAsItIsInflated) {
  TempDir dir;
  const std::string content = Content((40 << 20) + 4099, 6 << 20);
  const std::string raw = RawDeflate(content);
  const MappedBytes whole(dir.path() / "whole", raw);
  const MappedBytes cut(dir.path() / "cut", raw.substr(0, raw.size() * 3 / 4));
  const uint32_t crc = Crc(content);
  const Filled good = Fill(dir, {whole.span(), true, content.size(), crc}, kWhole);
  EXPECT_EQ(good.outcome, LargeOutcome::kDone);
  EXPECT_EQ(good.told, content.size());
  EXPECT_TRUE(good.bytes == content);
  EXPECT_EQ(Fill(dir, {whole.span(), true, content.size(), crc ^ 1}, kWhole).outcome,
            LargeOutcome::kDamaged);
  EXPECT_EQ(Fill(dir, {cut.span(), true, content.size(), crc}, kWhole).outcome,
            LargeOutcome::kDamaged);
}

TEST(LargeEntryTest, ARefusedStepOrAnUnwritableFileStopsTheEntry) {
  TempDir dir;
  const std::string content = Content(3 << 20, 0);
  const MappedBytes deflated(dir.path() / "deflated", RawDeflate(content));
  const PackedEntry entry{deflated.span(), true, content.size(), Crc(content)};
  for (const uint64_t ceiling : {kWhole, kSteps}) {
    SCOPED_TRACE(ceiling == kWhole ? "whole" : "steps");
    EXPECT_EQ(Fill(dir, entry, ceiling, content.size() / 2).outcome, LargeOutcome::kRefused);
    EXPECT_EQ(Fill(dir, entry, ceiling, kWhole, O_RDONLY).outcome, LargeOutcome::kUnwritable);
  }
}

}  // namespace
}  // namespace taliq::setup
