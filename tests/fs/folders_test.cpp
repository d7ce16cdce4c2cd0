/*
 * Checks where the application looks for its own and the user's folders, with a temporary home in
 * place of the real one. The expected paths are built from that home, and the environment
 * variables and the user-dirs file are then changed to see which source wins. Some getters only
 * compute a path while others also create the folder, and the tests hold both kinds to their side
 * of that line. Returned folder paths end in a slash, which callers can rely on when they append a
 * name.
 */
#include "fs/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/temp_home.h"

namespace taliq::folders {
namespace {

namespace fsys = std::filesystem;

class FoldersTest : public test::TempHomeTest {
 protected:
  std::string Home() const { return home().string() + "/"; }
  std::string App() const { return Home() + ".local/share/Taliq/"; }
};

TEST_F(FoldersTest, EveryGetterUnderTheXdgLayout) {
  struct Case {
    const char* name;
    std::function<std::string()> getter;
    std::string expected;
    // True for getters that create their folder, which is then checked on disk.
    bool made;
  } cases[] = {
      {"home", GetHomeFolder, Home(), false},
      {"application", GetApplicationFolder, App(), false},
      {"product", GetProductFolder, App(), false},
      {"runtime", GetRuntimeFolder, App() + "libraries/", false},
      {"documents", GetDocumentsFolder, Home() + "Documents/", false},
      {"desktop", GetDesktopFolder, Home() + "Desktop/", false},
      {"images", GetImagesFolder, Home() + "Pictures/", false},
      {"audio", GetAudioFolder, Home() + "Music/", false},
      {"video", GetVideoFolder, Home() + "Videos/", false},
      {"download", GetDownloadFolder, Home() + "Downloads/", false},
      {"cache", GetApplicationCacheFolder, App() + "cache/", true},
      {"sync", GetSyncFolder, App() + "sync/", true},
      {"transactions", GetTransactionsFolder, App() + "transactions/", true},
  };
  for (const Case& c : cases) {
    std::string folder = c.getter();
    EXPECT_EQ(folder, c.expected) << c.name;
    EXPECT_TRUE(folder.ends_with("/")) << c.name;
    if (c.made) {
      struct stat info {};
      ASSERT_EQ(stat(folder.c_str(), &info), 0) << c.name;
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.name;
      // The mask drops the file type bits and leaves the permissions: full access for the owner,
      // none for group and others.
      EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name;
    }
  }
  // The getters that do not make their folder left nothing behind.
  for (const char* name : {"Documents", "Desktop", "Pictures", "Music", "Videos", "Downloads"}) {
    EXPECT_FALSE(fsys::exists(home() / name)) << name;
  }
  EXPECT_FALSE(fsys::exists(App() + "libraries"));
  // There is no common data folder in this layout, and the getter says so with an empty string.
  EXPECT_EQ(GetCommonDataFolder(), "");
}

TEST_F(FoldersTest, MadeFolderBringsItsParentsWithPrivateMode) {
  // The folder must be absent at first, or the modes below would not be the work of GetSyncFolder.
  ASSERT_FALSE(fsys::exists(App()));
  GetSyncFolder();
  // Both folders lie above the requested one, so parents created on the way must be as private as
  // the folder itself.
  for (const std::string& folder : {App(), Home() + ".local/share"}) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

TEST_F(FoldersTest, AFileInTheWayIsAnError) {
  // A regular file holds the name the cache folder needs. The getter must throw instead of
  // returning a path that cannot be used as a folder.
  test::WriteFile(App() + "cache", "not a folder");
  EXPECT_THROW(GetApplicationCacheFolder(), FolderError);
}

TEST_F(FoldersTest, UserFoldersFromVariablesAndUserDirsFile) {
  // One entry for each rule: $HOME is expanded, an absolute path is taken as it is, and a relative
  // path is ignored, so the videos folder falls back to its default.
  test::WriteFile(home() / ".config/user-dirs.dirs",
                  "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                  "XDG_MUSIC_DIR=\"/srv/music\"\nXDG_VIDEOS_DIR=\"relative\"\n");
  EXPECT_EQ(GetDesktopFolder(), Home() + "Schreibtisch/");
  EXPECT_EQ(GetAudioFolder(), "/srv/music/");
  EXPECT_EQ(GetVideoFolder(), Home() + "Videos/");
  // The variable outranks the file's entry for the same folder. Its value already ends in a slash,
  // which must not be doubled.
  setenv("XDG_DESKTOP_DIR", "/elsewhere/desk/", 1);
  EXPECT_EQ(GetDesktopFolder(), "/elsewhere/desk/");
}

TEST_F(FoldersTest, DataHomeVariableMovesTheApplicationFolder) {
  setenv("XDG_DATA_HOME", (home() / "data").c_str(), 1);
  EXPECT_EQ(GetApplicationFolder(), Home() + "data/Taliq/");
  // A relative value is ignored, and the folder returns to its default under .local/share.
  setenv("XDG_DATA_HOME", "not/absolute", 1);
  EXPECT_EQ(GetApplicationFolder(), App());
}

TEST_F(FoldersTest, HomeFromTheAccountWithoutHome) {
  // The result now depends on the account running the test, so only its form is checked: absolute,
  // with a slash at the end.
  unsetenv("HOME");
  std::string home_folder = GetHomeFolder();
  EXPECT_TRUE(home_folder.ends_with("/"));
  EXPECT_TRUE(home_folder.starts_with("/"));
}

TEST_F(FoldersTest, MediaLibrariesFolder) {
  SetMediaLibrariesFolder("/x/libraries/");
  EXPECT_EQ(MediaLibrariesFolder(), "/x/libraries/");
  // The setting outlives the call, so it is cleared for the tests that run later in this process.
  SetMediaLibrariesFolder("");
}

}  // namespace
}  // namespace taliq::folders
