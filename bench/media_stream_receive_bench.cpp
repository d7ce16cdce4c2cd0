// The streaming receiver beside GStreamer, both pulling from one
// gst-rtsp-server (tests/servers/rtsp_server.py) in a network namespace of
// the benchmark's own:
// - Start: the time from the server seeing DESCRIBE to the first decoded
//   PCM block, for our receiver (as `media-stream receive` runs it) on the
//   A-law mount against `rtspsrc ! rtppcmadepay ! alawdec ! fakesink` (its
//   first buffer), in rounds that alternate which goes first. Both moments
//   are taken from the same polling of the two logs, so the polling delay
//   falls on both. "vs_gst" is GStreamer's median over ours; the bar is
//   1/1.5 (ours at most 1.5 times).
// - CPU: receiving and decoding MPEG audio at 128 kbit/s (44.1 kHz stereo)
//   for TALIQ_BENCH_MPA_SECONDS (default 300) with the built `media-stream
//   receive` against `rtspsrc ! rtpmpadepay ! mpegaudioparse !
//   mpg123audiodec ! fakesink` (the decoder takes only parsed frames),
//   each process's own CPU seconds from wait4. "vs_gst_cpu" is GStreamer's
//   over ours; the bar is 1/1.2.
// Every row prints the load average ("load").
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "foundation/socket_interface.h"
#include "media/base/object.h"
#include "media/base/socket_layer.h"
#include "media/streaming/ip_receiver.h"
#include "tests/servers/bittorrent_peers.h"
#include "tests/servers/media_peers.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;
namespace tb = taliq::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kIp[] = "127.0.0.1";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Counts how often `needle` appears in `text`.
size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// One server for the whole run; its log is where DESCRIBE shows.
struct Server {
  fs::path dir = fs::temp_directory_path() / ("taliq-receive-bench-" + std::to_string(getpid()));
  fs::path log = dir / "server.log";
  std::optional<taliq::test::GstRtspServer> server;
  bool ready = false;

