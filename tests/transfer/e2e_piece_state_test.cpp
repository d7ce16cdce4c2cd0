// The download engine saves a download's piece state in batches (every 8 checked pieces, or
// 250 ms after the first unsaved one), so a stop must save what the last batch left out. A
// downloading node on 127.0.0.3 is stopped while pieces still arrive from a node on 127.0.0.2;
// the state it leaves claims every piece the engine had reported checked, and only pieces whose
// bytes are on disk. A new engine then resumes from that state and fetches only the pieces it
// does not claim. Runs in both sanitizer stages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "tests/transfer/e2e_nodes.h"
#include "transfer/index.h"
#include "transfer/piece_size.h"

namespace taliq::transfer::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kPiece = 256 * 1024;
constexpr int64_t kPieces = 36;
constexpr int64_t kSize = kPieces * kPiece;
// More than one batch of 8, and not a multiple of it: the stop finds checked pieces unsaved.
constexpr size_t kCheckedBeforeStop = 12;

// The pieces the engine reported checked, as the display saw them. Main thread only.
class CheckedPieces final : public QuietDisplay {
 public:
  void BitField(uint32_t, const tdownload& download) override {
    for (size_t i = 0; i < download.FPieces.size(); ++i) {
      if (download.FPieces[i].FDone) checked_.insert(i);
    }
  }

  const std::set<size_t>& checked() const { return checked_; }

 private:
  std::set<size_t> checked_;
};

// The pieces the saved state of the download of `sha1` claims done.
std::set<size_t> ClaimedPieces(const std::string& sha1) {
  tdownload d;
  d.hash_sha1 = sha1;
  d.size = kSize;
  d.FPieceSize = kPiece;
  TheIndex().ICH_loadPieces(d);
  std::set<size_t> claimed;
  for (size_t i = 0; i < d.FPieces.size(); ++i) {
    if (d.FPieces[i].FDone) claimed.insert(i);
  }
  return claimed;
}

class E2ePieceStateTest : public taliq::test::TempHomeTest {
 protected:
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  E2eClock clock_;
};

TEST_F(E2ePieceStateTest, StoppedEngineSavesEveryCheckedPieceAndResumesFromThem) {
  const std::string content = E2eContent(kSize, 91);
  const std::string sha1 = E2eSha1(content);
  ASSERT_EQ(ICH_calc_chunk_size(kSize), static_cast<uint32_t>(kPiece));
  const std::string path = WriteSharedFile(home(), "state.bin", content);
  TransferNode sharer(loop_, SharerOptions("127.0.0.2", &clock_));
  ASSERT_TRUE(sharer.Start());
  sharer.Share(path, content);

  const std::string sync = (home() / "sync").string();
  auto seen = std::make_shared<CheckedPieces>();
  {
    TransferNode downloader(loop_, DownloaderOptions("127.0.0.3", sync, &clock_, seen));
    ASSERT_TRUE(downloader.Start());
    downloader.Download("state.bin", sha1, kSize, {{sharer.address(), sharer.Port()}});
    ASSERT_TRUE(
        Pump(loop_, [&] { return seen->checked().size() >= kCheckedBeforeStop; }, 120s));
    // The node stops here, with its source still receiving.
  }
  const std::set<size_t> checked = seen->checked();
  ASSERT_LT(checked.size(), static_cast<size_t>(kPieces));

  const std::set<size_t> claimed = ClaimedPieces(sha1);
  for (size_t piece : checked) EXPECT_EQ(claimed.count(piece), 1u) << "piece " << piece;
  const std::string partial = E2eReadFile(sync + "/sync_state.bin");
  for (size_t piece : claimed) {
    const auto at = static_cast<size_t>(static_cast<int64_t>(piece) * kPiece);
    ASSERT_GE(partial.size(), at + kPiece) << "piece " << piece;
    EXPECT_TRUE(partial.compare(at, kPiece, content, at, kPiece) == 0) << "piece " << piece;
  }

  // What the sharer counts lags by up to a second: the stopped node's last bytes settle first.
  Pump(loop_, [] { return false; }, 2500ms);
  const uint64_t sent_before = sharer.node().bytes_sent.load();
  auto handles = std::make_shared<DownloadHandles>();
  TransferNode resumed(loop_, DownloaderOptions("127.0.0.3", sync, &clock_, handles));
  ASSERT_TRUE(resumed.Start());
  ASSERT_TRUE(ResumeFrom(loop_, resumed, *handles, sha1, sharer, 60s));
  ASSERT_TRUE(Pump(loop_, [&] { return resumed.Completions() == 1; }, 240s));
  EXPECT_TRUE(E2eSha1(E2eReadFile(sync + "/state.bin")) == sha1);
  // No claimed piece is fetched again; the margin holds the piece-hash list.
  Pump(loop_, [] { return false; }, 2500ms);
  const int64_t unclaimed = (kPieces - static_cast<int64_t>(claimed.size())) * kPiece;
  EXPECT_LE(sharer.node().bytes_sent.load() - sent_before, static_cast<uint64_t>(unclaimed + 4096))
      << claimed.size() << " pieces claimed";
}

}  // namespace
}  // namespace taliq::transfer::test
