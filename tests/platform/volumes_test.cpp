/*
 * Checks that the volume table and the path lookup built on it agree. Each test first sets or
 * clears TALIQ_VOLUMES_ROOT, which decides whether the table starts with Home or lists the
 * sub-folders of a given root, and then compares the results with exact paths.
 */
#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace taliq::platform {
namespace {

namespace fs = std::filesystem;

class VolumesTest : public test::TempHomeTest {
 protected:
  // The environment belongs to the whole process, so a root left set would change the table for
  // later tests in it.
  void TearDown() override { unsetenv("TALIQ_VOLUMES_ROOT"); }
};

TEST_F(VolumesTest, HomeComesFirstUnderItsOwnName) {
  unsetenv("TALIQ_VOLUMES_ROOT");
  const std::vector<Volume> table = volumes();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.front(), (Volume{"Home", home().string()}));
  // What follows Home depends on the machine's mounts, so only names and path prefixes are
  // checked; no further entry is fine too.
  for (size_t i = 1; i < table.size(); ++i) {
    EXPECT_NE(table[i].name, "Home");
    EXPECT_TRUE(table[i].path.starts_with("/media/") || table[i].path.starts_with("/run/media/"))
        << table[i].path;
  }

  // A trailing slash in HOME must not reach the table's path.
  setenv("HOME", (home().string() + "/").c_str(), 1);
  EXPECT_EQ(volumes().front().path, home().string());
}

TEST_F(VolumesTest, TheRootVariableReplacesTheTableWithItsSubFolders) {
  test::TempDir root;
  fs::create_directories(root.path() / "Data" / "Photos");
  fs::create_directories(root.path() / "Backup");
  fs::create_directories(root.path() / "USB Stick");
  test::WriteFile(root.path() / "not-a-volume.txt", "x");
  setenv("TALIQ_VOLUMES_ROOT", root.path().c_str(), 1);

  // Vector equality also fixes the order: Backup precedes Data although it was created later. The
  // nested Photos folder and the plain file must not appear.
  EXPECT_EQ(volumes(), (std::vector<Volume>{
                           {"Backup", (root.path() / "Backup").string()},
                           {"Data", (root.path() / "Data").string()},
                           {"USB Stick", (root.path() / "USB Stick").string()},
                       }));

  // A missing root gives an empty table, without falling back to Home.
  setenv("TALIQ_VOLUMES_ROOT", (root.path() / "missing").c_str(), 1);
  EXPECT_TRUE(volumes().empty());
}

TEST_F(VolumesTest, PathsResolveThroughTheTableAndStayInsideTheirVolume) {
  test::TempDir root;
  fs::create_directories(root.path() / "Data");
  setenv("TALIQ_VOLUMES_ROOT", root.path().c_str(), 1);
  const std::string data = (root.path() / "Data").string();

  // Only Data exists on disk, so results cannot depend on the target existing. "Data/../Data/x" is
  // refused although it ends inside Data, because ".." may not climb above the volume even
  // briefly; a backslash is an ordinary name character.
  const struct {
    const char* relative;
    std::optional<std::string> local;
  } cases[] = {
      {"Data", data},
      {"Data/", data},
      {"Data/Photos/a b.jpg", data + "/Photos/a b.jpg"},
      {"/Data//Photos/./x", data + "/Photos/x"},
      {"Data/Photos/../x", data + "/x"},
      {"Data/..", std::nullopt},
      {"Data/../Data/x", std::nullopt},
      {"Data/a/../../..", std::nullopt},
      {"Data/a\\..\\..", data + "/a\\..\\.."},
      {"Other/x", std::nullopt},
      {"", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveVolumePath(c.relative), c.local) << c.relative;
}

TEST_F(VolumesTest, HomeResolvesWithoutTheRootVariable) {
  unsetenv("TALIQ_VOLUMES_ROOT");
  EXPECT_EQ(ResolveVolumePath("Home/Documents/a.txt"), home().string() + "/Documents/a.txt");
}

}  // namespace
}  // namespace taliq::platform
