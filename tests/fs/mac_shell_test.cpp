/*
 * Checks TMacShell against real files under a temporary home. A folder is set first, BrowseObject
 * then reads it into items(), and Next and the getters walk those entries through a cursor. Browse
 * drains the cursor into a map keyed by display name, so the listing tests do not depend on the
 * order in which the directory is read. The volumes test points TALIQ_VOLUMES_ROOT at a temporary
 * folder, and TearDown removes that variable again.
 */
#include "fs/mac_shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "fs/folders.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;

// A folder with a file, a folder (holding a folder and a file), a hidden
// file, a link to the folder, a bundle "X.app" and a folder "Y.APP".
class MacShellTest : public test::TempHomeTest {
 protected:
  // root_ is not created on its own, so the fixture relies on WriteFile making missing parent
  // directories.
  void SetUp() override {
    root_ = (home() / "fixture").string();
    test::WriteFile(root_ + "/file.txt", "12345");
    test::WriteFile(root_ + "/folder/inner.txt", "x");
    fsys::create_directories(root_ + "/folder/sub");
    test::WriteFile(root_ + "/.hidden", "h");
    fsys::create_directory_symlink(root_ + "/folder", root_ + "/link");
    test::WriteFile(root_ + "/X.app/Contents/Info.plist", "p");
    fsys::create_directories(root_ + "/Y.APP/Contents");
  }

  // The environment belongs to the whole process, so a value left behind would redirect volumes in
  // later tests. TearDown also runs when an ASSERT has ended the test early.
  void TearDown() override { unsetenv("TALIQ_VOLUMES_ROOT"); }

  // Every entry by display name, read through the cursor.
  std::map<std::string, TMacItem> Browse(TMacShell& shell) {
    shell.BrowseObject();
    std::map<std::string, TMacItem> items;
    // No getter may run before this loop: a read makes the first entry current, and the first Next
    // would then move on to the second and lose one.
    while (shell.Next()) {
      TMacItem item;
      item.Name = shell.GetFullPath();
      item.ObjectName = shell.GetobjectName();
      item.Size = shell.GetFileSize();
      item.LastModified = shell.GetLastChangeDate();
      item.Isfolder = shell.IsFolder();
      item.IsHidden = shell.IsHidden();
      item.IsLink = shell.IsLink();
      item.HasSubFolders = shell.HasSubFolders();
      item.HasSubFiles = shell.HasSubFiles();
      item.SpecialFolder = shell.GetSpecialFolder();
      items[item.ObjectName] = item;
    }
    return items;
  }

  std::string root_;
};

TEST_F(MacShellTest, ListsEveryEntryWithItsFlags) {
  TMacShell shell;
  shell.SetFolder(root_);
  std::map<std::string, TMacItem> items = Browse(shell);
  ASSERT_EQ(items.size(), 6u);

  // X.app is a directory on disk but is expected as a plain item without children, while Y.APP
  // stays a folder, so the bundle suffix is matched by case. Y.APP holds only an empty Contents
  // folder, hence sub_folders true and sub_files false. The link reports the children of its
  // target.
  struct Expect {
    const char* name;
    bool folder, hidden, link, sub_folders, sub_files;
  } expected[] = {
      {"file.txt", false, false, false, false, false}, {"folder", true, false, false, true, true},
      {".hidden", false, true, false, false, false},   {"link", true, false, true, true, true},
      {"X.app", false, false, false, false, false},    {"Y.APP", true, false, false, true, false},
  };
  for (const Expect& e : expected) {
    ASSERT_TRUE(items.count(e.name)) << e.name;
    const TMacItem& item = items[e.name];
    EXPECT_EQ(item.Name, root_ + "/" + e.name) << e.name;
    EXPECT_EQ(item.Isfolder, e.folder) << e.name;
    EXPECT_EQ(item.IsHidden, e.hidden) << e.name;
    EXPECT_EQ(item.IsLink, e.link) << e.name;
    EXPECT_EQ(item.HasSubFolders, e.sub_folders) << e.name;
    EXPECT_EQ(item.HasSubFiles, e.sub_files) << e.name;
    EXPECT_EQ(item.SpecialFolder, SF_FILESYSTEMFOLDER) << e.name;
    EXPECT_GT(item.LastModified, 25569.0) << e.name;  // after 1970
  }
  EXPECT_EQ(items["file.txt"].Size, 5);
  // The slash was not in the SetFolder argument. It appears after browsing: SpecialFolders reads
  // folder() without browsing and gets root_ unchanged.
  EXPECT_EQ(shell.folder(), root_ + "/");
}

TEST_F(MacShellTest, CursorRule) {
  TMacShell shell;
  shell.SetFolder(root_ + "/folder/");
  shell.BrowseObject();
  ASSERT_EQ(shell.items().size(), 2u);
  const std::string first = shell.items()[0].ObjectName;
  const std::string second = shell.items()[1].ObjectName;

  // A read before the first Next makes the first entry current.
  EXPECT_EQ(shell.GetobjectName(), first);
  EXPECT_EQ(shell.GetFolder(), root_ + "/folder/");
  // The read above already used up the first entry, so two entries give one true here and then
  // false. A Next that fails leaves the cursor on the last entry.
  ASSERT_TRUE(shell.Next());
  EXPECT_EQ(shell.GetobjectName(), second);
  EXPECT_FALSE(shell.Next());
  EXPECT_EQ(shell.GetFullPath(), root_ + "/folder/" + second);

  shell.SetobjectName("renamed");
  EXPECT_EQ(shell.GetobjectName(), "renamed");
}

