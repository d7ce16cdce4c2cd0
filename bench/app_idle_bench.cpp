// What the suite's applications cost while a user does nothing, beside the
// minimal Qt window of the start benchmark, each measured from outside its
// process:
// - signed out: taliq-files and taliq-contacts as started (the account
//   window over the main window, its logo animating as it does for a user);
// - signed in: the same applications run by app_idle_signed_in, which signs
//   up and in through the account window on a taliq-supernode of its own on
//   loopback (each row starts one), then is left alone on a static screen.
// After 5 s of settling (counted from the start, or from the sign-in), the
// CPU time of every thread (/proc/PID/stat) and the context switches of
// every thread (/proc/PID/task/*/status, the wake-ups) are read over 10 s.
// Each row runs the reference first, then ours, offscreen and, when Xvfb
// starts, on a virtual X display.
//
// Counters: "core_pct" our share of one core, "reference_core_pct" the
// reference's, "wakeups_per_s" and "reference_wakeups_per_s", and "load";
// the signed-in rows add "sign_in_s", the time from the start to the
// sign-in. The aim, when nothing but that logo animates, is a few percent
// of a core; signed in, where nothing animates, it is 1%.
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
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "bench/xvfb_display.h"
#include "tests/servers/supernode_server.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr auto kSettle = std::chrono::seconds(5);
constexpr auto kMeasured = std::chrono::seconds(10);
// A registration waits for the supernode's confirmations; under load a
// sign-up and sign-in may take a few minutes.
constexpr auto kSignInLimit = std::chrono::minutes(5);
constexpr char kSupernodeAddress[] = "127.0.0.161";
constexpr char kLeafAddress[] = "127.0.0.162";
// What app_idle_signed_in prints once signed in.
constexpr char kSignedInLine[] = "walk idle: done";

struct Cost {
  double core_fraction = -1;
  double wakeups_per_s = -1;
  // Signed-in runs: the time to the sign-in, or what went wrong.
  double ready_s = 0;
  std::string error;
};

