/*
 * Tests a rename that picks another name when the wanted one is occupied. A table of cases fills a
 * temporary folder, moves a file called "incoming" in, and compares the name that was returned
 * with the expected one. File contents are read back afterwards, since the right name alone would
 * not show that nothing was overwritten. Failures are reported by an empty result, with the cause
 * in errno.
 */
#include "fs/free_name_rename.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;

// Returns the file's bytes unchanged; a file that cannot be opened reads as an empty string.
std::string Read(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Whatever stands at the wanted name (a file or a folder) stays as it was; the moved file takes
// the first free " (N)" name, the number before the extension.
TEST(FreeNameRename, NeverReplacesWhatStandsThere) {
  struct Case {
    std::string wanted;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string taken;
  };
  // With "song.mp3" and "song (1).mp3" both present, the search goes on to 2. A leading dot does
  // not start an extension, so ".profile" gets its number at the end, and only the last dot counts
  // in "a.tar.gz".
  const std::vector<Case> cases = {
      {"song.mp3", {}, {}, "song.mp3"},
      {"song.mp3", {"song.mp3"}, {}, "song (1).mp3"},
      {"song.mp3", {"song.mp3", "song (1).mp3"}, {}, "song (2).mp3"},
      {"song.mp3", {}, {"song.mp3"}, "song (1).mp3"},
      {"notes", {"notes"}, {}, "notes (1)"},
      {".profile", {".profile"}, {}, ".profile (1)"},
      {"a.tar.gz", {"a.tar.gz"}, {}, "a.tar (1).gz"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // Each file contains its own name, so the check below notices swapped files as well as
    // overwritten ones.
    for (const auto& f : c.files) std::ofstream(dir / f) << "the user's " << f;
    for (const auto& f : c.folders) fsys::create_directories(dir / f);
    std::ofstream(dir / "incoming") << "downloaded";
    const auto taken = RenameToFreeName(dir / "incoming", dir / c.wanted);
    ASSERT_TRUE(taken) << c.wanted;
    EXPECT_EQ(*taken, dir / c.taken) << c.wanted;
    EXPECT_EQ(Read(*taken), "downloaded");
    EXPECT_FALSE(fsys::exists(dir / "incoming"));
    for (const auto& f : c.files) EXPECT_EQ(Read(dir / f), "the user's " + f);
    for (const auto& f : c.folders) EXPECT_TRUE(fsys::is_directory(dir / f));
  }
}

TEST(FreeNameRename, AFailureLeavesTheFileWhereItWas) {
  test::TempDir dir;
  std::ofstream(dir / "incoming") << "downloaded";
  // Cleared first, so that the ENOENT below can only come from this call.
  errno = 0;
  EXPECT_FALSE(RenameToFreeName(dir / "incoming", dir / "missing-folder/song.mp3"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Read(dir / "incoming"), "downloaded");
  // A missing source also gives an empty result, even though the wanted name is free.
  EXPECT_FALSE(RenameToFreeName(dir / "gone", dir / "song.mp3"));
}

}  // namespace
}  // namespace taliq
