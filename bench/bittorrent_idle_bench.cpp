// An idle seeding bt-fetch beside an idle seeding transmission-daemon, both holding the same
// torrent on loopback with an opentracker and nobody downloading: the share of one core each
// uses over the measured span ("ours_core_pct", "transmission_core_pct"), their ratio
// ("cpu_vs_transmission": ours over transmission's, the bar is at most 2) and how often each
// process wakes ("*_wakeups_per_s", the voluntary context switches of all its threads), with the
// load average at the end ("load1"). The span is 60 s; TALIQ_BT_IDLE_SECONDS sets another.
//
// When TALIQ_BT_FETCH_BASELINE names another bt-fetch build, it seeds too, idle beside the
// others over the same span ("baseline_core_pct"): the way to weigh an idle-loop change on a
// machine whose load moves.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/bittorrent_swarm.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace taliq::bench::bt;

constexpr char kTrackerIp[] = "127.0.0.95";
constexpr char kTransmissionIp[] = "127.0.0.96";
constexpr char kOursIp[] = "127.0.0.97";
constexpr char kBaselineIp[] = "127.0.0.98";
constexpr int64_t kContentMiB = 64;

int IdleSeconds() {
  const char* value = std::getenv("TALIQ_BT_IDLE_SECONDS");
  const int seconds = value ? std::atoi(value) : 0;
  return seconds > 0 ? seconds : 60;
}

void BM_IdleSeeding(benchmark::State& state) {
  char pattern[] = "/tmp/taliq_bt_idle_XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  {
    const uint16_t port = taliq::test::FreePort(kTrackerIp);
    std::unique_ptr<Content> content;
    std::unique_ptr<taliq::test::Opentracker> tracker;
    std::unique_ptr<taliq::test::TransmissionPeer> transmission;
    try {
      content = std::make_unique<Content>(root / "content", kContentMiB, 0,
                                          taliq::test::Opentracker::HttpUrl(kTrackerIp, port));
      tracker =
          std::make_unique<taliq::test::Opentracker>(kTrackerIp, port, (root / "tracker").string(),
                                                     std::vector<std::string>{content->hash_hex()});
      transmission = std::make_unique<taliq::test::TransmissionPeer>(
          kTransmissionIp, (root / "transmission").string());
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
    if (transmission && transmission->Add(content->torrent(), content->seed_folder())) {
      auto seeder = [&](const std::string& program, const char* ip, const std::string& name) {
        return std::make_unique<Process>(
            std::vector<std::string>{program, "--home", (root / name).string(), "--bind", ip,
                                     "--seed-from", content->seed_file(), "--seed-time", "100000",
                                     content->torrent()},
            (root / (name + ".log")).string());
      };
      const std::unique_ptr<Process> ours = seeder(::taliq::test::BuildPath(BT_FETCH_PATH), kOursIp, "home");
      const char* baseline_path = std::getenv("TALIQ_BT_FETCH_BASELINE");
      const std::unique_ptr<Process> baseline =
          baseline_path ? seeder(baseline_path, kBaselineIp, "baseline") : nullptr;
      const bool ready = taliq::test::WaitUntil(
          [&] {
            return transmission->Complete() && LogSaysComplete((root / "home.log").string()) &&
                   (!baseline || LogSaysComplete((root / "baseline.log").string()));
          },
          std::chrono::minutes(2));
      if (!ready) state.SkipWithError("the seeders did not get ready");
      // Past the first announces and the peers' first exchange.
      std::this_thread::sleep_for(std::chrono::seconds(10));
      const int seconds = IdleSeconds();
      for (auto _ : state) {
        if (!ready) break;
        const Usage ours_before = ours->Now();
        const Usage baseline_before = baseline ? baseline->Now() : Usage{};
        const Usage transmission_before = UsageOf(transmission->pid());
        const int64_t ours_woken = WakeUpsOf(ours->pid());
        const int64_t baseline_woken = baseline ? WakeUpsOf(baseline->pid()) : 0;
        const int64_t transmission_woken = WakeUpsOf(transmission->pid());
        const double start = WallSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double span = WallSeconds() - start;
        state.SetIterationTime(span);
        const double ours_pct = 100.0 * (ours->Now().cpu_seconds - ours_before.cpu_seconds) / span;
        const double transmission_pct =
            100.0 * (UsageOf(transmission->pid()).cpu_seconds - transmission_before.cpu_seconds) /
            span;
        state.counters["ours_core_pct"] = ours_pct;
        state.counters["transmission_core_pct"] = transmission_pct;
        if (transmission_pct > 0) state.counters["cpu_vs_transmission"] = ours_pct / transmission_pct;
        state.counters["ours_wakeups_per_s"] =
            static_cast<double>(WakeUpsOf(ours->pid()) - ours_woken) / span;
        state.counters["transmission_wakeups_per_s"] =
            static_cast<double>(WakeUpsOf(transmission->pid()) - transmission_woken) / span;
        if (baseline) {
          state.counters["baseline_core_pct"] =
              100.0 * (baseline->Now().cpu_seconds - baseline_before.cpu_seconds) / span;
          state.counters["baseline_wakeups_per_s"] =
              static_cast<double>(WakeUpsOf(baseline->pid()) - baseline_woken) / span;
        }
        state.counters["ours_peak_mib"] = static_cast<double>(ours->Now().peak_kib) / 1024.0;
        state.counters["transmission_peak_mib"] =
            static_cast<double>(UsageOf(transmission->pid()).peak_kib) / 1024.0;
        ReportLoad(state);
      }
    } else if (transmission) {
      state.SkipWithError("transmission-daemon did not take the torrent");
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

BENCHMARK(BM_IdleSeeding)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
