// A process writing pieces, piece state and trailers is killed at random points; the resumed
// download must load the verified progress and the progress its files prove.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_home.h"
#include "tests/transfer/phash_fixture.h"
#include "transfer/index.h"
#include "transfer/write_cache.h"

namespace taliq::transfer {
namespace {

constexpr int64_t kPiece = 262144;
// Nine pieces, the last one 1000 bytes short: 262144 - 1000 = 261144. A resume that assumes full
// pieces would read past the end.
constexpr int64_t kSize = 9 * kPiece - 1000;

class ResumeTest : public taliq::test::TempHomeTest {};

// The child's work: fetch the pieces in a shuffled order, each in 1,024-byte blocks with a
// trailer update halfway, then check it and save the state.
[[noreturn]] void Download(const std::string& content, uint32_t seed) {
  tindex index;
  tdownload d;
  test::PrepareDownload(d, content, "resume.bin");
  // Each failing step has its own exit code, which the parent prints. _exit leaves without running
  // the exit handlers and buffered output inherited from the test process.
  if (!index.download_fileassign(d)) _exit(2);
  const std::string entry =
      test::ReceivedEntry(d.hash_sha1, test::PieceHashes(content, kPiece));
  if (!index.ICH_start_rcv_indexs(d)) _exit(3);
  index.ICH_append_dl_index(d, entry);
  d.phash_Stream.reset();
  if (!index.ICH_check_DLPhash(d)) _exit(4);
  // The order is sized only here, after the hash entry has been received and checked, because it
  // needs the piece list.
  std::vector<size_t> order(d.FPieces.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  trisorsa_download src;
  for (size_t i : order) {
    TDownloadPiece& piece = d.FPieces[i];
    src.piece = &piece;
    const int64_t len = PieceLength(kSize, kPiece, static_cast<int64_t>(i));
    TWriteCache cache(d.stream.get(), piece.FOffset);
    for (int64_t at = 0; at < len; at += 1024) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(1024, len - at));
      index.write_download(d, src, cache, content.data() + piece.FOffset + at, n, 0);
      d.progress += static_cast<int64_t>(n);
      // In a full piece this is reached at 131072 = 128 * 1024, once 129 blocks have been written,
      // so a kill can find a piece that is recorded but not verified.
      if (at == len / 2) {
        // The flush comes before the state is saved; otherwise the trailer could count bytes that
        // are still in the cache's buffer and die with the process.
        cache.flush();
        index.ICH_SaveDownloadBitField(d);
        index.update_hole_table(d);
      }
    }
    // The buffer may still hold the end of the piece that is about to be verified.
    cache.flush();
    if (!index.ICH_verify_chunk(d, src)) _exit(5);
    index.ICH_SaveDownloadBitField(d);
    index.update_hole_table(d);
  }
  _exit(0);
}

TEST_F(ResumeTest, KilledWriterResumesWithProvenProgress) {
  const std::string content = test::Content(kSize, 77);
  // The seed drives the piece order and the kill times. It is printed so that a failure can be
  // tried again with the same values.
  const uint32_t seed = static_cast<uint32_t>(std::random_device{}());
  std::printf("resume seed %u\n", seed);
  std::mt19937 rng(seed);
  for (int attempt = 0; attempt < 12; ++attempt) {
    // Both folders are emptied so that no attempt resumes what an earlier one left.
    std::filesystem::remove_all(folders::GetSyncFolder());
    std::filesystem::remove_all(folders::GetTransactionsFolder());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) Download(content, seed + static_cast<uint32_t>(attempt));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child may finish before the signal arrives; then only exit code 0 is accepted.
    ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << WEXITSTATUS(status);

    tindex index;
    tdownload r;
    r.filename = folders::GetSyncFolder() + "sync_resume.bin";
    if (!std::filesystem::exists(r.filename)) continue;  // killed before the file existed
    index.resume_db(r);
    if (!r.stream) {
      // Killed before the first trailer was written: the only acceptable failures.
      EXPECT_TRUE(r.ercode == kTrailerTooShort || r.ercode == kTrailerNoMagic) << "seed " << seed;
      continue;
    }
    ASSERT_EQ(r.size, kSize) << "seed " << seed;
    // No piece hashes were loaded, so there is nothing to check piece by piece.
    if (r.FPieces.empty()) {
      EXPECT_EQ(r.progress, r.phash_verified_progr) << "seed " << seed;
      continue;
    }
    int64_t proven = 0;
    for (size_t i = 0; i < r.FPieces.size(); ++i) {
      const TDownloadPiece& p = r.FPieces[i];
      if (!p.FDone) continue;
      const int64_t len = PieceLength(kSize, kPiece, static_cast<int64_t>(i));
      std::string bytes;
      // The bytes are read back and hashed independently, so a piece marked done without its data
      // on disk fails here.
      ASSERT_TRUE(r.stream->ReadExact(p.FOffset, bytes, static_cast<size_t>(len)));
      EXPECT_EQ(test::OpenSslSha1(bytes), p.FHashValue) << "seed " << seed << " piece " << i;
      proven += len;
    }
    // Verified progress is exactly the sum of the done pieces. Total progress may be higher, by
    // bytes of a piece that was still being written, but not above the file size.
    EXPECT_EQ(r.phash_verified_progr, proven) << "seed " << seed;
    EXPECT_GE(r.progress, proven) << "seed " << seed;
    EXPECT_LE(r.progress, kSize) << "seed " << seed;
  }
}

}  // namespace
}  // namespace taliq::transfer
