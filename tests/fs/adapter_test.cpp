/*
 * Exercises the adapter base class through a stub that implements almost nothing, plus the local
 * adapter and the transfer reporter. The stub shows the defaults an adapter inherits: unsupported
 * operations answer with a fixed value and leave the last error alone, while the shared path, mask
 * and removal code still works. A recording host collects the notices adapters send, and a lookup
 * table maps operation ids to fake operations that collect progress. The final tests make reads or
 * writes fail during a copy and check that no partial target remains.
 */
#include "fs/adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fs/adapter_paths.h"
#include "fs/adapter_transfer.h"
#include "fs/local_adapter.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "tests/fs/recording_host.h"

namespace taliq {
namespace {

// An adapter that provides none of the operations each adapter must provide.
class StubAdapter : public tfs_taliq_adapter {
 public:
  // The host may be null for tests that touch paths alone. The protocol and base path belong to
  // the base class, so they are assigned in the body rather than in the initializer list.
  StubAdapter(AdapterHost* host, std::string scheme = "ftp://", std::string address = "")
      : tfs_taliq_adapter(host, Settings(std::move(address))) {
    fProtocol = std::move(scheme);
    base_path_ = "/";
  }
  // Counts calls and does not set fConnected. A failed connection is simulated by leaving this
  // adapter's id as the host's raised error, which is where SanityCheck finds it.
  void Connect() override {
    ++connect_calls;
    if (connect_fails_with_id && fParentFS != nullptr) {
      // The cast needs the host to be a RecordingHost, so a test that switches on
      // connect_fails_with_id must supply one or pass null.
      static_cast<test::RecordingHost*>(fParentFS)->raised_error_id = fID;
    }
  }
  int connect_calls = 0;
  bool connect_fails_with_id = false;

