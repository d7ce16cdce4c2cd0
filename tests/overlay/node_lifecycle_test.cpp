/*
 * Drives a tzelk online, offline and online again, with recording threads standing in for the ones
 * its thread factories would make. Each recording thread writes its freeing to one shared Journal,
 * where the factories also write each creation, and enters itself by name in a shared map.
 * Comparing the journal then shows the order of events and which threads had been told to stop at
 * each free. GoOnline holds the order of calls that brings a node up. The later tests cover nested
 * and failing disconnects, cache cleaning, the transition flags, the local address and the
 * process's node factory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/process.h"
#include "overlay/node.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay {
namespace {

namespace fs = std::filesystem;

// What the recording threads saw, in order.
class Journal {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy made under the lock, so a caller can walk it while further events are added.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Stands in for a network thread: it idles until told to stop, and reports when it runs and when
// it is freed. The journal and the map are held by reference and must outlive it.
class RecordingThread final : public TThread {
 public:
  RecordingThread(std::string name, Journal& journal, std::map<std::string, TThread*>& all)
      : name_(std::move(name)), journal_(journal), all_(all) {
    // The map does not own the thread. A later thread of the same name takes over the slot.
    all_[name_] = this;
  }
  // The entry is written before this thread's own Terminate() call, so its name appears in the
  // list just when somebody else had already asked it to stop.
  ~RecordingThread() override {
    // Which threads had been asked to stop when this one is freed.
    std::string stopped;
    // A std::map walks its keys in order, so the names come out alphabetically whatever the order
    // of creation. Freed threads are null here and drop out of the list.
    for (const auto& [name, thread] : all_) {
      if (thread && thread->Terminated()) stopped += " " + name;
    }
    journal_.Add("free " + name_ + " (stopped:" + stopped + ")");
    // Clears the slot before the object goes, or the next thread freed would call Terminated() on
    // a dead pointer.
    all_[name_] = nullptr;
    // Terminate() has to come before WaitFor(), because Execute loops until it sees the request.
    // Both belong in this destructor, as Execute still uses members of this class.
    Terminate();
    WaitFor();
  }
  bool running() const { return running_.load(); }
  // A plain bool, so it has to be set before the thread starts. Execute copies it once into
  // ran_prepared, which tells whether the preparation came before the run.
  bool prepared = false;
  std::atomic<bool> ran_prepared{false};

 protected:
  void Execute() override {
    // Stored before running_, so a test that has seen running() return true reads the final value.
    ran_prepared = prepared;
    running_ = true;
    while (!Terminated()) Sleep(1);
  }

 private:
  std::string name_;
  Journal& journal_;
  std::map<std::string, TThread*>& all_;
  std::atomic<bool> running_{false};
};

// Polls up to 5000 times with a sleep of at least 1 ms between tries, so a failing wait takes five
// seconds or more. The condition is evaluated once more for the result and must therefore bear
// repeated calls.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

class NodeLifecycleTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    NodeOptions options;
    // Reads host_name_ at each call, so a test can change the name after the node is built.
    options.host_name = [this] { return host_name_; };
    options.resolve = [](const std::string& name) {
      return name == "lab" ? std::vector<std::string>{"127.0.0.5"} : std::vector<std::string>{};
    };
    options.watchdog_steps = 2;
    node_ = std::make_unique<tzelk>(process_, std::move(options));
    // The returned closures live on in the node after SetUp ends, so they capture the name pointer
    // by value. It points to a string literal and stays valid.
    auto factory = [this](const char* name) {
      return [this, name](tzelk& node) {
        EXPECT_EQ(&node, node_.get());
        journal_.Add(std::string("create ") + name);
        return std::make_unique<RecordingThread>(name, journal_, all_);
      };
    };
    node_->thread_factories.get = factory("get");
    node_->thread_factories.sync = factory("sync");
    node_->thread_factories.put = factory("put");
    node_->thread_factories.peer = factory("peer");
    node_->thread_factories.dht = factory("dht");
    node_->thread_factories.router = factory("router");
    // The cast holds because the sync factory above makes a RecordingThread.
    node_->thread_factories.prepare_sync = [this](TThread& sync) {
      journal_.Add("prepare sync");
      static_cast<RecordingThread&>(sync).prepared = true;
    };
  }

  // Destroys the node while the journal and the map still exist, since threads freed with it write
  // to both.
  void TearDown() override { node_.reset(); }

  // The calls that bring a node up, in the order the node needs them. DoOnConnect is not among
  // them, so a test that disconnects afterwards starts from the connecting state that connect()
  // set.
  void GoOnline() {
    node_->connect();
    node_->init_network_threads();
    node_->init_network_lists();
    node_->mysupernodes_create();
    node_->create_network_lists();
    node_->create_network_threads();
    node_->start_network_threads();
  }

  RecordingThread* Thread(TThread* field) { return static_cast<RecordingThread*>(field); }

  std::string host_name_ = "lab";
  tprocess process_;
  Journal journal_;
  std::map<std::string, TThread*> all_;
  // Declared last and so destroyed first: the node and its threads refer to the members above.
  std::unique_ptr<tzelk> node_;
};

TEST_F(NodeLifecycleTest, GoingOnlineMakesAndStartsTheThreadsInOrder) {
  EXPECT_FALSE(node_->fconnecting);
  node_->connect();
  EXPECT_TRUE(node_->fconnecting);
  EXPECT_FALSE(node_->fconnected);
  EXPECT_EQ(node_->localip(), "127.0.0.5");
  EXPECT_EQ(node_->MAX_SIZE_NO_QUEUE, 262144u);
  EXPECT_TRUE(node_->queue_firstinfirstout);
  node_->init_network_threads();
  node_->init_network_lists();
  node_->mysupernodes_create();
  node_->create_network_lists();
  ASSERT_NE(node_->lista_shared(), nullptr);
  ASSERT_NE(node_->fMySupernodes(), nullptr);
  node_->create_network_threads();
  ASSERT_NE(node_->aval_nodes(), nullptr);
  // There is no router here, as create_network_threads does not make one. The library thread is
  // readied after all five threads have been created.
  EXPECT_EQ(journal_.events(), (std::vector<std::string>{"create get", "create sync",
                                                         "create put", "create peer",
                                                         "create dht", "prepare sync"}));
  // The link, DHT and library threads run at once; the library thread only once readied.
  EXPECT_TRUE(WaitUntil([&] { return Thread(process_.peer)->running(); }));
  EXPECT_TRUE(WaitUntil([&] { return static_cast<RecordingThread*>(node_->DHT())->running(); }));
  EXPECT_TRUE(WaitUntil([&] { return Thread(process_.sync)->running(); }));
  EXPECT_TRUE(Thread(process_.sync)->ran_prepared);
  // Created but not yet resumed: the download and upload threads wait for start_network_threads.
  EXPECT_FALSE(Thread(process_.get)->running());
  EXPECT_FALSE(Thread(process_.put)->running());
  node_->start_network_threads();
  EXPECT_TRUE(WaitUntil([&] { return Thread(process_.get)->running(); }));
  EXPECT_TRUE(WaitUntil([&] { return Thread(process_.put)->running(); }));
  node_->start_router();
  node_->start_router();  // the process has one now
  EXPECT_TRUE(WaitUntil([&] { return Thread(process_.router)->running(); }));
  // Six events from creating the threads plus one "create router". A second router from the
  // repeated call would make eight.
  EXPECT_EQ(journal_.events().size(), 7u);
}

TEST_F(NodeLifecycleTest, DisconnectStopsEverythingThenFreesInOrder) {
  GoOnline();
  node_->start_router();
  // Kept for comparison, because disconnect leaves this pointer in the process.
  TThread* sync = process_.sync;
  node_->fMySupernodes()->mysupernodes_add(1, 2, 3, false);
  node_->lista_risorse_temp.Add(std::make_unique<trisorsa_download>());
  node_->fresh_downloaded_files.addfile_tofresh_downloads({});
  // The node owns the shared-file records (the leak checker sees one that is not freed).
  node_->lista_shared()->Add(new record_file_library);
  node_->disconnect();

  // All six names in map order. Each later entry lacks the threads freed before it: once get is
  // gone, peer is freed with "dht peer put router sync" still listed.
  const std::string stopped = " (stopped: dht get peer put router sync)";
  std::vector<std::string> frees;
  for (const std::string& event : journal_.events()) {
    // Tests for a prefix, which leaves out the "create" and "prepare" events.
    if (event.rfind("free", 0) == 0) frees.push_back(event);
  }
  // Every thread was asked to stop before the first was freed; the library thread is asked
  // but neither waited for nor freed.
  EXPECT_EQ(frees, (std::vector<std::string>{
                       "free get" + stopped, "free peer (stopped: dht peer put router sync)",
                       "free dht (stopped: dht put router sync)",
                       "free router (stopped: put router sync)", "free put (stopped: put sync)"}));
  for (TThread* field : {process_.get, process_.put, process_.peer, process_.router,
                         process_.terminator, node_->DHT()}) {
    EXPECT_EQ(field, nullptr);
  }
  EXPECT_EQ(process_.sync, sync);
  EXPECT_TRUE(sync->Terminated());
  EXPECT_FALSE(node_->fconnected);
  EXPECT_FALSE(node_->fconnecting);
  EXPECT_TRUE(node_->closing);
  EXPECT_EQ(node_->aval_nodes(), nullptr);
  EXPECT_EQ(node_->fMySupernodes(), nullptr);
  EXPECT_EQ(node_->lista_shared(), nullptr);
  EXPECT_EQ(node_->lista_risorse_temp.size(), 0u);
  EXPECT_EQ(node_->fresh_downloaded_files.size(), 0u);

  // Online again: closing clears, the library thread is made anew. Records still listed when
  // the node goes away are freed with it.
  GoOnline();
  EXPECT_FALSE(node_->closing);
  EXPECT_NE(process_.sync, nullptr);
  node_->lista_shared()->Add(new record_file_library);
}

// Without a connect() beforehand, disconnect must return before it touches any thread, even one
// already set in the process.
TEST_F(NodeLifecycleTest, DisconnectOfAnOfflineNodeDoesNothing) {
  RecordingThread outsider("outsider", journal_, all_);
  process_.peer = &outsider;
  node_->disconnect();
  EXPECT_EQ(process_.peer, &outsider);
  EXPECT_FALSE(outsider.Terminated());
  EXPECT_FALSE(node_->closing);
  // The outsider lives on the stack, so the process must let go of it before the test ends and the
  // node is torn down.
  process_.peer = nullptr;
}

TEST_F(NodeLifecycleTest, ASecondDisconnectDuringTheFirstAndFailingStepsChangeNothing) {
  GoOnline();
  RecordingThread torrent("torrent", journal_, all_);
  torrent.Resume();
  process_.torrent = &torrent;
  int nested = 0;
  // Takes the place of the client that would free the thread. By the time it is called the node
  // has already waited for the thread to finish. It throws after counting, and the node must still
  // clear process_.torrent and carry on.
  node_->bittorrent.free_torrent_thread = [&](TThread& thread) {
    EXPECT_EQ(&thread, &torrent);
    EXPECT_TRUE(thread.Finished());
    node_->disconnect();  // the first is still running: nothing happens
    ++nested;
    throw std::runtime_error("the client failed to free its thread");
  };
  node_->bittorrent.clear_bittorrent_lists = [] { throw std::runtime_error("busy"); };
  node_->disconnect();
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(process_.torrent, nullptr);
  EXPECT_EQ(process_.terminator, nullptr);
  EXPECT_EQ(node_->fMySupernodes(), nullptr);  // freed after the failing step
  EXPECT_EQ(node_->aval_nodes(), nullptr);
  // The callbacks capture locals by reference. They are dropped here because the node outlives
  // this function and is destroyed in TearDown.
  node_->bittorrent = {};
}

// Files under Temp and TempUl go, at any depth shown here, while TempDl loses its empty folders,
// nested ones included, and keeps a folder that holds a partial file.
TEST_F(NodeLifecycleTest, DisconnectCleansTheCacheFolders) {
  const fs::path cache = home() / ".local" / "share" / "Taliq" / "cache";
  const auto file = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  };
  file(cache / "Temp" / "a" / "one");
  file(cache / "Temp" / "two");
  fs::create_directories(cache / "TempDl" / "empty" / "deeper");
  file(cache / "TempDl" / "full" / "part");
  file(cache / "TempUl" / "sub" / "three");
  GoOnline();
  node_->disconnect();
  EXPECT_FALSE(fs::exists(cache / "Temp" / "a" / "one"));
  EXPECT_FALSE(fs::exists(cache / "Temp" / "two"));
  EXPECT_FALSE(fs::exists(cache / "TempDl" / "empty"));
  EXPECT_TRUE(fs::exists(cache / "TempDl" / "full" / "part"));
  EXPECT_FALSE(fs::exists(cache / "TempUl" / "sub" / "three"));
}

// Three calls to DoOnConnect and three to DoOnDisconnect produce one event each. Connecting counts
// just when fconnecting is set, and a disconnect is reported just when the node was fully
// connected.
TEST_F(NodeLifecycleTest, FlagsAndEventsOfTheTransitions) {
  std::vector<std::string> events;
  node_->fOnConnect = [&](void* sender) {
    EXPECT_EQ(sender, node_.get());
    events.push_back("connect");
  };
  node_->fOnDisconnect = [&](void*) { events.push_back("disconnect"); };

  node_->DoOnConnect();  // not connecting
  EXPECT_FALSE(node_->fconnected);
  node_->fconnecting = true;
  node_->DoOnDisconnect();  // only connecting: no event
  EXPECT_FALSE(node_->fconnecting);
  node_->fconnecting = true;
  node_->DoOnConnect();
  EXPECT_TRUE(node_->fconnected);
  EXPECT_FALSE(node_->fconnecting);
  node_->DoOnConnect();  // already online
  node_->DoOnDisconnect();
  EXPECT_FALSE(node_->fconnected);
  node_->DoOnDisconnect();
  EXPECT_EQ(events, (std::vector<std::string>{"connect", "disconnect"}));
}

TEST_F(NodeLifecycleTest, LocalAddressWhenTheNameResolvesToNothing) {
  EXPECT_EQ(node_->GetLocalIp(), 0x0500007Fu);
  host_name_ = "nowhere";
  EXPECT_EQ(node_->GetLocalIp(), 0u);
  host_name_.clear();
  EXPECT_EQ(node_->GetLocalIp(), 0u);
  node_->connect();
  EXPECT_EQ(node_->localip(), "0.0.0.0");
  // Resets the fconnecting flag that connect() set above.
  node_->init_vars();
  EXPECT_FALSE(node_->fconnecting);
  EXPECT_TRUE(node_->im_firewalled);
}

TEST(NodeFactoryTest, TheZelkSlotMakesANode) {
  tprocess process;
  RegisterNodeFactory(process);
  ASSERT_TRUE(process.factories.zelk);
  std::unique_ptr<OverlayNodeService> node = process.factories.zelk();
  EXPECT_NE(dynamic_cast<tzelk*>(node.get()), nullptr);
  // The service is a thread as well, so it is stopped and waited for before the unique_ptr
  // destroys it.
  node->Terminate();
  node->WaitFor();
}

}  // namespace
}  // namespace taliq::overlay