  Server() {
    fs::create_directories(dir);
    ready = taliq::test::EnterPrivateNetwork((dir / "net.log").string());
    if (ready) {
      server.emplace(kIp, log);
      ready = server->ready();
    }
  }
  ~Server() {
    server.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  size_t Describes() const { return Count(ReadAll(log), "request DESCRIBE"); }
  // Waits for the server's next DESCRIBE after `seen` of them; its moment.
  std::optional<Clock::time_point> NextDescribe(size_t seen, Clock::time_point until) const {
    while (Clock::now() < until) {
      if (Describes() > seen) return Clock::now();
      std::this_thread::sleep_for(200us);
    }
    return std::nullopt;
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

// Ours: the receiver as `media-stream receive` drives it. Seconds from the
// server's DESCRIBE to the first decoded block; negative when none came. The
// opening may wait for the server's answers, so DESCRIBE is watched from a
// thread of its own.
double OursToFirstBlock(Server& s, const std::string& uri) {
  std::atomic<int64_t> first{0};
  const size_t seen = s.Describes();
  const auto until = Clock::now() + 10s;
  std::optional<Clock::time_point> describe;
  std::thread watcher([&] { describe = s.NextDescribe(seen, until); });
  double seconds = -1;
  {
    auto receiver = taliq::media::unaMake<taliq::media::TunaIPReceiver>();
    receiver->setOnDataAvailable([&](taliq::media::unaComponent*, void*, uint32_t len) {
      int64_t none = 0;
      if (len > 0) {
        first.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
      }
    });
    receiver->setURI(uri);
    if (receiver->open()) {
      while (first.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(200us);
    }
    watcher.join();
    if (describe && first.load() != 0) {
      const Clock::time_point block{Clock::duration(first.load())};
      seconds = std::chrono::duration<double>(block - *describe).count();
    }
    receiver->close();
  }
  return seconds;
}

// GStreamer: the first buffer fakesink reports, line-buffered into a log.
double GstToFirstBuffer(Server& s, const std::string& uri) {
  const fs::path log = s.dir / "gst-start.log";
  fs::remove(log);
  const size_t seen = s.Describes();
  taliq::test::ChildProcess gst({"stdbuf", "-oL", "gst-launch-1.0", "-v", "rtspsrc",
                                 "location=" + uri, "!", "rtppcmadepay", "!", "alawdec", "!",
                                 "fakesink", "silent=false"},
                                log.string());
  const auto until = Clock::now() + 10s;
  const auto describe = s.NextDescribe(seen, until);
  std::optional<Clock::time_point> buffer;
  while (describe && Clock::now() < until) {
    if (ReadAll(log).find("last-message = chain") != std::string::npos) {
      buffer = Clock::now();
      break;
    }
    std::this_thread::sleep_for(200us);
  }
  gst.Kill();
  if (!describe || !buffer) return -1;
  return std::chrono::duration<double>(*buffer - *describe).count();
}

void BM_DescribeToFirstPcm(benchmark::State& state) {
  Server& s = TheServer();
  if (!s.ready) {
    state.SkipWithError("no network namespace or no gst-rtsp-server");
    return;
  }
  if (!taliq::net::InitSocketInterface()) {
    state.SkipWithError("cannot load the socket interface");
    return;
  }
  taliq::media::startup(257);
  const std::string uri = s.server->url("/alaw");
  std::vector<double> ours;
  std::vector<double> theirs;
  bool ours_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      const double seconds = run_ours ? OursToFirstBlock(s, uri) : GstToFirstBuffer(s, uri);
      if (seconds < 0) {
        state.SkipWithError(run_ours ? "our receiver decoded nothing" : "GStreamer got nothing");
        taliq::media::shutdown();
        return;
      }
      (run_ours ? ours : theirs).push_back(seconds);
      // Lets the shared media wind down, so every start is a cold one.
      std::this_thread::sleep_for(300ms);
    }
    ours_first = !ours_first;
  }
  taliq::media::shutdown();
  const double ours_ms = tb::Median(ours) * 1000;
  const double theirs_ms = tb::Median(theirs) * 1000;
  state.counters["ours_ms"] = ours_ms;
  state.counters["gst_ms"] = theirs_ms;
  state.counters["vs_gst"] = ours_ms > 0 ? theirs_ms / ours_ms : 0;
  tb::ReportLoad(state);
}
BENCHMARK(BM_DescribeToFirstPcm)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs `argv` for `seconds`, ends it with SIGINT (both end cleanly on it) and
// returns its CPU seconds; negative when it failed.
double CpuOf(const std::vector<std::string>& argv, const fs::path& log, int seconds) {
  taliq::test::ChildProcess child(argv, log.string());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  ::kill(child.pid(), SIGINT);
  rusage usage{};
  const int code = child.Wait(&usage);
  if (code != 0 && code != 130) return -1;
  return CpuSeconds(usage);
}

void BM_MpaReceiveCpu(benchmark::State& state) {
  Server& s = TheServer();
  if (!s.ready) {
    state.SkipWithError("no network namespace or no gst-rtsp-server");
    return;
  }
  const char* asked = std::getenv("TALIQ_BENCH_MPA_SECONDS");
  const int seconds = asked != nullptr ? std::max(5, std::atoi(asked)) : 300;
  const std::string uri = s.server->url("/mpa");
  double ours = 0;
  double theirs = 0;
  bool ours_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool run_ours = (turn == 0) == ours_first;
      // Our program keeps listening a little past the window, so SIGINT ends it.
      const double cpu =
          run_ours ? CpuOf({::taliq::test::BuildPath(TALIQ_MEDIA_STREAM_BINARY), "receive", uri, "--out",
                            (s.dir / "mpa.wav").string(), "--seconds",
                            std::to_string(seconds + 60)},
                           s.dir / "ours-mpa.log", seconds)
                   : CpuOf({"gst-launch-1.0", "-e", "rtspsrc", "location=" + uri, "!",
                            "rtpmpadepay", "!", "mpegaudioparse", "!", "mpg123audiodec", "!", "fakesink"},
                           s.dir / "gst-mpa.log", seconds);
      if (cpu < 0) {
        state.SkipWithError(run_ours ? "media-stream receive failed" : "gst-launch failed");
        return;
      }
      (run_ours ? ours : theirs) += cpu;
    }
    ours_first = !ours_first;
  }
  state.counters["ours_cpu_s"] = ours / static_cast<double>(state.iterations());
  state.counters["gst_cpu_s"] = theirs / static_cast<double>(state.iterations());
  state.counters["vs_gst_cpu"] = ours > 0 ? theirs / ours : 0;
  tb::ReportLoad(state);
}
BENCHMARK(BM_MpaReceiveCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
