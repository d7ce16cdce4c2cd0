// A library run end to end: hashed records published to the node's shared list and DHT lists,
// the metadata cache reused by the next run, and a stop during the final walk.
#include <gtest/gtest.h>

#include <atomic>

#include "fs/tfs.h"
#include "library/metadata_files.h"
#include "tests/library/scan_fixture.h"

namespace taliq::library {
namespace {

using test_support::Content;
using test_support::OpenSslSha1;

class LibraryPublishTest : public test_support::ScanFixture {
 protected:
  LibraryPublishTest() {
    process_.fs = std::make_unique<tfs>();
    process_.OnScannerStop = [this](void*) { ++stops_; };
  }
  ~LibraryPublishTest() override { process_.fs.reset(); }

  tfs& Fs() { return static_cast<tfs&>(*process_.fs); }

  void PutFiles() {
    const size_t sizes[] = {100, 1024, 1025, 300000, 40000};
    int n = 0;
    for (size_t size : sizes) {
      const std::string name = "Track Number " + std::to_string(n) + ".zip";
      test::WriteFile(sync_ + "music/" + name, Content(size, n));
      contents_[name] = Content(size, n);
      ++n;
    }
    // The same bytes under a second name: only one record.
    test::WriteFile(sync_ + "music/zz copy.zip", Content(300000, 3));
  }

  std::map<std::string, std::string> contents_;
  std::atomic<int> stops_{0};
};

TEST_F(LibraryPublishTest, FinalRecordsListsAndCache) {
  PutFiles();
  const uint32_t scans_before = Fs().ShareScans;
  const LibraryFigures first = RunScan();
  auto shared = Shared();
  ASSERT_EQ(shared.size(), contents_.size());
  std::set<std::string> want;
  for (const auto& [name, bytes] : contents_) want.insert(OpenSslSha1(bytes));
  std::set<std::string> got;
  for (auto* r : shared) {
    const std::string name = std::filesystem::path(r->path).filename().string();
    // Of two files with the same bytes the first met in the walk is kept, whichever it is.
    const std::string bytes = contents_.count(name) ? contents_[name] : Content(300000, 3);
    EXPECT_EQ(r->hash_sha1, OpenSslSha1(bytes)) << name;
    got.insert(r->hash_sha1);
    EXPECT_TRUE(r->shared);
    EXPECT_FALSE(r->previewing);
    EXPECT_FALSE(r->corrupt);
    EXPECT_EQ(r->hash_of_phash.empty(), r->fsize <= 1024) << name;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(first.to_scan, contents_.size() + 1);
  EXPECT_EQ(first.scanned, first.to_scan);
  EXPECT_EQ(node_->my_shared_count.load(), int32_t(contents_.size()));
  EXPECT_EQ(node_->DHT_hashFiles.size(), contents_.size());
  EXPECT_GT(node_->DHT_KeywordFiles.size(), 0u);
  EXPECT_EQ(Fs().ShareScans, scans_before + 1);
  EXPECT_EQ(stops_.load(), 1);

  // The next run takes every file from the cache; only the duplicate, which has no record, is
  // new again.
  const LibraryFigures second = RunScan();
  EXPECT_EQ(second.to_scan, 1u);
  EXPECT_EQ(Shared().size(), contents_.size());
  for (auto* r : Shared()) EXPECT_TRUE(r->shared);
  EXPECT_EQ(Fs().ShareScans, scans_before + 2);
}

TEST_F(LibraryPublishTest, EmptyLibraryLeavesTheScanCounter) {
  const uint32_t before = Fs().ShareScans;
  RunScan();
  EXPECT_TRUE(Shared().empty());
  EXPECT_EQ(Fs().ShareScans, before);
}

TEST_F(LibraryPublishTest, StopDuringTheFinalWalk) {
  PutFiles();
  Scan scan;
  scan.priority = 0;  // the hashing pauses, which is where the stop comes
  scan.sleep = [this](uint32_t ms) {
    if (ms == 50 && current_.load()) current_.load()->Terminate();
  };
  const uint32_t before = Fs().ShareScans;
  RunScan(scan);
  // The preview stays published; the final walk published nothing.
  auto shared = Shared();
  EXPECT_EQ(shared.size(), contents_.size() + 1);
  for (auto* r : shared) {
    EXPECT_TRUE(r->previewing);
    EXPECT_FALSE(r->shared);
  }
  EXPECT_EQ(Fs().ShareScans, before);
  EXPECT_EQ(stops_.load(), 0);
  EXPECT_EQ(node_->DHT_hashFiles.size(), 0u);
  // The cached-metadata file was still rewritten (with the files hashed so far: none above the
  // first pause).
  const MetadataPaths paths = MetadataFilePaths("0123456789ABCDEF");
  EXPECT_TRUE(std::filesystem::exists(paths.cached));
  EXPECT_FALSE(std::filesystem::exists(paths.trusted));
}

}  // namespace
}  // namespace taliq::library
