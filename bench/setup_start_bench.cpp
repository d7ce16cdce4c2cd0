// The setup program's real start, as a user sees it: from the exec of taliq-setup to the first
// painted frame of its window on a virtual X display (Xvfb, Qt's xcb platform), beside a minimal
// Qt 6 window (bench/minimal_qt_window.cpp) started the same way on the same display. Both are
// whole processes; each round starts the minimal window and then the program, each in a fresh
// home, so both meet the same load. Two launches, a row each:
//
// - BM_StartToFirstPaint: with a parameter, as another program starts it; its 3 s start wait is
//   taken off its time. Bar: at most 1.5 (goal 1.2).
// - BM_StartWithoutParameters: a user's launch, with no parameter and so no wait. Bar: at most
//   1.5.
//
// A small X11 probe in this process polls the display every millisecond: a mapped window of the
// started process (by its _NET_WM_PID) counts as painted once its pixels are not all one colour
// (the root window is black, so a window not painted yet is flat). "start_s" is the program's
// time, "minimal_s" the minimal window's, and "start_over_minimal" their ratio. "start_mapped_s"
// and "minimal_mapped_s" say when the probe first found each window mapped, "start_look_s" and
// "minimal_look_s" how long one look at the mapped window took: the probe sees a frame only at
// the end of a look that began after it was put.
//
// To measure a change, name an earlier build of the program in TALIQ_SETUP_BEFORE: each round
// then starts it too, before or after this build by turns, and the row adds "before_s" and
// "start_over_before" (below 1, this build starts faster).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/ratio.h"
#include "bench/xvfb_display.h"
#include "tests/support/build_paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kStartWaitSeconds = 3.0;
constexpr auto kPaintLimit = std::chrono::seconds(60);
constexpr auto kPollStep = std::chrono::milliseconds(1);
constexpr auto kStopLimit = std::chrono::seconds(10);

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Looks at the display for a painted window of one process.
class PaintProbe {
 public:
  explicit PaintProbe(const std::string& display) : x_(::XOpenDisplay(display.c_str())) {
    // A window may go between the query and the look at it.
    ::XSetErrorHandler(IgnoreXError);
    if (x_ != nullptr) pid_atom_ = ::XInternAtom(x_, "_NET_WM_PID", False);
    // Each look reads the window into a buffer that is freed after it. glibc's moving mmap
    // threshold gave a buffer as large as the last one freed fresh pages at every look (about
    // 570 page faults for the setup program's window, 7-10 ms a look, against 0.5 ms for the
    // smaller minimal window's reused heap buffer), so the larger window was seen painted later
    // for the probe's own reasons. A fixed threshold keeps every look's buffer in the heap.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  }
  ~PaintProbe() {
    if (x_ != nullptr) ::XCloseDisplay(x_);
  }
  PaintProbe(const PaintProbe&) = delete;
  PaintProbe& operator=(const PaintProbe&) = delete;

  bool open() const { return x_ != nullptr; }
  bool mapped() const { return mapped_; }

  // Whether a top-level window of `pid` shows a frame that is not one flat colour. mapped() then
  // tells whether the last look found such a window mapped, painted or not.
  bool Painted(pid_t pid) {
    mapped_ = false;
    Window root = DefaultRootWindow(x_);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (::XQueryTree(x_, root, &root, &parent, &children, &count) == 0) return false;
    bool painted = false;
    for (unsigned i = 0; i < count && !painted; ++i) painted = Shows(children[i], pid);
    if (children != nullptr) ::XFree(children);
    return painted;
  }

 private:
  bool Shows(Window window, pid_t pid) {
    XWindowAttributes attributes;
    if (::XGetWindowAttributes(x_, window, &attributes) == 0 ||
        attributes.map_state != IsViewable || attributes.width < 32 || attributes.height < 32) {
      return false;
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (::XGetWindowProperty(x_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format,
                             &items, &after, &data) != Success ||
        data == nullptr) {
      return false;
    }
    // Xlib hands 32-bit properties out as longs.
    const unsigned long owner = items == 1 && format == 32 ? *reinterpret_cast<unsigned long*>(data) : 0;
    ::XFree(data);
    if (owner != static_cast<unsigned long>(pid)) return false;
    mapped_ = true;
    XImage* image = ::XGetImage(x_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const bool varied = !Flat(*image);
    XDestroyImage(image);
    return varied;
  }

  // Whether every pixel of `image` has the first pixel's bytes.
  static bool Flat(const XImage& image) {
    const auto pixel_bytes = static_cast<size_t>(image.bits_per_pixel / 8);
    const size_t row_bytes = pixel_bytes * static_cast<size_t>(image.width);
    const char* first = image.data;
    for (size_t at = pixel_bytes; at < row_bytes; at += pixel_bytes) {
      if (std::memcmp(first, first + at, pixel_bytes) != 0) return false;
    }
    for (int y = 1; y < image.height; ++y) {
      if (std::memcmp(first, image.data + static_cast<size_t>(y) * image.bytes_per_line,
                      row_bytes) != 0) {
        return false;
      }
    }
    return true;
  }

  Display* x_;
  Atom pid_atom_ = 0;
  bool mapped_ = false;
};

// Where a start's time went, as the probe saw it: when it first found the window mapped, and how
// long its looks at the mapped window took (each reads the whole window back from the server).
struct StartSeen {
  double mapped = -1;
  double look_seconds = 0;
  int looks = 0;
};

// The display, the probe and a scratch folder, for the whole program.
class Bench {
 public:
  static Bench& Get() {
    static Bench bench;
    return bench;
  }
  ~Bench() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  const std::string& error() const { return error_; }

  // Starts `program` with `args` in a fresh home and returns the seconds from its exec to its
  // first painted frame, or -1 with error() set; then ends it.
  double TimeToPaint(const std::string& program, const std::vector<std::string>& args,
                     StartSeen* seen = nullptr) {
    const fs::path home = dir_ / "home";
    fs::remove_all(home);
    fs::create_directories(home / "Desktop");
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"HOME", home.string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_DESKTOP_DIR", (home / "Desktop").string()},
        {"DISPLAY", display_.name()},
        {"QT_QPA_PLATFORM", "xcb"}};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string key = text.substr(0, text.find('='));
      if (key == "WAYLAND_DISPLAY" || key.starts_with("TALIQ_") || key.starts_with("QT_")) continue;
      bool replaced = false;
      for (const auto& setting : settings) replaced = replaced || setting.first == key;
      if (!replaced) environment.push_back(text);
    }
    for (const auto& [key, value] : settings) environment.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {program};
    arguments.insert(arguments.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const std::string log = (dir_ / "program.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                    envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      error_ = program + " could not be started";
      return -1;
    }
    double seconds = -1;
    while (std::chrono::steady_clock::now() - start < kPaintLimit) {
      const auto look = std::chrono::steady_clock::now();
      const bool painted = probe_.Painted(pid);
      if (seen != nullptr && probe_.mapped()) {
        const auto now = std::chrono::steady_clock::now();
        if (seen->mapped < 0) seen->mapped = std::chrono::duration<double>(look - start).count();
        seen->look_seconds += std::chrono::duration<double>(now - look).count();
        ++seen->looks;
      }
      if (painted) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        break;
      }
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        error_ = program + " ended before it painted a window";
        return -1;
      }
      std::this_thread::sleep_for(kPollStep);
    }
    Stop(pid);
    if (seconds < 0) error_ = program + " painted no window";
    return seconds;
  }

