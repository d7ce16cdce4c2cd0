// taliq-files from exec to its first painted listing of a home folder of
// 10,000 entries, and its resident memory then, beside a plain Qt program
// that opens Qt's own file dialog on the same folder (file_dialog_window),
// in alternating rounds of one run. Both run offscreen and say on their
// standard output when their listing is painted ("painted" for ours, which
// then also saves a picture of it; "listed" for the reference), and the
// clock stops at that line. Ratios above 1: ours is
// faster (time) or smaller (memory); the targets are at most 2 times the
// reference's time and 3 times its memory, that is ratios of at least 0.5
// and 0.33.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "tests/support/temp_home.h"
#include "tests/support/build_paths.h"

extern char** environ;

namespace taliq::bench {
namespace {

namespace fsys = std::filesystem;

constexpr int kEntries = 10000;

struct Started {
  double seconds = 0;
  int64_t rss_kib = 0;
  bool ok = false;
};

int64_t ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// Starts `program` with `args`, waits for its line holding `painted` and
// measures.
Started Run(const std::string& program, const std::vector<std::string>& args,
            const std::string& painted) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const double start = Now(Clock::kWall);
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  Started result;
  if (spawned != 0) {
    close(out[0]);
    return result;
  }
  std::string text;
  pollfd wait{out[0], POLLIN, 0};
  while (text.find(painted) == std::string::npos && poll(&wait, 1, 60000) > 0) {
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  result.seconds = Now(Clock::kWall) - start;
  result.ok = text.find(painted) != std::string::npos;
  result.rss_kib = ResidentKiB(pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  return result;
}

void BM_FileWindowFirstListing(benchmark::State& state) {
  test::TempHome home;
  for (int i = 0; i < kEntries; ++i) {
    std::ofstream(home.home() / ("entry-" + std::to_string(i) + ".txt")) << i;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string grab = (home.home().parent_path() / "grab.png").string();
  setenv("TALIQ_FILES_GRAB", grab.c_str(), 1);
  const std::string folder = home.home().string();
  std::vector<double> time_ratios;
  std::vector<double> memory_ratios;
  for (auto _ : state) {
    const Started reference = Run(::taliq::test::BuildPath(TALIQ_FILE_DIALOG_WINDOW), {folder}, "listed");
    const Started ours = Run(::taliq::test::BuildPath(TALIQ_FILES_BINARY), {}, "taliq-files: painted");
    if (!reference.ok || !ours.ok) {
      state.SkipWithError("a program did not report its listing");
      return;
    }
    Record("file dialog", reference.seconds);
    Record("taliq-files", ours.seconds);
    state.SetIterationTime(ours.seconds);
    time_ratios.push_back(reference.seconds / ours.seconds);
    memory_ratios.push_back(static_cast<double>(reference.rss_kib) /
                            static_cast<double>(ours.rss_kib));
  }
  unsetenv("TALIQ_FILES_GRAB");
  const RoundRatios time = SummariseRounds(time_ratios);
  const RoundRatios memory = SummariseRounds(memory_ratios);
  state.counters["time_ratio"] = time.median;
  state.counters["time_ratio_low"] = time.low;
  state.counters["memory_ratio"] = memory.median;
  state.counters["memory_ratio_low"] = memory.low;
  ReportLoad(state);
}

BENCHMARK(BM_FileWindowFirstListing)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taliq::bench
