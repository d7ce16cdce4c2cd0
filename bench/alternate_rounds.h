// Ours and a reference timed by the wall clock in alternating rounds of one
// benchmark, reported as medians with the load average.
//
// Each iteration of the benchmark's loop is one round: the reference runs,
// then ours, each after `reset` has prepared the same starting point. The
// report sets `counter` to the median of the rounds' ratios (the reference's
// time over ours: above 1 ours is faster), "ours_s" and "reference_s" to the
// medians of the times, "spread" to how far the rounds' ratios spread, and the
// label to the load average over 1, 5 and 15 minutes.
//
// Thread safety: call from the benchmark's own thread.
#ifndef TALIQ_BENCH_ALTERNATE_ROUNDS_H_
#define TALIQ_BENCH_ALTERNATE_ROUNDS_H_

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio.h"

namespace taliq::bench {

struct AlternateTimes {
  double ours = 0;
  double reference = 0;
  RoundRatios ratio;
};

template <typename Ours, typename Reference, typename Reset>
AlternateTimes AlternateRounds(benchmark::State& state, const Ours& ours,
                               const Reference& reference, const Reset& reset) {
  std::vector<double> ours_times;
  std::vector<double> reference_times;
  std::vector<double> ratios;
  for (auto _ : state) {
    reset();
    double start = Now(Clock::kWall);
    reference();
    const double reference_seconds = Now(Clock::kWall) - start;
    reset();
    start = Now(Clock::kWall);
    ours();
    const double ours_seconds = Now(Clock::kWall) - start;
    ours_times.push_back(ours_seconds);
    reference_times.push_back(reference_seconds);
    if (ours_seconds > 0) ratios.push_back(reference_seconds / ours_seconds);
  }
  return {Median(ours_times), Median(reference_times), SummariseRounds(ratios)};
}

inline std::string LoadAverages() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "load unknown";
  char text[64];
  std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

inline void ReportAlternate(benchmark::State& state, const AlternateTimes& times,
                            const char* counter) {
  state.counters[counter] = times.ratio.median;
  state.counters["spread"] = times.ratio.spread;
  state.counters["ours_s"] = times.ours;
  state.counters["reference_s"] = times.reference;
  state.SetLabel(LoadAverages());
}

}  // namespace taliq::bench

#endif  // TALIQ_BENCH_ALTERNATE_ROUNDS_H_
