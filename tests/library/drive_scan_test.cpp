// The drive scan: which folders count as media folders, the one-scan rule and the stop flag.
#include "library/drive_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fs/tfs.h"
#include "library/catalog.h"
#include "tests/library/scan_fixture.h"

namespace taliq::library {
namespace {

// Builds small volume trees under volumes_ and scans them through process_.
class DriveScanTest : public test_support::ScanFixture {
 protected:
  // Runs before the base fixture is torn down, so no scan is left using process_ or the folders,
  // even when a test returns early from an ASSERT.
  ~DriveScanTest() override { StopLibraryScans(); }
  void Put(const std::string& relative, size_t size) {
    test::WriteFile(volumes_ + "/" + relative, std::string(size, 'm'));
  }
  // Drives the loop until the scan finishes and sorts the result, so tests don't depend on the
  // order of the walk. The scan stays registered afterwards.
  std::vector<std::string> Run(DriveScanOptions options = {}) {
    tscanner* scan = start_autoscan_folder(process_, std::move(options));
    EXPECT_NE(scan, nullptr);
    if (!scan) return {};
    EXPECT_TRUE(loop_.RunUntil([scan] { return scan->Finished(); }, test_support::kPatience));
    auto found = scan->found();
    std::sort(found.begin(), found.end());
    return found;
  }
};

// A media file counts from 100000 bytes, so the 99999 bytes in small are one too few. The sub
// folder is covered by music, while music2 only shares its first letters and must be listed
// itself. Windows, the PDF folder and the symlink add nothing.
TEST_F(DriveScanTest, MediaFolders) {
  Put("Drive1/music/a.mp3", 100000);
  Put("Drive1/music/sub/b.mp3", 100000);
  Put("Drive1/music2/c.MP3", 100000);
  Put("Drive1/small/d.mp3", 99999);
  Put("Drive1/Windows/w.mp3", 100000);
  Put("Drive1/docs/e.pdf", 200000);
  Put("Drive2/films/f.avi", 100000);
  ASSERT_EQ(symlink((volumes_ + "/Drive2/films").c_str(), (volumes_ + "/Drive1/link").c_str()),
            0);
  const std::vector<std::string> want = {volumes_ + "/Drive1/music", volumes_ + "/Drive1/music2",
                                         volumes_ + "/Drive2/films"};
  EXPECT_EQ(Run(), want);
  // The finished scan stays until the library scans are stopped: no second one before.
  EXPECT_EQ(start_autoscan_folder(process_), nullptr);
  StopLibraryScans();
  EXPECT_EQ(process_.scanner, nullptr);
}

TEST_F(DriveScanTest, StopFlagEndsTheScan) {
  process_.fs = std::make_unique<tfs>();
  Put("Drive1/music/a.mp3", 100000);
  auto& file_system = static_cast<tfs&>(*process_.fs);
  // Set before the start to show that a stale request does not end a new scan.
  file_system.want_stop_autoscan = true;
  uint32_t now = 0;
  DriveScanOptions options;
  // Each reading moves the clock on by 300, so the scan sees time pass without real waiting. The
  // counter is captured by reference and must outlive the scan.
  options.tick = [&now] { return now += 300; };
  tscanner* scan = start_autoscan_folder(process_, options);
  ASSERT_NE(scan, nullptr);
  EXPECT_FALSE(file_system.want_stop_autoscan);  // cleared by the start
  file_system.want_stop_autoscan = true;
  EXPECT_TRUE(loop_.RunUntil([scan] { return scan->Finished(); }, test_support::kPatience));
  EXPECT_TRUE(scan->found().empty());
  // The scan has to be gone before the file system object it was started with is destroyed.
  StopLibraryScans();
  process_.fs.reset();
}

}  // namespace
}  // namespace taliq::library
