// Timing and ratios for benchmark programs that measure ours beside a
// reference in the same run.
//
// A benchmark records its seconds per iteration under a name of the
// program's choosing (one record per repetition); a later one sets a
// counter in its own row to the reference's time over its own, so above 1
// ours is faster. A reference run several times counts with its median.
//
// Every ratio row also carries the machine's one-minute load average
// ("load"): on a shared machine a ratio means little without it.
//
// Thread safety: Google Benchmark runs one benchmark at a time; call these
// from the benchmark's own thread.
#ifndef TALIQ_BENCH_RATIO_H_
#define TALIQ_BENCH_RATIO_H_

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace taliq::bench {

enum class Clock {
  // The thread's CPU time, as in the report's CPU column: other work on the
  // machine disturbs it less than the wall clock.
  kThreadCpu,
  // For work spread over threads, processes or the kernel's writeback.
  kWall,
};

inline double Now(Clock clock) {
  timespec now;
  clock_gettime(clock == Clock::kThreadCpu ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs the timed loop of `state` over `body`; returns seconds per iteration
// by `clock`.
template <typename Body>
double TimeLoop(benchmark::State& state, const Body& body, Clock clock = Clock::kThreadCpu) {
  const double start = Now(clock);
  for (auto _ : state) body();
  return (Now(clock) - start) / static_cast<double>(state.iterations());
}

// TimeLoop for a benchmark whose argument is the bytes each iteration
// processes; reports that throughput too.
template <typename Body>
double TimeBytesLoop(benchmark::State& state, const Body& body) {
  const double seconds = TimeLoop(state, body);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  return seconds;
}

// `size` bytes of a fixed pattern (i * 131 + 7) that neither repeats within a
// cache line nor compresses away.
template <typename Bytes = std::string>
Bytes PatternBytes(size_t size) {
  Bytes data(size, 0);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<typename Bytes::value_type>(i * 131 + 7);
  return data;
}

inline std::map<std::string, std::vector<double>>& RecordedSeconds() {
  static std::map<std::string, std::vector<double>> recorded;
  return recorded;
}

// Adds one run of `name` that took `seconds` per iteration.
inline void Record(const std::string& name, double seconds) {
  RecordedSeconds()[name].push_back(seconds);
}

// The median of `values` (the upper one of an even count); 0 when there are none.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The median of the runs recorded under `name`; 0 when there are none.
inline double Recorded(const std::string& name) {
  const auto found = RecordedSeconds().find(name);
  if (found == RecordedSeconds().end()) return 0;
  return Median(found->second);
}

// Ratios measured in several rounds of one run: their median and how far the rounds spread.
struct RoundRatios {
  double median = 0;
  double low = 0;
  double high = 0;
  // The interquartile range over the median: how far the middle half of the rounds spread.
  double spread = 0;
};

inline RoundRatios SummariseRounds(std::vector<double> ratios) {
  RoundRatios summary;
  if (ratios.empty()) return summary;
  std::sort(ratios.begin(), ratios.end());
  const size_t last = ratios.size() - 1;
  summary.median = ratios[ratios.size() / 2];
  summary.low = ratios.front();
  summary.high = ratios.back();
  const double first_quartile = ratios[last / 4];
  const double third_quartile = ratios[last - last / 4];
  summary.spread = summary.median > 0 ? (third_quartile - first_quartile) / summary.median : 0;
  return summary;
}

// The machine's load average over the last minute; -1 when it is unknown.
inline double LoadAverage() {
  double load[1];
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Sets the "load" counter of `state` to the load average now.
inline void ReportLoad(benchmark::State& state) { state.counters["load"] = LoadAverage(); }

// Sets `counter` on `state` to the time recorded for `reference` over
// `seconds`, when both are known, and the "load" counter; returns the ratio,
// or 0.
inline double ReportRatio(benchmark::State& state, const std::string& counter,
                          const std::string& reference, double seconds) {
  ReportLoad(state);
  const double reference_seconds = Recorded(reference);
  if (reference_seconds <= 0 || seconds <= 0) return 0;
  const double ratio = reference_seconds / seconds;
  state.counters[counter] = ratio;
  return ratio;
}

}  // namespace taliq::bench

#endif  // TALIQ_BENCH_RATIO_H_
