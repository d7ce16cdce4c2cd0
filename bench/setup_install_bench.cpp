// A full installation by the real taliq-setup, as a user's first run: the
// program is started with "+app:5" (so it makes its 3 s start wait) in a
// fresh home, offscreen or on a virtual X display (Xvfb, Qt's xcb platform,
// as on a desktop), with its autopilot walking the wizard through the
// welcome, licence and install pages to Finish, against a local nginx that
// serves a catalogue of the updater, the run-time libraries (12,500 real
// files, about 200 MiB) and the files application (a 30 MiB real library
// as one entry, above the unpacker's whole-in-memory limit).
//
// Each run reports the program's peak resident memory ("peak_MiB", from
// wait4, as /usr/bin/time -v tells it; "peak_vs_bar", 60 MiB over the peak,
// is above 1 when the bar holds) and, measured inside the program, how long
// after the start wait the window was first painted ("in_process_paint_s",
// as the autopilot tells it; the whole start from the exec on is
// setup_start_bench's). A first installation of each suite outside the runs
// (the warm-up) fills the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/local_https_server.h"
#include "bench/ratio.h"
#include "bench/real_files.h"
#include "bench/xvfb_display.h"
#include "platform/spawn.h"
#include "tests/support/build_paths.h"

// POSIX leaves this declaration to the program; Install copies the variables from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kPeakBarMiB = 60;
constexpr uint64_t kLibrariesBytes = uint64_t{200} << 20;
constexpr size_t kLibrariesFiles = 12500;
// PickRealFiles stops taking shared libraries at this many bytes, then adds headers until both
// together reach kLibrariesBytes or the file count is reached.
constexpr uint64_t kLibrariesSharedBytes = uint64_t{80} << 20;
constexpr uint64_t kLargestSmallFile = uint64_t{8} << 20;
// This exact file must exist on the machine: copy_file throws when it is absent.
constexpr const char kLargeFile[] = "/usr/lib/x86_64-linux-gnu/libicudata.so.72.1";
constexpr auto kRunLimit = std::chrono::minutes(5);
// An array and not a pointer, so that sizeof gives its length where the number behind it is read.
constexpr char kPaintNote[] = "autopilot: first paint ";

// Works in one pass over the input, so an ampersand it writes is never escaped again. The full
// names contain b tags and go into a double-quoted attribute, which the raw characters would
// break. Apostrophes pass unchanged.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

void WriteText(const fs::path& path, const std::string& text, fs::perms perms) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the text is on file before
  // the permissions change and before anything reads it.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// The served catalogue and packages, for the whole program.
class Suite {
 public:
  static Suite& Get(bool real_files) {
    // Each suite is built the first time it is asked for, so a run filtered to the demo packages
    // never copies or packs the real files. Both last until the program exits, when their folders
    // are removed.
    if (real_files) {
      static Suite real(true);
      return real;
    }
    static Suite demo(false);
    return demo;
  }
  ~Suite() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const std::string& error() const { return error_; }
  bool real_files() const { return real_files_; }
  const fs::path& dir() const { return dir_; }
  std::string host() const { return https_.host(); }
  std::string ca() const { return https_.ca(); }

 private:
  // Lays out one folder per application, packs each, writes the catalogue and only then starts the
  // server. A failed step stores its message in `error_` and returns early, so callers must check
  // error() before they install.
  explicit Suite(bool real_files) : real_files_(real_files) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char name[] = "/tmp/taliq-install-bench-XXXXXX";
    dir_ = ::mkdtemp(name);
    if (!https_.error().empty()) {
      error_ = https_.error();
      return;
    }
    const fs::path tree = dir_ / "tree";
    const fs::path updates = https_.www() / "software/updates";
    fs::create_directories(updates);
    const auto script = [](const std::string& what) {
      return "#!/bin/sh\n# " + what + " of the benchmark's suite\nexit 0\n";
    };
    const auto plist = [](const std::string& executable) {
      return "<plist><dict><key>CFBundleExecutable</key><string>" + executable +
             "</string></dict></plist>\n";
    };
    constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec;
    constexpr fs::perms kPlain =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
        fs::perms::others_read;

    WriteText(tree / "update/Setup.app/Contents/MacOS/Setup", script("updater"), kExecutable);
    WriteText(tree / "update/Setup.app/Contents/Info.plist", plist("Setup"), kPlain);
    WriteText(tree / "files/Files.app/Contents/MacOS/Files", script("files application"),
              kExecutable);
    WriteText(tree / "files/Files.app/Contents/Info.plist", plist("Files"), kPlain);
    if (real_files) {
      fs::create_directories(tree / "files/Files.app/Contents/Resources");
      fs::copy_file(kLargeFile, tree / "files/Files.app/Contents/Resources/data.bin");
      for (const taliq::bench::RealFile& file : taliq::bench::PickRealFiles(
               kLibrariesFiles, kLibrariesSharedBytes, kLibrariesBytes, kLargestSmallFile)) {
        // The first "libraries" is the application's folder, which the archive leaves out; the
        // second stays in the entry names. /usr/include/zlib.h becomes the entry
        // libraries/include/zlib.h.
        const fs::path copy = tree / "libraries/libraries" / file.relative;
        fs::create_directories(copy.parent_path());
        fs::copy_file(file.path, copy);
      }
    } else {
      WriteText(tree / "libraries/libraries/README.txt", "Run-time libraries.\n", kPlain);
    }

    struct Application {
      int id;
      const char* key;
      const char* full_name;
    };
    const Application applications[] = {{0, "update", "<b>Taliq</b> Update"},
                                        {100, "libraries", "<b>Run-Time</b> Libraries"},
                                        {5, "files", "<b>Taliq</b> Files"}};
    std::string catalogue = "<software>\n";
    for (const Application& application : applications) {
      const fs::path folder = tree / application.key;
      const std::string zip = (updates / (std::string(application.key) + ".zip")).string();
      // The "sh" after the script is its $0, so the folder and the archive arrive as $1 and $2 and
      // need no quoting of their own. Changing into the folder first makes the entry names
      // relative to it.
      if (taliq::platform::RunProgram(
              "sh", {"-c", "cd \"$1\" && zip -qrX \"$2\" .", "sh", folder.string(), zip}) != 0) {
        error_ = "zip failed";
        return;
      }
      // The catalogue states both sizes from what was really packed: the archive's own and the sum
      // of its regular files.
      uint64_t unpacked = 0;
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) unpacked += entry.file_size();
      }
      catalogue += "<application id=\"" + std::to_string(application.id) + "\" name=\"" +
                   application.key + "\" fullname=\"" + Escaped(application.full_name) +
                   "\" version=\"1.3.0\" filename_mac=\"" + application.key +
                   ".zip\" size_mac=\"" + std::to_string(fs::file_size(zip)) + "\" macsize=\"" +
                   std::to_string(unpacked) + "\"><description>" +
                   Escaped(std::string(application.full_name) + " 1.3.0") +
                   "</description></application>\n";
      std::printf("%s: %.1f MiB packed, %.1f MiB unpacked\n", application.key,
                  static_cast<double>(fs::file_size(zip)) / (1 << 20),
                  static_cast<double>(unpacked) / (1 << 20));
    }
    // Only the archives are served. The tree has to stay until the loop above has packed and
    // measured every folder.
    fs::remove_all(tree);
    std::ofstream(https_.www() / "software/update.xml") << catalogue << "</software>\n";
    https_.Start();
    error_ = https_.error();
  }

  const bool real_files_;
  taliq::bench::LocalHttpsServer https_;
  fs::path dir_;
  std::string error_;
};

// The paint time is set only when `error` is empty; the peak and the wall time are set whenever
// the program ended by itself within the limit.
struct Outcome {
  std::string error;
  double peak_mib = 0;
  double paint_seconds = 0;
  double wall_seconds = 0;
};

// The virtual display of the runs on X, for the whole program.
const taliq::bench::XvfbDisplay& Display() {
  // Made on first use, and asked for only by runs on X, so the offscreen rows do not need Xvfb.
  static taliq::bench::XvfbDisplay display;
  return display;
}

