/*
 * Drives the local file adapter against real files in a temporary home and compares return codes,
 * error texts and listings with what is then on disk. The fixture ties one adapter to a recording
 * host, so a change can be checked by the code returned, the text left in LastError and the path
 * the host was told. Files are opened by two routes: handles that the adapter tracks until
 * FileClose, and streams owned by the caller. Several tests clear fLastError before a call, so
 * that an earlier failure cannot supply the text they look for.
 */
#include "fs/local_adapter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/time_convert.h"
#include "tests/support/temp_home.h"
#include "tests/fs/recording_host.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;

class LocalAdapterTest : public test::TempHomeTest {
 protected:
  LocalAdapterTest() : adapter_(&host_, Settings()) {
    host_.removed_handler = true;
    host_.remote_handler = true;
  }

  static AdapterSettings Settings() {
    AdapterSettings s;
    s.ID = "local";
    s.Access = kReadWriteAccess;
    return s;
  }
  // Builds the absolute path the adapter is given; Write takes the same relative names, so both
  // refer to one file.
  std::string P(const std::string& relative) const { return (home() / relative).string(); }
  // Tests write to names such as full/inner without making the folder first and rely on WriteFile
  // to create the parents.
  void Write(const std::string& relative, std::string_view bytes) {
    test::WriteFile(home() / relative, bytes);
  }

  // Declared before adapter_, which receives its address: the host is built first and destroyed
  // last.
  test::RecordingHost host_;
  tfs_local_adapter adapter_;
};

TEST_F(LocalAdapterTest, ConstructionSettings) {
  // The adapter counts as connected right after construction, with no Connect call.
  EXPECT_TRUE(adapter_.Connected());
  EXPECT_EQ(adapter_.Protocol(), "file:///");
  EXPECT_EQ(adapter_.BasePath(), "");
  EXPECT_FALSE(adapter_.CaseSensitive());
  EXPECT_EQ(adapter_.PathSeparator(), '/');
  EXPECT_EQ(adapter_.PathSeparator2(), '/');
  EXPECT_EQ(adapter_.Type, ltMac);
  EXPECT_EQ(adapter_.ID(), "local");
}

TEST_F(LocalAdapterTest, AdjustPathJoinsToTheCurrentFolder) {
  // The current folder belongs to the whole process, so it is put back as soon as the relative
  // cases are done.
  const fsys::path saved = fsys::current_path();
  fsys::current_path(home());
  EXPECT_EQ(adapter_.AdjustPath("a/b"), home().string() + "/a/b");
  // Dot segments are resolved and the trailing separator is dropped, although the test creates
  // none of these folders.
  EXPECT_EQ(adapter_.AdjustPath("./a/../c/"), home().string() + "/c");
  fsys::current_path(saved);
  EXPECT_EQ(adapter_.AdjustPath("/x/./y/../z/"), "/x/z");
  // The root keeps its separator; dropping it would leave an empty path.
  EXPECT_EQ(adapter_.AdjustPath("/"), "/");
}

