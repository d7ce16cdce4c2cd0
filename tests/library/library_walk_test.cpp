// The library thread's folder tree and walks: which folders and files end up in the library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/library/scan_fixture.h"

namespace taliq::library {
namespace {

using test_support::Content;
using test_support::kNow;

class LibraryWalkTest : public test_support::ScanFixture {
 protected:
  // With seed 0 the content is derived from the path, so different files get different bytes. This
  // matters because files with the same bytes end up as one record, and a missing name would then
  // say nothing about the walk.
  void Put(const std::string& path, size_t size, int seed = 0) {
    test::WriteFile(path, Content(size, seed == 0 ? int(std::hash<std::string>{}(path)) : seed));
  }
  // Sets both the access and the modification time, in whole seconds.
  void Date(const std::string& path, int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

TEST_F(LibraryWalkTest, FileRules) {
  struct Case {
    std::string name;
    size_t size;
    bool listed;
  };
  // Pairs one byte apart mark the smallest listed sizes: 32768 for a pdf and 65536 for a tga,
  // while a zip of 10 bytes passes. The SYNC_ file is large enough for a pdf, so its name is what
  // keeps it out.
  const Case cases[] = {
      {"doc-small.pdf", 32767, false},    {"doc-edge.pdf", 32768, true},
      {"image-small.tga", 65535, false},  {"image-edge.tga", 65536, true},
      {"My SYNC_notes.pdf", 40000, false}, {"archive.zip", 10, true},
      {"notes.txt", 50000, false},         {"noext", 50000, false},
  };
  for (const Case& c : cases) Put(sync_ + "files/" + c.name, c.size);
  Put(sync_ + "files/new.torrent", 300);
  // 29 and 31 days lie on either side of a 30-day age limit, counted from the fixed time kNow.
  Date(sync_ + "files/new.torrent", kNow - 29 * 86400);
  Put(sync_ + "files/old.torrent", 300);
  Date(sync_ + "files/old.torrent", kNow - 31 * 86400);

  const LibraryFigures figures = RunScan();
  const auto names = SharedNames();
  for (const Case& c : cases) EXPECT_EQ(names.count(c.name), c.listed ? 1u : 0u) << c.name;
  EXPECT_EQ(names.count("new.torrent"), 1u);
  EXPECT_EQ(names.count("old.torrent"), 0u);
  // The four are doc-edge.pdf, image-edge.tga, archive.zip and new.torrent, one in each category
  // below.
  EXPECT_EQ(figures.files, 4u);
  EXPECT_EQ(figures.shared, 4u);
  EXPECT_EQ(figures.document, 1u);
  EXPECT_EQ(figures.image, 1u);
  EXPECT_EQ(figures.software, 1u);
  EXPECT_EQ(figures.other, 1u);
}

TEST_F(LibraryWalkTest, FolderRules) {
  struct Case {
    std::string folder;
    bool walked;
  };
  // A full GUID in braces is skipped, but an opening brace alone or a name with dashes is not
  // enough.
  const Case cases[] = {
      {"Windows", false},
      {"SYSTEM32", false},
      {"$Recycle.Bin", false},
      {"Program Files (x86)", false},
      {"{12345678-ABCD-1234-ABCD-1234567890AB}", false},
      {"abcdefgh-not-a-guid", true},
      {"{starts-with-brace", true},
      {"deep/deeper/deepest", true},
  };
  int n = 0;
  // Each folder gets a file with its own number, so the file name alone tells which folder was
  // walked.
  for (const Case& c : cases) Put(sync_ + c.folder + "/f" + std::to_string(n++) + ".zip", 100);
  // A folder link back up is never followed.
  ASSERT_EQ(symlink(sync_.c_str(), (sync_ + "deep/loop").c_str()), 0);

  RunScan();
  const auto names = SharedNames();
  n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(names.count("f" + std::to_string(n++) + ".zip"), c.walked ? 1u : 0u) << c.folder;
  }
  EXPECT_EQ(Shared().size(), 3u);
}

TEST_F(LibraryWalkTest, ListedFoldersAndDrives) {
  const std::string outside_a = (home() / "music").string();
  const std::string outside_b = (home() / "books").string();
  Put(outside_a + "/a.zip", 100);
  Put(outside_a + "/sub/a2.zip", 100);
  Put(outside_b + "/b.zip", 100);
  Put(sync_ + "s.zip", 100);
  Put(volumes_ + "/Drive1/d.zip", 100);
  WriteSharedFolders({outside_a, outside_b});

  struct Case {
    bool indexing;
    std::set<std::string> names;
  };
  // The listed folders and the sync folder appear in both runs; the file on the drive joins them
  // only with indexing on.
  const Case cases[] = {
      {false, {"a.zip", "a2.zip", "b.zip", "s.zip"}},
      {true, {"a.zip", "a2.zip", "b.zip", "s.zip", "d.zip"}},
  };
  for (const Case& c : cases) {
    // Removes the records of the run before, which could otherwise hide a folder that this run
    // missed.
    ClearShared();
    Scan scan;
    scan.indexing = c.indexing;
    RunScan(scan);
    EXPECT_EQ(SharedNames(), c.names) << "indexing " << c.indexing;
  }
}

}  // namespace
}  // namespace taliq::library
