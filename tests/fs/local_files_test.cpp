/*
 * Exercises the local-disk adapter on real files in a temporary home folder. The fixture builds
 * that folder tree and a recording host, whose app_folder and sync_folder tell the adapter where
 * to work. A typical test lays out files, makes a call, then checks the disk, the result or the
 * filled list. Tests that need no folder tree build the adapter with a null host. Several cases
 * plant symlinks leading out of the erased tree, to show that the walk does not pass through them.
 */
#include "fs/local_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fs/local_adapter.h"
#include "tests/support/temp_home.h"
#include "tests/support/unprivileged.h"
#include "tests/fs/recording_host.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;

class LocalFilesTest : public test::TempHomeTest {
 protected:
  // The adapter gets the host's address before the folders below are set, so it has to read them
  // at call time. host_ is declared ahead of local_ and therefore outlives it.
  LocalFilesTest() : local_(&host_, {}) {
    // The trailing slash matters: file names are appended to these strings directly.
    host_.app_folder = (home() / "app").string() + "/";
    host_.sync_folder = host_.app_folder + "sync/";
    fsys::create_directories(host_.sync_folder);
  }
  std::string P(const std::string& relative) const { return (home() / relative).string(); }
  void Write(const std::string& relative, std::string_view bytes = "x") {
    test::WriteFile(home() / relative, bytes);
  }
  bool Exists(const std::string& relative) const {
    // symlink_status looks at the link itself, so a dangling link still counts as existing.
    return fsys::exists(fsys::symlink_status(home() / relative));
  }

  test::RecordingHost host_;
  tfs_local_adapter local_;
};

std::vector<std::string> Items(const TMyStringList& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Get(i));
  return items;
}

TEST(LocalFiles, SharableExtensions) {
  struct Case {
    const char* ext;
    bool sharable;
  };
  // Matching is on the whole extension and is case-sensitive: ".mp" and ".MP3" fail. The dot is
  // not simply optional, since "mp3" passes while "ps" does not.
  const Case cases[] = {
      {".mp3", true},  {".mp", false}, {"mp3", true},  {".MP3", false},    {".ps", true},
      {"ps", false},   {"", false},    {".pgp", true}, {".torrent", true}, {".exe", false},
      {".tiff", true}, {".mkv", true}, {"; .", false},
  };
  tfs_local_adapter local(nullptr, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(local.isSharableExt(c.ext), c.sharable);
  }
  // The marker counts anywhere in the name, not just at the start, and only in lower case.
  EXPECT_TRUE(local.isUnsharableName("song sync_x.mp3"));
  EXPECT_TRUE(local.isUnsharableName("sync_"));
  EXPECT_FALSE(local.isUnsharableName("song.mp3"));
  EXPECT_FALSE(local.isUnsharableName("SYNC_x"));
}

TEST(LocalFiles, NormalizeFileName) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Unwanted characters turn into blanks, runs of blanks shrink to one, and the ends are trimmed,
  // yet a name of blanks alone keeps one. In "a/b/c" the first slash is the second character and
  // stays, while the later one becomes a blank. Dots go too, so an extension does not survive. The
  // literal with \x01 is split because "cd" would otherwise be read as further hex digits.
  const Case cases[] = {
      {"ab:c..d  e ", "ab c d e"},
      {"a:b", "a:b"},  // the first two characters stay
      {"a/b/c", "a/b c"},
      {"  x", "x"},  // blanks among the first two still go with the trim
      {"ab\t\x01"
       "cd",
       "ab cd"},
      {"   ", " "},
      {"", ""},
      {"über*straße", "über straße"},
      {"Song.mp3", "Song mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormalizeFileName(c.name), c.expected);
  }
  EXPECT_EQ(NormalizeFileName(std::string(200, 'a')), std::string(140, 'a'));
  // The accented letter comes after 150 others, so it falls away with the cut at 140.
  EXPECT_EQ(NormalizeFileName(std::string(150, 'e') + "é"), std::string(140, 'e'));
}

