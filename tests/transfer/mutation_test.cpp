// Seeded mutations (bit flips, truncations, length-field edits, splices) of trailers,
// databases, received piece-hash lists, per-piece state files and UDP requests, through every
// reader. Each read must end, keep its invariants and pass the sanitizers; a failure names
// the seed to replay with TALIQ_MUTATION_SEED=<seed> (and TALIQ_MUTATION_ROUNDS=1).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "foundation/checksums.h"
#include "tests/support/temp_home.h"
#include "tests/transfer/phash_fixture.h"
#include "transfer/index.h"

namespace taliq::transfer {
namespace {

using taliq::test::ReadFile;
using taliq::test::WriteFile;

// Builds a well-formed sample for each format, then in each round writes a mutated copy where the
// reader looks for it and checks limits that hold whatever the bytes are. SetUp fixes the seed and
// the number of rounds, and each test starts its own generator from that seed, so its sequence
// does not depend on which tests ran before. Changing the number or order of draws in Mutate
// changes what a noted seed produces. EnvNumber turns text without digits into 0, and with 0
// rounds the loops do nothing.
uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

std::string Mutate(const std::string& in, const std::string& other, std::mt19937& rng) {
  std::string s = in;
  // pick(n) needs n of at least 1, since n - 1 would wrap around for 0. An empty input is
  // therefore returned as it is, and the edit loop stops once a truncation has left nothing.
  if (s.empty()) return s;
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits && !s.empty(); ++e) {
    switch (pick(4)) {
      case 0:  // bit flips
        for (int i = 0; i < 1 + static_cast<int>(pick(8)); ++i) {
          s[pick(s.size())] ^= static_cast<char>(1 << pick(8));
        }
        break;
      case 1:  // truncation
        // The + 1 lets the draw reach the full length, which cuts nothing; a draw of 0 empties the
        // string.
        s.resize(pick(s.size() + 1));
        break;
      case 2: {  // a length field or integer overwritten with an edge value
        static const uint64_t kEdges[] = {0, 1, 19, 20, 21, 29, 0x7F, 0xFF, 3500, 3501, 4096,
                                          0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, ~0ull, 1ull << 63};
        const uint64_t v = kEdges[pick(std::size(kEdges))];
        // Writes 1, 2, 4 or 8 bytes, lowest byte first: 3501 at width 2 becomes AD 0D. Near the
        // end the loop stops at the last byte, so this edit does not change the length.
        const int width = 1 << pick(4);
        const size_t at = pick(s.size());
        for (int i = 0; i < width && at + static_cast<size_t>(i) < s.size(); ++i) {
          s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
        }
        break;
      }
      default: {  // splice of another sample
        // from may equal the size of other; the length is then 0 and an empty string is inserted.
        const size_t from = pick(other.size() + 1);
        const size_t len = pick(other.size() - from + 1);
        s.insert(pick(s.size() + 1), other.substr(from, len));
        break;
      }
    }
  }
  return s;
}

class MutationTest : public taliq::test::TempHomeTest {
 protected:
  void SetUp() override {
    seed_ = EnvNumber("TALIQ_MUTATION_SEED", static_cast<uint32_t>(std::random_device{}()));
    rounds_ = EnvNumber("TALIQ_MUTATION_ROUNDS", 300);
    std::printf("mutation seed %u, %u rounds\n", seed_, rounds_);
    // With pieces of 262144 bytes, 600000 bytes make three: two full ones and a last one of 75712.
    // The checks on FPieces rely on that count.
    content_ = test::Content(600000);
    test::PrepareDownload(sample_, content_, "m.bin");
    hashes_ = test::PieceHashes(content_, sample_.FPieceSize);
  }
  uint32_t seed_ = 0, rounds_ = 0;
  std::string content_, hashes_;
  tdownload sample_;
  tindex index_;
};

TEST_F(MutationTest, Trailers) {
  index_.hooks().serialized_altsources = [](const overlay::tdownload&) {
    return std::string(24, '\x05');
  };
  index_.hooks().add_sources = [](overlay::tdownload&, std::string_view, bool) {};
  tdownload d;
  test::PrepareDownload(d, content_.substr(0, 3000), "t.bin");
  d.title = "Title";
  d.comments = "Comments";
  d.in_subfolder = "Sub/Folder";
  // Only 3000 bytes of content go before the 4096-byte trailer, so more than half of the places a
  // mutation can hit lie in the trailer.
  const std::string good = content_.substr(0, 3000) + index_.BuildTrailer(d, 100, true, 50);
  const std::string path = folders::GetSyncFolder() + "sync_t.bin";
  std::mt19937 rng(seed_);
  for (uint32_t i = 0; i < rounds_; ++i) {
    WriteFile(path, Mutate(good, good, rng));
    tdownload r;
    r.filename = path;
    const bool opened = index_.download_fileassign(r);
    // The file exists and can be opened, so a refusal must carry one of the trailer's own codes,
    // not 10000 plus errno.
    ASSERT_TRUE(r.ercode == 0 || (r.ercode >= 15870 && r.ercode <= 15881)) << "seed " << seed_;
    if (opened) {
      EXPECT_TRUE(r.in_subfolder.empty() || IsSafeSubfolder(r.in_subfolder)) << "seed " << seed_;
      EXPECT_GE(r.phash_verified_progr, 0) << "seed " << seed_;
      EXPECT_LE(r.phash_verified_progr, r.size) << "seed " << seed_;
    }
  }
}

TEST_F(MutationTest, Databases) {
  std::string good(kDbHeader);
  for (int i = 0; i < 6; ++i) {
    // The length in the header must match what follows: for i = 2 it is 60, made of 20 bytes of
    // hashes_ and 40 bytes of filler.
    good += EntryHeader(20 * static_cast<uint32_t>(i + 1), test::OpenSslSha1(std::to_string(i)));
    good += hashes_.substr(0, 20) + std::string(static_cast<size_t>(20 * i), 'h');
  }
  std::mt19937 rng(seed_);
  for (uint32_t i = 0; i < rounds_; ++i) {
    const std::string db = Mutate(good, good, rng);
    WriteFile(IndexDbPath(), db);
    // The index is set up again before each load, because the positions checked below must belong
    // to the file written in this round.
    index_.ICH_init_phash_indexs();
    index_.ICH_load_phash_indexs();
    for (int k = 0; k < 6; ++k) {
      const std::string h = test::OpenSslSha1(std::to_string(k));
      if (record_phash_index* r = index_.ICH_find_phash_index(h, CrcString(h))) {
        // 36ull makes the sum 64 bits wide, so a huge damaged length cannot wrap around and pass.
        // The limit is the size of the mutated file, not of the good one.
        EXPECT_LE(r->db_point_on_disk + 36ull + r->len_on_disk, db.size()) << "seed " << seed_;
        index_.ICH_copyEntry_to_tmp_db(*r);
      }
      // Runs for hashes that were not found too, so an unknown hash must also come back without
      // harm to the round.
      index_.ICH_ExtractDataForUpload(h, 14, TempUploadFolder() + "x.dat");
    }
    std::string request(33, '\0');
    request = Mutate(request, db, rng);
    index_.ICH_udp_phash_reply(test::OpenSslSha1("0"), request, 14);
    // Must succeed even when no entry was found and nothing was copied to the temporary database.
    EXPECT_TRUE(index_.ICH_replace_index_db()) << "seed " << seed_;
    std::filesystem::remove_all(TempUploadFolder());
  }
}

TEST_F(MutationTest, ReceivedAndStateFiles) {
  const std::string received = test::ReceivedEntry(sample_.hash_sha1, hashes_);
  {
    // Lets ICH_loadPieces turn the received list into a state file, so the second sample comes
    // from the real writer. The inner scope ends d before that file is read.
    tdownload d;
    test::PrepareDownload(d, content_, "m.bin");
    WriteFile(index_.DLHashFileName(d.hash_sha1), received);
    d.phash_verified_progr = 262144;
    index_.ICH_loadPieces(d);
    ASSERT_EQ(d.FPieces.size(), 3u);
  }
  const std::string state = ReadFile(index_.DLHashFileName(sample_.hash_sha1));
  // Three pieces give 50 + 29 * 3 = 137 bytes. A different size would mean that the received list
  // had not been replaced by piece state.
  ASSERT_EQ(state.size(), 50u + 29 * 3);
  std::mt19937 rng(seed_);
  for (uint32_t i = 0; i < rounds_; ++i) {
    const bool use_state = i % 2 == 1;
    const std::string bytes = Mutate(use_state ? state : received, received, rng);
    tdownload d;
    test::PrepareDownload(d, content_, "m.bin");
    WriteFile(index_.DLHashFileName(d.hash_sha1), bytes);
    index_.ICH_get_hash_of_phash_fromDLHASH(d.hash_sha1);
    if (use_state) {
      index_.ICH_loadPieces(d);
    } else {
      trisorsa_download src;
      bool completed = false;
      // ICH_corrupt_dl_index works on the stream held in d, so it is opened here and released
      // before ICH_check_DLPhash runs.
      d.phash_Stream = TFile::Open(index_.DLHashFileName(d.hash_sha1), TFile::Mode::kReadWrite);
      index_.ICH_corrupt_dl_index(d, src, completed);
      d.phash_Stream.reset();
      index_.ICH_check_DLPhash(d);
    }
    // The piece list is either absent or complete; a partly filled one would break the match
    // between pieces and content.
    EXPECT_TRUE(d.FPieces.empty() || d.FPieces.size() == 3u) << "seed " << seed_;
    EXPECT_GE(d.phash_verified_progr, 0) << "seed " << seed_;
    EXPECT_LE(d.phash_verified_progr, d.size) << "seed " << seed_;
  }
}

}  // namespace
}  // namespace taliq::transfer
