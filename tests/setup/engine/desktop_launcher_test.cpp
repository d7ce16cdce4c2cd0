// Launchers beside the bundles: the entry's text for names and paths that
// need escaping, and writing and removing them on real folders.
#include "setup/engine/desktop_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_home.h"

namespace taliq::setup {
namespace {

namespace fsys = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// The value of `key` in an entry's text; "" when it has none.
std::string Value(const std::string& text, const std::string& key) {
  const std::string start = "\n" + key + "=";
  const size_t at = text.find(start);
  if (at == std::string::npos) return std::string();
  const size_t from = at + start.size();
  return text.substr(from, text.find('\n', from) - from);
}

TEST(DesktopEntryTextTest, QuotesAndEscapesTheExecKey) {
  struct Case {
    std::string executable;
    std::string exec;
  };
  const Case cases[] = {
      {"/home/a/Desktop/Taliq Files.app/Contents/MacOS/Files",
       "\"/home/a/Desktop/Taliq Files.app/Contents/MacOS/Files\""},
      // '"', '`', '$' and '\' take a backslash inside the quotes, and every
      // backslash is doubled again as the value is a string; '%' doubles.
      {"/x/a\"b/F", "\"/x/a\\\\\"b/F\""},
      {"/x/$HOME/`id`/F", "\"/x/\\\\$HOME/\\\\`id\\\\`/F\""},
      {"/x/back\\slash/F", "\"/x/back\\\\\\\\slash/F\""},
      {"/x/100%/F", "\"/x/100%%/F\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    const std::string text = DesktopEntryText("Taliq <b>Files</b>", "files", c.executable, "");
    EXPECT_EQ(text.substr(0, 17), "[Desktop Entry]\nT");
    EXPECT_EQ(Value(text, "Exec"), c.exec);
    EXPECT_EQ(Value(text, "Name"), "Taliq Files");
    EXPECT_EQ(Value(text, "Icon"), "");
    EXPECT_EQ(Value(text, "X-Taliq-Application"), "files");
  }
  // A name cannot break the entry into more lines.
  const std::string text = DesktopEntryText("Two\nLines", "files", "/x/F", "/i/files.png");
  EXPECT_EQ(Value(text, "Name"), "Two Lines");
  EXPECT_EQ(Value(text, "Icon"), "/i/files.png");
}

TEST(DesktopLauncherTest, WrittenBesideTheBundleAndRemovedOnlyWhenOurs) {
  test::TempDir root;
  UpdateFolders folders;
  folders.product = (root.path() / "data").string() + "/";
  folders.desktop = (root.path() / "Desktop").string() + "/";
  const fsys::path bundle = root.path() / "Desktop/Taliq Files.app";
  WriteFile(bundle / "Contents/MacOS/Files", "#!/bin/sh\n");
  WriteFile(bundle / "Contents/Info.plist",
            "<plist><dict><key>CFBundleExecutable</key><string>Files</string></dict></plist>");
  ::chmod((bundle / "Contents/MacOS/Files").c_str(), 0755);
  const fsys::path launcher = root.path() / "Desktop/Taliq Files.desktop";

  // No executable in the bundle: no launcher.
  EXPECT_FALSE(WriteDesktopLauncher(folders, "Taliq <b>Files</b>", "files",
                                    (root.path() / "Desktop/Other.app").string(), "png"));
  EXPECT_FALSE(fsys::exists(root.path() / "Desktop/Taliq Files.desktop"));

  ASSERT_TRUE(
      WriteDesktopLauncher(folders, "Taliq <b>Files</b>", "files", bundle.string(), "PNG bytes"));
  EXPECT_EQ(DesktopLauncherPath(folders.desktop, "Taliq <b>Files</b>"), launcher.string());
  const std::string text = ReadFile(launcher);
  EXPECT_EQ(Value(text, "Exec"), "\"" + (bundle / "Contents/MacOS/Files").string() + "\"");
  EXPECT_EQ(Value(text, "Icon"), LauncherIconPath(folders, "files"));
  EXPECT_EQ(ReadFile(LauncherIconPath(folders, "files")), "PNG bytes");
  EXPECT_EQ(fsys::status(launcher).permissions(), fsys::perms::owner_all);

  // Another application's key, a file of the user's and a link stay.
  RemoveDesktopLauncher(folders, "Taliq <b>Files</b>", "contacts");
  EXPECT_TRUE(fsys::exists(launcher));
  RemoveDesktopLauncher(folders, "Taliq <b>Files</b>", "files");
  EXPECT_FALSE(fsys::exists(launcher));
  EXPECT_FALSE(fsys::exists(LauncherIconPath(folders, "files")));
  WriteFile(launcher, "[Desktop Entry]\nType=Application\nName=Mine\n");
  RemoveDesktopLauncher(folders, "Taliq <b>Files</b>", "files");
  EXPECT_EQ(ReadFile(launcher), "[Desktop Entry]\nType=Application\nName=Mine\n");
  fsys::remove(launcher);
  WriteFile(root.path() / "elsewhere.desktop", "X-Taliq-Application=files\n");
  fsys::create_symlink(root.path() / "elsewhere.desktop", launcher);
  RemoveDesktopLauncher(folders, "Taliq <b>Files</b>", "files");
  EXPECT_TRUE(fsys::is_symlink(launcher));
  EXPECT_TRUE(fsys::exists(root.path() / "elsewhere.desktop"));
}

}  // namespace
}  // namespace taliq::setup