// One installation into a fresh home, offscreen or on the virtual display.
Outcome Install(const Suite& suite, bool on_x) {
  Outcome outcome;
  const fs::path home = suite.dir() / "home";
  // Every run of a suite uses the same folder, so what the run before installed has to go first,
  // and two runs must never overlap.
  fs::remove_all(home);
  fs::create_directories(home / "Desktop");
  const fs::path log = suite.dir() / "program.log";

  const std::vector<std::pair<std::string, std::string>> settings = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_DESKTOP_DIR", (home / "Desktop").string()},
      {"TALIQ_UPDATE_HOST", suite.host()},
      {"TALIQ_UPDATE_CA", suite.ca()},
      {"QT_QPA_PLATFORM", on_x ? "xcb" : "offscreen"},
      {"TALIQ_SETUP_AUTOPILOT", "1"}};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string key = text.substr(0, text.find('='));
    // Dropping both keeps the program off the desktop this benchmark was started from; a run on X
    // gets the virtual display's DISPLAY further down.
    if (key == "DISPLAY" || key == "WAYLAND_DISPLAY") continue;
    // An inherited variable that is also in `settings` is left out, since with two entries of one
    // name the program might read the old one.
    if (std::none_of(settings.begin(), settings.end(),
                     [&](const auto& setting) { return setting.first == key; })) {
      environment.push_back(text);
    }
  }
  for (const auto& [key, value] : settings) environment.push_back(key + "=" + value);
  if (on_x) environment.push_back("DISPLAY=" + Display().name());
  // These pointers lead into the strings of `environment`, which must not change or grow until the
  // program has been spawned.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = ::taliq::test::BuildPath(TALIQ_SETUP_BINARY);
  std::string parameter = "+app:5";
  char* argv[] = {program.data(), parameter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Truncating matters: a paint note left by an earlier run would otherwise be found in this one's
  // log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Has to follow the open, as the actions run in the order added. Sharing one open file, the two
  // streams also share its offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    outcome.error = "taliq-setup could not be started";
    return outcome;
  }
  int status = 0;
  rusage usage{};
  // wait4 returns 0 while the program runs and fills in `usage` when it reaps it. The wall time
  // can come out up to about 20 ms long, the pause between two looks.
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() - start > kRunLimit) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      // The blocking wait4 after the kill reaps the process, so none is left behind when the run
      // is given up.
      outcome.error = "the installation did not end";
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux gives ru_maxrss in KiB: 61440 is 60 MiB.
  outcome.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024;

  std::stringstream text;
  // A missing or empty log leaves the text empty, which ends in one of the errors below; the same
  // goes for version.ini.
  text << std::ifstream(log).rdbuf();
  const std::string output = text.str();
  const size_t note = output.find(kPaintNote);
  std::stringstream version;
  version << std::ifstream(home / ".local/share/Taliq/version.ini").rdbuf();
  // The checks go from the cause to its effects: a program that crashed or returned an error is
  // reported as such, not as a missing note or file. Each message carries the program's output.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    outcome.error = "taliq-setup failed: " + output;
  } else if (note == std::string::npos) {
    outcome.error = "no first paint was noted: " + output;
  } else if (version.str().find("[libraries]") == std::string::npos ||
             version.str().find("[files]") == std::string::npos ||
             !fs::exists(home / "Desktop/Taliq Files.app/Contents/MacOS/Files") ||
             (suite.real_files() &&
              !fs::exists(home / "Desktop/Taliq Files.app/Contents/Resources/data.bin"))) {
    outcome.error = "the installation is incomplete: " + output;
  } else {
    // sizeof counts the closing zero, hence the - 1: the note is 23 characters, so parsing starts
    // 23 past its beginning. strtod stops at the first character that is not part of the number
    // and gives 0 when there is none.
    outcome.paint_seconds = std::strtod(output.c_str() + note + sizeof kPaintNote - 1, nullptr);
  }
  return outcome;
}

void BM_FullInstall(benchmark::State& state) {
  const bool real_files = state.range(0) != 0;
  const bool on_x = state.range(1) != 0;
  state.SetLabel(std::string(real_files ? "real files" : "demo packages") +
                 (on_x ? ", Xvfb" : ", offscreen"));
  Suite& suite = Suite::Get(real_files);
  // A suite or display that failed to start skips the row here, before any installation is tried.
  if (!suite.error().empty()) return state.SkipWithError(suite.error().c_str());
  if (on_x && !Display().error().empty()) return state.SkipWithError(Display().error().c_str());
  // Google Benchmark has no timed warm-up for a fixed iteration count.
  static bool warm[2][2] = {{false, false}, {false, false}};
  // The flags outlive the repetitions, so each pair of arguments warms up once: one unmeasured
  // installation, then three measured ones. The flag is set before the outcome is known, so a
  // failed warm-up is not tried again.
  if (!std::exchange(warm[real_files][on_x], true)) {
    const std::string error = Install(suite, on_x).error;
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  Outcome outcome;
  for (auto _ : state) {
    outcome = Install(suite, on_x);
    if (!outcome.error.empty()) return state.SkipWithError(outcome.error.c_str());
    // With one iteration per repetition, the counters below describe the same installation as this
    // time. It runs from just before the spawn to the exit, so it includes the program's start
    // wait.
    state.SetIterationTime(outcome.wall_seconds);
  }
  state.counters["peak_MiB"] = outcome.peak_mib;
  // A peak of 48 MiB gives 1.25, one of 80 MiB gives 0.75.
  state.counters["peak_vs_bar"] = kPeakBarMiB / outcome.peak_mib;
  state.counters["in_process_paint_s"] = outcome.paint_seconds;
  // Read after the run, so the average also holds the load of the installation itself.
  taliq::bench::ReportLoad(state);
}

// One installation per run, three runs for a median, after one to warm up.
BENCHMARK(BM_FullInstall)
    ->ArgNames({"real", "xvfb"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