TEST_F(MacShellTest, NEntriesGiveNTrueResults) {
  TMacShell shell;
  shell.SetFolder(root_);
  shell.BrowseObject();
  // With no read in between, the first Next selects the first entry, so six entries give six true
  // results, not five.
  int trues = 0;
  while (shell.Next()) ++trues;
  EXPECT_EQ(trues, 6);
  EXPECT_EQ(shell.GetFullPath(), shell.items().back().Name);
  EXPECT_FALSE(shell.Next());
  EXPECT_EQ(shell.GetFullPath(), shell.items().back().Name);
}

TEST_F(MacShellTest, EmptyAndMissingFoldersGiveEmptyReads) {
  fsys::create_directories(root_ + "/empty");
  for (const std::string& folder :
       {root_ + "/empty", root_ + "/missing", root_ + "/file.txt", std::string()}) {
    TMacShell shell;
    shell.SetFolder(folder);
    shell.BrowseObject();
    EXPECT_FALSE(shell.Next()) << folder;
    EXPECT_EQ(shell.GetFullPath(), "") << folder;
    EXPECT_EQ(shell.GetobjectName(), "") << folder;
    EXPECT_EQ(shell.GetFolder(), "") << folder;
    EXPECT_FALSE(shell.IsFolder()) << folder;
    EXPECT_EQ(shell.GetFileSize(), 0) << folder;
    EXPECT_EQ(shell.GetLastChangeDate(), 0) << folder;
    // With no current entry the setter has nothing to change, so the name still reads as empty.
    shell.SetobjectName("nothing");
    EXPECT_EQ(shell.GetobjectName(), "") << folder;
  }
}

TEST_F(MacShellTest, SetFullPathEmptiesTheEnumerator) {
  TMacShell shell;
  shell.SetFolder(root_);
  shell.BrowseObject();
  ASSERT_FALSE(shell.items().empty());
  shell.SetFullPath(root_);
  EXPECT_TRUE(shell.items().empty());
  EXPECT_FALSE(shell.Next());
  EXPECT_EQ(shell.GetobjectName(), "");
}

TEST_F(MacShellTest, SpecialFolders) {
  TMacShell shell;
  EXPECT_TRUE(shell.SetSpecialFolder(SF_DESKTOP));
  EXPECT_EQ(shell.folder(), folders::GetDesktopFolder());
  EXPECT_TRUE(shell.SetSpecialObject(SF_DESKTOPDIRECTORY));
  EXPECT_EQ(shell.folder(), folders::GetDesktopFolder());
  shell.SetFolder(root_);
  // A refused kind returns false and must leave the previously set folder in place.
  for (TJamShellFolder kind : {SF_FILESYSTEMFOLDER, SF_BITBUCKET, SF_NETHOOD, SF_INVALID}) {
    EXPECT_FALSE(shell.SetSpecialFolder(kind)) << int(kind);
    EXPECT_EQ(shell.folder(), root_);
  }
}

TEST_F(MacShellTest, DrivesListTheVolumes) {
  const std::string volumes = (home() / "volumes").string();
  test::WriteFile(volumes + "/Data/docs/a.txt", "a");
  fsys::create_directories(volumes + "/Stick");
  // Set before the shell lists anything, so /Volumes/ is read from the temporary folder while the
  // reported paths keep the /Volumes/ prefix.
  setenv("TALIQ_VOLUMES_ROOT", volumes.c_str(), 1);

  TMacShell shell;
  ASSERT_TRUE(shell.SetSpecialFolder(SF_DRIVES));
  EXPECT_EQ(shell.folder(), "/Volumes/");
  std::map<std::string, TMacItem> items = Browse(shell);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items["Data"].Name, "/Volumes/Data");
  EXPECT_TRUE(items["Data"].Isfolder);
  EXPECT_TRUE(items["Data"].HasSubFolders);
  EXPECT_FALSE(items["Stick"].HasSubFiles);

  // A folder below a volume is read from the volume's own folder.
  shell.SetFolder("/Volumes/Data/docs");
  items = Browse(shell);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items["a.txt"].Name, "/Volumes/Data/docs/a.txt");
  EXPECT_EQ(items["a.txt"].Size, 1);

  // Paths that leave the volumes, or name no volume, list nothing.
  for (const char* folder : {"/Volumes/Data/../../", "/Volumes/Nope/"}) {
    // In the first path, one .. leads from Data back to /Volumes and the other goes above it.
    shell.SetFolder(folder);
    EXPECT_TRUE(Browse(shell).empty()) << folder;
  }
}

}  // namespace
}  // namespace taliq