 private:
  // Static because it runs to build the base class argument, before the object itself exists.
  static AdapterSettings Settings(std::string address) {
    AdapterSettings s;
    s.ID = "loc-1";
    s.Address = std::move(address);
    return s;
  }
};

// A minimal operation of the file-operations window.
class FakeOperation : public FileOperationLink {
 public:
  bool Terminating() const override { return terminating; }
  void ReportTransfer(int64_t position, int64_t size) override {
    reports.emplace_back(position, size);
  }
  std::optional<TransferFileRecord> FileRecord(int32_t file_index) const override {
    // The negative test has to come before the cast, since -1 as size_t would become a huge index.
    if (file_index < 0 || file_index >= static_cast<int32_t>(files.size())) return std::nullopt;
    return files[static_cast<size_t>(file_index)];
  }
  bool terminating = false;
  std::vector<std::pair<int64_t, int64_t>> reports;
  std::vector<TransferFileRecord> files;
};

// Installs a lookup over a map of operations for the test's lifetime.
class OperationTable {
 public:
  OperationTable() {
    // The lookup captures this, so the table must outlive its use, and the destructor withdraws
    // it. Using find keeps an unknown id from adding an empty entry to the map.
    SetFileOperationLookup([this](FileOperationId id) -> std::shared_ptr<FileOperationLink> {
      auto it = ops.find(id.value);
      return it == ops.end() ? nullptr : it->second;
    });
  }
  ~OperationTable() { SetFileOperationLookup(nullptr); }
  std::map<uint64_t, std::shared_ptr<FakeOperation>> ops;
};

// Put into fLastError beforehand, so a call that overwrites or clears the last error is noticed.
constexpr const char* kSentinel = "earlier failure";

TEST(AdapterUnsupported, EveryOperationOfAStubFollowsTheRule) {
  test::RecordingHost host;
  // Both handlers are switched on so that a notice sent by mistake would be recorded and fail the
  // checks at the end.
  host.removed_handler = true;
  host.remote_handler = true;
  StubAdapter adapter(&host);
  adapter.fConnected = true;
  adapter.fLastError = kSentinel;
  adapter.Transaction = false;
  // A handle this adapter never opened. The file calls must answer with their fixed values for it.
  auto foreign = std::make_unique<tfs_adapter_file>();
  std::vector<uint8_t> buffer(16);
  std::unique_ptr<tfs_adapter_file> out = std::make_unique<tfs_adapter_file>();

  // Results of different kinds are folded into an int64_t, with booleans and pointers as 1 or 0,
  // so that one loop can compare them.
  struct Case {
    const char* name;
    std::function<int64_t()> run;
    int64_t expected;
  };
  // The order matters: out starts non-null, DoOpenFile has to reset it, and the entry after it
  // checks that. The GetFileStream pair does the same after filling out again.
  const std::vector<Case> cases = {
      {"DoOpenFile",
       [&] { return adapter.DoOpenFile("/a", kOpenRead, out, TSBFileShareMode::ssmNone); },
       kAdapterUnsupported},
      {"DoOpenFile leaves no handle", [&] { return out ? 1 : 0; }, 0},
      {"CollectDirectoryEntries",
       [&] {
         std::vector<tfs_entry_information> e;
         return adapter.CollectDirectoryEntries("/", "", e, true, {"*"}, "") ? 1 : 0;
       },
       0},
      {"Clone", [&] { return adapter.Clone() ? 1 : 0; }, 0},
      {"GetFileStream",
       [&] {
         // The earlier open left out empty, so it needs a fresh object to show that this call
         // clears it.
         out = std::make_unique<tfs_adapter_file>();
         return adapter.GetFileStream("/a", kOpenRead, TSBFileShareMode::ssmNone, out);
       },
       kAdapterUnsupported},
      {"GetFileStream leaves no stream", [&] { return out ? 1 : 0; }, 0},
      {"FileExists", [&] { return adapter.FileExists("/a") ? 1 : 0; }, 0},
      {"DirectoryExists", [&] { return adapter.DirectoryExists("/") ? 1 : 0; }, 0},
      {"FileRead", [&] { return adapter.FileRead(foreign.get(), buffer, 0, 16); }, 0},
      {"FileWrite", [&] { return adapter.FileWrite(foreign.get(), buffer, 0, 16); }, 0},
      {"FileGetSize", [&] { return adapter.FileGetSize(foreign.get()); }, -1},
      {"FileSetSize",
       [&] {
         adapter.FileSetSize(foreign.get(), 5);
         return 0;
       },
       0},
      {"FileGetPosition", [&] { return adapter.FileGetPosition(foreign.get()); }, -1},
      {"FileSeek", [&] { return adapter.FileSeek(foreign.get(), 3, TSBFileSeekOrigin::sfsoBegin); },
       -1},
      {"FileMove", [&] { return adapter.FileMove("/a", "/b"); }, kAdapterUnsupported},
      {"WriteFileTag", [&] { return adapter.WriteFileTag("/a", "t", "v"); }, kAdapterUnsupported},
      {"ReadFileTag",
       [&] {
         std::string v;
         return adapter.ReadFileTag("/a", "t", v);
       },
       kAdapterUnsupported},
      {"DeleteFileTag", [&] { return adapter.DeleteFileTag("/a", "t"); }, kAdapterUnsupported},
      {"DirectoryMake", [&] { return adapter.DirectoryMake("/d"); }, kAdapterUnsupported},
      {"Download",
       [&] {
         adapter.Download("ftp://h/a", "/tmp/a", 0, FileOperationId{1});
         // Transaction was set to false beforehand, so a 0 here means that Download did not start
         // one.
         return adapter.Transaction ? 1 : 0;
       },
       0},
      {"CollectEntries", [&] { return adapter.CollectEntries("/") ? 1 : 0; }, 0},
      {"FileRename", [&] { return adapter.FileRename("/a", "/b"); }, kAdapterUnsupported},
      {"DirectoryRename", [&] { return adapter.DirectoryRename("/a", "/b"); }, kAdapterUnsupported},
      {"Disconnect",
       [&] {
         // The inherited Disconnect does nothing, so the flag set at the start of the test stays
         // true.
         adapter.Disconnect();
         return adapter.fConnected ? 1 : 0;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.expected);
    // Checked after every entry, so the trace names the operation that touched the error.
    EXPECT_EQ(adapter.LastError(), kSentinel);
  }
  EXPECT_TRUE(adapter.DirectoryListing.empty());
  EXPECT_FALSE(adapter.AdapterListingAvailable());
  EXPECT_TRUE(host.removed.empty());
  EXPECT_TRUE(host.notices.empty());
  EXPECT_TRUE(host.last_modified.empty());
}

class AdapterFilesTest : public test::TempHomeTest {};

TEST_F(AdapterFilesTest, LocalAdapterTransfersAndSessionDoNothing) {
  test::TempDir dir;
  test::WriteFile(dir.path() / "src", "data");
  test::RecordingHost host;
  host.remote_handler = true;
  OperationTable table;
  table.ops[7] = std::make_shared<FakeOperation>();
  // A registered operation with a matching four-byte item rules out a missing record as the reason
  // for the absence of notices and reports.
  table.ops[7]->files = {{false, 4}};
  tfs_local_adapter local(&host, {});
  host.local = &local;
  local.fLastError = kSentinel;
  local.Upload(dir / "src", dir / "dst", 0, FileOperationId{7});
  local.Download(dir / "src", dir / "dst2", 0, FileOperationId{7});
  local.Connect();
  local.Disconnect();
  // A local adapter counts as connected even directly after Disconnect.
  EXPECT_TRUE(local.Connected());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dst"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dst2"));
  EXPECT_TRUE(host.notices.empty());
  EXPECT_TRUE(table.ops[7]->reports.empty());
  EXPECT_EQ(local.LastError(), kSentinel);
}

TEST(AdapterBase, PackDefaultsOfAStub) {
  test::RecordingHost host;
  StubAdapter adapter(&host);
  tfs_entry_information info;
  info.Name = "untouched";
  // The default reports success without filling the structure, so callers cannot take kAdapterOk
  // as proof that info was written.
  EXPECT_EQ(adapter.GetEntryInformation("/a", info), kAdapterOk);
  EXPECT_EQ(info.Name, "untouched");
  EXPECT_EQ(adapter.SetEntryInformation("/a", info, kInfoOther), kAdapterOk);
  double c = 1, m = 2, a = 3;
  EXPECT_EQ(adapter.FileGetTimes("/a", c, m, a), kAdapterOk);
  EXPECT_EQ(adapter.FileSetTimes("/a", c, m, a), kAdapterOk);
  EXPECT_TRUE(adapter.IsAccessible());
  // FileOpen and FileCopy find no file on a stub.
  tfs_adapter_file* handle = reinterpret_cast<tfs_adapter_file*>(1);
  EXPECT_EQ(adapter.FileOpen("/a", kOpenRead, handle, TSBFileShareMode::ssmNone),
            kAdapterFileNotFound);
  // Opening for reading stops at the existence check. With kOpenCreate below, a missing file is
  // acceptable, so the call gets as far as the unsupported open.
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(adapter.FileOpen("/a", kOpenCreate, handle, TSBFileShareMode::ssmNone),
            kAdapterUnsupported);
  EXPECT_EQ(adapter.FileCopy("/a", "/b"), kAdapterFileNotFound);
  // Starts with three entries to show that the list is emptied even when the path is not found.
  std::vector<tfs_entry_information> entries(3);
  EXPECT_EQ(adapter.EnumDirectoryEntries("/", "*", false, entries), kAdapterPathNotFound);
  EXPECT_TRUE(entries.empty());
}

class InaccessibleAdapter : public StubAdapter {
 public:
  using StubAdapter::StubAdapter;
  // Makes the first check of the shared entry points fail, so its place before the others can be
  // seen.
  bool IsAccessible() override { return false; }
};

TEST(AdapterBase, EnumDirectoryEntriesChecksInOrder) {
  test::RecordingHost host;
  InaccessibleAdapter closed(&host);
  std::vector<tfs_entry_information> entries;
  // The mask is empty as well, yet the result is kAdapterNotAccessible, so access is checked
  // before the mask.
  EXPECT_EQ(closed.EnumDirectoryEntries("/", "", false, entries), kAdapterNotAccessible);
  tfs_adapter_file* handle = nullptr;
  EXPECT_EQ(closed.FileOpen("/a", kOpenCreate, handle, TSBFileShareMode::ssmNone),
            kAdapterNotAccessible);
  StubAdapter open(&host);
  // This directory does not exist on the stub either, so kAdapterEmptyMask shows that the mask is
  // checked before the path.
  EXPECT_EQ(open.EnumDirectoryEntries("/", "", false, entries), kAdapterEmptyMask);
}

TEST(AdapterPaths, AdjustPath) {
  struct Case {
    const char* path;
    const char* last_uri;
    const char* expected;
  };
  const Case cases[] = {
      // A relative path is joined without a separator.
      {"docs/a.txt", "ftp://host/pub/", "ftp://host/pub/docs/a.txt"},
      {"docs/a.txt", "ftp://host/pub", "ftp://host/pubdocs/a.txt"},
      {"docs/a.txt", "", "docs/a.txt"},
      // Doubled separators collapse.
      {"ftp://host//pub//a", "", "ftp://host/pub/a"},
      {"ftp://host/pub\\\\x", "", "ftp://host/pub\\x"},
      // A path below the last URI joins it with one separator.
      {"ftp://host/pub/a", "ftp://host/pub", "ftp://host/pub/a"},
      {"ftp://host/pub/a", "ftp://host/pub/", "ftp://host/pub/a"},
      {"ftp://host/pub", "ftp://host/pub", "ftp://host/pub/"},
      {"ftp://host/pub/", "ftp://host/pub/", "ftp://host/pub/"},
      // The last URI's doubled separators are compared and cut in their
      // collapsed form, so no character of the path is lost.
      {"ftp://host/pub/docs/a", "ftp://host//pub/", "ftp://host/pub/docs/a"},
      // Another location is left alone.
      {"ftp://other/x", "ftp://host/pub/", "ftp://other/x"},
  };
  test::RecordingHost host;
  StubAdapter adapter(&host);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " | " + c.last_uri);
    // The last URI is read from the host on each call, so one adapter can serve the whole table.
    host.last_uri = c.last_uri;
    EXPECT_EQ(adapter.AdjustPath(c.path), c.expected);
  }
}