TEST_F(LocalAdapterTest, OpenModes) {
  struct Case {
    const char* name;
    bool exists;
    uint32_t mode;
    int32_t result;
    int64_t size_after;      // -1: no handle
    int64_t position_after;  // after opening
  };
  // "hello" has five bytes, so a plain open reports size 5 at position 0, truncating reports size
  // 0, and appending starts at position 5. Creating over an existing file fails even when write
  // access is asked for as well.
  const Case cases[] = {
      {"read existing", true, kOpenRead, 0, 5, 0},
      {"read missing", false, kOpenRead, kAdapterFileNotFound, -1, -1},
      {"write missing", false, kOpenWrite, kAdapterFileNotFound, -1, -1},
      {"create missing", false, kOpenCreate, 0, 0, 0},
      {"create existing", true, kOpenCreate | kOpenWrite, kAdapterAlreadyExists, -1, -1},
      {"truncate", true, kOpenRead | kOpenWrite | kOpenTruncate, 0, 0, 0},
      {"append", true, kOpenWrite | kOpenAppend, 0, 5, 5},
      {"copy source mode 32", true, 32, 0, 5, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = P("open" + std::to_string(n++));
    // Each row gets its own file name, so a "missing" row cannot find a file left by an earlier
    // one. Write adds the home folder itself and therefore takes only the last part of the path.
    if (c.exists) Write(fsys::path(path).filename(), "hello");
    adapter_.fLastError.clear();
    tfs_adapter_file* handle = nullptr;
    EXPECT_EQ(adapter_.FileOpen(path, c.mode, handle, TSBFileShareMode::ssmDenyRead), c.result);
    if (c.size_after < 0) {
      // A refused open must leave the handle null, because callers have nothing to close then.
      EXPECT_EQ(handle, nullptr);
      continue;
    }
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(adapter_.FileGetSize(handle), c.size_after);
    EXPECT_EQ(adapter_.FileGetPosition(handle), c.position_after);
    adapter_.FileClose(handle);
  }
}

TEST_F(LocalAdapterTest, CreateOnAnExistingFile) {
  Write("f", "keep");
  // Both opening routes are tried on the same file, since each has to refuse an existing name by
  // itself.
  std::unique_ptr<tfs_adapter_file> handle;
  EXPECT_EQ(adapter_.DoOpenFile(P("f"), kOpenCreate, handle, TSBFileShareMode::ssmNone),
            kAdapterAlreadyExists);
  EXPECT_EQ(adapter_.LastError(), "File already exists");
  EXPECT_EQ(handle, nullptr);
  std::unique_ptr<tfs_adapter_file> stream;
  EXPECT_EQ(adapter_.GetFileStream(P("f"), kOpenCreate, TSBFileShareMode::ssmNone, stream),
            kAdapterAlreadyExists);
  EXPECT_EQ(stream, nullptr);
  // The old content shows that neither attempt truncated the file before refusing.
  EXPECT_EQ(test::ReadFile(home() / "f"), "keep");
  // A dangling link counts as existing: the create never writes through it.
  fsys::create_symlink(home() / "target", home() / "link");
  EXPECT_EQ(adapter_.DoOpenFile(P("link"), kOpenCreate, handle, TSBFileShareMode::ssmNone),
            kAdapterAlreadyExists);
  // An open with O_CREAT but without O_EXCL would follow the link and create its target.
  EXPECT_FALSE(fsys::exists(home() / "target"));
}

TEST_F(LocalAdapterTest, ShareModes) {
  struct Case {
    TSBFileShareMode first;
    TSBFileShareMode second;
    bool second_opens;
  };
  using M = TSBFileShareMode;
  // ssmExclusive conflicts with itself and with ssmDenyWrite in either order, while two
  // ssmDenyWrite opens go together. In these rows ssmNone and ssmDenyRead neither block an
  // exclusive open nor, for ssmNone, get blocked by one.
  const Case cases[] = {
      {M::ssmExclusive, M::ssmExclusive, false}, {M::ssmExclusive, M::ssmDenyWrite, false},
      {M::ssmExclusive, M::ssmNone, true},       {M::ssmDenyWrite, M::ssmDenyWrite, true},
      {M::ssmDenyWrite, M::ssmExclusive, false}, {M::ssmNone, M::ssmExclusive, true},
      {M::ssmDenyRead, M::ssmExclusive, true},
  };
  Write("shared", "x");
  for (const Case& c : cases) {
    // The first mode is the tens digit and the second the ones digit, so modes 1 and 2 are traced
    // as 12.
    SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
    tfs_adapter_file* a = nullptr;
    tfs_adapter_file* b = nullptr;
    ASSERT_EQ(adapter_.FileOpen(P("shared"), kOpenRead, a, c.first), kAdapterOk);
    adapter_.fLastError.clear();
    // Both opens come from one process. Classic fcntl record locks do not conflict within a
    // process, so they could not produce the refusals expected here.
    int32_t second = adapter_.FileOpen(P("shared"), kOpenRead | kOpenWrite, b, c.second);
    if (c.second_opens) {
      EXPECT_EQ(second, kAdapterOk);
      EXPECT_NE(b, nullptr);
    } else {
      EXPECT_EQ(second, kAdapterAccessDenied);
      EXPECT_EQ(b, nullptr);
      EXPECT_FALSE(adapter_.LastError().empty());
    }
    // After a refused second open b is null, and closing null has to be harmless.
    adapter_.FileClose(b);
    adapter_.FileClose(a);
  }
  // Closing releases the lock.
  tfs_adapter_file* a = nullptr;
  ASSERT_EQ(adapter_.FileOpen(P("shared"), kOpenRead, a, M::ssmExclusive), kAdapterOk);
  adapter_.FileClose(a);
  // The table's first row shows that a held exclusive lock refuses this open, so success means
  // that FileClose released it.
  ASSERT_EQ(adapter_.FileOpen(P("shared"), kOpenRead, a, M::ssmExclusive), kAdapterOk);
  adapter_.FileClose(a);
}

TEST_F(LocalAdapterTest, HandlesAreCloseOnExec) {
  Write("f", "x");
  tfs_adapter_file* handle = nullptr;
  ASSERT_EQ(adapter_.FileOpen(P("f"), kOpenRead, handle, TSBFileShareMode::ssmNone), 0);
  int fd = dynamic_cast<tfs_local_file_stream*>(handle)->fd();
  // Without this flag a program started by exec would inherit the descriptor and keep the file
  // open beyond FileClose.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  adapter_.FileClose(handle);
  std::unique_ptr<tfs_adapter_file> stream;
  ASSERT_EQ(adapter_.GetFileStream(P("new"), kOpenCreate, TSBFileShareMode::ssmNone, stream), 0);
  EXPECT_NE(fcntl(dynamic_cast<tfs_local_file_stream*>(stream.get())->fd(), F_GETFD) & FD_CLOEXEC,
            0);
  // The stream belongs to the caller, not to the open-file list.
  EXPECT_FALSE(adapter_.IsOpenHandle(stream.get()));
}

TEST_F(LocalAdapterTest, ReadWriteSeekAndForeignHandles) {
  tfs_adapter_file* handle = nullptr;
  ASSERT_EQ(adapter_.FileOpen(P("rw"), kOpenCreate, handle, TSBFileShareMode::ssmNone), 0);
  const std::vector<uint8_t> data = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // Takes five bytes from offset 2 of the data, so the file holds "23456".
  EXPECT_EQ(adapter_.FileWrite(handle, data, 2, 5), 5);
  EXPECT_EQ(adapter_.FileGetSize(handle), 5);
  // The three origins in turn: 1 from the start, one further gives 2, and one before the end of
  // five bytes gives 4.
  EXPECT_EQ(adapter_.FileSeek(handle, 1, TSBFileSeekOrigin::sfsoBegin), 1);
  EXPECT_EQ(adapter_.FileSeek(handle, 1, TSBFileSeekOrigin::sfsoCurrent), 2);
  EXPECT_EQ(adapter_.FileSeek(handle, -1, TSBFileSeekOrigin::sfsoEnd), 4);
  std::vector<uint8_t> buffer(8, 'z');
  EXPECT_EQ(adapter_.FileSeek(handle, 0, TSBFileSeekOrigin::sfsoBegin), 0);
  // The 3 is an offset into the buffer, not into the file: the first three z stay and the five
  // file bytes follow them.
  EXPECT_EQ(adapter_.FileRead(handle, buffer, 3, 5), 5);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "zzz23456");
  EXPECT_EQ(adapter_.FileRead(handle, buffer, 0, 8), 0);  // at the end
  // Ranges outside the buffer are refused, not overrun.
  EXPECT_EQ(adapter_.FileRead(handle, buffer, 6, 5), 0);
  // A negative buffer offset counts as outside too, and nothing is written.
  EXPECT_EQ(adapter_.FileWrite(handle, data, -1, 2), 0);
  adapter_.FileSetSize(handle, 2);
  EXPECT_EQ(adapter_.FileGetSize(handle), 2);
  adapter_.fLastError.clear();
  // A position before the start is an error with a text, not a move to zero.
  EXPECT_EQ(adapter_.FileSeek(handle, -10, TSBFileSeekOrigin::sfsoBegin), -1);
  EXPECT_FALSE(adapter_.LastError().empty());

  // A handle of another adapter, a closed handle and an object that is no
  // file of this adapter are all foreign.
  tfs_local_adapter other(nullptr, {});
  tfs_adapter_file* others = nullptr;
  ASSERT_EQ(other.FileOpen(P("rw"), kOpenRead, others, TSBFileShareMode::ssmNone), 0);
  // A bare base-class object: it has the right static type but was never opened by an adapter.
  tfs_adapter_file plain;
  for (tfs_adapter_file* foreign : {others, &plain, static_cast<tfs_adapter_file*>(nullptr)}) {
    EXPECT_EQ(adapter_.FileRead(foreign, buffer, 0, 1), 0);
    EXPECT_EQ(adapter_.FileWrite(foreign, data, 0, 1), 0);
    EXPECT_EQ(adapter_.FileGetSize(foreign), -1);
    EXPECT_EQ(adapter_.FileGetPosition(foreign), -1);
    EXPECT_EQ(adapter_.FileSeek(foreign, 0, TSBFileSeekOrigin::sfsoBegin), -1);
    adapter_.FileSetSize(foreign, 0);
    adapter_.FileClose(foreign);  // left alone
  }
  // Still two bytes, so neither FileSetSize to 0 nor FileClose through adapter_ reached the other
  // adapter's file.
  EXPECT_EQ(other.FileGetSize(others), 2);
  other.FileClose(others);
  adapter_.FileClose(handle);
  // The pointer no longer names an open file, and the call has to notice that without reading
  // through it.
  EXPECT_EQ(adapter_.FileGetSize(handle), -1);
}

