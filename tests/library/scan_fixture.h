// A node over a temporary HOME and volume table, with a main-thread loop, for the library
// scan, cataloguer and drive scan suites.
#ifndef TALIQ_TESTS_LIBRARY_SCAN_FIXTURE_H_
#define TALIQ_TESTS_LIBRARY_SCAN_FIXTURE_H_

#include <openssl/sha.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "fs/folders.h"
#include "library/library_scan.h"
#include "overlay/node.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "transfer/index.h"

namespace taliq::library::test_support {

// Lets a test run the library thread over files in a temporary home and look at what it shared.
// The constructor points TALIQ_VOLUMES_ROOT at an empty directory and brings up a node. A test
// then writes its files and the folder list and calls RunScan, which runs the main-thread loop
// until the thread reports its end. Results are the returned figures and the records in the node's
// shared list. The scans of one test work on the same node and the same index_.
inline constexpr auto kPatience = std::chrono::seconds(120);
inline constexpr int64_t kNow = 1750000000;

// Returns the 20 raw digest bytes, not hex text.
inline std::string OpenSslSha1(std::string_view bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), SHA_DIGEST_LENGTH);
}

// Bytes that differ from file to file: `seed` decides the pattern.
inline std::string Content(size_t size, int seed) {
  std::string out(size, '\0');
  uint32_t x = 2166136261u ^ uint32_t(seed);
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat quickly: the lowest
    // byte has a period of 256.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

class ScanFixture : public test::TempHomeTest {
 protected:
  ScanFixture() : scoped_(loop_) {
    volumes_ = (home() / "volumes").string();
    std::filesystem::create_directories(volumes_);
    setenv("TALIQ_VOLUMES_ROOT", volumes_.c_str(), 1);
    sync_ = folders::GetSyncFolder();
    overlay::NodeOptions options;
    options.host_name = [] { return std::string(); };
    node_ = std::make_unique<overlay::tzelk>(process_, std::move(options));
    node_->connect();
    node_->init_network_lists();
    node_->create_network_lists();
  }
  ~ScanFixture() override {
    // The records are reached through the node's list, so they must be freed while the node still
    // exists.
    ClearShared();
    node_->disconnect();
    node_.reset();
    unsetenv("TALIQ_VOLUMES_ROOT");
  }

  // Frees the shared records as the library made them.
  void ClearShared() {
    TMyList* list = node_->lista_shared();
    if (!list) return;
    // Going from the end keeps the indexes of the remaining entries valid while entries are
    // removed.
    for (int i = list->Count() - 1; i >= 0; --i) {
      delete static_cast<transfer::record_file_library*>(list->Get(i));
      list->Delete(i);
    }
  }

  // The pointers still belong to the shared list and dangle after ClearShared.
  std::vector<transfer::record_file_library*> Shared() {
    std::vector<transfer::record_file_library*> out;
    TMyList* list = node_->lista_shared();
    for (int i = 0; list && i < list->Count(); ++i) {
      out.push_back(static_cast<transfer::record_file_library*>(list->Get(i)));
    }
    return out;
  }

  // Files with the same name in different folders count once here.
  std::set<std::string> SharedNames() {
    std::set<std::string> out;
    for (auto* r : Shared()) out.insert(std::filesystem::path(r->path).filename().string());
    return out;
  }

  void WriteSharedFolders(const std::vector<std::string>& folders) {
    std::string text;
    for (const std::string& f : folders) text += f + "\r\n";
    test::WriteFile(folders::GetApplicationCacheFolder() + "Shared Folders.txt", text);
  }

  struct Scan {
    bool indexing = false;
    int64_t priority = 5;
    std::function<void(uint32_t)> sleep;
  };

  LibraryScanOptions Options(const Scan& scan) {
    LibraryScanOptions o;
    o.index = &index_;
    // The hooks hold copies of the settings, so they do not refer back to `scan`.
    o.index_location = [indexing = scan.indexing] { return indexing; };
    o.index_priority = [priority = scan.priority] { return priority; };
    o.device_id = "0123456789ABCDEF";
    o.sleep = scan.sleep ? scan.sleep : [](uint32_t) {};
    o.now = [] { return kNow; };
    return o;
  }

  // Runs one library thread to its end (OnIndexingFinished) and returns its figures.
  LibraryFigures RunScan() { return RunScan(Scan()); }
  LibraryFigures RunScan(const Scan& scan) {
    std::atomic<bool> finished{false};
    process_.OnIndexingFinished = [&](void*) { finished = true; };
    tsync thread(*node_, Options(scan));
    // Set before the thread is resumed, so that a hook running on it already finds the pointer.
    current_ = &thread;
    thread.Prepare();
    thread.Resume();
    EXPECT_TRUE(loop_.RunUntil([&] { return finished.load(); }, kPatience));
    // Joins the thread even after a timeout, so the figures are read when it no longer runs.
    thread.WaitFor();
    current_ = nullptr;
    // The callback refers to the local `finished` and must not outlive this call.
    process_.OnIndexingFinished = nullptr;
    return thread.figures();
  }

  // Declaration order matters: scoped_ is built from loop_ and node_ from process_, and
  // destruction runs the other way.
  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_;
  tprocess process_;
  std::unique_ptr<overlay::tzelk> node_;
  transfer::tindex index_;
  // The running library thread, for hooks that stop it.
  std::atomic<tsync*> current_{nullptr};
  std::string volumes_;
  std::string sync_;  // with its trailing "/"
};

}  // namespace taliq::library::test_support

#endif  // TALIQ_TESTS_LIBRARY_SCAN_FIXTURE_H_
