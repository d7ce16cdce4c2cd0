// The media runtime's object lock against std::shared_mutex under the same load: eight reader
// threads each take the lock shared, sum a 64-entry table and let go, while one writer thread
// keeps taking it exclusively to change the table. Each iteration runs one round of each
// (alternating which goes first) and times it by the wall clock from the moment all threads
// start until the readers are done. "vs_shared_mutex" is the reference's round time over ours
// for the same reader work (above 1: ours is faster); the bar is 0.5. "load1" is the load
// average when the benchmark ended.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "media/base/object.h"

namespace {

constexpr int kReaders = 8;
constexpr int kReadsPerThread = 50000;
constexpr int32_t kTimeout = 10000;

struct Table {
  std::array<uint64_t, 64> values{};
};

class SharedMutexLock {
 public:
  bool readLock() {
    mutex_.lock_shared();
    return true;
  }
  void readUnlock() { mutex_.unlock_shared(); }
  bool writeLock() {
    mutex_.lock();
    return true;
  }
  void writeUnlock() { mutex_.unlock(); }

 private:
  std::shared_mutex mutex_;
};

class ObjectLock {
 public:
  bool readLock() { return object_.acquire(true, kTimeout); }
  void readUnlock() { object_.releaseRO(); }
  bool writeLock() { return object_.acquire(false, kTimeout); }
  void writeUnlock() { object_.releaseWO(); }

 private:
  taliq::media::unaObject object_;
};

// One round: seconds from the start signal until every reader has done its reads.
template <typename Lock>
double Round(Lock& lock, Table& table) {
  std::atomic<bool> go{false};
  std::atomic<int> readersLeft{kReaders};
  std::atomic<uint64_t> sink{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      uint64_t total = 0;
      for (int i = 0; i < kReadsPerThread; ++i) {
        if (!lock.readLock()) continue;
        for (uint64_t v : table.values) total += v;
        lock.readUnlock();
      }
      sink += total;
      readersLeft.fetch_sub(1);
    });
  }
  threads.emplace_back([&] {
    while (!go.load()) {
    }
    while (readersLeft.load() > 0) {
      if (!lock.writeLock()) continue;
      for (uint64_t& v : table.values) ++v;
      lock.writeUnlock();
    }
  });
  const double start = taliq::bench::Now(taliq::bench::Clock::kWall);
  go = true;
  while (readersLeft.load() > 0) std::this_thread::yield();
  const double seconds = taliq::bench::Now(taliq::bench::Clock::kWall) - start;
  for (std::thread& t : threads) t.join();
  benchmark::DoNotOptimize(sink.load());
  return seconds;
}

void BM_ObjectLockBesideSharedMutex(benchmark::State& state) {
  Table table;
  SharedMutexLock reference;
  ObjectLock ours;
  double referenceSeconds = 0;
  double ourSeconds = 0;
  bool referenceFirst = true;
  for (auto _ : state) {
    if (referenceFirst) {
      referenceSeconds += Round(reference, table);
      ourSeconds += Round(ours, table);
    } else {
      ourSeconds += Round(ours, table);
      referenceSeconds += Round(reference, table);
    }
    referenceFirst = !referenceFirst;
  }
  const double reads = static_cast<double>(state.iterations()) * kReaders * kReadsPerThread;
  state.counters["ours_reads_per_s"] = reads / ourSeconds;
  state.counters["shared_mutex_reads_per_s"] = reads / referenceSeconds;
  state.counters["vs_shared_mutex"] = referenceSeconds / ourSeconds;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

BENCHMARK(BM_ObjectLockBesideSharedMutex)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.2);

}  // namespace