// A program to measure: its arguments, the variables it gets beside ours,
// and, for a program that must first reach a state, the line it prints
// there (its output goes to `log`).
struct Launch {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::string ready_line;
  std::string log = "/dev/null";
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Waits for `line` in `log` while `pid` runs; the seconds it took, or -1.
double AwaitLine(pid_t pid, const std::string& log, const std::string& line) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < kSignInLimit) {
    if (ReadFile(log).find(line) != std::string::npos) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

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

// Starts the program, lets it settle (after its ready line, if any),
// measures it and ends it.
Cost Measure(const Launch& launch) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name == "QT_QPA_PLATFORM" || name == "DISPLAY") continue;
    if (name.starts_with("XDG_") && name.ends_with("_DIR")) continue;
    variables.push_back(text);
  }
  variables.insert(variables.end(), launch.environment.begin(), launch.environment.end());
  std::vector<char*> env;
  for (std::string& v : variables) env.push_back(v.data());
  env.push_back(nullptr);
  std::vector<std::string> arguments = {launch.program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, launch.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  Cost cost;
  if (rc != 0) {
    cost.error = "cannot start " + launch.program;
    return cost;
  }
  const auto end = [pid] {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  };
  if (!launch.ready_line.empty()) {
    cost.ready_s = AwaitLine(pid, launch.log, launch.ready_line);
    if (cost.ready_s < 0) {
      end();
      const std::string log = ReadFile(launch.log);
      cost.error = "no \"" + launch.ready_line + "\": " + log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
      return cost;
    }
  }
  std::this_thread::sleep_for(kSettle);
  const long long ticks_before = CpuTicks(pid);
  const long long switches_before = Switches(pid);
  std::this_thread::sleep_for(kMeasured);
  const long long ticks_after = CpuTicks(pid);
  const long long switches_after = Switches(pid);
  end();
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

// The variables of a program run in `home`, on the platform of the row.
std::vector<std::string> HomeEnvironment(const fs::path& home, bool on_xvfb) {
  std::vector<std::string> environment;
  if (on_xvfb) {
    environment.push_back("DISPLAY=" + Display().name());
  } else {
    environment.push_back("QT_QPA_PLATFORM=offscreen");
  }
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  environment.push_back("HOME=" + home.string());
  environment.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  environment.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  environment.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  environment.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
  environment.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  return environment;
}

void Report(benchmark::State& state, const Cost& reference, const Cost& ours) {
  state.counters["core_pct"] = ours.core_fraction * 100;
  state.counters["reference_core_pct"] = reference.core_fraction * 100;
  state.counters["wakeups_per_s"] = ours.wakeups_per_s;
  state.counters["reference_wakeups_per_s"] = reference.wakeups_per_s;
  taliq::bench::ReportLoad(state);
}

// Signed out: the program as a person starts it.
void Idle(benchmark::State& state, const char* program, bool on_xvfb) {
  if (on_xvfb && !Display().error().empty()) {
    state.SkipWithError(Display().error().c_str());
    return;
  }
  for (auto _ : state) {
    taliq::test::TempDir home;
    const std::vector<std::string> environment = HomeEnvironment(home.path(), on_xvfb);
    const Cost reference =
        Measure({::taliq::test::BuildPath(TALIQ_MINIMAL_WINDOW_BINARY), {}, environment, "", "/dev/null"});
    const Cost ours = Measure({::taliq::test::BuildPath(program), {}, environment, "", "/dev/null"});
    Report(state, reference, ours);
  }
}

// Signed in: app_idle_signed_in signs up and in on a supernode of this run,
// then the program is measured as it sits signed in.
void IdleSignedIn(benchmark::State& state, const char* application, bool on_xvfb) {
  if (on_xvfb && !Display().error().empty()) {
    state.SkipWithError(Display().error().c_str());
    return;
  }
  for (auto _ : state) {
    taliq::test::SupernodeServer supernode;
    if (const std::string error = supernode.Start(kSupernodeAddress); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    taliq::test::TempDir folder;
    std::vector<std::string> environment = HomeEnvironment(folder.path() / "home", on_xvfb);
    const Cost reference =
        Measure({::taliq::test::BuildPath(TALIQ_MINIMAL_WINDOW_BINARY), {}, environment, "", "/dev/null"});
    environment.push_back(std::string("TALIQ_OVERLAY_BOOTSTRAP=") + kSupernodeAddress + ":" +
                          std::to_string(supernode.port()));
    environment.push_back(std::string("TALIQ_OVERLAY_BIND_ADDRESS=") + kLeafAddress);
    environment.push_back("TALIQ_WALK_FOLDER=" + folder.path().string());
    const Cost ours = Measure({::taliq::test::BuildPath(TALIQ_IDLE_SIGNED_IN_BINARY),
                               {application},
                               environment,
                               kSignedInLine,
                               (folder.path() / "application.log").string()});
    if (!ours.error.empty()) {
      state.SkipWithError(ours.error.c_str());
      return;
    }
    Report(state, reference, ours);
    state.counters["sign_in_s"] = ours.ready_s;
  }
}

BENCHMARK_CAPTURE(Idle, files_signed_out_offscreen, TALIQ_FILES_BINARY, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Idle, contacts_signed_out_offscreen, TALIQ_CONTACTS_BINARY, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleSignedIn, files_signed_in_offscreen, "files", false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleSignedIn, contacts_signed_in_offscreen, "contacts", false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Idle, files_signed_out_xvfb, TALIQ_FILES_BINARY, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Idle, contacts_signed_out_xvfb, TALIQ_CONTACTS_BINARY, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleSignedIn, files_signed_in_xvfb, "files", true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleSignedIn, contacts_signed_in_xvfb, "contacts", true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
