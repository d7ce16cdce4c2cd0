/*
 * Tests path splitting and cleaning as plain text work, and folder removal and creation against
 * real files under a temporary home. The splitting cases need no file to exist. The removal tests
 * build a tree, call RemoveDirectoryCompletely and then check both its result and what is left on
 * disk. The result tells whether the folder is gone: folders whose names start with a dot are kept
 * and make it false, and symbolic links are removed without touching what they point to.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/paths.h"
#include "foundation/tutil.h"
#include "tests/support/temp_home.h"
#include "tests/support/unprivileged.h"

namespace taliq {
namespace {

namespace fs = std::filesystem;

struct PathCase {
  std::string path;
  std::string name;
  std::string folder;
  std::string ext;
};

TEST(PathSplitTest, NameFolderAndExtension) {
  // Slash and backslash both separate, and the folder part keeps its last separator. One trailing
  // separator is set aside first: "a/b/" is split like "a/b", but "a//" becomes "a/" and has no
  // name left. A dot in a folder name does not start an extension.
  const std::vector<PathCase> cases = {
      {"a/b/", "b", "a/", ""},
      {"a/b", "b", "a/", ""},
      {"/", "", "/", ""},
      {"\\", "", "\\", ""},
      {"", "", "", ""},
      {"file.txt", "file.txt", "", ".txt"},
      {"x.tar.gz", "x.tar.gz", "", ".gz"},
      {"README", "README", "", ""},
      {"C:\\dir\\song.mp3", "song.mp3", "C:\\dir\\", ".mp3"},
      {"/mixed\\sep/name.", "name.", "/mixed\\sep/", "."},
      {"dir.d/file", "file", "dir.d/", ""},
      {"a//", "", "a/", ""},  // only one trailing separator is ignored
      {"/home/\xC3\xA9t\xC3\xA9.ogg", "\xC3\xA9t\xC3\xA9.ogg", "/home/", ".ogg"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
  }
}

TEST(PathCleanTest, IllegalCharactersAndPartialPrefix) {
  // Nine characters are replaced, each by one underscore, so the length stays the same.
  EXPECT_EQ(StripIllegalFileChars("a\\b/c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(StripIllegalFileChars("plain name.txt"), "plain name.txt");
  // The whole name is lowered, and "sync_" is removed once and only from the start.
  EXPECT_EQ(StripIncomplete("SYNC_Song.MP3"), "song.mp3");
  EXPECT_EQ(StripIncomplete("sync_sync_x"), "sync_x");
  EXPECT_EQ(StripIncomplete("Async_x"), "async_x");
}

TEST(VirtualLocationTest, SlashDriveOrScheme) {
  // A drive needs a backslash after the colon. In the accented case ten two-byte letters and
  // "abcd" make 14 characters but 24 bytes, so "://" still starts at character 15.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/a", false},  // shorter than 3 characters
      {"/ab", true},
      {"C:\\x", true},
      {"C:/x", false},
      {"zelk://0123456789ABCDEF/Volumes/", true},
      {"ftp://host", true},
      {"abcdefghijklmn://x", true},    // "://" starts at character 15
      {"abcdefghijklmno://x", false},  // at character 16
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "abcd://x",
       true},  // counted in characters, not bytes
      {"\xC3\xA9:\\", true},
      {"relative/path", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsVirtualLocation(text), expected) << text;
}

class RemoveDirectoryTest : public test::TempHomeTest {
 protected:
  // Writes a file below the temporary home and returns its full path. The tests count on missing
  // parent folders being made on the way, as for "tree/sub/deeper/c.txt".
  fs::path Make(const std::string& relative, const std::string& content = "x") {
    const fs::path path = home() / relative;
    test::WriteFile(path, content);
    return path;
  }
};

TEST_F(RemoveDirectoryTest, RemovesFilesAndPlainSubfolders) {
  const fs::path root = home() / "tree";
  Make("tree/a.txt");
  // Only folders are protected by a leading dot; a file with such a name is deleted like the
  // others.
  Make("tree/.hidden_file");
  Make("tree/sub/b.txt");
  Make("tree/sub/deeper/c.txt");
  fs::create_directories(root / "empty");
  EXPECT_TRUE(RemoveDirectoryCompletely(root.string()));
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(RemoveDirectoryTest, KeepsDotFoldersAndTheFoldersAroundThem) {
  const fs::path root = home() / "tree";
  Make("tree/a.txt");
  Make("tree/.git/config");
  Make("tree/sub/.cache/keep");
  Make("tree/sub/gone.txt");
  // False because the tree still stands. The ordinary files around the kept folders are deleted
  // all the same, and the trailing slash makes no difference.
  EXPECT_FALSE(RemoveDirectoryCompletely(root.string() + "/"));
  EXPECT_TRUE(fs::exists(root / ".git" / "config"));
  EXPECT_TRUE(fs::exists(root / "sub" / ".cache" / "keep"));
  EXPECT_FALSE(fs::exists(root / "a.txt"));
  EXPECT_FALSE(fs::exists(root / "sub" / "gone.txt"));
}

TEST_F(RemoveDirectoryTest, NeverFollowsSymbolicLinks) {
  const fs::path outside = home() / "outside";
  const fs::path precious = Make("outside/precious.txt", "keep me");
  const fs::path root = home() / "tree";
  Make("tree/a.txt");
  fs::create_directories(root / "sub");
  fs::create_directory_symlink(outside, root / "sub" / "link_to_dir");
  // A link whose name starts with a dot is still a link, not a dot folder, so it does not keep the
  // tree alive.
  fs::create_directory_symlink(outside, root / ".dot_link_to_dir");
  fs::create_symlink(precious, root / "link_to_file");
  fs::create_symlink(home() / "missing", root / "dangling");

  EXPECT_TRUE(RemoveDirectoryCompletely(root.string()));
  // symlink_status looks at the path itself and does not follow a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(test::ReadFile(precious), "keep me");
  EXPECT_TRUE(fs::is_directory(outside));
}

TEST_F(RemoveDirectoryTest, AFolderThatIsALinkLosesOnlyTheLink) {
  const fs::path target = home() / "target";
  const fs::path inside = Make("target/file.txt", "stays");
  const fs::path link = home() / "link";
  fs::create_directory_symlink(target, link);
  // With a trailing slash, path lookup would follow the link to its target, so the slash must not
  // reach the removal. The target and its file have to survive.
  EXPECT_TRUE(RemoveDirectoryCompletely(link.string() + "/"));
  // A plain exists(link) would follow the link, so the entry itself is examined.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(test::ReadFile(inside), "stays");
}

TEST_F(RemoveDirectoryTest, MissingEmptyOrFilePathsChangeNothing) {
  // A missing folder counts as removed, while an empty path and a plain file are refused.
  EXPECT_TRUE(RemoveDirectoryCompletely((home() / "nothing_here").string()));
  EXPECT_FALSE(RemoveDirectoryCompletely(""));
  const fs::path file = Make("plain.txt");
  EXPECT_FALSE(RemoveDirectoryCompletely(file.string()));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(RemoveDirectoryTest, UnreadableSubfolderIsLeftWithoutFailing) {
  const fs::path root = home() / "tree";
  Make("tree/locked/inner.txt");
  Make("tree/free.txt");
  // Mode 0 stops an ordinary user from listing the folder, so its content cannot be removed.
  chmod((root / "locked").c_str(), 0);
  // Root reads every folder: the subject runs as an ordinary user.
  EXPECT_EQ(test::RunUnprivileged(
                home(), [&] { return RemoveDirectoryCompletely(root.string()) ? 1 : 0; }),
            0);
  // Access is given back so that the check below can look inside the folder.
  chmod((root / "locked").c_str(), 0700);
  EXPECT_TRUE(fs::exists(root / "locked" / "inner.txt"));
  // The locked neighbour does not stop the rest of the tree from being deleted.
  EXPECT_FALSE(fs::exists(root / "free.txt"));
}

TEST_F(RemoveDirectoryTest, MakePrivateFolderMakesMissingPartsPrivate) {
  const fs::path deep = home() / "a/b/c";
  MakePrivateFolder(deep.string() + "/");
  for (const fs::path& part : {home() / "a", home() / "a/b", deep}) {
    // The word struct is needed because the function stat has the same name.
    struct stat info {};
    ASSERT_EQ(stat(part.c_str(), &info), 0) << part;
    // The mask leaves only the permission bits; st_mode also holds the file type.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << part;
  }
  // A folder that already exists is accepted without an exception.
  MakePrivateFolder(deep.string());  // already there
  Make("a/file");
  // A plain file in the way raises an error, whether it is the last part of the path or one in the
  // middle.
  EXPECT_THROW(MakePrivateFolder((home() / "a/file").string()), std::system_error);
  EXPECT_THROW(MakePrivateFolder((home() / "a/file/below").string()), std::system_error);
}

TEST(TutilPathsTest, ObjectForwards) {
  tutil util;
  EXPECT_EQ(util.ExtractFileName("a/b/"), "b");
  EXPECT_EQ(util.ExtractFilePath("a/b/"), "a/");
  EXPECT_EQ(util.ExtractFileExt("x.tar.gz"), ".gz");
  EXPECT_TRUE(util.isVirtualLocation("/ab"));
  EXPECT_EQ(util.strip_incomplete("sync_A"), "a");
  EXPECT_EQ(util.StripIllegalFileChars("a:b"), "a_b");
}

}  // namespace
}  // namespace taliq