 private:
  Bench() : probe_(display_.name()) {
    error_ = display_.error();
    if (error_.empty() && !probe_.open()) error_ = "the display cannot be opened";
    char name[] = "/tmp/taliq-start-bench-XXXXXX";
    if (::mkdtemp(name) != nullptr) {
      dir_ = name;
    } else if (error_.empty()) {
      error_ = "no scratch folder";
    }
  }

  // Ends `pid` as a session's end would, and kills it when it does not go.
  static void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto asked = std::chrono::steady_clock::now();
    while (::waitpid(pid, nullptr, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() - asked > kStopLimit) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  taliq::bench::XvfbDisplay display_;
  PaintProbe probe_;
  fs::path dir_;
  std::string error_;
};

// Rounds of the minimal window and the program started with `args`, whose first `wait` seconds
// are taken off its time; the earlier build named in TALIQ_SETUP_BEFORE goes before or after this
// one by turns.
void TimeStarts(benchmark::State& state, const std::vector<std::string>& args, double wait) {
  Bench& bench = Bench::Get();
  if (!bench.error().empty()) return state.SkipWithError(bench.error().c_str());
  const std::string minimal_binary = ::taliq::test::BuildPath(TALIQ_MINIMAL_WINDOW_BINARY);
  const std::string setup_binary = ::taliq::test::BuildPath(TALIQ_SETUP_BINARY);
  // Google Benchmark has no timed warm-up for a fixed iteration count: one round first fills
  // the page cache with both programs and their libraries.
  const char* before_binary = ::getenv("TALIQ_SETUP_BEFORE");
  static bool warm = false;
  if (!std::exchange(warm, true)) {
    bench.TimeToPaint(minimal_binary, {});
    if (before_binary != nullptr) bench.TimeToPaint(before_binary, args);
    bench.TimeToPaint(setup_binary, args);
    if (!bench.error().empty()) return state.SkipWithError(bench.error().c_str());
  }
  double minimal = 0;
  double ours = 0;
  double before = 0;
  // Sums over the rounds of what the probe saw (StartSeen).
  double minimal_mapped = 0;
  double ours_mapped = 0;
  double minimal_looks = 0;
  double ours_looks = 0;
  int minimal_look_count = 0;
  int ours_look_count = 0;
  static int round = 0;
  for (auto _ : state) {
    StartSeen minimal_seen;
    StartSeen ours_seen;
    const double reference = bench.TimeToPaint(minimal_binary, {}, &minimal_seen);
    // The two builds take turns at going first, so neither always follows the other's exit.
    const bool before_first = (round++ % 2) == 0;
    const auto time_before = [&] {
      return before_binary != nullptr ? bench.TimeToPaint(before_binary, args) : wait;
    };
    const double first = before_first ? time_before() : 0;
    const double program = bench.TimeToPaint(setup_binary, args, &ours_seen);
    const double earlier = before_first ? first : time_before();
    if (reference < 0 || earlier < 0 || program < 0) {
      return state.SkipWithError(bench.error().c_str());
    }
    minimal += reference;
    before += earlier - wait;
    ours += program - wait;
    minimal_mapped += minimal_seen.mapped;
    ours_mapped += ours_seen.mapped - wait;
    minimal_looks += minimal_seen.look_seconds;
    ours_looks += ours_seen.look_seconds;
    minimal_look_count += minimal_seen.looks;
    ours_look_count += ours_seen.looks;
    state.SetIterationTime(program - wait);
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["start_s"] = ours / rounds;
  state.counters["minimal_s"] = minimal / rounds;
  state.counters["start_over_minimal"] = ours / minimal;
  // When the probe first saw each window mapped, and how long one of its looks at it took: a
  // window mapped long before its first frame, or slow to read back, is seen painted later.
  state.counters["start_mapped_s"] = ours_mapped / rounds;
  state.counters["minimal_mapped_s"] = minimal_mapped / rounds;
  if (ours_look_count > 0) state.counters["start_look_s"] = ours_looks / ours_look_count;
  if (minimal_look_count > 0) {
    state.counters["minimal_look_s"] = minimal_looks / minimal_look_count;
  }
  if (before_binary != nullptr) {
    state.counters["before_s"] = before / rounds;
    state.counters["start_over_before"] = ours / before;
  }
  taliq::bench::ReportLoad(state);
}

// A parameter makes the program wait first, as it does when another program starts it.
void BM_StartToFirstPaint(benchmark::State& state) {
  TimeStarts(state, {"+app:5"}, kStartWaitSeconds);
}

// A user's launch from the menu or a terminal: no parameter, no wait.
void BM_StartWithoutParameters(benchmark::State& state) { TimeStarts(state, {}, 0); }

// Three rounds a repetition, three repetitions for a median.
BENCHMARK(BM_StartToFirstPaint)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(BM_StartWithoutParameters)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace
