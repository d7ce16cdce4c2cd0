/*
 * Tests the start and stop of the process object, the writing of its image store to disk, and a
 * set of small helpers. The fixture fills the service slots with fakes that append to one shared
 * log, so a test compares the whole order of creation, stop and release as a list of strings.
 * Flags on the fixture are handed to the fakes as init() makes them, so they must be set before
 * it. Store tests compare file bytes and inodes to tell a kept file from a replaced one.
 */
#include "foundation/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/checksums.h"
#include "foundation/lists.h"
#include "foundation/number_format.h"
#include "foundation/socket_error.h"
#include "foundation/socket_interface.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;

using Log = std::vector<std::string>;

// A minimal valid image store: one folder "f" with one file "a" holding "xyz".
std::vector<uint8_t> MakeStore() {
  // Numbers are written low byte first. The opening part takes 3 + 2 + 4 = 9 bytes, the folder
  // record 4 + 2 = 6 and the file record 4 + 4 + 4 = 12.
  std::string bytes = "QjR";
  auto put16 = [&](uint16_t v) { bytes.append({char(v & 0xFF), char(v >> 8)}); };
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char((v >> (8 * i)) & 0xFF));
  };
  put16(1);
  put32(1);
  put32(Crc32("f"));
  put16(1);
  put32(ResourceFileHash("f", "a"));
  // The content starts right behind the records, at 9 + 6 + 12 = 27, and is 3 bytes long, which
  // makes a store of 30 bytes. A changed record size must be changed here too, or the reader would
  // look for "xyz" in the wrong place.
  put32(9 + 6 + 12);
  put32(3);
  bytes += "xyz";
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Built once and kept until the process ends, so the registered bytes and the expected bytes in
// the tests are the same object.
const std::vector<uint8_t>& Store() {
  static const std::vector<uint8_t> store = MakeStore();
  return store;
}

class FakeNode : public OverlayNodeService {
 public:
  explicit FakeNode(Log& log) : log_(log) { log_.push_back("create zelk"); }
  ~FakeNode() override { log_.push_back("free zelk"); }
  void init_vars() override { log_.push_back("init zelk"); }
  uint32_t GetLocalIp() override {
    if (fail_ip) throw std::runtime_error("no address");
    return 0x0100007F;
  }
  std::string ipint_to_dotstring(uint32_t) override { return "127.0.0.1"; }
  // Logs before it throws, so a failed disconnect still leaves its mark in the order of steps.
  void disconnect() override {
    log_.push_back("disconnect zelk");
    if (fail_disconnect) throw std::runtime_error("disconnect failed");
  }
  void Terminate() override { log_.push_back("stop zelk"); }
  void WaitFor() override { log_.push_back("join zelk"); }
  TMyList* lista_shared() override { return shared; }
  void connect() override {}
  void init_network_threads() override {}
  void init_network_lists() override {}
  void mysupernodes_create() override {}
  void create_network_lists() override {}
  void create_network_threads() override {}
  void start_network_threads() override {}
  void DoOnDisconnect() override {}
  void RefreshOwnStatus() override {}

  bool fail_ip = false;
  bool fail_disconnect = false;
  TMyList* shared = nullptr;

 private:
  Log& log_;
};

// Holds the store's write until opened, as a slow disk would; `written` tells whether the
// write has ended (on the writing thread).
struct WriteGate {
  // Must stay declared before `open`, whose initialiser takes the future from it. A promise can be
  // fulfilled once, so a gate serves a single opening.
  std::promise<void> opener;
  std::shared_future<void> open = opener.get_future().share();
  // Atomic because the writing thread sets it while the test thread and the destructor of the file
  // system read it.
  std::atomic<bool> written{false};
};

class FakeFs : public FileSystemService {
 public:
  FakeFs(Log& log, int number, WriteGate* gate)
      : log_(log), name_("fs" + std::to_string(number)), gate_(gate) {
    log_.push_back("create " + name_);
  }
  ~FakeFs() override {
    // Turns a release during a write into a different log text. A test that expects plain "free
    // fs1" thus fails if the file system goes away too early.
    log_.push_back(gate_ != nullptr && !gate_->written ? "free " + name_ + " while it writes"
                                                       : "free " + name_);
  }
  void init_vars() override { log_.push_back("init " + name_); }
  // Needs XDG_DATA_HOME to be set, since a std::string cannot be built from a null pointer. The
  // result must agree with the path that Transactions() in the fixture builds from home().
  std::string GetApplicationFolder() override {
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Taliq/";
  }
  std::string GetTransactionsFolder() override {
    std::string folder = GetApplicationFolder() + "transactions/";
    fsys::create_directories(folder);
    return folder;
  }
  // Without a gate the store is written at once on the calling thread. With one, the call blocks
  // until the gate opens.
  void ExportObjectToFile(std::string_view name, const std::string& path) override {
    if (gate_ == nullptr) {
      WriteProgramResource(name, path);
      return;
    }
    gate_->open.wait();
    try {
      WriteProgramResource(name, path);
    } catch (...) {
      // A failed write has ended too; without this the destructor would report it as still going.
      // The exception travels on to whoever collects the result.
      gate_->written = true;
      throw;
    }
    gate_->written = true;
  }

