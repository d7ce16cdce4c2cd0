// The download file: whatever arrives, in whatever pieces, is what the file
// holds after Finish, across the flush steps; it is private to the user and
// never written through a link.
#include "setup/engine/download_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_home.h"

namespace taliq::setup {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr uint64_t kStep = DownloadFile::kFlushStep;

TEST(DownloadFileTest, HoldsEveryByteAfterFinish) {
  struct Case {
    const char* label;
    uint64_t size;
    size_t piece;
  };
  // Sizes are set relative to the flush step, so they keep straddling it if the step changes. With
  // size 0 nothing is appended and Finish must still leave an empty file. In the last row the
  // piece exceeds the data, so a single Append carries more than two steps.
  const Case cases[] = {
      {"nothing", 0, 1000},
      {"one byte", 1, 1000},
      {"just under a step", kStep - 1, 65536},
      {"exactly a step", kStep, 65536},
      {"several steps in odd pieces", 2 * kStep + kStep / 2 + 3, 100003},
      {"one piece larger than two steps", 2 * kStep + 17, 3 * kStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TempDir dir;
    const std::string path = dir / "p.zip.downloading";
    std::string data(c.size, '\0');
    // The bytes vary with position; a constant fill would hide pieces written in the wrong order.
    for (uint64_t i = 0; i < c.size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 11);
    DownloadFile file(path);
    ASSERT_TRUE(file.is_open());
    for (uint64_t at = 0; at < c.size; at += c.piece) {
      ASSERT_TRUE(file.Append(std::string_view(data).substr(at, c.piece)));
    }
    ASSERT_TRUE(file.Finish());
    // Read while the DownloadFile is still alive, so the bytes must be there through Finish and
    // not through its destructor.
    EXPECT_EQ(ReadFile(path), data);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(DownloadFileTest, EmptiesAnOldFileAndRefusesALink) {
  const TempDir dir;
  const std::string path = dir / "p.zip.downloading";
  // Longer than "new", so a file opened without being emptied would keep the old tail.
  WriteFile(path, "an older, longer attempt");
  {
    DownloadFile file(path);
    ASSERT_TRUE(file.Append("new"));
    ASSERT_TRUE(file.Finish());
  }
  EXPECT_EQ(ReadFile(path), "new");
  const std::string target = dir / "target";
  WriteFile(target, "keep");
  const std::string link = dir / "link.downloading";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  DownloadFile file(link);
  EXPECT_FALSE(file.is_open());
  // Opening through the link with truncation would empty the target even without an Append.
  EXPECT_EQ(ReadFile(target), "keep");
}

}  // namespace
}  // namespace taliq::setup
