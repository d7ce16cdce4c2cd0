// A download whose disk fills up: the downloading node on 127.0.0.3 keeps its partial files on
// a 1 MiB tmpfs (mounted in a mount namespace of the test's own), so its writes fail with
// ENOSPC a few pieces into a 4 MiB file sent by a node on 127.0.0.2. The failure is the
// download's, not the sender's: the download shows a file error with the system's code, the
// sender stays off the ban list and keeps its place among the sources, and neither the pieces
// in memory nor their saved state claim a byte that the file does not hold. The download then
// ends: its verified pieces are saved and its file closed by the time the error shows.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/error_codes.h"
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
constexpr int64_t kPieces = 16;
constexpr int64_t kSize = kPieces * kPiece;
constexpr int64_t kDiskBytes = 1024 * 1024;

// What the download showed when its file error came, copied on the main thread while the
// download thread waits.
struct Shown {
  bool file_error = false;
  TDownloadState state = TDownloadState::dlProcessing;
  int32_t ercode = 0;
  bool sender_banned = false;
  size_t sources = 0;
  size_t sources_idle = 0;
  size_t pieces_in_use = 0;
  int64_t progress = 0;
  std::vector<overlay::TDownloadPiece> pieces;
  // The pieces the saved state called done, and whether the process still held the partial
  // file open, as the error showed.
  size_t saved_done = 0;
  bool file_open = false;
};

// Whether this process holds `path` open.
bool HoldsOpen(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, ec);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    if (std::filesystem::read_symlink(entry.path(), ec) == wanted) return true;
  }
  return false;
}

std::vector<overlay::TDownloadPiece> SavedPieces(const std::string& sha1);

class FileErrorDisplay final : public QuietDisplay {
 public:
  FileErrorDisplay(uint32_t sender, std::string sha1, std::string partial)
      : sender_(sender), sha1_(std::move(sha1)), partial_(std::move(partial)) {}
  void FileError(uint32_t, const tdownload& d) override {
    shown_.file_error = true;
    shown_.state = d.state;
    shown_.ercode = d.ercode;
    shown_.sender_banned = d.isBannedIp(sender_);
    shown_.sources = d.lista_risorse.size();
    for (const auto& s : d.lista_risorse) {
      if (s->state == tSourceState::srs_idle) ++shown_.sources_idle;
    }
    for (const auto& piece : d.FPieces) {
      if (piece.FInUse && !piece.FDone) ++shown_.pieces_in_use;
    }
    shown_.progress = d.progress;
    shown_.pieces = d.FPieces;
    for (const auto& piece : SavedPieces(sha1_)) shown_.saved_done += piece.FDone ? 1 : 0;
    shown_.file_open = HoldsOpen(partial_);
  }

  const Shown& shown() const { return shown_; }

 private:
  const uint32_t sender_;
  const std::string sha1_;
  const std::string partial_;
  Shown shown_;
};

// The pieces of the download of `sha1` as its saved state has them.
std::vector<overlay::TDownloadPiece> SavedPieces(const std::string& sha1) {
  tdownload d;
  d.hash_sha1 = sha1;
  d.size = kSize;
  d.FPieceSize = kPiece;
  TheIndex().ICH_loadPieces(d);
  return d.FPieces;
}

// Every byte the pieces claim (all of a done piece, the first FProgress bytes of another) is
// in `partial` as in `content`; returns the bytes claimed.
int64_t ExpectClaimsHeld(const std::vector<overlay::TDownloadPiece>& pieces,
                         const std::string& partial, const std::string& content,
                         const char* where) {
  int64_t claimed = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const int64_t at = static_cast<int64_t>(i) * kPiece;
    const int64_t bytes = pieces[i].FDone ? kPiece : pieces[i].FProgress;
    claimed += bytes;
    if (bytes <= 0) continue;
    EXPECT_GE(static_cast<int64_t>(partial.size()), at + bytes) << where << " piece " << i;
    if (static_cast<int64_t>(partial.size()) < at + bytes) continue;
    EXPECT_TRUE(partial.compare(static_cast<size_t>(at), static_cast<size_t>(bytes), content,
                                static_cast<size_t>(at), static_cast<size_t>(bytes)) == 0)
        << where << " piece " << i << " claims " << bytes << " bytes it does not hold";
  }
  return claimed;
}

