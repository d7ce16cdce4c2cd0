// The media runtime's memory stream against a std::deque<std::vector<uint8_t>> under a
// std::mutex, both carrying 20 ms audio blocks (320 bytes: 8 kHz 16-bit mono; 640 bytes:
// 16 kHz) of random bytes through a FIFO that keeps four blocks queued: each step writes one
// block and reads the oldest one out. Both run in the same iteration, alternating which goes
// first, timed by the thread's CPU clock. The process is made multi-threaded first, as every
// program that shares a stream between threads is: glibc leaves the atomic instructions out of
// a mutex while a process has a single thread. "vs_deque" is the reference's time over ours
// (above 1: ours is faster); the bar is 0.8. "load1" is the load average when the benchmark
// ended.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "media/base/memory_stream.h"

namespace {

constexpr int kQueued = 4;
constexpr int kStepsPerRound = 10000;

std::vector<std::vector<uint8_t>> RandomBlocks(size_t size) {
  std::mt19937 random(size);
  std::vector<std::vector<uint8_t>> blocks(16, std::vector<uint8_t>(size));
  for (auto& block : blocks) {
    for (uint8_t& b : block) b = static_cast<uint8_t>(random());
  }
  return blocks;
}

class DequeFifo {
 public:
  void write(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.emplace_back(data, data + size);
  }
  size_t read(uint8_t* out, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocks_.empty()) return 0;
    const size_t n = std::min(size, blocks_.front().size());
    std::memcpy(out, blocks_.front().data(), n);
    blocks_.pop_front();
    return n;
  }

 private:
  std::mutex mutex_;
  std::deque<std::vector<uint8_t>> blocks_;
};

class StreamFifo {
 public:
  void write(const uint8_t* data, size_t size) {
    stream_.write(data, static_cast<int32_t>(size));
  }
  size_t read(uint8_t* out, size_t size) {
    return static_cast<size_t>(stream_.read(out, static_cast<int32_t>(size), true));
  }

 private:
  taliq::media::unaMemoryStream stream_;
};

template <typename Fifo>
double Round(Fifo& fifo, const std::vector<std::vector<uint8_t>>& blocks, uint8_t* out) {
  const double start = taliq::bench::Now(taliq::bench::Clock::kThreadCpu);
  const size_t size = blocks[0].size();
  for (int i = 0; i < kStepsPerRound; ++i) {
    fifo.write(blocks[static_cast<size_t>(i) % blocks.size()].data(), size);
    benchmark::DoNotOptimize(fifo.read(out, size));
  }
  benchmark::ClobberMemory();
  return taliq::bench::Now(taliq::bench::Clock::kThreadCpu) - start;
}

void BM_MemoryStreamBesideDeque(benchmark::State& state) {
  std::thread([] {}).join();
  const auto blocks = RandomBlocks(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(blocks[0].size());
  DequeFifo reference;
  StreamFifo ours;
  for (int i = 0; i < kQueued; ++i) {
    reference.write(blocks[0].data(), blocks[0].size());
    ours.write(blocks[0].data(), blocks[0].size());
  }
  double referenceSeconds = 0;
  double ourSeconds = 0;
  bool referenceFirst = true;
  for (auto _ : state) {
    if (referenceFirst) {
      referenceSeconds += Round(reference, blocks, out.data());
      ourSeconds += Round(ours, blocks, out.data());
    } else {
      ourSeconds += Round(ours, blocks, out.data());
      referenceSeconds += Round(reference, blocks, out.data());
    }
    referenceFirst = !referenceFirst;
  }
  const double steps = static_cast<double>(state.iterations()) * kStepsPerRound;
  state.counters["ours_ns_per_block"] = ourSeconds / steps * 1e9;
  state.counters["deque_ns_per_block"] = referenceSeconds / steps * 1e9;
  state.counters["vs_deque"] = referenceSeconds / ourSeconds;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
  state.SetBytesProcessed(static_cast<int64_t>(steps) * state.range(0));
}

BENCHMARK(BM_MemoryStreamBesideDeque)->Arg(320)->Arg(640)->MinWarmUpTime(0.2);

}  // namespace
