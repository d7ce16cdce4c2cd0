// Seeded mutations of the metadata files (bit flips, truncations, length-field edits and
// splices) fed to both loaders, which must read what they can and never fault. A failure prints
// the seed; rerun with METADATA_MUTATION_SEED=<seed> to replay one case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "foundation/checksums.h"
#include "library/metadata_files.h"
#include "tests/support/temp_home.h"

namespace taliq::library {
namespace {

using transfer::record_file_library;
using transfer::record_file_trusted;
using transfer::tindex;

// Builds one well-formed cached file and one trusted file in memory, then damages a copy of one of
// them for each seed and loads it from disk. Odd seeds use the trusted sample and loader, even
// seeds the cached ones. Each seed has its own generator and its own index, so a case does not
// depend on those before it. After a load the records that got through must still keep the field
// limits, whatever the damage was.
std::string SampleFile(bool trusted) {
  std::string out(trusted ? kTrustedHeader : kCachedHeader);
  for (int n = 0; n < 6; ++n) {
    record_file_library r;
    r.hash_sha1 = std::string(20, static_cast<char>('A' + n));
    r.fsize = n * 700;
    r.path = "/m/file" + std::to_string(n) + ".ogg";
    // Lengths run 0, 20, 40, 60, 80 and 100, so the last two titles start above the 64 bytes
    // allowed after loading.
    r.title = std::string(static_cast<size_t>(n * 20), 't');
    r.corrupt = n % 2 == 1;
    r.filedate = n ? 1500000000u + n : 0;
    r.shared = true;
    out += trusted ? EncodeTrustedRecord(r) : EncodeCachedRecord(r);
  }
  return out;
}

std::string Mutate(std::string data, std::mt19937& rng) {
  // Gives an index below n, or 0 for n = 0, where the modulo would divide by zero.
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : size_t(rng() % n); };
  const int rounds = 1 + int(rng() % 4);
  // A truncation can leave nothing, and the other edits index into the data, so an empty string
  // ends the rounds.
  for (int i = 0; i < rounds && !data.empty(); ++i) {
    switch (rng() % 4) {
      case 0:
        data[pick(data.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:
        data.resize(pick(data.size() + 1));
        break;
      case 2: {  // a length-like pair of bytes set to an edge value
        const uint16_t edges[] = {0, 1, 2, 1024, 1025, 2048, 2049, 0xFFFF};
        // Stops one short of the last byte so that the pair fits. A one-byte string gives 0, and
        // then just the low byte is written.
        const size_t at = pick(data.size() > 1 ? data.size() - 1 : 1);
        const uint16_t v = edges[rng() % 8];
        data[at] = static_cast<char>(v & 0xFF);
        if (at + 1 < data.size()) data[at + 1] = static_cast<char>(v >> 8);
        break;
      }
      default: {  // splice a piece of the file into another place
        const size_t from = pick(data.size());
        const size_t len = pick(data.size() - from + 1);
        data.insert(pick(data.size() + 1), data.substr(from, len));
        break;
      }
    }
  }
  return data;
}

class MetadataMutationTest : public test::TempHomeTest {};

TEST_F(MetadataMutationTest, LoadersSurviveMutatedFiles) {
  const std::string path = (home() / "m.pgp").string();
  const std::string samples[2] = {SampleFile(false), SampleFile(true)};
  uint32_t first = 1;
  int count = 1500;
  if (const char* replay = std::getenv("METADATA_MUTATION_SEED")) {
    // Text that is not a number gives seed 0, which runs a cached case.
    first = uint32_t(std::strtoul(replay, nullptr, 10));
    count = 1;
  }
  for (uint32_t seed = first; seed < first + uint32_t(count); ++seed) {
    SCOPED_TRACE(testing::Message() << "METADATA_MUTATION_SEED=" << seed);
    std::mt19937 rng(seed);
    const bool trusted = seed % 2 == 1;
    test::WriteFile(path, Mutate(samples[trusted], rng));
    tindex index;
    if (trusted) {
      get_trusted_metas(index, path);
    } else {
      get_cached_metas(index, path);
    }
    for (const auto& bucket : index.DB_CACHED) {
      for (const auto& r : bucket) {
        ASSERT_LE(r->title.size(), 64u);
        ASSERT_LE(r->comment.size(), 255u);
      }
    }
    for (const auto& bucket : index.DB_TRUSTED) {
      for (const auto& r : bucket) ASSERT_EQ(r->hash_sha1.size(), 20u);
    }
  }
}

}  // namespace
}  // namespace taliq::library
