/*
 * Exercises the tfs facade on real folders below a temporary home, with a main-thread loop that
 * the tests pump through RunUntil. Constructing a facade makes the application folders and starts
 * its error timer; an error stored with SetRaisedError then travels through that timer to OnError
 * while loop_ runs. The static helpers for copying and temporary files are called without a
 * facade. Some tests also change process-wide state, such as services, factories, registered
 * resources and the published libraries folder, and put it back by hand before they end.
 */
#include "fs/tfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/checksums.h"
#include "foundation/thread.h"
#include "fs/local_adapter.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// A facade needs a main-thread loop for its error timer.
class TfsTest : public test::TempHomeTest {
 protected:
  // App() spells out the folder name that goes with id 0, so the id is set again before each test
  // in case an earlier one changed it.
  void SetUp() override { CurrentApplicationID = 0; }

  // Ends in a slash because callers append names directly and because the folder getters are
  // compared with it as whole strings.
  std::string App() const { return (home() / ".local/share/Taliq/").string(); }

  // Must stay above installed_, which refers to it: members are destroyed in reverse order, so the
  // main-thread registration goes first and the loop after it.
  platform::PlainLoop loop_;
  platform::ScopedMainThread installed_{loop_};
};

// keep.dat is the control: the constructor deletes three cache files by name and must not empty
// the folder. The later checks pin the state of a new facade, with one local adapter reachable
// through two getters, no current adapter and history index -1.
TEST_F(TfsTest, CreationMakesTheFoldersAndDropsTheCacheFiles) {
  test::WriteFile(App() + "cache/DHTnodes.dat", "d");
  test::WriteFile(App() + "cache/ShareH.dat", "h");
  test::WriteFile(App() + "cache/ShareL.dat", "l");
  test::WriteFile(App() + "cache/keep.dat", "k");
  {
    tfs facade;
    for (const char* name : {"DHTnodes.dat", "ShareH.dat", "ShareL.dat"}) {
      EXPECT_FALSE(fsys::exists(App() + "cache/" + name)) << name;
    }
    EXPECT_TRUE(fsys::exists(App() + "cache/keep.dat"));
    EXPECT_TRUE(facade.ErrorTimerRunning());
    ASSERT_NE(facade.local(), nullptr);
    EXPECT_EQ(facade.LocalAdapter(), facade.local());
    EXPECT_EQ(facade.local()->ID(), "local");
    EXPECT_EQ(facade.local()->Type, ltMac);
    EXPECT_EQ(facade.Adapter(), nullptr);
    EXPECT_TRUE(facade.AvailAdapters().empty());
    EXPECT_EQ(facade.HistoryIndex(), -1);
    EXPECT_EQ(facade.ShowOptions(), soShowNethood | soShowRecycleBin | soShowFiles);
    EXPECT_TRUE(facade.IncludeDrives());
    EXPECT_TRUE(facade.Thumbnails());
    EXPECT_FALSE(facade.shell.ShowErrorMessages);
    EXPECT_FALSE(facade.shell.FileSystemOnly);

    // A second facade finds nothing more to delete.
    tfs second;
    EXPECT_TRUE(fsys::exists(App() + "cache/keep.dat"));
  }
}

// A plain file named cache blocks the folder, so the constructor throws and the destructor of tfs
// never runs. The loop then turns for 300 ms, which gives a timer left registered the chance to
// fire into a facade that no longer exists. The predicate never holds, so the result is not
// checked.
TEST_F(TfsTest, FailedCreationLeavesNoTimerBehind) {
  test::WriteFile(App() + "cache", "a file where the cache folder belongs");
  EXPECT_THROW(tfs(), folders::FolderError);
  loop_.RunUntil([] { return false; }, 300ms);
}