 private:
  Log& log_;
  std::string name_;
  WriteGate* gate_;
};

class FakeMedia : public MediaManagerService {
 public:
  explicit FakeMedia(Log& log) : log_(log) { log_.push_back("create mme"); }
  ~FakeMedia() override { log_.push_back("free mme"); }
  std::string VideoCard() override { return video_card; }
  std::string video_card;

 private:
  Log& log_;
};

// The state flags are public so that a test can change them between init() and done(), as the
// sign-out tests do.
class FakeIdentity : public IdentityService {
 public:
  explicit FakeIdentity(Log& log) : log_(log) { log_.push_back("create uid"); }
  ~FakeIdentity() override { log_.push_back("free uid"); }
  bool initialized() const override { return ready; }
  bool Finished() const override { return ended; }
  bool fauth() const override { return signed_in; }
  void logout() override { log_.push_back("logout uid"); }
  bool logout_pending() const override { return pending_logout; }
  void Terminate() override {
    log_.push_back("stop uid");
    if (fail_terminate) throw std::runtime_error("terminate failed");
  }
  void WaitFor() override { log_.push_back("join uid"); }
  std::string PINToCache(std::string_view) override { return "cache"; }

  bool ready = true;
  bool ended = false;
  bool signed_in = false;
  bool fail_terminate = false;
  bool pending_logout = false;

 private:
  Log& log_;
};

class FakeUrl : public UrlHelperService {
 public:
  explicit FakeUrl(Log& log) : log_(log) { log_.push_back("create url"); }
  ~FakeUrl() override { log_.push_back("free url"); }
  void init_vars() override { log_.push_back("init url"); }

 private:
  Log& log_;
};

// Registers recording fakes in every slot and the image store; undoes
// everything on tear-down so each test starts from an empty process object.
class ProcessTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    RegisterProgramResource(kResourcesBinResource, Store());
    ServiceFactories& f = process().factories;
    // The process object owns the node; the fixture keeps a plain pointer to look at it and steer
    // it. That pointer is dangling once done() has freed the service.
    f.zelk = [this] {
      auto node = std::make_unique<FakeNode>(log_);
      node_ = node.get();
      node->fail_ip = node_fail_ip_;
      node->fail_disconnect = node_fail_disconnect_;
      return node;
    };
    // Called twice during init(), for `fs` and then `fs_popup`, so the running number gives the
    // names "fs1" and "fs2". The gate is read at the call, so it must be set before init().
    f.fs = [this] { return std::make_unique<FakeFs>(log_, ++fs_count_, gate_.get()); };
    f.mme = [this] {
      auto media = std::make_unique<FakeMedia>(log_);
      media_ = media.get();
      return media;
    };
    f.uid = [this] {
      auto identity = std::make_unique<FakeIdentity>(log_);
      identity_ = identity.get();
      identity->ready = identity_ready_;
      // An identity that is not ready is also marked as ended, the state in which waiting for it
      // any longer would be pointless and init() is expected to raise.
      identity->ended = !identity_ready_;
      identity->fail_terminate = identity_fail_terminate_;
      return identity;
    };
    f.url = [this] { return std::make_unique<FakeUrl>(log_); };
  }

  void TearDown() override {
    // Comes first, while log_ and gate_ are alive, because the fakes write to the log as they stop
    // and are freed. Tests that already called done() reach it a second time. The lines after it
    // reset settings that outlive the fixture and would otherwise leak into the next test.
    process().done();
    process().factories = ServiceFactories{};
    process().screen_size = nullptr;
    process().os_release_path = "/etc/os-release";
    net::SetSocketLibraryPath("");
    UnregisterProgramResource(kResourcesBinResource);
  }

  // The full path of the store file, not of its folder; tests that need the folder take
  // parent_path().
  std::string Transactions() const {
    return (home() / ".local/share/Taliq/transactions/resources.bin").string();
  }

  // Opens `gate` after `delay`, or at once when asked to stop, on a thread of its own; a
  // test that wrongly waits for the write still ends.
  static std::jthread OpenLater(WriteGate& gate, std::chrono::milliseconds delay) {
    // Looks at the stop request every millisecond, so request_stop() or the destructor of the
    // jthread opens the gate almost at once. The gate is held by reference and must outlive the
    // thread.
    return std::jthread([&gate, delay](const std::stop_token& stop) {
      const auto end = std::chrono::steady_clock::now() + delay;
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      gate.opener.set_value();
    });
  }

  Log log_;
  int fs_count_ = 0;
  // Held by every file system made after it is set; lives past the tear-down's stop.
  std::unique_ptr<WriteGate> gate_;
  FakeNode* node_ = nullptr;
  FakeMedia* media_ = nullptr;
  FakeIdentity* identity_ = nullptr;
  bool node_fail_ip_ = false;
  bool node_fail_disconnect_ = false;
  bool identity_ready_ = true;
  bool identity_fail_terminate_ = false;
};

