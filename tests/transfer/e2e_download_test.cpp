// Downloads between whole nodes: a downloading node on 127.0.0.3 fetches files that nodes on
// 127.0.0.2 (and 127.0.0.4 to 127.0.0.6 for four sources) share through their upload servers,
// over real loopback connections, piece-hash lists and all. Each finished file must have
// OpenSSL's SHA-1 of the shared file, lose its partial-file name and reach the cataloguer once.
// Runs in both sanitizer stages.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "tests/transfer/e2e_nodes.h"

namespace taliq::transfer::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kPiece = 256 * 1024;  // the piece size of files under 10 MiB
constexpr auto kDownloadTimeout = 240s;

// Keeps, for each completed download, the addresses it stopped using.
class BanRecorder final : public QuietDisplay {
 public:
  void Completed(uint32_t, const tdownload& download) override {
    std::lock_guard lock(mutex);
    banned = download.notworking_ips;
  }

  std::mutex mutex;
  std::vector<uint32_t> banned;
};

class E2eDownloadTest : public taliq::test::TempHomeTest {
 protected:
  // Starts the downloading node and `sources` sharing nodes.
  void StartNodes(int sources) {
    TransferNodeOptions down;
    down.address = "127.0.0.3";
    down.download = true;
    down.sync_folder = (home() / "sync").string();
    down.clock = &clock_;
    down.display = bans_;
    downloader_ = std::make_unique<TransferNode>(loop_, down);
    ASSERT_TRUE(downloader_->Start());
    static constexpr const char* kAddresses[] = {"127.0.0.2", "127.0.0.4", "127.0.0.5",
                                                 "127.0.0.6"};
    for (int i = 0; i < sources; ++i) {
      TransferNodeOptions up;
      up.address = kAddresses[i];
      up.clock = &clock_;
      sharers_.push_back(std::make_unique<TransferNode>(loop_, up));
      ASSERT_TRUE(sharers_.back()->Start());
    }
  }

  // Writes `bytes` as `name` in the share folder; its path.
  std::string WriteShared(const std::string& name, const std::string& bytes) {
    const std::filesystem::path folder = home() / "share";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Shares `content` as `name` from every sharing node.
  void ShareEverywhere(const std::string& name, const std::string& content) {
    const std::string path = WriteShared(name, content);
    for (auto& node : sharers_) node->Share(path, content);
  }

  std::vector<std::pair<std::string, uint16_t>> Sources() const {
    std::vector<std::pair<std::string, uint16_t>> out;
    for (const auto& node : sharers_) out.emplace_back(node->address(), node->Port());
    return out;
  }

  // Downloads `content` as `name` and checks the finished file.
  void DownloadAndCheck(const std::string& name, const std::string& content) {
    const size_t before = downloader_->Completions();
    downloader_->Download(name, E2eSha1(content), static_cast<int64_t>(content.size()),
                          Sources());
    ASSERT_TRUE(Pump(loop_, [&] { return downloader_->Completions() > before; },
                     kDownloadTimeout))
        << name << " did not complete";
    const std::string final_path = (home() / "sync" / name).string();
    EXPECT_FALSE(std::filesystem::exists(home() / "sync" / ("sync_" + name)));
    const std::string got = E2eReadFile(final_path);
    EXPECT_EQ(got.size(), content.size()) << name;
    EXPECT_TRUE(E2eSha1(got) == E2eSha1(content)) << name << " differs from the shared file";
    const std::vector<std::string> catalogued = downloader_->Catalogued();
    ASSERT_EQ(catalogued.size(), before + 1);
    EXPECT_EQ(catalogued.back(), final_path);
  }

  std::shared_ptr<BanRecorder> bans_ = std::make_shared<BanRecorder>();
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  E2eClock clock_;
  std::unique_ptr<TransferNode> downloader_;
  std::vector<std::unique_ptr<TransferNode>> sharers_;
};

TEST_F(E2eDownloadTest, OneSourceGivesFilesOfEveryShape) {
  StartNodes(1);
  struct Case {
    const char* name;
    int64_t size;
  };
  const Case cases[] = {
      {"small.bin", 700},                     // under 1 KiB: no piece hashes
      {"one_piece.bin", kPiece},              // exactly one piece
      {"three_pieces.bin", 3 * kPiece},       // an exact multiple
      {"ragged.bin", 4 * kPiece + 1000},      // several pieces and a short last one
      {"reserved.bin", 21 << 20},             // its blocks reserved before it starts
      {".mp3", 3 * kPiece + 5},               // a hidden file, not an MP3 file
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const std::string content = E2eContent(c.size, seed++);
    ShareEverywhere(c.name, content);
    DownloadAndCheck(c.name, content);
  }
}

TEST_F(E2eDownloadTest, FourSourcesShareOneDownload) {
  StartNodes(4);
  const std::string content = E2eContent(9 * kPiece + 333, 42);
  ShareEverywhere("four.bin", content);
  DownloadAndCheck("four.bin", content);
}

TEST_F(E2eDownloadTest, SourceWithAFlippedByteIsBannedAndItsPieceFetchedAgain) {
  StartNodes(2);
  const std::string content = E2eContent(6 * kPiece + 77, 5);
  // The node on 127.0.0.2 announces the file's hashes but holds a copy with one byte flipped
  // in every piece; it comes first, so it is connected first and its first piece fails.
  std::string flipped = content;
  for (size_t at = 100; at < flipped.size(); at += kPiece) flipped[at] ^= 0x20;
  sharers_[0]->Share(WriteShared("flipped.bin", flipped), content);
  sharers_[1]->Share(WriteShared("good.bin", content), content);
  DownloadAndCheck("good.bin", content);
  std::lock_guard lock(bans_->mutex);
  EXPECT_EQ(bans_->banned, std::vector<uint32_t>{::inet_addr("127.0.0.2")});
}

}  // namespace
}  // namespace taliq::transfer::test