TEST_F(TfsTest, MadeFoldersArePrivate) {
  tfs facade;
  for (const std::string& folder : {App(), App() + "cache/"}) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    // The mask drops the file type bits; what remains must give the owner full access and nobody
    // else anything.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

TEST_F(TfsTest, FolderGettersAnswerTheSameOnEveryFacade) {
  tfs a;
  tfs b;
  EXPECT_EQ(a.GetApplicationFolder(), App());
  EXPECT_EQ(a.GetProductFolder(), a.GetApplicationFolder());
  EXPECT_EQ(a.GetRuntimeFolder(), App() + "libraries/");
  // Asking for the runtime folder only computes its path; neither the constructor nor the getter
  // creates it.
  EXPECT_FALSE(fsys::exists(a.GetRuntimeFolder()));
  EXPECT_EQ(a.GetDesktopUserFolder(), a.GetDesktopFolder());
  EXPECT_EQ(a.GetTransactionsFolder(), b.GetTransactionsFolder());
  EXPECT_EQ(a.GetSyncFolder(), App() + "sync/");
  EXPECT_EQ(a.GetHomeFolder(), home().string() + "/");
}

TEST_F(TfsTest, InitVarsPublishesTheRuntimeFolder) {
  tfs facade;
  // Moved away from their cleared values first, so the checks below show that init_vars resets
  // them.
  facade.indexing = true;
  facade.ShareScans = 4;
  facade.changed_download_hashes = true;
  facade.init_vars();
  EXPECT_FALSE(facade.indexing);
  EXPECT_EQ(facade.ShareScans, 0u);
  EXPECT_FALSE(facade.changed_download_hashes);
  EXPECT_EQ(folders::MediaLibrariesFolder(), App() + "libraries/");
  // The published folder is process-wide and would otherwise carry over into later tests.
  folders::SetMediaLibrariesFolder("");
}

// The last argument permits replacing an existing target. A missing source returns quietly and
// creates nothing, and an existing target without that permission is left alone, but a missing
// target folder or a locked source throws.
TEST_F(TfsTest, CopyFile) {
  const std::string source = (home() / "source.bin").string();
  const std::string target = (home() / "target.bin").string();
  // The length is explicit because a plain C string would end at the NUL: 6 + 1 + 4 + 1 = 12
  // bytes.
  const std::string content("binary\0data\xff", 12);
  test::WriteFile(source, content);

  tfs::CopyFile((home() / "missing").string(), target, true);
  EXPECT_FALSE(fsys::exists(target));

  tfs::CopyFile(source, target, false);
  EXPECT_EQ(test::ReadFile(target), content);

  // These 24 bytes are twice the source's 12, so the overwriting copy further down must also
  // shorten the file; a leftover tail would fail the comparison.
  test::WriteFile(target, "older and longer content");
  tfs::CopyFile(source, target, false);
  EXPECT_EQ(test::ReadFile(target), "older and longer content");
  EXPECT_EQ(test::ReadFile(source), content);

  tfs::CopyFile(source, target, true);
  EXPECT_EQ(test::ReadFile(target), content);

  // Copying a file onto itself keeps it whole.
  tfs::CopyFile(source, source, true);
  EXPECT_EQ(test::ReadFile(source), content);

  EXPECT_THROW(tfs::CopyFile(source, (home() / "no/such/folder/x").string(), true),
               std::system_error);

  // A source that a writer holds exclusively is not copied.
  int writer = ::open(source.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // A flock lock belongs to the open file description, so a second open in this same process
  // conflicts too. The copy has to fail at once: waiting for the lock would hang, since this
  // thread holds it.
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  EXPECT_THROW(tfs::CopyFile(source, target, true), std::system_error);
  ::close(writer);
}

TEST_F(TfsTest, TemporaryFile) {
  // Directs the file into the test home, where it can be found and counted. The variable is
  // removed right after the call so that later code does not inherit it.
  setenv("TMPDIR", home().c_str(), 1);
  std::string name = tfs::MyGetTempFile(".part");
  unsetenv("TMPDIR");
  ASSERT_TRUE(name.ends_with(".part"));
  // The name handed back is the file that was made, and nothing else was left behind.
  EXPECT_EQ(fsys::path(name).parent_path(), home());
  // symlink_status does not follow links, so a link to a regular file would fail here.
  EXPECT_TRUE(fsys::is_regular_file(fsys::symlink_status(name)));
  EXPECT_EQ(fsys::file_size(name), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  int entries = 0;
  for (const auto& entry : fsys::directory_iterator(home())) {
    // Counting by prefix catches a helper that reserves one name and then creates a second file
    // for the suffix, which would give two entries.
    if (entry.path().filename().string().starts_with("taliq-")) ++entries;
  }
  EXPECT_EQ(entries, 1);
  EXPECT_NE(tfs::MyGetTempFile(""), name);
}

TEST_F(TfsTest, ExportObjectToFile) {
  static const uint8_t kBytes[] = {1, 2, 3, 0, 255};
  RegisterProgramResource("test_blob", kBytes);
  tfs facade;
  const std::string path = (home() / "out.bin").string();
  // Longer than the five exported bytes, so a target that was not truncated would show.
  test::WriteFile(path, "previous content that is longer");
  facade.ExportObjectToFile("test_blob", path);
  EXPECT_EQ(test::ReadFile(path), std::string("\x01\x02\x03\x00\xff", 5));

  // The resource has to be found before the target is opened for writing; the other order would
  // empty the file and then throw.
  test::WriteFile(path, "kept");
  EXPECT_THROW(facade.ExportObjectToFile("no_such_resource", path), EResNotFound);
  EXPECT_EQ(test::ReadFile(path), "kept");
  UnregisterProgramResource("test_blob");
}

TEST_F(TfsTest, ErrorTimerReportsOnceAndClears) {
  tfs facade;
  std::vector<std::pair<std::string, std::string>> reports;
  facade.OnError = [&](const std::string& message, const std::string& id) {
    reports.emplace_back(message, id);
  };
  // The error is stored from another thread, but the report must arrive on the loop's thread. That
  // is why the handler can fill reports without a lock.
  std::thread adapter([&] { facade.SetRaisedError("Connection refused", "loc-1"); });
  adapter.join();
  ASSERT_TRUE(loop_.RunUntil([&] { return !reports.empty(); }, 5s));
  EXPECT_EQ(reports[0], std::make_pair(std::string("Connection refused"), std::string("loc-1")));
  EXPECT_EQ(facade.RaisedErrorMsg(), "");
  EXPECT_EQ(facade.RaisedErrorMsgID(), "");

  // Nothing pending: the timer stays quiet.
  loop_.RunUntil([] { return false; }, 450ms);
  EXPECT_EQ(reports.size(), 1u);

  // Without a handler the error is still cleared.
  facade.OnError = nullptr;
  facade.SetRaisedError("lost", "loc-2");
  ASSERT_TRUE(loop_.RunUntil([&] { return facade.RaisedErrorMsgID().empty(); }, 5s));
  EXPECT_EQ(facade.RaisedErrorMsg(), "");
}

// The pending error must be cleared before OnError is called. Clearing it afterwards would wipe
// loc-b, and the wait below would time out. The expected path is one tick that reports loc-a and a
// later one that reports loc-b.
TEST_F(TfsTest, ErrorStoredDuringTheReportIsKeptForTheNextTick) {
  tfs facade;
  std::vector<std::string> ids;
  facade.OnError = [&](const std::string&, const std::string& id) {
    ids.push_back(id);
    // Only the first report stores another error; otherwise each report would cause the next.
    if (ids.size() == 1) facade.SetRaisedError("second", "loc-b");
  };
  facade.SetRaisedError("first", "loc-a");
  ASSERT_TRUE(loop_.RunUntil([&] { return ids.size() == 2; }, 5s));
  EXPECT_EQ(ids, (std::vector<std::string>{"loc-a", "loc-b"}));
}

TEST_F(TfsTest, LastUriAndModifiedItem) {
  tfs facade;
  facade.SetLastURI("/a/b");
  facade.SetLastModifiedItem("/a/b/c");
  EXPECT_EQ(facade.LastURI(), "/a/b");
  EXPECT_EQ(facade.LastModifiedItem(), "/a/b/c");
  std::string removed;
  EXPECT_FALSE(facade.HasItemRemovedByName());
  // Must do nothing without a handler; calling an empty std::function would throw.
  facade.FireItemRemovedByName("/nobody");
  facade.OnItemRemovedByName = [&](const std::string& name) { removed = name; };
  EXPECT_TRUE(facade.HasItemRemovedByName());
  facade.FireItemRemovedByName("/x");
  EXPECT_EQ(removed, "/x");
}

// The name is empty until the shell has browsed a folder. With a single file in it, the current
// entry does not depend on directory order.
TEST_F(TfsTest, ObjectNameFollowsTheEnumerator) {
  test::WriteFile(home() / "list/only.txt", "1");
  tfs facade;
  EXPECT_EQ(facade.GetObjectName(), "");
  facade.shell.SetFolder((home() / "list").string());
  facade.shell.BrowseObject();
  EXPECT_EQ(facade.GetObjectName(), "only.txt");
  facade.SetObjectName("shown");
  EXPECT_EQ(facade.GetShellObjectName(), "shown");
  EXPECT_EQ(facade.ShowContextMenu(0, 0), "");
}

// A listing that keeps asking the main thread for work until it is stopped.
class BusyListing : public TThread {
 public:
  explicit BusyListing(std::atomic<int>& steps) : steps_(steps) {}
  // The join belongs here and not in a base class, because Execute uses steps_, which is gone once
  // this object's own part is destroyed. Terminate has to come first, or the loop in Execute would
  // not end.
  ~BusyListing() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      Synchronize([this] { ++steps_; });
    }
  }

 private:
  std::atomic<int>& steps_;
};

// The test keeps its own reference, so the listing outlives the facade and can still be asked
// whether it finished. Waiting for more than three steps proves that it is busy with main-thread
// calls when the facade is destroyed; a facade that merely dropped its pointer would leave it
// running.
TEST_F(TfsTest, DestructionJoinsTheListings) {
  std::atomic<int> steps{0};
  std::shared_ptr<TThread> listing = std::make_shared<BusyListing>(steps);
  {
    tfs facade;
    facade.RefreshList().push_back(listing);
    listing->Resume();
    ASSERT_TRUE(loop_.RunUntil([&] { return steps > 3; }, 5s));
  }
  EXPECT_TRUE(listing->Finished());
}

class FakeIdentity : public IdentityService {
 public:
  bool initialized() const override { return true; }
  bool Finished() const override { return false; }
  bool fauth() const override { return false; }
  void logout() override {}
  void Terminate() override {}
  void WaitFor() override {}
  // Makes the cached name predictable: it depends only on the length of the path.
  std::string PINToCache(std::string_view full_path) override {
    return "C" + std::to_string(full_path.size());
  }
};

TEST_F(TfsTest, CachedPathComesFromTheIdentityStore) {
  tfs facade;
  EXPECT_THROW(facade.URIToCachedPath("ftp://host/file", ".jpg"), std::logic_error);
  process().uid = std::make_unique<FakeIdentity>();
  // The address has 15 characters, so the fake answers C15; the facade puts the cache folder in
  // front and the extension behind.
  EXPECT_EQ(facade.URIToCachedPath("ftp://host/file", ".jpg"), App() + "cache/C15.jpg");
  process().uid.reset();
}

// The process object with the real facades in its file-system slots.
TEST_F(TfsTest, ProcessStartsWithRealFacades) {
  // The fields before the final z add up to 3 + 6 + 4 + 2 + 4 + 4 + 4 = 27 bytes, the same 27 that
  // is written below. Adding or resizing a field means changing that number too.
  std::string store = "QjR";
  store.append({1, 0, 1, 0, 0, 0});
  // Writes the lowest byte first whatever the host's byte order: 27 becomes 1B 00 00 00.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) store.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put32(Crc32("f"));
  store.append({1, 0});
  put32(ResourceFileHash("f", "a"));
  put32(27);
  put32(1);
  store += "z";
  std::vector<uint8_t> bytes(store.begin(), store.end());
  RegisterProgramResource(kResourcesBinResource, bytes);
  // Both registrations have to precede init(), which creates the facades and writes the resource
  // to transactions/resources.bin.
  RegisterFileSystemFactory(process());

  process().init();
  ASSERT_NE(MainFS(), nullptr);
  ASSERT_NE(PopupFS(), nullptr);
  EXPECT_NE(MainFS(), PopupFS());
  for (const char* name : {"sync", "cache", "transactions"}) {
    EXPECT_TRUE(fsys::is_directory(App() + name)) << name;
  }
  EXPECT_EQ(test::ReadFile(App() + "transactions/resources.bin"), store);
  ASSERT_TRUE(ResourceBin);
  EXPECT_EQ(folders::MediaLibrariesFolder(), App() + "libraries/");

  process().done();
  EXPECT_EQ(MainFS(), nullptr);
  EXPECT_FALSE(ResourceBin);
  // The process object outlives this test, so factories left in place would affect a later init().
  process().factories = ServiceFactories{};
  UnregisterProgramResource(kResourcesBinResource);
  folders::SetMediaLibrariesFolder("");
}

}  // namespace
}  // namespace taliq