TEST(AdapterPaths, AdjustRelativePath) {
  struct Case {
    const char* address;
    const char* path;
    const char* expected;
  };
  // The adapter's own address is cut from the front, and other paths pass unchanged. An address
  // without a scheme is compared as if it had one, an empty address removes just the scheme, and a
  // drive prefix goes too: "/C:\dir" becomes "dir".
  const Case cases[] = {
      {"zelk://1234567890ABCDEF", "zelk://1234567890ABCDEF/Macintosh HD/x", "/Macintosh HD/x"},
      {"zelk://1234567890ABCDEF", "ftp://host/x", "ftp://host/x"},
      {"zelk://1234567890ABCDEF", "/plain/path", "/plain/path"},
      {"1234567890ABCDEF", "zelk://1234567890ABCDEF/a", "/a"},
      {"zelk://1234567890ABCDEF", "zelk://1234567890ABCDEF/C:\\dir", "dir"},
      {"zelk://host//pub", "zelk://host/pub/a", "/a"},
      {"", "zelk://h/a", "h/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The address is fixed at construction, so each case needs its own adapter. AdjustRelativePath
    // does not need a host.
    StubAdapter adapter(nullptr, "zelk://", c.address);
    EXPECT_EQ(adapter.AdjustRelativePath(c.path), c.expected);
  }
}

TEST(AdapterPaths, SplitPathAndAbsolute) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  // The split is at the last separator, unless that is the first character: "/a" stays whole as
  // the name. In "//x" the last separator is at index 1, so the folder is "/" and the name "x".
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt"},
      {"a/b", "a", "b"},
      {"/a", "", "/a"},
      {"name", "", "name"},
      {"a/", "a", ""},
      {"", "", ""},
      {"/", "", "/"},
      {"//x", "/", "x"},
  };
  StubAdapter adapter(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The outputs start with junk, so a part that should be empty must really be cleared.
    std::string folder = "junk", name = "junk";
    adapter.SplitPath(c.path, folder, name);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
  }
  EXPECT_TRUE(adapter.IsAbsolutePath("/a"));
  EXPECT_FALSE(adapter.IsAbsolutePath("a/b"));
  EXPECT_FALSE(adapter.IsAbsolutePath(""));
}

