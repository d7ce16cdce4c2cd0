/*
 * Pins the INI reader and writer, and the helpers that read, write, copy and compare whole files.
 * An IniFile is filled by WriteString or from text by Parse, Load and Read, and is checked through
 * ReadString, Sections and Text. The tests compare exact text, since a saved file has to read back
 * as the same sections, keys and order. The file helpers are judged by the content and by the
 * number of entries left in the folder.
 */
#include "foundation/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "foundation/atomic_file.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

using test::ReadFile;
using test::TempHomeTest;
using test::WriteFile;

class IniFileTest : public TempHomeTest {
 protected:
  // home() has to be usable before this runs, since the override does not call a base SetUp.
  void SetUp() override { std::filesystem::create_directories(Folder()); }
  std::filesystem::path Folder() const { return home() / "product"; }
  std::string Path() const { return (Folder() / "version.ini").string(); }
};

TEST_F(IniFileTest, RoundTripKeepsSectionsKeysAndOrder) {
  IniFile ini;
  ASSERT_TRUE(ini.WriteString("files", "id", "5"));
  ASSERT_TRUE(ini.WriteString("files", "version", "1.2.3"));
  ASSERT_TRUE(ini.WriteString("libraries", "id", "100"));
  ASSERT_TRUE(ini.WriteString("libraries", "version", "1.0.0"));
  // Writing an existing key replaces its value in place, so version stays in the first section.
  ASSERT_TRUE(ini.WriteString("files", "version", "1.2.4"));
  ASSERT_TRUE(ini.Save(Path()));
  EXPECT_EQ(ReadFile(Path()),
            "[files]\nid=5\nversion=1.2.4\n\n[libraries]\nid=100\nversion=1.0.0\n\n");

  IniFile back;
  ASSERT_TRUE(back.Load(Path()));
  EXPECT_EQ(back.Sections(), (std::vector<std::string>{"files", "libraries"}));
  EXPECT_EQ(back.ReadString("files", "version"), "1.2.4");
  // Lookup ignores case, while Sections() returns the names as they were written.
  EXPECT_EQ(back.ReadString("FILES", "Version"), "1.2.4");
  EXPECT_EQ(back.ReadString("libraries", "id"), "100");
  EXPECT_EQ(back.Text(), ini.Text());
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  // The mask removes the file type bits; only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniFileTest, ReadsHandWrittenFiles) {
  IniFile ini;
  // A key before any section and a line without = are dropped, spaces and carriage returns are
  // trimmed, and a second [files] continues the first. "[unclosed" opens no section, so x=1 still
  // goes to files.
  ini.Parse(
      "orphan=1\r\n; comment\r\n# another\r\n  [ files ]  \r\n id = 5 \r\nversion=\r\n"
      "broken line\r\n[media]\r\n[files]\r\nextra=yes\r\n[unclosed\r\nx=1");
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"files", "media"}));
  EXPECT_TRUE(ini.SectionExists("media"));
  EXPECT_FALSE(ini.SectionExists("orphan"));
  EXPECT_EQ(ini.ReadString("files", "id"), "5");
  // A key with an empty value is present, so the default is not used; it serves only for a missing
  // key.
  EXPECT_EQ(ini.ReadString("files", "version", "none"), "");
  EXPECT_EQ(ini.ReadString("files", "extra"), "yes");
  EXPECT_EQ(ini.ReadString("media", "version", "fallback"), "fallback");
  EXPECT_EQ(ini.ReadString("files", "x"), "1");
}

TEST_F(IniFileTest, RefusesTextThatWouldNotReadBack) {
  IniFile ini;
  // Each name would parse as something else: "k=v" would come back as key k, and ";a" breaks the
  // rule against names that start with a comment sign.
  const std::pair<const char*, const char*> bad_names[] = {
      {"", "id"},     {"a]b", "id"}, {"[a", "id"}, {" a", "id"}, {";a", "id"},
      {"a\nb", "id"}, {"a", ""},     {"a", "k=v"}, {"a", "k\n"}, {"a", "#k"},
  };
  for (const auto& [section, key] : bad_names) {
    EXPECT_FALSE(ini.WriteString(section, key, "1")) << section << "/" << key;
  }
  // Written as it stands, this value would read back as a section of its own.
  EXPECT_FALSE(ini.WriteString("a", "k", "1\n[evil]\nid=0"));
  // The explicit length takes in the zero byte.
  EXPECT_FALSE(ini.WriteString("a", "k", std::string_view("1\0", 2)));
  EXPECT_FALSE(ini.WriteString("a", "k", " padded"));
  // A refused write must not leave an empty section behind.
  EXPECT_TRUE(ini.Sections().empty());
}

TEST_F(IniFileTest, MissingFileIsEmpty) {
  IniFile ini;
  // Filled first, to show that a failed Load also clears the old content.
  ini.Parse("[x]\na=1\n");
  EXPECT_FALSE(ini.Load(Path()));
  EXPECT_TRUE(ini.Sections().empty());
}

