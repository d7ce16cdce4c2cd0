// What the suite's applications cost while a user does nothing: taliq-files
// and taliq-contacts started signed out (the account window over the main
// window, its logo animating as it does for a user), beside the minimal Qt
// window of the start benchmark, each measured from outside its process.
// After 5 s of settling, the CPU time of every thread (/proc/PID/stat) and
// the context switches of every thread (/proc/PID/task/*/status, the
// wake-ups) are read over 10 s. Each row runs the reference first, then ours,
// offscreen and, when Xvfb starts, on a virtual X display.
//
// Counters: "core_pct" our share of one core, "reference_core_pct" the
// reference's, "wakeups_per_s" and "reference_wakeups_per_s", and "load".
// The aim, when nothing but that logo animates, is a few percent of a core;
// once the account window is gone nothing animates and the aim is 1%.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "bench/xvfb_display.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr auto kSettle = std::chrono::seconds(5);
constexpr auto kMeasured = std::chrono::seconds(10);

struct Cost {
  double core_fraction = -1;
  double wakeups_per_s = -1;
};

// User and system ticks of the whole process.
long long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoll(field);
    if (index == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

// Context switches of every thread of the process.
long long Switches(pid_t pid) {
  long long total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:")) {
        total += std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

// Starts `program` with `environment` added, lets it settle, measures it and ends it.
Cost Measure(const std::string& program, const std::vector<std::string>& environment) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name == "QT_QPA_PLATFORM" || name == "DISPLAY") continue;
    variables.push_back(text);
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> env;
  for (std::string& v : variables) env.push_back(v.data());
  env.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  Cost cost;
  if (rc != 0) return cost;
  std::this_thread::sleep_for(kSettle);
  const long long ticks_before = CpuTicks(pid);
  const long long switches_before = Switches(pid);
  std::this_thread::sleep_for(kMeasured);
  const long long ticks_after = CpuTicks(pid);
  const long long switches_after = Switches(pid);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(kMeasured).count();
  if (ticks_before >= 0 && ticks_after >= ticks_before) {
    cost.core_fraction =
        static_cast<double>(ticks_after - ticks_before) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
        seconds;
  }
  cost.wakeups_per_s = static_cast<double>(switches_after - switches_before) / seconds;
  return cost;
}

// One virtual display for every row that wants one, started at its first use.
const taliq::bench::XvfbDisplay& Display() {
  static const taliq::bench::XvfbDisplay display;
  return display;
}

void Idle(benchmark::State& state, const char* program, bool on_xvfb) {
  if (on_xvfb && !Display().error().empty()) {
    state.SkipWithError(Display().error().c_str());
    return;
  }
  const std::vector<std::string> platform =
      on_xvfb ? std::vector<std::string>{"DISPLAY=" + Display().name()}
              : std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"};
  for (auto _ : state) {
    taliq::test::TempDir home;
    std::vector<std::string> environment = platform;
    environment.push_back("HOME=" + home.path().string());
    environment.push_back("XDG_DATA_HOME=" + (home.path() / ".local/share").string());
    environment.push_back("XDG_CONFIG_HOME=" + (home.path() / ".config").string());
    const Cost reference =
        Measure(::taliq::test::BuildPath(TALIQ_MINIMAL_WINDOW_BINARY), environment);
    const Cost ours = Measure(::taliq::test::BuildPath(program), environment);
    state.counters["core_pct"] = ours.core_fraction * 100;
    state.counters["reference_core_pct"] = reference.core_fraction * 100;
    state.counters["wakeups_per_s"] = ours.wakeups_per_s;
    state.counters["reference_wakeups_per_s"] = reference.wakeups_per_s;
    taliq::bench::ReportLoad(state);
  }
}

BENCHMARK_CAPTURE(Idle, files_signed_out_offscreen, TALIQ_FILES_BINARY, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Idle, contacts_signed_out_offscreen, TALIQ_CONTACTS_BINARY, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Idle, files_signed_out_xvfb, TALIQ_FILES_BINARY, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Idle, contacts_signed_out_xvfb, TALIQ_CONTACTS_BINARY, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
