// A download started from an overlay magnet link, between whole nodes on loopback: the
// downloading node on 127.0.0.13 fetches from a node on 127.0.0.12 (addresses of its own, apart
// from the other end-to-end suites that may run beside it) whose file holds all but its last
// piece, so the download stalls once a piece came; the node stops, the file grows whole,
// and a new downloading node finds the partial file in the sync folder, takes the source again
// through the download's handle and finishes it under the link's own name, with OpenSSL's
// SHA-1 of the shared file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fs/folders.h"
#include "overlay/magnet_link.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "tests/transfer/e2e_nodes.h"

namespace taliq::transfer::test {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kPiece = 256 * 1024;
constexpr int64_t kSize = 16 * kPiece;

// RFC 4648 Base32 of `bytes`, as magnet links carry an SHA-1.
std::string Base32(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const char c : bytes) {
    buffer = (buffer << 8) | static_cast<uint8_t>(c);
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

class E2eMagnetTest : public taliq::test::TempHomeTest {
 protected:
  TransferNodeOptions Downloader(std::shared_ptr<download::DownloadDisplay> display = nullptr) {
    return DownloaderOptions("127.0.0.13", folders::GetSyncFolder(), &clock_, std::move(display));
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  E2eClock clock_;
};

TEST_F(E2eMagnetTest, AMagnetDownloadResumesAfterARestartAndEndsUnderItsOwnName) {
  const std::string content = E2eContent(kSize, 91);
  const std::string sha1 = E2eSha1(content);
  const std::string path = (home() / "share" / "shared.bin").string();
  const std::unique_ptr<TransferNode> sharing =
      StartPartialSharer(loop_, clock_, path, content, kPiece, "127.0.0.12");
  ASSERT_NE(sharing, nullptr);
  TransferNode& sharer = *sharing;

  const std::string link = "magnet:?xt=urn:sha1:" + Base32(sha1) + "&dn=Night%20Song.mp3";
  const fsys::path sync = folders::GetSyncFolder();
  {
    TransferNode downloader(loop_, Downloader());
    ASSERT_TRUE(downloader.Start());
    std::unique_ptr<overlay::tdownload> d =
        overlay::MagnetDownload(overlay::ParseMagnetLink(link), folders::GetSyncFolder());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->filename, (sync / "sync_Night Song.mp3").string());
    d->lista_risorse.push_back(SourceOf(sharer));
    downloader.node().lista_down_temp.Add(std::move(d));
    // The link names no size: the first reply tells it, on a connection the sharer keeps
    // unread for its flush time and then closes while the next request waits there; the
    // source is tried again after the retry pause (the clock is moved on for them, at twice
    // real time: faster, and a slow build's connection would run out of its connect time and
    // the source be dropped). Whichever of the sharer's close and the request's reply time
    // comes first, the source must stay. Once a piece came the download stalls on the
    // missing one.
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (sharer.node().bytes_sent.load() < kPiece && std::chrono::steady_clock::now() < deadline) {
      Pump(loop_, [&] { return sharer.node().bytes_sent.load() >= kPiece; }, 500ms);
      clock_.Skip(1000);
    }
    ASSERT_GE(sharer.node().bytes_sent.load(), static_cast<uint64_t>(kPiece));
    Pump(loop_, [] { return false; }, 3s);
  }
  EXPECT_TRUE(fsys::exists(sync / "sync_Night Song.mp3"));
  for (const auto& entry : fsys::directory_iterator(sync)) {
    EXPECT_EQ(entry.path().filename().string().find('\\'), std::string::npos) << entry.path();
  }

  AppendLastPiece(path, content, kPiece);
  auto handles = std::make_shared<DownloadHandles>();
  TransferNode downloader(loop_, Downloader(handles));
  ASSERT_TRUE(downloader.Start());
  ASSERT_TRUE(ResumeFrom(loop_, downloader, *handles, sha1, sharer, 60s))
      << "the restarted engine did not find the partial download";
  ASSERT_TRUE(Pump(loop_, [&] { return downloader.Completions() == 1; }, 240s));
  EXPECT_TRUE(E2eSha1(E2eReadFile((sync / "Night Song.mp3").string())) == sha1);
  EXPECT_FALSE(fsys::exists(sync / "sync_Night Song.mp3"));
  ASSERT_EQ(downloader.Catalogued().size(), 1u);
  EXPECT_EQ(downloader.Catalogued()[0], (sync / "Night Song.mp3").string());
}

}  // namespace
}  // namespace taliq::transfer::test