TEST_F(LocalAdapterTest, DirectoryMake) {
  fsys::create_directory(home() / "a");
  Write("file", "x");
  struct Case {
    const char* path;
    int32_t result;
    const char* error;
  };
  // The rows build on each other: the first makes b and c below a, which is why the next two find
  // their paths present. A trailing separator changes nothing, and a parent that is a file gives
  // "Path not found".
  const Case cases[] = {
      {"a/b/c", 0, ""},
      {"a/b/c", kAdapterAlreadyExists, "Path already exists"},
      {"a/b/", kAdapterAlreadyExists, "Path already exists"},
      {"x/y/z/", 0, ""},
      {"file/sub", kAdapterPathNotFound, "Path not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    adapter_.fLastError.clear();
    EXPECT_EQ(adapter_.DirectoryMake(P(c.path)), c.result);
    EXPECT_EQ(adapter_.LastError(), c.error);
  }
  EXPECT_TRUE(fsys::is_directory(home() / "a/b/c"));
  EXPECT_TRUE(fsys::is_directory(home() / "x/y/z"));
  // The empty path is passed without P, which would have turned it into the home folder.
  EXPECT_EQ(adapter_.DirectoryMake(""), kAdapterPathNotFound);
  EXPECT_EQ(adapter_.LastError(), "Path not found");
}

TEST_F(LocalAdapterTest, DeleteRemoveMoveAndRename) {
  Write("f", "x");
  Write("full/inner", "x");
  fsys::create_directory(home() / "empty");
  struct Case {
    const char* name;
    // A callable delays the operation until the loop has cleared the error and the host's record;
    // a direct call would run while the table is being built.
    std::function<int32_t()> run;
    int32_t result;
    const char* error;
    // The path the host must have been told about, or nullopt when the failed operation must not
    // report one.
    std::optional<std::string> modified;
  };
  // Order matters: "move" turns f into g, which "delete" then removes, and "empty" must last until
  // the final row. A move reports the new path, a removal the path that is gone, without its
  // trailing separator.
  const Case cases[] = {
      {"delete missing", [&] { return adapter_.FileDelete(P("nope")); }, kAdapterFileNotFound,
       "File not found", std::nullopt},
      {"delete folder", [&] { return adapter_.FileDelete(P("empty")); }, kAdapterFileNotFound,
       "File not found", std::nullopt},
      {"move into missing folder", [&] { return adapter_.FileMove(P("f"), P("none/f")); },
       kAdapterPathNotFound, "Path not found", std::nullopt},
      {"move missing", [&] { return adapter_.FileMove(P("nope"), P("g")); }, kAdapterPathNotFound,
       "Path not found", std::nullopt},
      {"move folder onto non-empty folder",
       [&] { return adapter_.FileMove(P("empty"), P("full")); }, kAdapterAccessDenied,
       "Access denied", std::nullopt},
      {"move", [&] { return adapter_.FileMove(P("f"), P("g")); }, 0, "", P("g")},
      {"delete", [&] { return adapter_.FileDelete(P("g")); }, 0, "", P("g")},
      {"remove missing folder", [&] { return adapter_.DirectoryRemove(P("nope")); },
       kAdapterPathNotFound, "Path not found", std::nullopt},
      {"remove non-empty folder", [&] { return adapter_.DirectoryRemove(P("full")); },
       kAdapterAccessDenied, "Access denied", std::nullopt},
      {"remove", [&] { return adapter_.DirectoryRemove(P("empty/")); }, 0, "", P("empty")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapter_.fLastError.clear();
    // Cleared for each row, so a path reported by an earlier success cannot hide a missing report
    // or look like a wrong one.
    host_.last_modified.clear();
    EXPECT_EQ(c.run(), c.result);
    EXPECT_EQ(adapter_.LastError(), c.error);
    EXPECT_EQ(host_.last_modified, c.modified.value_or(""));
  }
  EXPECT_FALSE(fsys::exists(home() / "g"));
  EXPECT_FALSE(fsys::exists(home() / "empty"));
  // The local adapter deletes without the facade's removal event.
  EXPECT_TRUE(host_.removed.empty());

  adapter_.fLastError = "before";
  // The stale text set above must not make a successful rename count as a failure.
  EXPECT_EQ(adapter_.FileRename(P("full/inner"), P("full/renamed")), 0);
  EXPECT_EQ(host_.last_modified, P("full/renamed"));
  // A missing source gives kAdapterFailed here, whereas FileMove answers kAdapterPathNotFound for
  // the same situation.
  EXPECT_EQ(adapter_.FileRename(P("full/missing"), P("full/x")), kAdapterFailed);
  EXPECT_EQ(adapter_.DirectoryRename(P("full"), P("moved")), 0);
  EXPECT_EQ(host_.last_modified, P("moved"));
  // The folder was renamed to "moved" just above, so its old name is gone and the system's own
  // error text is expected.
  EXPECT_EQ(adapter_.DirectoryRename(P("full"), P("again")), kAdapterFailed);
  EXPECT_EQ(adapter_.LastError(), "No such file or directory");
  EXPECT_TRUE(fsys::exists(home() / "moved/renamed"));
}

// A rename never replaces what stands at the new name, file or folder, and says why.
TEST_F(LocalAdapterTest, RenameNeverReplaces) {
  Write("a.txt", "mine");
  Write("b.txt", "theirs");
  fsys::create_directories(home() / "dir/inner");
  fsys::create_directory(home() / "other");
  // POSIX rename would overwrite b.txt without an error, so the adapter has to refuse by other
  // means.
  EXPECT_EQ(adapter_.FileRename(P("a.txt"), P("b.txt")), kAdapterFailed);
  EXPECT_EQ(adapter_.LastError(), kTextFileAlreadyExists);
  EXPECT_EQ(test::ReadFile(P("a.txt")), "mine");
  EXPECT_EQ(test::ReadFile(P("b.txt")), "theirs");
  adapter_.fLastError.clear();
  // rename(2) would replace an empty folder.
  EXPECT_EQ(adapter_.DirectoryRename(P("dir"), P("other")), kAdapterFailed);
  EXPECT_EQ(adapter_.LastError(), kTextFileAlreadyExists);
  // The inner folder is still at its old place, so the refusal left the source whole.
  EXPECT_TRUE(fsys::exists(home() / "dir/inner"));
}

// Deleting a link removes the link, never what it points at.
TEST_F(LocalAdapterTest, DeleteRemovesALinkItself) {
  fsys::create_directory(home() / "d");
  Write("d/kept", "x");
  fsys::create_directory_symlink(home() / "d", home() / "ld");
  fsys::create_symlink(home() / "gone", home() / "dangling");
  // FileDelete refuses a real folder, but a link to a folder is removed like a file.
  EXPECT_EQ(adapter_.FileDelete(P("ld")), 0);
  // A check that follows links would call this one missing and refuse to delete it.
  EXPECT_EQ(adapter_.FileDelete(P("dangling")), 0);
  // is_symlink looks at the link itself. exists would follow it and be false for the dangling link
  // even before the deletion.
  EXPECT_FALSE(fsys::is_symlink(home() / "ld"));
  EXPECT_FALSE(fsys::is_symlink(home() / "dangling"));
  EXPECT_TRUE(fsys::exists(home() / "d/kept"));
}

TEST_F(LocalAdapterTest, ExistenceTests) {
  Write("f", "x");
  fsys::create_directory(home() / "d");
  fsys::create_symlink(home() / "f", home() / "lf");
  fsys::create_symlink(home() / "d", home() / "ld");
  // Both existence tests follow links and judge the target, so lf counts as a file and ld as a
  // folder, and each test rejects the other kind.
  EXPECT_TRUE(adapter_.FileExists(P("f")));
  EXPECT_TRUE(adapter_.FileExists(P("lf")));
  EXPECT_FALSE(adapter_.FileExists(P("d")));
  EXPECT_FALSE(adapter_.FileExists(P("nope")));
  EXPECT_TRUE(adapter_.DirectoryExists(P("d")));
  EXPECT_TRUE(adapter_.DirectoryExists(P("ld")));
  EXPECT_FALSE(adapter_.DirectoryExists(P("f")));
}

TEST_F(LocalAdapterTest, EntryInformation) {
  Write("f.txt", "hello");
  fsys::create_directory(home() / "d");
  const int64_t stamp = 1500000000;
  // utimensat takes the access time first and the modification time second. The gap of 100 seconds
  // exposes a swap of the two.
  struct timespec times[2] = {{stamp - 100, 0}, {stamp, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("f.txt").c_str(), times, 0), 0);

  tfs_entry_information info;
  ASSERT_EQ(adapter_.GetEntryInformation(P("f.txt"), info), 0);
  EXPECT_EQ(info.Name, "f.txt");
  // For a single lookup the full name is just the last part, while a recursive enumeration gives
  // names relative to its start folder, such as "sub/d.txt".
  EXPECT_EQ(info.FullName, "f.txt");
  EXPECT_EQ(info.Size, 5);
  EXPECT_EQ(info.FileType, TSBVFSFileType::sftFile);
  EXPECT_EQ(DateTimeToUnixSeconds(info.DateModified), stamp);
  EXPECT_EQ(DateTimeToUnixSeconds(info.DateAccessed), stamp - 100);
  ASSERT_EQ(adapter_.GetEntryInformation(P("d"), info), 0);
  EXPECT_EQ(info.FileType, TSBVFSFileType::sftDirectory);
  EXPECT_NE(info.Attributes & kAttrDirectory, 0);
  EXPECT_EQ(adapter_.GetEntryInformation(P("missing"), info), kAdapterPathNotFound);
  // Here the parent is a file, which the system reports differently from a missing entry; both
  // must become the same code.
  EXPECT_EQ(adapter_.GetEntryInformation(P("f.txt/below"), info), kAdapterPathNotFound);

  double c, m, a;
  // The results come in the order creation, modification, access. The creation time cannot be set
  // by utimensat and is left unchecked.
  ASSERT_EQ(adapter_.FileGetTimes(P("f.txt"), c, m, a), 0);
  EXPECT_EQ(DateTimeToUnixSeconds(m), stamp);
  EXPECT_EQ(DateTimeToUnixSeconds(a), stamp - 100);
  // A missing file is a platform error here, unlike the path-not-found code of
  // GetEntryInformation.
  EXPECT_EQ(adapter_.FileGetTimes(P("missing"), c, m, a), kAdapterPlatformError);
}

TEST_F(LocalAdapterTest, SetEntryInformationFlags) {
  Write("f", "x");
  const int64_t old_stamp = 1000000000;
  // Puts both times back to one old value, so that any change by the next call stands out.
  auto reset = [&] {
    struct timespec times[2] = {{old_stamp, 0}, {old_stamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, P("f").c_str(), times, 0), 0);
  };
  auto stat_times = [&] {
    struct stat st;
    EXPECT_EQ(stat(P("f").c_str(), &st), 0);
    // Access time first, modification time second, as in the expected pairs below.
    return std::pair<int64_t, int64_t>(st.st_atim.tv_sec, st.st_mtim.tv_sec);
  };
  tfs_entry_information info;
  info.DateModified = UnixTimeToDateTime(1400000000);
  info.DateAccessed = UnixTimeToDateTime(1300000000);
  // Taken before the calls, so a time that one of them sets to the present cannot lie before it.
  const int64_t now = ::time(nullptr);

  reset();
  EXPECT_EQ(adapter_.SetEntryInformation(P("f"), info, kInfoOther), kAdapterUnsupported);
  EXPECT_EQ(adapter_.SetEntryInformation(P("f"), info, 0), 0);
  EXPECT_EQ(adapter_.SetEntryInformation(P("f"), info, kInfoCreationTime), 0);
  // None of the three calls touched the file: the unsupported flag failed, and no flags or the
  // creation time alone succeed without effect.
  EXPECT_EQ(stat_times(), (std::pair<int64_t, int64_t>(old_stamp, old_stamp)));

  reset();
  EXPECT_EQ(adapter_.SetEntryInformation(P("f"), info, kInfoModificationTime), 0);
  auto [atime, mtime] = stat_times();
  EXPECT_EQ(mtime, 1400000000);
  // With only the modification flag the access time becomes the present. The 1300000000 in info
  // would be smaller than now and fail here.
  EXPECT_GE(atime, now);

  reset();
  EXPECT_EQ(adapter_.SetEntryInformation(P("f"), info, kInfoTimes), 0);
  EXPECT_EQ(stat_times(), (std::pair<int64_t, int64_t>(1300000000, 1400000000)));
  // The arguments are creation, modification and access time, so the pair read back shows the last
  // two in reverse.
  EXPECT_EQ(adapter_.FileSetTimes(P("f"), 0, UnixTimeToDateTime(1200000000),
                                  UnixTimeToDateTime(1100000000)),
            0);
  EXPECT_EQ(stat_times(), (std::pair<int64_t, int64_t>(1100000000, 1200000000)));
  EXPECT_EQ(adapter_.SetEntryInformation(P("nope"), info, kInfoTimes), kAdapterPlatformError);
}

TEST_F(LocalAdapterTest, CollectEntriesOfAFolder) {
  Write("dir/b.txt", "12345");
  Write("dir/a.bin", "");
  Write("dir/.hidden_file", "1");
  fsys::create_directories(home() / "dir/sub");
  fsys::create_directories(home() / "dir/.hidden_sub");
  // Reset first, so that the true value checked below must come from this call.
  adapter_.fAdapterListingAvailable = false;
  ASSERT_TRUE(adapter_.CollectEntries(P("dir")));
  EXPECT_FALSE(adapter_.Refreshing());
  EXPECT_TRUE(adapter_.AdapterListingAvailable());
  const std::string base = P("dir") + "/";
  // Folders come before files and each group is sorted by name, with dot entries included. The
  // second flag is true for both folders although they are empty. Only files carry a size, such as
  // 5 for "12345".
  std::vector<TAdvancedSearchRec> expected = {
      {true, true, base + ".hidden_sub", 0, 0, 0},    {true, true, base + "sub", 0, 0, 0},
      {false, false, base + ".hidden_file", 0, 1, 0}, {false, false, base + "a.bin", 0, 0, 0},
      {false, false, base + "b.txt", 0, 5, 0},
  };
  EXPECT_EQ(adapter_.DirectoryListing, expected);
  // With the trailing separator the same listing comes back.
  ASSERT_TRUE(adapter_.CollectEntries(base));
  // The given separator must not be doubled in the entry paths.
  EXPECT_EQ(adapter_.DirectoryListing, expected);

  adapter_.fLastError.clear();
  EXPECT_FALSE(adapter_.CollectEntries(P("missing")));
  EXPECT_FALSE(adapter_.LastError().empty());
  // A failed listing empties the previous one, so old entries cannot be taken for those of the
  // missing folder.
  EXPECT_TRUE(adapter_.DirectoryListing.empty());
  EXPECT_FALSE(adapter_.Refreshing());
}

TEST_F(LocalAdapterTest, CollectEntriesOfTheEmptyPathListsTheVolumes) {
  fsys::create_directories(home() / "vols/Data");
  fsys::create_directories(home() / "vols/Backup");
  fsys::create_directories(home() / "vols/.hidden");
  Write("vols/not-a-folder", "x");
  const char* saved = std::getenv("TALIQ_VOLUMES_ROOT");
  // The text is copied because the pointer from getenv may become invalid once setenv changes the
  // variable.
  std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TALIQ_VOLUMES_ROOT", P("vols").c_str(), 1);
  ASSERT_TRUE(adapter_.CollectEntries(""));
  // The environment is shared by the whole process, so the variable is restored or removed before
  // the result is compared.
  if (previous) {
    setenv("TALIQ_VOLUMES_ROOT", previous->c_str(), 1);
  } else {
    unsetenv("TALIQ_VOLUMES_ROOT");
  }
  // Only visible folders count as volumes, so .hidden and the plain file are left out. The names
  // are relative to the volumes root and end in a separator, unlike the absolute paths of a folder
  // listing.
  std::vector<TAdvancedSearchRec> expected = {
      {true, false, "Backup/", 0, 0, 0},
      {true, false, "Data/", 0, 0, 0},
  };
  EXPECT_EQ(adapter_.DirectoryListing, expected);
}

// Sorts the names so that the tests do not depend on enumeration order. The comparison is by byte
// value, which puts "B.TXT" before "a.txt".
std::vector<std::string> FullNames(const std::vector<tfs_entry_information>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.FullName);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(LocalAdapterTest, EnumDirectoryEntries) {
  Write("t/a.txt", "1");
  Write("t/B.TXT", "22");
  Write("t/c.dat", "333");
  Write("t/sub/d.txt", "4");
  Write("t/sub/deeper/e.txt", "5");
  Write("t/.hid/f.txt", "6");
  // Points back to the start folder, so a recursion that followed links would keep going round.
  fsys::create_directory_symlink(home() / "t", home() / "t/sub/loop");
  struct Case {
    const char* mask;
    bool recursive;
    std::vector<std::string> names;
  };
  // Wildcard masks ignore case and are separated by "|". The regex prefix may be in either case,
  // but the pattern itself is case sensitive, so [a-c] misses B.TXT. A pattern is tried on an
  // entry's own name: "p" finds sub/deeper but not sub/deeper/e.txt. An empty match counts as
  // none, and .hid/f.txt is missing from the recursive rows because hidden folders are not
  // entered.
  const Case cases[] = {
      {"*.txt", false, {"B.TXT", "a.txt"}},
      {"*.txt|*.dat", false, {"B.TXT", "a.txt", "c.dat"}},
      {"*.txt", true, {"B.TXT", "a.txt", "sub/d.txt", "sub/deeper/e.txt"}},
      {"REGEX:^[a-c]\\.", false, {"a.txt", "c.dat"}},
      {"regex:^(x)?", false, {}},  // only empty matches
      {"regex:e", true, {"sub/deeper", "sub/deeper/e.txt"}},
      // The link back up the tree is listed, never entered.
      {"regex:p", true, {"sub/deeper", "sub/loop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    std::vector<tfs_entry_information> entries;
    ASSERT_EQ(adapter_.EnumDirectoryEntries(P("t"), c.mask, c.recursive, entries), 0);
    EXPECT_EQ(FullNames(entries), c.names);
  }
  std::vector<tfs_entry_information> entries;
  EXPECT_EQ(adapter_.EnumDirectoryEntries(P("none"), "*", false, entries), kAdapterPathNotFound);
  EXPECT_EQ(adapter_.EnumDirectoryEntries(P("t"), "", false, entries), kAdapterEmptyMask);
  // An invalid expression is reported by a return code and an error text, not by an exception.
  EXPECT_EQ(adapter_.EnumDirectoryEntries(P("t"), "regex:(", false, entries), kAdapterFileNotFound);
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(adapter_.LastError().empty());
}

TEST_F(LocalAdapterTest, FileCopy) {
  // Three bytes more than 1 MiB, so a copy in blocks of a power of two has to handle a short last
  // block.
  std::string data(1048576 + 3, '\0');
  // As 7 is odd, the values repeat only every 256 bytes, so a lost or shifted byte changes the
  // comparison. Index 37 gives 259, stored as 3.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Write("src", data);
  Write("existing", "keep");
  EXPECT_EQ(adapter_.FileCopy(P("src"), P("dst")), 0);
  EXPECT_EQ(test::ReadFile(home() / "dst"), data);
  EXPECT_EQ(adapter_.FileCopy(P("src"), P("existing")), kAdapterAlreadyExists);
  EXPECT_EQ(test::ReadFile(home() / "existing"), "keep");
  EXPECT_EQ(adapter_.FileCopy(P("missing"), P("dst2")), kAdapterFileNotFound);
  // A failed open of the source must not leave an empty target behind.
  EXPECT_FALSE(fsys::exists(home() / "dst2"));
}

TEST_F(LocalAdapterTest, FileCopyStopsAtAFileSizeLimit) {
  Write("src", std::string(3 * 1048576, 'd'));
  // The limit applies to the whole process, so the copy runs in a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that
    // FileCopy can handle.
    signal(SIGXFSZ, SIG_IGN);
    // The limit of 1 MiB and 100 bytes lies inside the 3 MiB source, so the copy fails after part
    // of the target has been written.
    struct rlimit limit = {1048576 + 100, 1048576 + 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    int32_t result = adapter_.FileCopy(P("src"), P("dst"));
    // _exit skips destructors and the test runner's own exit work; the child would otherwise clean
    // up the temporary home the parent still uses. Status 0 needs both the error code and the
    // removal of the partial target.
    _exit(result == kAdapterPlatformError && !fsys::exists(home() / "dst") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to read, so this comes first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LocalAdapterTest, FileTagsAreAccepted) {
  std::string value = "old";
  // Tags succeed without being stored: the file f does not even exist in this test, and the read
  // replaces "old" with an empty value instead of returning "v".
  EXPECT_EQ(adapter_.WriteFileTag(P("f"), "t", "v"), 0);
  EXPECT_EQ(adapter_.ReadFileTag(P("f"), "t", value), 0);
  EXPECT_EQ(value, "");
  EXPECT_EQ(adapter_.DeleteFileTag(P("f"), "t"), 0);
}

TEST_F(LocalAdapterTest, Clone) {
  AdapterSettings s;
  s.ID = "id";
  s.Address = "addr";
  s.Port = 21;
  s.Key = "k";
  s.Secret = "s";
  s.Refresh_Token = "r";
  s.KeyLabel = "User";
  // Read-only on purpose, so that the copy's different access can be told from a copied one.
  s.Access = {tfs_storage_access::asAllowRead};
  tfs_local_adapter original(&host_, s);
  // The copy takes over the identity, address and credentials and shares the parent host. KeyLabel
  // is not carried over, and access goes back to read and write whatever the original allowed.
  std::unique_ptr<tfs_taliq_adapter> copy = original.Clone();
  ASSERT_NE(dynamic_cast<tfs_local_adapter*>(copy.get()), nullptr);
  EXPECT_EQ(copy->ID(), "id");
  EXPECT_EQ(copy->Address(), "addr");
  EXPECT_EQ(copy->Port(), 21);
  EXPECT_EQ(copy->Key(), "k");
  EXPECT_EQ(copy->Secret(), "s");
  EXPECT_EQ(copy->fRefresh_Token, "r");
  EXPECT_EQ(copy->KeyLabel(), "");
  EXPECT_EQ(copy->Access(), kReadWriteAccess);
  EXPECT_EQ(copy->ParentFS(), &host_);
}

TEST_F(LocalAdapterTest, FileDatesAreTheModificationTime) {
  Write("dated.torrent", "d");
  struct Case {
    int64_t seconds;
    uint32_t want;
  };
  // Dates are unsigned 32-bit seconds. 5000000000 exceeds the largest value, 4294967295, and is
  // held at that limit; plain truncation would give 705032704.
  const Case cases[] = {{1700000000, 1700000000u}, {0, 0u}, {5000000000LL, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    const timespec times[2] = {{c.seconds, 0}, {c.seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, P("dated.torrent").c_str(), times, 0), 0);
    EXPECT_EQ(adapter_.getFileDateW(P("dated.torrent")), c.want) << c.seconds;
    EXPECT_EQ(adapter_.getLastModifiedW(P("dated.torrent")), c.want) << c.seconds;
  }
  // A missing file gives 0, the same value as a file dated at the epoch, so callers cannot tell
  // the two apart by the date.
  EXPECT_EQ(adapter_.getFileDateW(P("missing")), 0u);
}

}  // namespace
}  // namespace taliq