TEST(AdapterPaths, NameMatchesMask) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  // The mask has to cover the whole name, so "*.dat" does not match "file.dat.bak". "*.*" also
  // accepts a name without a dot, and '?' stands for one character rather than one byte, as the
  // two-byte "ä" shows. Case is ignored by default.
  const Case cases[] = {
      {"a.txt", "*.txt", true},
      {"A.TXT", "*.txt", true},
      {"a.txt", "*.dat", false},
      {"noext", "*.*", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"äbc", "?bc", true},
      {"x.tar.gz", "*.gz", true},
      {"aXbXc", "a*b*c", true},
      {"aXbX", "a*b*c", false},
      {"", "*", true},
      {"abc", "", false},
      {"file.dat.bak", "*.dat", false},
  };
  StubAdapter adapter(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
    EXPECT_EQ(adapter.NameMatchesMask(c.name, c.mask), c.matches);
  }
  // The setting applies to later calls: the pair that matched in the table no longer does.
  adapter.SetCaseSensitive(true);
  EXPECT_FALSE(adapter.NameMatchesMask("A.TXT", "*.txt"));
}

TEST(AdapterPaths, JoinAdapterPath) {
  EXPECT_EQ(JoinAdapterPath("", "/a/./b/../c/"), "/a/c");
  EXPECT_EQ(JoinAdapterPath("/base", "x//y"), "/base/x/y");
  EXPECT_EQ(JoinAdapterPath("", "/../.."), "/");
  // The first two ".." remove b and a, and the third has nothing left to remove, so the result is
  // "/c" and not a path above the root.
  EXPECT_EQ(JoinAdapterPath("/a/b", "../../../c"), "/c");
}

