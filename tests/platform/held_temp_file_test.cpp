// Temporary files held by their writer: a clean-up removes only the ones nobody holds, also
// when the writer is another process, and a writer whose new file a clean-up took first makes
// another one.
#include "platform/held_temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_home.h"

namespace taliq::platform {
namespace {

namespace fsys = std::filesystem;

TEST(HeldTempFile, ACleanUpRemovesOnlyWhatNobodyHolds) {
  test::TempDir dir;
  std::string name = (dir.path() / ".tmp-XXXXXX.part").string();
  UniqueFd held = CreateHeldTempFile(name, 5);
  ASSERT_GE(held.get(), 0);
  EXPECT_TRUE(name.ends_with(".part"));
  EXPECT_EQ(name.find("XXXXXX"), std::string::npos);
  EXPECT_EQ(fsys::status(name).permissions() & fsys::perms::all,
            fsys::perms::owner_read | fsys::perms::owner_write);

  // Held here, and held by another process: both stay.
  EXPECT_FALSE(RemoveUnlessHeld(name));
  EXPECT_TRUE(fsys::exists(name));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(RemoveUnlessHeld(name) || !fsys::exists(name) ? 1 : 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process removed it";

  // A file its writer left (closed, killed) goes; a second descriptor keeps the hold.
  UniqueFd second(::dup(held.get()));
  held = UniqueFd();
  EXPECT_FALSE(RemoveUnlessHeld(name));
  second = UniqueFd();
  EXPECT_TRUE(RemoveUnlessHeld(name));
  EXPECT_FALSE(fsys::exists(name));
  EXPECT_TRUE(RemoveUnlessHeld(name)) << "nothing there";

  // A plain file of nobody, and a link, go as they are.
  const fsys::path plain = dir.path() / ".tmp-plain.part";
  test::WriteFile(plain, "left behind");
  EXPECT_TRUE(RemoveUnlessHeld(plain.string()));
  EXPECT_FALSE(fsys::exists(plain));
  const fsys::path target = dir.path() / "target";
  test::WriteFile(target, "kept");
  const fsys::path link = dir.path() / ".tmp-link.part";
  fsys::create_symlink(target, link);
  EXPECT_TRUE(RemoveUnlessHeld(link.string()));
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(link)));
  EXPECT_EQ(test::ReadFile(target), "kept");
}

TEST(HeldTempFile, NoFolderNoFile) {
  std::string name = "/nonexistent-taliq-folder/.tmp-XXXXXX.part";
  EXPECT_LT(CreateHeldTempFile(name, 5).get(), 0);
}

}  // namespace
}  // namespace taliq::platform
