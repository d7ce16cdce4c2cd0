// "index.db" shared by a library scan, two completing downloads and an upload at once, and a
// process killed while it appends and replaces the database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/checksums.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "tests/transfer/phash_fixture.h"
#include "transfer/index.h"

namespace taliq::transfer {
namespace {

using test::OpenSslSha1;

// A finished download of `n` pieces whose hashes derive from `seed`.
void Complete(tindex& index, const std::string& seed, int n, uint32_t& offset) {
  // The hashes are made up from the seed and the piece number, with no file behind them, so
  // ExpectedHashes can rebuild the same record later. `offset` receives the place in the database
  // where the record was stored.
  tdownload d;
  d.hash_sha1 = OpenSslSha1(seed);
  d.FPieceSize = 262144;
  d.size = 262144 * static_cast<int64_t>(n);
  d.FPieces.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    d.FPieces[static_cast<size_t>(i)].FHashValue = OpenSslSha1(seed + std::to_string(i));
  }
  offset = index.ICH_copyDLHash_todb(d);
}

std::string ExpectedHashes(const std::string& seed, int n) {
  std::string out;
  // Must stay in step with Complete: the same seed and number per piece, in the same order.
  for (int i = 0; i < n; ++i) out += OpenSslSha1(seed + std::to_string(i));
  return out;
}

class SwapTest : public taliq::test::TempHomeTest {
 protected:
  // Whether the shared record of `seed` gives a correct extract.
  bool ValidExtract(const std::string& seed, int n, uint32_t offset) {
    const std::string name = TempUploadFolder() + "check.dat";
    // An extract is the database header, the entry header and the piece hashes, compared byte for
    // byte. The entry header carries the length of the hashes at 20 bytes per SHA-1, so 3 pieces
    // give 60. A wrong offset shows up as a missing or different extract.
    auto f = index_.ICH_ExtractDataForUpload(OpenSslSha1(seed), offset, name);
    if (!f) return false;
    return taliq::test::ReadFile(name) == std::string(kDbHeader) +
                                              EntryHeader(static_cast<uint32_t>(20 * n),
                                                          OpenSslSha1(seed)) +
                                              ExpectedHashes(seed, n);
  }
  tindex index_;
};

TEST_F(SwapTest, ScanAndCompletionsInterleaved) {
  platform::PlainLoop loop;
  platform::ScopedMainThread main(loop);
  // The node's shared records: file seed -> offset, touched on the main thread only.
  std::map<std::string, uint32_t> shared;
  std::map<std::string, int> pieces;
  for (int i = 0; i < 20; ++i) {
    const std::string seed = "old" + std::to_string(i);
    pieces[seed] = 1 + i % 4;
    Complete(index_, seed, pieces[seed], shared[seed]);
  }
  std::map<std::string, std::string> by_hash;
  for (const auto& [seed, n] : pieces) by_hash[OpenSslSha1(seed)] = seed;
  index_.hooks().phash_moved = [&](const std::vector<PhashMove>& moves) {
    for (const PhashMove& m : moves) {
      auto it = shared.find(by_hash.at(m.hash_sha1));
      // The move applies only if the record still points at the old place; one that has been given
      // another offset since then keeps it.
      if (it != shared.end() && it->second == m.old_offset) it->second = m.new_offset;
    }
  };

  for (int round = 0; round < 3; ++round) {
    std::vector<std::pair<std::string, uint32_t>> scanned;
    std::vector<std::pair<std::string, uint32_t>> done[2];
    std::vector<std::string> seeds[2];
    // The names are entered in `pieces` and `by_hash` before the threads start. While they run,
    // the maps are only read, which is why no lock is needed.
    for (int t = 0; t < 2; ++t) {
      for (int i = 0; i < 15; ++i) {
        const std::string seed = "r" + std::to_string(round) + "t" + std::to_string(t) + "n" +
                                 std::to_string(i);
        seeds[t].push_back(seed);
        // Piece counts from 1 to 5 make the records differ in length, so a wrong offset does not
        // land on another record by luck.
        pieces[seed] = 1 + (i + t) % 5;
        by_hash[OpenSslSha1(seed)] = seed;
      }
    }
    std::thread scan([&] {
      index_.ICH_init_phash_indexs();
      index_.ICH_load_phash_indexs();
      for (const auto& [seed, n] : pieces) {
        record_phash_index* r = index_.ICH_find_phash_index(OpenSslSha1(seed),
                                                            CrcString(OpenSslSha1(seed)));
        // A record of this round may not have been in the database yet when the index was loaded.
        if (r == nullptr) continue;
        index_.ICH_copyEntry_to_tmp_db(*r);
        // Read after the copy, when it holds the place in the new database, and kept by value
        // because the records are freed below.
        scanned.emplace_back(seed, r->db_point_on_disk);
        std::this_thread::yield();
      }
      ASSERT_TRUE(index_.ICH_replace_index_db());
      index_.ICH_free_phash_indexs();
    });
    std::vector<std::thread> completions;
    for (int t = 0; t < 2; ++t) {
      completions.emplace_back([&, t] {
        for (const std::string& seed : seeds[t]) {
          uint32_t at = 0;
          Complete(index_, seed, pieces.at(seed), at);
          done[t].emplace_back(seed, at);
        }
      });
    }
    std::thread upload([&] {
      for (int i = 0; i < 30; ++i) {
        const std::string seed = "old" + std::to_string(i % 20);
        // The result is ignored. One offset cannot be right for all of these records; the calls
        // are there to read the database while it is being appended to and replaced.
        index_.ICH_ExtractDataForUpload(OpenSslSha1(seed), 14,
                                        TempUploadFolder() + "up" + std::to_string(i));
      }
    });
    scan.join();
    for (auto& c : completions) c.join();
    upload.join();
    // The scan publishes its records first; the completions' records and the moves follow.
    for (const auto& [seed, at] : scanned) shared[seed] = at;
    for (const auto& list : done) {
      for (const auto& [seed, at] : list) shared[seed] = at;
    }
    loop.ProcessEvents();
  }
  // After three rounds this covers 20 old records and 3 * 30 completed ones, each at the offset
  // the node would use.
  for (const auto& [seed, at] : shared) {
    EXPECT_TRUE(ValidExtract(seed, pieces.at(seed), at)) << seed;
  }
}

TEST_F(SwapTest, KilledProcessLeavesAReadableDatabase) {
  uint32_t at = 0;
  // `at` is overwritten on each call and not used later; the offsets are looked up in the reloaded
  // index after each kill.
  for (int i = 0; i < 5; ++i) Complete(index_, "base" + std::to_string(i), 3, at);
  std::mt19937 rng(static_cast<uint32_t>(::getpid()));
  for (int attempt = 0; attempt < 8; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      tindex index;
      // The loop has no end, so the child leaves only through the kill. Each turn copies the known
      // records, appends one to the live database and then replaces it, so the signal can arrive
      // during any of these steps.
      for (int i = 0;; ++i) {
        index.ICH_init_phash_indexs();
        index.ICH_load_phash_indexs();
        for (auto& bucket : index.DB_INDEXS_PHASH) {
          for (auto& r : bucket) index.ICH_copyEntry_to_tmp_db(*r);
        }
        uint32_t offset = 0;
        Complete(index, "child" + std::to_string(i), 2 + i % 7, offset);
        index.ICH_replace_index_db();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Loads the index again from what the killed child left on disk. The base records must be
    // there whether or not its last replacement went through.
    index_.ICH_load_phash_indexs();
    for (int i = 0; i < 5; ++i) {
      const std::string seed = "base" + std::to_string(i);
      record_phash_index* r =
          index_.ICH_find_phash_index(OpenSslSha1(seed), CrcString(OpenSslSha1(seed)));
      // Stops the test here because the pointer is used on the next line.
      ASSERT_NE(r, nullptr) << "attempt " << attempt;
      EXPECT_TRUE(ValidExtract(seed, 3, r->db_point_on_disk));
    }
    // Frees the loaded records so that the next attempt starts from an empty index, in the parent
    // and in its forked child.
    index_.ICH_free_phash_indexs();
  }
}

}  // namespace
}  // namespace taliq::transfer