TEST_F(LocalFilesTest, SeekSuitableFilename) {
  struct Case {
    const char* filename;
    const char* title;
    const char* artist;
    const char* album;
    const char* expected_name;
    uint8_t tipo;
    bool not_avi;
  };
  // Without a usable extension the last four characters are dropped and ".raw" is added: "noext"
  // becomes "n", and "archive.verylongextension" loses "sion". With no filename, the parts join as
  // artist, album, title, but an album without an artist is ignored. An existing "sync_" prefix is
  // not doubled. Slashes and dots in "a/../../x.mp3" collapse to one blank, which keeps the result
  // directly inside sync_folder.
  const Case cases[] = {
      {"My Song.mp3", "", "", "", "sync_My Song.mp3", 1, true},
      {"", "T", "A", "B", "sync_A - B - T.raw", 0, true},
      {"", "T", "A", "", "sync_A - T.raw", 0, true},
      {"", "T", "", "B", "sync_T.raw", 0, true},
      {"clip.AVI", "", "", "", "sync_clip.avi", 5, false},
      {"sync_movie.mkv", "", "", "", "sync_movie.mkv", 5, false},
      {"archive.verylongextension", "", "", "", "sync_archive verylongexten.raw", 0, true},
      {"noext", "", "", "", "sync_n.raw", 0, true},
      {"a/../../x.mp3", "", "", "", "sync_a x.mp3", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    DownloadNaming download;
    local_.seek_suitable_filename(c.filename, c.title, c.artist, c.album, download);
    EXPECT_EQ(download.filename, host_.sync_folder + c.expected_name);
    EXPECT_EQ(download.tipo, c.tipo);
    EXPECT_EQ(download.avi_not_avi, c.not_avi);
  }
  // An existing file is never chosen again.
  test::WriteFile(host_.sync_folder + "sync_My Song.mp3", "taken");
  test::WriteFile(host_.sync_folder + "sync_My Song (1).mp3", "taken");
  DownloadNaming download;
  // The plain name and "(1)" are both taken, so the counter moves on to 2. It goes before the
  // extension, which keeps the file type readable.
  local_.seek_suitable_filename("My Song.mp3", "", "", "", download);
  EXPECT_EQ(download.filename, host_.sync_folder + "sync_My Song (2).mp3");
}

TEST(LocalFiles, ParseLines) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Longer than one 512-byte block, so the start of the line must be carried over into the next
  // read.
  const std::string long_line(600, 'q');
  // Only the pair \r\n ends a line: a lone \n stays in the text, and whatever follows the last
  // pair is dropped, so "a\r\nb" yields just "a". Empty lines are kept. In the last case 511
  // letters put \r at the end of the first block and \n at the start of the second.
  const Case cases[] = {
      {"a\r\nb", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\r\n", {"a\nb"}},
      {"\r\n\r\n", {"", ""}},
      {"", {}},
      {long_line + "\r\nz\r\n", {long_line, "z"}},
      // A pair split across the 512-byte block boundary still ends a line.
      {std::string(511, 'w') + "\r\nv\r\n", {std::string(511, 'w'), "v"}},
  };
  tfs_local_adapter local(nullptr, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    std::istringstream stream(c.bytes);
    TMyStringList list;
    local.parse_lines(stream, list);
    EXPECT_EQ(Items(list), c.lines);
  }
  // Reading starts at the stream's position.
  std::istringstream stream("skip\r\nkeep\r\n");
  // "skip\r\n" is six bytes long, so parsing begins at "keep". Lines are appended, and the entry
  // already in the list survives.
  stream.seekg(6);
  TMyStringList list;
  list.Add("before");
  local.parse_lines(stream, list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"before", "keep"}));
}

TEST_F(LocalFilesTest, ParseFileLines) {
  Write("lines.txt", "one\r\ntwo\r\nthree");
  TMyStringList list;
  local_.parse_file_lines(P("lines.txt"), list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"one", "two"}));
  TMyStringList none;
  EXPECT_THROW(local_.parse_file_lines(P("missing.txt"), none), std::system_error);
  EXPECT_EQ(none.Count(), 0);
  // The parser denies others writing, so a holder of an exclusive lock keeps it out.
  auto exclusive =
      tfs_local_file_stream::Open(P("lines.txt"), O_RDWR, TSBFileShareMode::ssmExclusive);
  // The variable above still holds the lock here, so a file that parsed a moment ago now throws.
  EXPECT_THROW(local_.parse_file_lines(P("lines.txt"), none), std::system_error);
}

TEST_F(LocalFilesTest, GetHugeFileSizeIsSigned64Bit) {
  Write("small", "12345");
  auto big = tfs_local_file_stream::Open(P("big"), O_RDWR | O_CREAT, TSBFileShareMode::ssmNone);
  // 5368709120 does not fit in 32 bits; cut to 32 it would read as 1073741824. The braces make the
  // shift itself 64-bit.
  const int64_t five_gib = int64_t{5} << 30;
  big->SetSize(five_gib);  // sparse: no disk space used
  EXPECT_EQ(local_.GetHugeFileSize(P("small")), 5);
  EXPECT_EQ(local_.GetHugeFileSize(P("big")), five_gib);
  // A missing file reports 0, just as an empty one would, so the size alone cannot tell them
  // apart.
  EXPECT_EQ(local_.GetHugeFileSize(P("missing")), 0);
}