TEST_F(ProcessTest, InitCreatesServicesInOrderAndDoneStopsThemInOrder) {
  process().init();
  EXPECT_EQ(log_, (Log{"create zelk", "init zelk", "create fs1", "init fs1", "create fs2",
                       "init fs2", "create mme", "create uid", "create url", "init url"}));
  ASSERT_TRUE(process().util && process().os && process().net);
  EXPECT_EQ(node_->LanIPC(), 0x0100007Fu);
  EXPECT_EQ(node_->LanIPS(), "127.0.0.1");
  EXPECT_EQ(node_->buildno, 3054u);
  EXPECT_EQ(node_->minutes_idle, 0u);
  // The use count belongs to the whole process, so the test asks for at least one here and later
  // compares against the count taken just before done().
  EXPECT_GE(net::SocketInterfaceUseCount(), 1);

  const fsys::path app = home() / ".local/share/Taliq";
  for (const char* name : {"sync", "cache", "transactions"}) {
    struct stat info {};
    // The low nine mode bits must be exactly 0700: the owner has full access, group and others
    // have none.
    ASSERT_EQ(stat((app / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << name;
  }
  const std::vector<uint8_t>& store = Store();
  EXPECT_EQ(test::ReadFile(Transactions()), std::string(store.begin(), store.end()));
  ASSERT_TRUE(ResourceBin);
  EXPECT_TRUE(ResourceBin->is_open());
  std::string content;
  ResourceBin->ExtractStream(content, "f", "a");
  EXPECT_EQ(content, "xyz");

  log_.clear();
  // Taken before the stop, to show that done() gives back exactly one use.
  const int loads = net::SocketInterfaceUseCount();
  process().done();
  // The identity is told to stop first but joined only after the node is gone. The file systems,
  // the url helper and the media service are released after both threads have been joined.
  EXPECT_EQ(log_, (Log{"stop uid", "disconnect zelk", "stop zelk", "join zelk", "free zelk",
                       "join uid", "free uid", "free fs1", "free fs2", "free url", "free mme"}));
  EXPECT_EQ(net::SocketInterfaceUseCount(), loads - 1);
  EXPECT_FALSE(process().util || process().os || process().net || process().zelk || process().fs ||
               process().fs_popup || process().mme || process().uid || process().url);
  EXPECT_FALSE(ResourceBin);
}

TEST_F(ProcessTest, SecondInitCreatesNothingButRepairsFoldersAndStore) {
  process().init();
  // Remembered to show that the second init() keeps the reader it has, even though the file on
  // disk is replaced in between.
  TResources* reader = ResourceBin.get();
  log_.clear();

  const fsys::path app = home() / ".local/share/Taliq";
  fsys::remove_all(app / "sync");
  fsys::remove_all(app / "cache");
  // Differs from the registered store, so the next init() has to write the file again.
  test::WriteFile(Transactions(), "tampered");

  process().init();
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(fsys::is_directory(app / "sync"));
  EXPECT_TRUE(fsys::is_directory(app / "cache"));
  const std::vector<uint8_t>& store = Store();
  EXPECT_EQ(test::ReadFile(Transactions()), std::string(store.begin(), store.end()));
  EXPECT_EQ(ResourceBin.get(), reader);
}

// Handed back, the store is written while its caller goes on; it opens once the write ended,
// and only then, and a second opening changes nothing.
TEST_F(ProcessTest, AHandedBackStoreOpensWhenItsWriteEnds) {
  gate_ = std::make_unique<WriteGate>();
  WriteGate& gate = *gate_;
  // The ten seconds are a fallback for a failing run. An init() that wrongly waited would return
  // after the gate had opened, and the check of `written` below would fail instead of the test
  // hanging.
  std::jthread opener = OpenLater(gate, std::chrono::seconds(10));
  process().init(tprocess::StoreWrite::kHandedBack);
  EXPECT_FALSE(gate.written);
  EXPECT_EQ(log_, (Log{"create zelk", "init zelk", "create fs1", "init fs1", "create fs2",
                       "init fs2", "create mme", "create uid", "create url", "init url"}));
  EXPECT_FALSE(ResourceBin);
  EXPECT_FALSE(fsys::exists(Transactions()));

  // Opens the gate now rather than after ten seconds; the next call then waits for the write to
  // finish and opens the reader.
  opener.request_stop();
  process().OpenHandedBackStore();
  EXPECT_TRUE(gate.written);
  const std::vector<uint8_t>& store = Store();
  EXPECT_EQ(test::ReadFile(Transactions()), std::string(store.begin(), store.end()));
  ASSERT_TRUE(ResourceBin);
  std::string content;
  ResourceBin->ExtractStream(content, "f", "a");
  EXPECT_EQ(content, "xyz");
  TResources* reader = ResourceBin.get();
  process().OpenHandedBackStore();
  EXPECT_EQ(ResourceBin.get(), reader);
}

// A handed-back write that fails raises where the store is opened, once, and leaves neither
// a store nor a part of one.
TEST_F(ProcessTest, AHandedBackWriteThatFailsRaisesWhenTheStoreIsOpened) {
  // A directory with something in it stands at the path of the store file, so no file can be put
  // in place there.
  const fsys::path in_the_way = Transactions();
  fsys::create_directories(in_the_way / "folder");
  // The write fails away from the caller, so init() itself has nothing to raise; the error is kept
  // for the call that opens the store.
  EXPECT_NO_THROW(process().init(tprocess::StoreWrite::kHandedBack));
  EXPECT_THROW(process().OpenHandedBackStore(), std::system_error);
  EXPECT_FALSE(ResourceBin);
  // The error was handed over by the first call, so a second one returns quietly and there is
  // still no reader.
  EXPECT_NO_THROW(process().OpenHandedBackStore());
  EXPECT_FALSE(ResourceBin);
  for (const auto& entry : fsys::directory_iterator(in_the_way.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

// The stop waits for a write still going: the write uses the file system.
TEST_F(ProcessTest, TheStopWaitsForAHandedBackWrite) {
  gate_ = std::make_unique<WriteGate>();
  WriteGate& gate = *gate_;
  {
    // The block ends with the destructor of `opener`, which joins the thread before the checks
    // below. The delay leaves the write blocked while done() begins.
    std::jthread opener = OpenLater(gate, std::chrono::milliseconds(50));
    process().init(tprocess::StoreWrite::kHandedBack);
    log_.clear();
    process().done();
  }
  EXPECT_TRUE(gate.written);
  // Counts the exact text. Had the file system been freed during the write, the entry would read
  // "free fs1 while it writes" and the count would be 0.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "free fs1"), 1);
  const std::vector<uint8_t>& store = Store();
  EXPECT_EQ(test::ReadFile(Transactions()), std::string(store.begin(), store.end()));
}

TEST_F(ProcessTest, AnUnchangedStoreStaysAndAChangedOneIsReplacedWhole) {
  process().init();
  struct stat first {};
  ASSERT_EQ(::stat(Transactions().c_str(), &first), 0);
  // Another start finds the same bytes and leaves the file alone.
  EXPECT_FALSE(WriteProgramResource(kResourcesBinResource, Transactions()));
  process().init();
  struct stat again {};
  ASSERT_EQ(::stat(Transactions().c_str(), &again), 0);
  // The same inode means the file was not swapped for a new one, even one with equal bytes.
  EXPECT_EQ(again.st_ino, first.st_ino);

  // Same size, other bytes: replaced by a new file, while a program that
  // has the old one open goes on reading all of it.
  const std::vector<uint8_t>& store = Store();
  std::string other(store.begin(), store.end());
  // Flips the lowest bit of the last byte, turning "z" into "{". The size stays at 30, so a check
  // by size alone would miss it.
  other.back() = static_cast<char>(other.back() ^ 1);
  test::WriteFile(Transactions(), other);
  // Opened before the replacement and read after it. A rename leaves the old inode to those who
  // hold it open, whereas writing into the file in place would mix or change what this reader
  // sees.
  std::ifstream reader(Transactions(), std::ios::binary);
  EXPECT_TRUE(WriteProgramResource(kResourcesBinResource, Transactions()));
  EXPECT_EQ(test::ReadFile(Transactions()), std::string(store.begin(), store.end()));
  const std::string held((std::istreambuf_iterator<char>(reader)), {});
  EXPECT_EQ(held, other);
  for (const auto& entry : fsys::directory_iterator(fsys::path(Transactions()).parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

// With the store's CRC registered ahead (as the programs do), the check reads only the file:
// the same bytes still stay and one changed byte is still replaced.
TEST_F(ProcessTest, AStoreRegisteredWithItsCrcIsComparedAsWell) {
  const std::vector<uint8_t>& store = Store();
  // Registers the same name again, replacing the entry from SetUp() with one that carries the
  // checksum.
  RegisterProgramResource(kResourcesBinResource, store, Crc32Update(0, store.data(), store.size()));
  process().init();
  struct stat first {};
  ASSERT_EQ(::stat(Transactions().c_str(), &first), 0);
  EXPECT_FALSE(WriteProgramResource(kResourcesBinResource, Transactions()));
  struct stat again {};
  ASSERT_EQ(::stat(Transactions().c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, first.st_ino);

  std::string other(store.begin(), store.end());
  // Changes one bit of the byte in the middle, index 15 of 30, so the length and both ends still
  // match.
  other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 0x40);
  test::WriteFile(Transactions(), other);
  EXPECT_TRUE(WriteProgramResource(kResourcesBinResource, Transactions()));
  EXPECT_EQ(test::ReadFile(Transactions()), std::string(store.begin(), store.end()));
}

// The names of the temporary copies in `folder`.
std::vector<fsys::path> PartsIn(const fsys::path& folder) {
  std::vector<fsys::path> parts;
  // The folder may not exist yet while a test polls for the copy, and a directory_iterator on a
  // missing folder would throw.
  if (!fsys::is_directory(folder)) return parts;
  for (const auto& entry : fsys::directory_iterator(folder)) {
    if (entry.path().filename().string().ends_with(".part")) parts.push_back(entry.path());
  }
  return parts;
}

// A copy staged ahead is a held temporary file until init puts that very file in place; a
// start that finds the store unchanged, or a stop before init, drops it.
TEST_F(ProcessTest, AStagedStoreCopyIsPutInPlaceByInitOrDropped) {
  const std::vector<uint8_t>& store = Store();
  const std::string whole(store.begin(), store.end());
  const fsys::path transactions = fsys::path(Transactions()).parent_path();

  process().StageStoreWrite(transactions.string() + "/");
  std::vector<fsys::path> parts;
  // Staging goes on in the background, so the test polls up to 1000 times at 10 ms, about ten
  // seconds, until one copy has its full size. The empty check comes first because it guards
  // parts[0].
  for (int i = 0; i < 1000 && (parts.empty() || fsys::file_size(parts[0]) < store.size()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    parts = PartsIn(transactions);
  }
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_FALSE(fsys::exists(Transactions()));
  struct stat staged {};
  ASSERT_EQ(::stat(parts[0].c_str(), &staged), 0);
  process().init();
  EXPECT_EQ(test::ReadFile(Transactions()), whole);
  struct stat placed {};
  ASSERT_EQ(::stat(Transactions().c_str(), &placed), 0);
  // An equal inode proves that the staged file itself was renamed into place; a second copy of the
  // bytes would have another one.
  EXPECT_EQ(placed.st_ino, staged.st_ino);
  EXPECT_TRUE(PartsIn(transactions).empty());
  ASSERT_TRUE(ResourceBin);

  // An unchanged store stays; the copy staged for the second start goes.
  process().StageStoreWrite(transactions.string() + "/");
  process().init();
  struct stat again {};
  ASSERT_EQ(::stat(Transactions().c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, placed.st_ino);
  EXPECT_TRUE(PartsIn(transactions).empty());

  // A copy that no init takes is gone after the stop, and the store is as it was.
  process().StageStoreWrite(transactions.string() + "/");
  process().done();
  EXPECT_TRUE(PartsIn(transactions).empty());
  EXPECT_EQ(test::ReadFile(Transactions()), whole);
}

// A copy staged in another folder than the file's is not renamed across: the write makes its
// own beside the file, and the staged one goes. A copy that cannot be made leaves nothing.
TEST_F(ProcessTest, AStagedCopyElsewhereIsDroppedAndAFailedOneLeavesNothing) {
  const std::vector<uint8_t>& store = Store();
  const fsys::path elsewhere = home() / "elsewhere";
  fsys::create_directories(elsewhere);
  // Called directly, the staging is finished on return, so the copy can be counted without
  // polling.
  StagedResource staged = StageProgramResource(kResourcesBinResource, elsewhere.string() + "/");
  ASSERT_TRUE(staged.made());
  EXPECT_EQ(PartsIn(elsewhere).size(), 1u);
  const fsys::path target = home() / "target";
  fsys::create_directories(target);
  EXPECT_TRUE(WriteProgramResource(kResourcesBinResource, (target / "resources.bin").string(),
                                   std::move(staged)));
  EXPECT_EQ(test::ReadFile(target / "resources.bin"), std::string(store.begin(), store.end()));
  EXPECT_TRUE(PartsIn(elsewhere).empty());
  EXPECT_TRUE(PartsIn(target).empty());

  // Two different failures: a folder that does not exist gives a system error, an unknown resource
  // name gives EResNotFound.
  EXPECT_THROW(StageProgramResource(kResourcesBinResource, (home() / "missing/").string()),
               std::system_error);
  EXPECT_THROW(StageProgramResource("no_such_resource", elsewhere.string() + "/"), EResNotFound);
  EXPECT_TRUE(PartsIn(elsewhere).empty());
}

// Bytes kept in the program's read-only data, as the packed store is.
const char kExecutableBlob[] = "bytes of a resource that the program carries in its own file";

TEST_F(ProcessTest, AResourceInTheExecutableIsCopiedFromTheFile) {
  // sizeof counts the closing zero byte, so the span, the located range and the expected strings
  // below all include it.
  const std::span<const uint8_t> blob(reinterpret_cast<const uint8_t*>(kExecutableBlob),
                                      sizeof(kExecutableBlob));
  const std::optional<ExecutableRange> range = LocateInExecutable(blob);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->size, blob.size());
  // Reads the running program's own file at the reported offset. Equal bytes show that the offset
  // is one in the file and not an address in memory.
  std::ifstream exe("/proc/self/exe", std::ios::binary);
  exe.seekg(static_cast<std::streamoff>(range->offset));
  std::string read(blob.size(), '\0');
  exe.read(read.data(), static_cast<std::streamsize>(read.size()));
  EXPECT_EQ(read, std::string(kExecutableBlob, sizeof(kExecutableBlob)));
  // A store built at run time is not in the file.
  EXPECT_FALSE(LocateInExecutable(Store()).has_value());

  RegisterProgramResource("executable_blob", blob);
  const std::string path = (home() / "blob.bin").string();
  EXPECT_TRUE(WriteProgramResource("executable_blob", path));
  EXPECT_EQ(test::ReadFile(path), std::string(kExecutableBlob, sizeof(kExecutableBlob)));
  EXPECT_FALSE(WriteProgramResource("executable_blob", path));
  // TearDown() unregisters the image store alone, so this entry has to be removed here.
  UnregisterProgramResource("executable_blob");
}

TEST_F(ProcessTest, EmptySlotsStayEmpty) {
  // Undoes the slots that SetUp() filled. The util, os and net members need no factory and must
  // appear all the same.
  process().factories = ServiceFactories{};
  process().init();
  EXPECT_TRUE(process().util && process().os && process().net);
  EXPECT_FALSE(process().zelk || process().fs || process().fs_popup || process().mme ||
               process().uid || process().url);
  // Without a file system there is no folder to write the store to.
  EXPECT_FALSE(ResourceBin);
  EXPECT_TRUE(log_.empty());
}

TEST_F(ProcessTest, LocalAddressFailureLeavesTheAnyAddress) {
  node_fail_ip_ = true;
  process().init();
  // The exception from GetLocalIp() must not leave init(); the node keeps address 0 and its text
  // form.
  EXPECT_EQ(node_->LanIPC(), 0u);
  EXPECT_EQ(node_->LanIPS(), "0.0.0.0");
}

TEST_F(ProcessTest, SignedInUserIsLoggedOutFirst) {
  process().init();
  identity_->signed_in = true;
  log_.clear();
  process().done();
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.front(), "logout uid");
}

// The sign-out's upload leaves through the node's links: the stop serves the loop until the
// store says the sign-out completed, and only then stops the store and takes the node offline.
TEST_F(ProcessTest, TheStopWaitsForTheSignOutBeforeTheNodeGoesOffline) {
  platform::PlainLoop loop;
  platform::ScopedMainThread scoped(loop);
  process().init();
  identity_->signed_in = true;
  identity_->pending_logout = true;
  log_.clear();
  // Runs only when something serves the loop. A done() that merely blocked would never see the
  // pending flag fall, and one that did not wait would log "stop uid" before "confirmed".
  loop.Post([this] {
    log_.push_back("confirmed");
    identity_->pending_logout = false;
  });
  process().done();
  EXPECT_EQ(log_, (Log{"logout uid", "confirmed", "stop uid", "disconnect zelk", "stop zelk",
                       "join zelk", "free zelk", "join uid", "free uid", "free fs1", "free fs2",
                       "free url", "free mme"}));
}

TEST_F(ProcessTest, FailingStopStepsNeverSkipTheJoins) {
  node_fail_disconnect_ = true;
  identity_fail_terminate_ = true;
  process().init();
  log_.clear();
  process().done();
  // Matches the list of an undisturbed stop: both failing steps log themselves before they throw,
  // and the steps behind them still run.
  EXPECT_EQ(log_, (Log{"stop uid", "disconnect zelk", "stop zelk", "join zelk", "free zelk",
                       "join uid", "free uid", "free fs1", "free fs2", "free url", "free mme"}));
}

TEST_F(ProcessTest, IdentityThreadThatEndsUninitialisedFailsInit) {
  identity_ready_ = false;
  EXPECT_THROW(process().init(), std::runtime_error);
  // The identity was already in its slot when init() raised, while the url helper comes after it
  // and was not made. The done() in TearDown() cleans up this half-started state.
  EXPECT_TRUE(process().uid);
  EXPECT_FALSE(process().url);
}

TEST_F(ProcessTest, MissingSocketLibraryRaisesAndStopsStartUp) {
  net::SetSocketLibraryPath("libtaliq-no-such-socket-library.so");
  try {
    process().init();
    FAIL() << "init did not raise";
  } catch (const net::ESocketLayerError& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_STREQ(e.what(), "Error loading Socket interface (libtaliq-no-such-socket-library.so)!");
  }
  // These three exist before the socket interface is loaded; the services from the factories come
  // after it, hence the empty log.
  EXPECT_TRUE(process().util && process().os && process().net);
  EXPECT_FALSE(process().zelk || process().fs || process().fs_popup || process().mme ||
               process().uid || process().url);
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(ResourceBin);

  // A later start-up with a loadable interface goes on where this one stopped.
  net::SetSocketLibraryPath("");
  process().init();
  EXPECT_TRUE(process().zelk && process().uid && process().url);
}

TEST_F(ProcessTest, MissingImageStoreResourceRaises) {
  UnregisterProgramResource(kResourcesBinResource);
  EXPECT_THROW(process().init(), EResNotFound);
  EXPECT_FALSE(fsys::exists(Transactions()));
}

TEST_F(ProcessTest, PGPHeaderBytes) {
  CurrentApplicationID = 0;
  test::WriteFile(home() / "os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  process().os_release_path = (home() / "os-release").string();
  // Before init() there is no media service and no screen size function, so the card is blank and
  // the resolution 0x0. Of the release file, only VERSION_ID shows up in the text.
  EXPECT_EQ(process().PGPHeader(),
            "Software  : Taliq Software Update\r\nVersion   : 1.2.0\r\nPlatform  : Linux 12\r\n"
            "Video Card: \r\nResolution: 0x0");

  process().init();
  media_->video_card = "Card";
  // Fractions are rounded to the nearest whole number: 1919.6 becomes 1920 and 1080.4 becomes
  // 1080.
  process().screen_size = [] { return std::pair<double, double>(1919.6, 1080.4); };
  // An unreadable release file drops the version together with the space before it, leaving
  // "Linux".
  process().os_release_path = (home() / "missing").string();
  EXPECT_EQ(process().PGPHeader(),
            "Software  : Taliq Software Update\r\nVersion   : 1.2.0\r\nPlatform  : Linux\r\n"
            "Video Card: Card\r\nResolution: 1920x1080");
}

TEST(ProcessHelpers, OsReleaseVersion) {
  // Double quotes, single quotes and no quotes give the same bare value, and the last line may
  // lack its newline. Without the key the result is empty.
  EXPECT_EQ(OsReleaseVersion("ID=debian\nVERSION_ID=\"12\"\n"), "12");
  EXPECT_EQ(OsReleaseVersion("VERSION_ID='22.04'"), "22.04");
  EXPECT_EQ(OsReleaseVersion("VERSION_ID=rolling\n"), "rolling");
  EXPECT_EQ(OsReleaseVersion("ID=arch\n"), "");
}

TEST(ProcessHelpers, BuildNumber) {
  // The number comes from the fourth part. A part that is not a number, an empty one or a fifth
  // part gives 1.
  EXPECT_EQ(ProcessBuildNumber("0.0.1.3054"), 3054u);
  EXPECT_EQ(ProcessBuildNumber("0.0.1.beta"), 1u);
  EXPECT_EQ(ProcessBuildNumber("0.0.1."), 1u);
  EXPECT_EQ(ProcessBuildNumber("0.0.1.12.5"), 1u);
}

TEST(ProcessHelpers, CreateGUIDEx) {
  const std::regex long_form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  const std::regex short_form("[0-9A-F]{32}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string guid = tprocess::CreateGUIDEx(false);
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters; the short form keeps just the
    // digits.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_TRUE(std::regex_match(guid, long_form)) << guid;
    std::string short_guid = tprocess::CreateGUIDEx(true);
    EXPECT_TRUE(std::regex_match(short_guid, short_form)) << short_guid;
    seen.insert(guid);
    seen.insert(short_guid);
  }
  // 100 rounds with two ids each. The two forms differ in length, so a repeat could only occur
  // within one form.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(ProcessHelpers, FormatSpeed) {
  // Zero and negative speeds give a fixed text with a plain dot. The values below are divided by
  // 1024 and use the separators of the current format settings: 1536 / 1024 is 1.5, shown with two
  // decimals.
  EXPECT_EQ(tprocess::format_speedW(0, true), "0.00KB/sec");
  EXPECT_EQ(tprocess::format_speedW(-5, false), "0.00");
  const std::string& dec = FormatSettings().decimal_separator;
  EXPECT_EQ(tprocess::format_speedW(2048, false), "2" + dec + "00");
  EXPECT_EQ(tprocess::format_speedW(1536, true), "1" + dec + "50KB/sec");
  EXPECT_EQ(tprocess::format_speedW(1024 * 1500, false),
            "1" + FormatSettings().thousand_separator + "500" + dec + "00");
}

TEST(ProcessHelpers, PlayerDisplayName) {
  // The extension is cut by its length without comparing it: "short.a" loses four characters and
  // becomes "sho", and "ab" is too short to leave anything. A leading "sync_" is dropped, and
  // underscores and brackets turn into spaces, which is why "Live  Song" has two.
  struct Case {
    const char* filename;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"/music/sync_Artist - Title.mp3", ".mp3", "Artist - Title"},
      {"/music/Artist - Album - Title.mp3", ".mp3", "Artist - Album - Title"},
      {"/music/Plain name.mp3", ".mp3", "Plain name"},
      {"/music/sync_Plain.ogg", ".ogg", "Plain"},
      {"/music/A_Band - (Live) Song.mp3", ".mp3", "A Band - Live  Song"},
      {"Artist -.mp3", ".mp3", "Artist - Artist -"},
      {"short.a", ".mp3", "sho"},
      {"ab", ".mp3", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tprocess::get_player_displayname(c.filename, c.ext), c.expected) << c.filename;
  }
}

TEST(ProcessHelpers, MediaNameSplit) {
  // One hyphen is not enough for a split, so the whole name becomes the title. With more, the
  // first two hyphens divide the name, the spaces around them stay, and a later one, as in
  // "Ti-tle", belongs to the title.
  MediaNameParts p = estrai_titolo_artista_album_da_stringa("/x/A - B.mp3");
  EXPECT_EQ(p.artist, "");
  EXPECT_EQ(p.title, "A - B");
  p = estrai_titolo_artista_album_da_stringa("Art - Alb - Ti-tle.flac");
  EXPECT_EQ(p.artist, "Art ");
  EXPECT_EQ(p.album, " Alb ");
  EXPECT_EQ(p.title, " Ti-tle");
}

TEST(ProcessHelpers, ListLookups) {
  // Two records share the value 1 and one has 2. The answer for 1 changes to true when the second
  // such record joins the list, and the null entry between them has to be passed over.
  record_search_result a{1}, b{2}, c{1};
  TMyList results;
  results.Add(&a);
  results.Add(&b);
  results.Add(nullptr);
  EXPECT_FALSE(tprocess::IP_excedeedPublishLimit(results, 1));
  results.Add(&c);
  EXPECT_TRUE(tprocess::IP_excedeedPublishLimit(results, 1));
  EXPECT_FALSE(tprocess::IP_excedeedPublishLimit(results, 2));

  const std::string hash(20, 'h');
  record_file_library file{hash, CrcString(hash)};
  // Same checksum but another hash, so a match on the checksum alone must not count. The last
  // check turns this round: the right hash with a checksum off by one is not found either.
  record_file_library other{std::string(20, 'o'), CrcString(hash)};
  TMyList library;
  library.Add(&other);
  EXPECT_FALSE(tprocess::hash_IS_inlist(library, hash, CrcString(hash)));
  library.Add(&file);
  EXPECT_TRUE(tprocess::hash_IS_inlist(library, hash, CrcString(hash)));
  EXPECT_FALSE(tprocess::hash_IS_inlist(library, hash, static_cast<uint16_t>(CrcString(hash) + 1)));
}

TEST_F(ProcessTest, IsInLibSha1WalksTheNodesSharedFiles) {
  const std::string hash(20, 'h');
  record_file_library file{hash, CrcString(hash)};
  TMyList library;
  library.Add(&file);
  EXPECT_FALSE(process().is_in_lib_sha1(hash));  // no node yet
  process().init();
  node_->shared = &library;
  EXPECT_TRUE(process().is_in_lib_sha1(hash));
  // Hashes of 19 and 21 bytes are refused next to the valid length of 20; the last check uses the
  // right length with other bytes.
  EXPECT_FALSE(process().is_in_lib_sha1(hash.substr(0, 19)));
  EXPECT_FALSE(process().is_in_lib_sha1(hash + "h"));
  EXPECT_FALSE(process().is_in_lib_sha1(std::string(20, 'x')));
  // The list is a local of this test, while the node lives on until TearDown(); it must not keep a
  // pointer to a list that is gone.
  node_->shared = nullptr;
}

TEST(ProcessHelpers, ScramblersForward) {
  const tprocess& p = process();
  const std::string text = "scrambled field";
  // The first check compares with the scramble function itself, the others undo what they did.
  // Both directions need the same numbers, and d54var also takes a variable as its last argument,
  // whose final value is not checked.
  EXPECT_EQ(p.e2(text, 0x1234), scramble::E2(text, 0x1234));
  EXPECT_EQ(p.d2(p.e2(text, 0x1234), 0x1234), text);
  EXPECT_EQ(p.d67(p.e67(text, 7), 7), text);
  uint16_t key = 0;
  EXPECT_EQ(p.d54var(p.e54(text, 9), 9, key), text);
  EXPECT_EQ(p.d1(3, 0x55, p.e1(3, 0x55, text)), text);
}

}  // namespace
}  // namespace taliq
