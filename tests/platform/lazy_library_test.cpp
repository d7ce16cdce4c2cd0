#include "platform/lazy_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>
#include "tests/support/build_paths.h"

extern "C" void (*taliq_lazy_probe_hook)();

namespace taliq::platform {
namespace {

using ProbeValue = int();

// The library's constructor reaches an entry point of the library being
// loaded, on the loading thread: a lock held across the load would wait on
// itself here.
TEST(LazyLibraryTest, AnEntryReachedFromTheLibrarysOwnConstructorResolves) {
  static LazyLibrary probe(::taliq::test::BuildPath(LAZY_PROBE));
  static std::atomic<int> seen_during_load{0};
  taliq_lazy_probe_hook = [] {
    seen_during_load = probe.Function<ProbeValue>("taliq_lazy_probe_value")();
  };
  EXPECT_EQ(probe.Function<ProbeValue>("taliq_lazy_probe_value")(), 42);
  EXPECT_EQ(seen_during_load.load(), 42);
  taliq_lazy_probe_hook = nullptr;
}

// Many threads making their first call at once all get the one library.
TEST(LazyLibraryTest, ThreadsRacingOnTheFirstCallGetTheSameEntry) {
  static LazyLibrary zlib("libz.so.1");
  constexpr int kThreads = 16;
  std::barrier start(kThreads);
  std::vector<void*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = zlib.Entry("zlibVersion");
    });
  }
  for (auto& thread : threads) thread.join();
  for (void* entry : seen) EXPECT_EQ(entry, seen.front());
  using Version = const char*();
  EXPECT_NE(reinterpret_cast<Version*>(seen.front())(), nullptr);
}

}  // namespace
}  // namespace taliq::platform