TEST_F(LocalFilesTest, GetHugeFileSizeTakesWildcardsLiterally) {
  // If "?" worked as a wildcard, "file?" could match this 3-byte neighbour instead of the 7-byte
  // file really named that.
  Write("file!", "123");
  Write("file?", "1234567");
  Write("only_b", "12");
  Write("star*", "1");
  EXPECT_EQ(local_.GetHugeFileSize(P("file?")), 7);
  EXPECT_EQ(local_.GetHugeFileSize(P("only_?")), 0);
  EXPECT_EQ(local_.GetHugeFileSize(P("only_*")), 0);
  EXPECT_EQ(local_.GetHugeFileSize(P("sta*")), 0);
  EXPECT_EQ(local_.GetHugeFileSize(P("star*")), 1);
}

TEST_F(LocalFilesTest, WritePadding) {
  auto stream = tfs_local_file_stream::Open(P("pad"), O_RDWR | O_CREAT, TSBFileShareMode::ssmNone);
  stream->Write("head", 4);
  local_.write_padding(*stream, 10000);
  EXPECT_EQ(stream->Position(), 10004);
  // Zero and negative counts write nothing, so the size stays at 4 + 10000.
  local_.write_padding(*stream, 0);
  local_.write_padding(*stream, -5);
  EXPECT_EQ(stream->Size(), 10004);
  EXPECT_EQ(test::ReadFile(home() / "pad"), "head" + std::string(10000, '\0'));
}

TEST_F(LocalFilesTest, EraseDirectoryKeepsFolders) {
  Write("tree/a.txt");
  Write("tree/.hidden");
  Write("tree/sub/b.txt");
  Write("tree/sub/deep/c.txt");
  Write("outside/keep.txt");
  // Had the walk followed this link, outside/keep.txt would be deleted as well.
  fsys::create_directory_symlink(home() / "outside", home() / "tree/sub/link");
  EXPECT_TRUE(local_.erase_directory(P("tree")));
  EXPECT_FALSE(Exists("tree/a.txt"));
  EXPECT_FALSE(Exists("tree/.hidden"));
  EXPECT_FALSE(Exists("tree/sub/b.txt"));
  EXPECT_FALSE(Exists("tree/sub/deep/c.txt"));
  EXPECT_TRUE(fsys::is_directory(home() / "tree/sub/deep"));
  // The link went as a link; what it pointed at stays.
  EXPECT_FALSE(Exists("tree/sub/link"));
  EXPECT_TRUE(Exists("outside/keep.txt"));
  // A folder that does not exist counts as success, because nothing is left behind.
  EXPECT_TRUE(local_.erase_directory(P("empty-or-missing")));
}

TEST_F(LocalFilesTest, EraseDirectoryReportsAFileThatStays) {
  Write("ro/stays.txt");
  // Deleting a file needs write permission on its folder, not on the file, so 0555 here is what
  // makes the erase fail.
  ASSERT_EQ(chmod(P("ro").c_str(), 0555), 0);
  // Root deletes from read-only folders: the subject runs as an ordinary user.
  EXPECT_EQ(test::RunUnprivileged(home(), [&] { return local_.erase_directory(P("ro")) ? 1 : 0; }),
            0);
  // An ordinary user could not remove the file during cleanup without this permission.
  chmod(P("ro").c_str(), 0755);
  EXPECT_TRUE(Exists("ro/stays.txt"));
}

TEST_F(LocalFilesTest, EraseDirRecursiveAndEmptyDir) {
  Write("r/a.txt");
  Write("r/s1/b.txt");
  Write("r/s1/s2/c.txt");
  Write("r/.h/d.txt");
  Write("elsewhere/e.txt");
  fsys::create_directory_symlink(home() / "elsewhere", home() / "r/link");
  local_.erase_dir_recursive(P("r"));
  EXPECT_FALSE(Exists("r/a.txt"));
  EXPECT_FALSE(Exists("r/s1/b.txt"));
  EXPECT_FALSE(Exists("r/s1/s2/c.txt"));
  EXPECT_FALSE(Exists("r/.h/d.txt"));
  EXPECT_TRUE(Exists("elsewhere/e.txt"));

  Write("e/keep/file.txt");
  fsys::create_directories(home() / "e/empty1/empty2");
  fsys::create_directories(home() / "e/.hidden_empty");
  fsys::create_directories(home() / "elsewhere/empty_target");
  fsys::create_directory_symlink(home() / "elsewhere", home() / "e/link");
  // Folders go from the deepest up: once empty2 is removed, empty1 is empty and goes too. The
  // starting folder obeys the same rule, so "e" stays because of keep/file.txt, while "gone" below
  // disappears entirely.
  local_.erase_emptydir(P("e"));
  EXPECT_TRUE(Exists("e/keep/file.txt"));
  EXPECT_FALSE(Exists("e/empty1"));
  EXPECT_TRUE(Exists("e/.hidden_empty"));  // hidden folders are not visited
  EXPECT_TRUE(Exists("e"));
  EXPECT_TRUE(Exists("elsewhere/empty_target"));

  fsys::create_directories(home() / "gone/a/b");
  local_.erase_emptydir(P("gone"));
  EXPECT_FALSE(Exists("gone"));
}