TEST_F(IniFileTest, ReadTellsAMissingFileFromOneThatCannotBeTaken) {
  IniFile ini;
  EXPECT_EQ(ini.Read(Path()), IniStatus::kMissing);
  // The length 24 carries the text past the zero byte: 8 + 5 + 1 + 10. The last case holds over 2
  // MiB.
  const std::pair<const char*, std::string> unreadable[] = {
      {"no section at all", "just some notes\nid=5\n"},
      {"a NUL byte", std::string("[files]\nid=5\n\0version=1\n", 24)},
      {"over the size cap", "[files]\nid=5\n" + std::string(2 << 20, 'x')},
  };
  for (const auto& [label, content] : unreadable) {
    WriteFile(Path(), content);
    ini.Parse("[x]\n");
    EXPECT_EQ(ini.Read(Path()), IniStatus::kUnreadable) << label;
    EXPECT_TRUE(ini.Sections().empty()) << label;
  }
  std::filesystem::remove(Path());
  // A folder at the path exists but is no file, so it counts as unreadable and not as missing.
  std::filesystem::create_directory(Path());
  EXPECT_EQ(ini.Read(Path()), IniStatus::kUnreadable);
  std::filesystem::remove(Path());
  // Comments and blank lines alone are a valid empty file, unlike lines of content without a
  // section.
  WriteFile(Path(), "; only a comment\n\n");
  EXPECT_EQ(ini.Read(Path()), IniStatus::kRead);
  WriteFile(Path(), "[files]\nid=5\n");
  EXPECT_EQ(ini.Read(Path()), IniStatus::kRead);
  EXPECT_TRUE(ini.SectionExists("files"));
}

TEST_F(IniFileTest, RenameSectionKeepsTheNewerName) {
  IniFile ini;
  ASSERT_TRUE(ini.Parse("[setup]\nid=0\nversion=1.2.0\n[files]\nid=5\n"));
  EXPECT_TRUE(ini.RenameSection("setup", "update"));
  // The renamed section keeps its place and its keys.
  EXPECT_EQ(ini.Text(), "[update]\nid=0\nversion=1.2.0\n\n[files]\nid=5\n\n");
  EXPECT_FALSE(ini.RenameSection("setup", "update"));
  ASSERT_TRUE(ini.Parse("[setup]\nversion=1.2.0\n[update]\nversion=1.3.0\n"));
  // If both names exist, the section already under the new name wins and the old one is dropped.
  EXPECT_TRUE(ini.RenameSection("setup", "update"));
  EXPECT_EQ(ini.Text(), "[update]\nversion=1.3.0\n\n");
  EXPECT_FALSE(ini.RenameSection("update", "a]b"));
}

TEST_F(IniFileTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  // Longer than the new content, so any leftover bytes would show.
  WriteFile(Path(), std::string(10000, 'x'));
  ASSERT_TRUE(WriteFileAtomically(Path(), "short"));
  EXPECT_EQ(ReadFile(Path()), "short");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(Folder())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  // A folder that does not exist cannot take the temporary file.
  EXPECT_FALSE(WriteFileAtomically((home() / "missing" / "f").string(), "x"));
  EXPECT_FALSE(ReadWholeFile((home() / "missing" / "f").string(), 100));
  // The limit is inclusive: five bytes are refused at 4 and accepted at 5.
  EXPECT_FALSE(ReadWholeFile(Path(), 4));
  EXPECT_EQ(ReadWholeFile(Path(), 5), "short");
  EXPECT_FALSE(ReadWholeFile(Folder().string(), 100));
}

// Files of several steps that differ only in their last byte, or only in
// length, are told apart; the copy replaces a longer file whole and leaves
// no temporary, and a missing source leaves the target as it was.
TEST_F(IniFileTest, CopyAndCompareInStepsSeeEveryByte) {
  std::string big(200000, 'a');
  // 7919 leaves 15 when divided by 26, so the letters run a, p, e and on through all 26. That
  // cycle does not line up with a power-of-two step, so a repeated or skipped step changes the
  // content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i * 7919 % 26);
  const std::string source = (Folder() / "program").string();
  const std::string copy = (Folder() / "copy").string();
  WriteFile(source, big);
  // Four bytes longer, so comparing only the source's length would miss the difference.
  WriteFile(copy, big + "tail");
  EXPECT_FALSE(SameFileContent(source, copy));
  ASSERT_TRUE(CopyFileAtomically(source, copy));
  EXPECT_EQ(ReadFile(copy), big);
  EXPECT_TRUE(SameFileContent(source, copy));
  std::string changed = big;
  // Flips one bit of the last byte and keeps the length.
  changed.back() ^= 1;
  WriteFile(copy, changed);
  EXPECT_FALSE(SameFileContent(source, copy));
  // Only the source and the copy may be in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()),
                          std::filesystem::directory_iterator()),
            2);
  const std::string missing = (Folder() / "missing").string();
  EXPECT_FALSE(SameFileContent(missing, copy));
  EXPECT_FALSE(CopyFileAtomically(missing, copy));
  EXPECT_FALSE(CopyFileAtomically(Folder().string(), copy));
  // Neither failed copy, from a missing file or from a folder, touched the target.
  EXPECT_EQ(ReadFile(copy), changed);
}

}  // namespace
}  // namespace taliq