class E2eFileErrorTest : public taliq::test::TempHomeTest {
 protected:
  ~E2eFileErrorTest() override {
    if (mounted_) ::umount2(sync_.c_str(), MNT_DETACH);
  }

  // Mounts a tmpfs of kDiskBytes on the sync folder, in a mount namespace that the threads
  // this process starts from now on share; false (with the reason) when the system refuses.
  bool MountSmallDisk(std::string& why) {
    std::filesystem::create_directories(sync_);
    if (::unshare(CLONE_NEWNS) != 0) {
      why = std::string("unshare: ") + std::strerror(errno);
      return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", sync_.c_str(), "tmpfs", 0,
                ("size=" + std::to_string(kDiskBytes)).c_str()) != 0) {
      why = std::string("mount: ") + std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  E2eClock clock_;
  const std::string sync_ = (home() / "sync").string();
  bool mounted_ = false;
};

TEST_F(E2eFileErrorTest, AFullDiskIsTheDownloadsFileErrorAndBlamesNoSource) {
  std::string why;
  if (!MountSmallDisk(why)) GTEST_SKIP() << "no mount namespace of our own (" << why << ")";
  const std::string content = E2eContent(kSize, 57);
  const std::string sha1 = E2eSha1(content);
  ASSERT_EQ(ICH_calc_chunk_size(kSize), static_cast<uint32_t>(kPiece));
  const std::string path = WriteSharedFile(home(), "full.bin", content);
  TransferNode sharer(loop_, SharerOptions("127.0.0.2", &clock_));
  ASSERT_TRUE(sharer.Start());
  sharer.Share(path, content);

  const std::string partial_file = sync_ + "/sync_full.bin";
  auto display =
      std::make_shared<FileErrorDisplay>(::inet_addr(sharer.address().c_str()), sha1, partial_file);
  {
    TransferNode downloader(loop_, DownloaderOptions("127.0.0.3", sync_, &clock_, display));
    ASSERT_TRUE(downloader.Start());
    downloader.Download("full.bin", sha1, kSize, {{sharer.address(), sharer.Port()}});
    ASSERT_TRUE(Pump(loop_, [&] { return display->shown().file_error; }, 60s))
        << "the failed writes never showed as the download's file error";
    const Shown& shown = display->shown();
    EXPECT_EQ(shown.state, TDownloadState::dlFileError);
    EXPECT_EQ(shown.ercode, platform::ErrorFromErrno(ENOSPC));
    EXPECT_FALSE(shown.sender_banned);
    EXPECT_EQ(shown.sources, 1u);
    EXPECT_EQ(shown.sources_idle, shown.sources);
    EXPECT_EQ(shown.pieces_in_use, 0u);
    // The disk filled partway: some pieces were written and checked, not all.
    const auto done = std::count_if(shown.pieces.begin(), shown.pieces.end(),
                                    [](const overlay::TDownloadPiece& p) { return p.FDone; });
    EXPECT_GT(done, 0);
    EXPECT_LE(done * kPiece, kDiskBytes);
    // The download ended with the error: every verified piece was saved by then, not when a
    // later batch would have been, and the file was let go.
    EXPECT_EQ(shown.saved_done, static_cast<size_t>(done));
    EXPECT_FALSE(shown.file_open);
    const std::string partial = E2eReadFile(partial_file);
    EXPECT_EQ(ExpectClaimsHeld(shown.pieces, partial, content, "in memory"), shown.progress);
    // The download stays stopped: no source starts again on it.
    Pump(loop_, [] { return false; }, 2s);
    EXPECT_EQ(downloader.Completions(), 0u);
  }
  const std::vector<overlay::TDownloadPiece> saved = SavedPieces(sha1);
  ExpectClaimsHeld(saved, E2eReadFile(partial_file), content, "saved");
}

}  // namespace
}  // namespace taliq::transfer::test