TEST(AdapterBase, SanityCheck) {
  test::RecordingHost host;
  StubAdapter connected(&host);
  connected.fConnected = true;
  // An adapter that is already connected passes without another Connect call.
  EXPECT_TRUE(connected.SanityCheck());
  EXPECT_EQ(connected.connect_calls, 0);

  StubAdapter fresh(&host);
  // Connect leaves fConnected false here, yet the check passes, because no error with this
  // adapter's id was raised.
  EXPECT_TRUE(fresh.SanityCheck());
  EXPECT_EQ(fresh.connect_calls, 1);

  StubAdapter failing(&host);
  failing.connect_fails_with_id = true;
  EXPECT_FALSE(failing.SanityCheck());
  EXPECT_EQ(failing.connect_calls, 1);
}

TEST(AdapterBase, RemovalNotice) {
  test::RecordingHost host;
  StubAdapter adapter(&host);
  // Without a removal handler the call still succeeds but records no notice.
  EXPECT_EQ(adapter.FileDelete("ftp://h/pub/a.txt"), kAdapterOk);
  EXPECT_TRUE(host.removed.empty());

  host.removed_handler = true;
  EXPECT_EQ(adapter.FileDelete("ftp://h/pub/a.txt"), kAdapterOk);
  EXPECT_EQ(adapter.DirectoryRemove("ftp://h/pub/dir/"), kAdapterOk);
  // The notice carries the last path component, without a trailing separator. The last modified
  // path keeps the full text as it was passed.
  EXPECT_EQ(host.removed, (std::vector<std::string>{"a.txt", "dir"}));
  EXPECT_EQ(host.last_modified, "ftp://h/pub/dir/");
}

TEST(AdapterBase, EventsFromAWorkerReachTheMainThread) {
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);
  test::RecordingHost host;
  host.removed_handler = true;
  StubAdapter adapter(&host);
  std::atomic<bool> done = false;
  std::thread worker([&] {
    // Runs on the worker, while the notice has to be delivered on the main thread.
    adapter.FileDelete("ftp://h/x");
    // The flag is set before Wake, so the loop finds it true when it evaluates its condition
    // again.
    done = true;
    loop.Wake();
  });
  // The loop has to run before the join, so that the main thread can serve the event while the
  // worker is still busy.
  EXPECT_TRUE(loop.RunUntil([&] { return done.load(); }, std::chrono::seconds(10)));
  worker.join();
  ASSERT_EQ(host.removed, (std::vector<std::string>{"x"}));
  // One entry with the value true: the handler ran once, on the main thread.
  EXPECT_EQ(host.fired_on_main, (std::vector<bool>{true}));
}

TEST(AdapterBase, UploadAnnouncement) {
  test::RecordingHost host;
  OperationTable table;
  auto op = std::make_shared<FakeOperation>();
  // Item 0 is a folder with a size of 999 that must not be passed on. Item 1 is a file of 1234
  // bytes.
  op->files = {{true, 999}, {false, 1234}};
  table.ops[42] = op;
  tfs_local_adapter local(&host, {});
  host.local = &local;
  StubAdapter adapter(&host);

  adapter.Upload("/l/x", "ftp://h/pub/f.bin", 1, FileOperationId{42});
  EXPECT_TRUE(host.notices.empty()) << "no handler assigned";

  host.remote_handler = true;
  adapter.Upload("/l/d", "ftp://h/pub/folder", 0, FileOperationId{42});
  adapter.Upload("/l/x", "ftp://h/pub/f.bin", 1, FileOperationId{42});
  adapter.Upload("/l/x", "ftp://h/pub/g.bin", 5, FileOperationId{42});  // no such item
  adapter.Upload("/l/x", "ftp://h/pub/g.bin", 0, FileOperationId{43});  // no such operation
  // Of the four uploads made with a handler, two are announced. An item index outside the
  // operation or an unknown operation id gives no notice.
  ASSERT_EQ(host.notices.size(), 2u);
  const RemoteItemNotice& folder = host.notices[0];
  // The notice names the host's local adapter as its adapter and the uploading one as its sender,
  // so the two must not be confused.
  EXPECT_EQ(folder.adapter, &local);
  EXPECT_EQ(folder.sender, &adapter);
  EXPECT_EQ(folder.path, "ftp://h/pub/folder");
  EXPECT_EQ(folder.filename, "folder");
  EXPECT_EQ(folder.resource_type, TZEMResourceType::rtCollection);
  EXPECT_TRUE(folder.has_sub_items);
  // A folder is announced with size 0, whatever its record says.
  EXPECT_EQ(folder.file_size, 0);
  const RemoteItemNotice& file = host.notices[1];
  EXPECT_EQ(file.filename, "f.bin");
  EXPECT_EQ(file.resource_type, TZEMResourceType::rtElement);
  // The flag is true for a plain file too, so resource_type is what tells the two kinds apart.
  EXPECT_TRUE(file.has_sub_items);
  EXPECT_EQ(file.file_size, 1234);
}

TEST(TransferReporter, StartOnceThenEveryChunkToTheOperationById) {
  OperationTable table;
  auto first = std::make_shared<FakeOperation>();
  auto second = std::make_shared<FakeOperation>();
  table.ops[10] = first;
  table.ops[11] = second;
  {
    // The reporter holds the operation's id rather than its position, so erasing operation 10
    // cannot redirect it.
    TransferReporter reporter(FileOperationId{11});
    // Removing an earlier operation does not move the report elsewhere.
    table.ops.erase(10);
    reporter.Start(300);
    // The second Start is ignored, which is why {0, 300} appears once in the expected reports.
    reporter.Start(300);
    EXPECT_TRUE(reporter.Chunk(100, 300));
    EXPECT_TRUE(reporter.Chunk(300, 300));
  }
  EXPECT_TRUE(first->reports.empty());
  EXPECT_EQ(second->reports,
            (std::vector<std::pair<int64_t, int64_t>>{{0, 300}, {100, 300}, {300, 300}}));

  TransferReporter late(FileOperationId{11});
  second->reports.clear();
  EXPECT_TRUE(late.Chunk(50, 60));  // a chunk before any start reports the start first
  EXPECT_EQ(second->reports, (std::vector<std::pair<int64_t, int64_t>>{{0, 60}, {50, 60}}));
  second->terminating = true;
  // Once the operation is terminating, Chunk returns false to tell the caller to stop, and
  // Cancelled agrees.
  EXPECT_FALSE(late.Chunk(60, 60));
  EXPECT_TRUE(late.Cancelled());

  // No operation has this id. The transfer goes on unreported, since a missing operation does not
  // count as a cancellation.
  TransferReporter nobody(FileOperationId{99});
  nobody.Start(5);
  EXPECT_TRUE(nobody.Chunk(5, 5));
  EXPECT_FALSE(nobody.Cancelled());
}

// A local adapter whose writes come up one byte short, as on a full disk.
class ShortWriteAdapter : public tfs_local_adapter {
 public:
  using tfs_local_adapter::tfs_local_adapter;
  int32_t FileWrite(tfs_adapter_file* handle, std::span<const uint8_t> buffer, int32_t index,
                    int32_t size) override {
    // One byte fewer than requested is written and reported. A request of 0 stays 0 instead of
    // becoming -1.
    return tfs_local_adapter::FileWrite(handle, buffer, index, size > 0 ? size - 1 : 0);
  }
};

// A local adapter whose reads fail half-way.
class FailingReadAdapter : public tfs_local_adapter {
 public:
  using tfs_local_adapter::tfs_local_adapter;
  int32_t FileRead(tfs_adapter_file* handle, std::span<uint8_t> buffer, int32_t index,
                   int32_t size) override {
    // The first read succeeds and later ones return 0, so the copy fails after the target has
    // already been created.
    if (reads++ > 0) return 0;
    return tfs_local_adapter::FileRead(handle, buffer, index, size);
  }
  int reads = 0;
};

TEST_F(AdapterFilesTest, FileCopyFailuresLeaveNoPartialTarget) {
  test::TempDir dir;
  // At 3145745 bytes the copy has to take more than one read, or the failing reader would never
  // reach its second call.
  std::string data(3 * 1048576 + 17, 'x');
  test::WriteFile(dir.path() / "src", data);

  ShortWriteAdapter short_writer(nullptr, {});
  // A short write must end the copy with an error and remove the target begun so far.
  EXPECT_EQ(short_writer.FileCopy(dir / "src", dir / "dst"), kAdapterPlatformError);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dst"));

  FailingReadAdapter failing_reader(nullptr, {});
  EXPECT_EQ(failing_reader.FileCopy(dir / "src", dir / "dst"), kAdapterPlatformError);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dst"));
  // Neither failed copy may change the source.
  EXPECT_EQ(test::ReadFile(dir.path() / "src"), data);
}

}  // namespace
}  // namespace taliq