TEST_F(LocalFilesTest, DatFiles) {
  Write("dat/b.dat");
  Write("dat/a.dat");
  Write("dat/c.txt");
  fsys::create_directories(home() / "dat/folder.dat");
  // The folder named folder.dat is not counted, which leaves two files.
  EXPECT_EQ(local_.num_dat_indir(P("dat")), 2);
  local_.erase_random_dat(P("dat"));
  EXPECT_EQ(local_.num_dat_indir(P("dat")), 1);
  // The choice is pinned despite the method's name: a.dat goes, first by name though written
  // second.
  EXPECT_FALSE(Exists("dat/a.dat"));
  EXPECT_TRUE(Exists("dat/b.dat"));
  EXPECT_TRUE(Exists("dat/folder.dat"));
  EXPECT_EQ(local_.num_dat_indir(P("none")), 0);
  local_.erase_random_dat(P("none"));
}

TEST_F(LocalFilesTest, GetSubdirs) {
  fsys::create_directories(home() / "g/a/b");
  fsys::create_directories(home() / "g/Windows/x");
  fsys::create_directories(home() / "g/Program Files (x86)");
  fsys::create_directories(home() / "g/.hidden/y");
  fsys::create_directories(home() / "g/c");
  Write("g/file");
  // This link points back to the folder being searched, so following it would lead round the same
  // tree again.
  fsys::create_directory_symlink(home() / "g", home() / "g/c/up");
  TMyStringList list;
  list.Add(P("g") + "/c");
  local_.get_subdirs(list, P("g"));
  // The entry present beforehand is not added twice, and a parent comes before its child. Windows,
  // Program Files (x86) and .hidden are left out together with what lies below them.
  EXPECT_EQ(Items(list), (std::vector<std::string>{P("g") + "/c", P("g") + "/a", P("g") + "/a/b"}));
}

TEST_F(LocalFilesTest, CleanupApplicationFolder) {
  Write("app/data.db");
  Write("app/notes");
  Write("app/account.uid");
  Write("app/.settings");
  Write("app/cache/inside.db");
  // Only files directly in app_folder are removed; .uid files, hidden files and subfolders with
  // their contents stay.
  local_.CleaupApplicationFolder();
  EXPECT_FALSE(Exists("app/data.db"));
  EXPECT_FALSE(Exists("app/notes"));
  EXPECT_TRUE(Exists("app/account.uid"));
  EXPECT_TRUE(Exists("app/.settings"));
  EXPECT_TRUE(Exists("app/cache/inside.db"));
  EXPECT_TRUE(Exists("app/sync"));
}

TEST(LocalFiles, NamesAndFixedAnswers) {
  tfs_local_adapter local(nullptr, {});
  EXPECT_EQ(local.get_app_name(), program_invocation_short_name);
  EXPECT_EQ(local.get_app_path(), "");
  // Backslashes become slashes and colons become bars, both after the drive letter and inside the
  // name.
  EXPECT_EQ(local.flashize_filename("C:\\dir\\a:b.txt"), "file:///C|/dir/a|b.txt");
  EXPECT_EQ(local.estrai_path_da_lnk("x.lnk"), "");
  EXPECT_EQ(local.Get_App_DataPath(), "");
  EXPECT_EQ(local.Get_Programs_Path(), "");
  EXPECT_EQ(local.Get_Desktop_Path(), "");
  EXPECT_EQ(local.getLastModifiedW("/nonexistent/hostname"), 0u);
  EXPECT_EQ(local.getFileDateW("/nonexistent/hostname"), 0u);
  // Starting from 7 proves that the call really writes the zeros.
  int64_t free_space = 7, total = 7;
  local.getfreedrivespace(free_space, total);
  EXPECT_EQ(free_space, 0);
  EXPECT_EQ(total, 0);
  EXPECT_FALSE(local.MoveToRecycle("/etc/hostname"));
  // The answer is true even for a path that does not exist, so it says nothing about the file.
  EXPECT_TRUE(local.isWriteableFile("/nonexistent"));
}

}  // namespace
}  // namespace taliq
