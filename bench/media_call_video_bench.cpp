// Call video at 128 × 128 and 15 frames a second over loopback, from a camera frame to the whole
// JPEG on the receiving side: ours (a sending process whose media manager scales the frame,
// codes the JPEG and cuts it into call-video packets, our relay, the other manager's receiver
// filling the call's frame buffer) against GStreamer (videotestsrc ! jpegenc ! rtpjpegpay !
// udpsink in one process, udpsrc ! rtpjpegdepay ! fakesink in another).
//
// Latency: our sending process writes the monotonic time of each frame to a pipe as it hands
// the frame to its manager, and the bench stamps each whole frame it takes from the buffer;
// GStreamer's sender prints a line per frame right after its source (identity) and its
// receiver one per depayloaded frame (fakesink), both stamped as the bench reads them (see
// Pair for how frames are paired); the first frames (loading and warming up) are left out. CPU: the sending process's time on the processor (every thread's
// schedstat) from the first measured frame to the last, per frame.
//
// Each iteration runs one round of both, alternating which goes first. Counters: ours_ms and
// gst_ms (median latency), latency_vs_gst (ours over GStreamer's; the bar is 2), ours_cpu_ms
// and gst_cpu_ms (per frame), cpu_vs_gst (the bar is 1.5), lost (frames either side lost),
// ambiguous (our arrivals that could not be paired: latency past a frame period), and the load
// average as the label.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/alternate_rounds.h"
#include "foundation/application_table.h"
#include "foundation/socket_interface.h"
#include "media/engine/av_bitmap.h"
#include "media/streaming/media_manager.h"
#include "media/streaming/rtp_tunnel.h"
#include "platform/call_video_frame.h"
#include "tests/servers/bittorrent_peers.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kIp[] = "127.0.0.47";
constexpr int32_t kSide = 128;
constexpr int kFrames = 60;
// Frames left out at the start of each round.
constexpr int kWarmFrames = 8;
constexpr auto kFramePeriod = std::chrono::nanoseconds(1'000'000'000 / 15);

int64_t NowNs() { return Clock::now().time_since_epoch().count(); }

// Nanoseconds every thread of `pid` has run so far.
int64_t ProcessCpuNs(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  int64_t total = 0;
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    int64_t ns = 0;
    if (in >> ns) total += ns;
  }
  ::closedir(dir);
  return total;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Round {
  std::vector<double> latencies_ms;
  double cpu_ms_per_frame = 0;
  int lost = 0;
  // Frames that arrived while an earlier one of theirs had already been paired.
  int ambiguous = 0;
};

// Pairs the frames sent and received, from kWarmFrames on, and takes the sender's CPU per
// frame between the stamps of the first and the last measured frame.
//
// By order (GStreamer): the n-th frame received is the n-th sent. Its lines are printed from
// each process's main loop, off the streaming threads, so a frame's line from the receiver can
// come before the sender's; both go the same way, and the difference of the n-th lines is the
// latency plus the difference of two like delays.
//
// Otherwise (ours, whose stamps are taken on the path itself) each frame received pairs with
// the last one sent before it arrived: the relay lets a new sender through only after a few
// packets, so the first frames may be lost and the n-th received need not be the n-th sent.
// That holds while a frame arrives within a frame period (66 ms); a frame sent that gets two
// arrivals counts as ambiguous.
Round Pair(const std::vector<int64_t>& sent, const std::vector<int64_t>& received,
           int64_t cpu_first, int64_t cpu_last, bool by_order) {
  Round round;
  round.cpu_ms_per_frame =
      static_cast<double>(cpu_last - cpu_first) / 1e6 / (kFrames - 1 - kWarmFrames);
  if (by_order) {
    round.lost = std::max(0, static_cast<int>(sent.size()) - static_cast<int>(received.size()));
    for (size_t i = kWarmFrames; i < std::min(sent.size(), received.size()); ++i) {
      round.latencies_ms.push_back(static_cast<double>(received[i] - sent[i]) / 1e6);
    }
    return round;
  }
  std::vector<bool> paired(sent.size(), false);
  int arrived = 0;
  for (int64_t at : received) {
    const auto after = std::upper_bound(sent.begin(), sent.end(), at);
    if (after == sent.begin()) continue;
    const size_t index = static_cast<size_t>(after - sent.begin()) - 1;
    ++arrived;
    if (paired[index]) {
      ++round.ambiguous;
      continue;
    }
    paired[index] = true;
    if (index >= static_cast<size_t>(kWarmFrames))
      round.latencies_ms.push_back(static_cast<double>(at - sent[index]) / 1e6);
  }
  round.lost = static_cast<int>(sent.size()) - arrived;
  return round;
}

// A ball moving over black, as GStreamer's "ball" pattern draws it.
void Draw(std::vector<uint8_t>& rgba, int frame) {
  std::fill(rgba.begin(), rgba.end(), uint8_t{0});
  const double cx = 64 + 40 * std::cos(frame * 0.2);
  const double cy = 64 + 40 * std::sin(frame * 0.3);
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > 100) continue;
      uint8_t* p = &rgba[(static_cast<size_t>(y) * kSide + x) * 4];
      p[0] = p[1] = p[2] = p[3] = 255;
    }
  }
}

taliq::media::tmmeOptions RelayOptions(const std::string& relay) {
  taliq::media::tmmeOptions options;
  options.settings = [relay] {
    taliq::media::tmmeSettings settings;
    settings.rtpRelayAddress = relay;
    settings.bindAddress = kIp;
    return settings;
  };
  return options;
}

// The sending process: waits for a byte on `go`, then sends kFrames frames at 15 a second
// through its own manager, writing each frame's start time to `stamps`.
[[noreturn]] void OurSender(const std::string& relay, int go, int stamps) {
  char byte = 0;
  if (::read(go, &byte, 1) != 1) ::_exit(1);
  taliq::CurrentApplicationID = 1;
  taliq::net::InitSocketInterface();
  {
    taliq::media::tmme caller(RelayOptions(relay));
    caller.SetRTPTunnel(101, 104);
    std::vector<uint8_t> rgba(static_cast<size_t>(kSide) * kSide * 4);
    auto next = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      Draw(rgba, i);
      const int64_t now = NowNs();
      if (::write(stamps, &now, sizeof now) != sizeof now) break;
      taliq::media::engine::TAVBitmap bitmap(rgba.data(), kSide, kSide);
      bool modified = false;
      caller.VideoData(bitmap, i / 15.0, modified);
      caller.VideoProgress();
      next += kFramePeriod;
      std::this_thread::sleep_until(next);
    }
    caller.DevicesOff();
  }
  ::close(stamps);
  ::_exit(0);
}

Round Ours() {
  int go[2], stamps[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return {};
  if (::pipe2(stamps, O_CLOEXEC) != 0) return {};
  const uint16_t port = taliq::test::FreePort(kIp);
  const std::string relay_at = std::string(kIp) + ":" + std::to_string(port);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    ::close(stamps[0]);
    OurSender(relay_at, go[0], stamps[1]);
  }
  ::close(go[0]);
  ::close(stamps[1]);

  std::vector<int64_t> sent;
  std::vector<int64_t> received;
  int64_t cpu_first = 0;
  int64_t cpu_last = 0;
  {
    taliq::media::tsip relay(kIp, port);
    relay.AddTunnel(101, 102);
    relay.AddTunnel(103, 104);
    taliq::media::tmme callee(RelayOptions(relay_at));
    callee.SetRTPTunnel(103, 102);
    std::string frame;
    while (taliq::platform::TakeCompleteVideoFrame(frame)) {
    }
    const char byte = 1;
    if (::write(go[1], &byte, 1) != 1) return {};
    bool sending = true;
    const auto limit = Clock::now() + kFramePeriod * kFrames + std::chrono::seconds(10);
    while (Clock::now() < limit && (sending || received.size() < sent.size())) {
      pollfd wait{stamps[0], POLLIN, 0};
      if (sending && ::poll(&wait, 1, 0) > 0) {
        int64_t stamp = 0;
        if (::read(stamps[0], &stamp, sizeof stamp) == sizeof stamp) {
          sent.push_back(stamp);
          const int index = static_cast<int>(sent.size()) - 1;
          if (index == kWarmFrames) cpu_first = ProcessCpuNs(child);
          if (index == kFrames - 1) cpu_last = ProcessCpuNs(child);
        } else {
          sending = false;
        }
      }
      if (taliq::platform::TakeCompleteVideoFrame(frame)) received.push_back(NowNs());
      // Once the sender is done, a frame not here a second later is lost.
      if (!sending && !sent.empty() && NowNs() - sent.back() > 1'000'000'000) break;
      // The buffer has nothing to wait on: it is looked at every 50 µs.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    callee.DevicesOff();
  }
  ::close(go[1]);
  ::close(stamps[0]);
  ::waitpid(child, nullptr, 0);
  return Pair(sent, received, cpu_first, cpu_last, false);
}

// A gst-launch-1.0 -v pipeline whose standard output the bench reads line by line.
class GstProcess {
 public:
  explicit GstProcess(const std::vector<std::string>& pipeline) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {"gst-launch-1.0", "-v"};
    argv.insert(argv.end(), pipeline.begin(), pipeline.end());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~GstProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  GstProcess(const GstProcess&) = delete;
  GstProcess& operator=(const GstProcess&) = delete;

  // Reads what is there and returns how many new lines name `element`'s buffers.
  int Frames(const std::string& element) {
    char buffer[8192];
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, 0) <= 0) return 0;
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return 0;
    pending_.append(buffer, static_cast<size_t>(n));
    int frames = 0;
    const std::string mark = "last-message = chain   ******* (" + element + ":sink)";
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      frames += pending_.substr(0, end).find(mark) != std::string::npos;
      pending_.erase(0, end + 1);
    }
    return frames;
  }
  pid_t pid() const { return pid_; }
  int fd() const { return fd_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
};

Round Gstreamer() {
  const uint16_t port = taliq::test::FreePort(kIp);
  GstProcess sink({"udpsrc", std::string("address=") + kIp, "port=" + std::to_string(port),
                   "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=JPEG,"
                   "payload=26",
                   "!", "rtpjpegdepay", "!", "fakesink", "silent=false", "sync=false"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  GstProcess source({"videotestsrc", "is-live=true", "pattern=ball", "!",
                     "video/x-raw,format=I420,width=128,height=128,framerate=15/1", "!",
                     "identity", "silent=false", "!", "jpegenc", "!", "rtpjpegpay", "!",
                     "udpsink", std::string("host=") + kIp, "port=" + std::to_string(port),
                     "sync=false"});
  std::vector<int64_t> sent;
  std::vector<int64_t> received;
  int64_t cpu_first = 0;
  int64_t cpu_last = 0;
  const auto limit = Clock::now() + kFramePeriod * kFrames + std::chrono::seconds(15);
  while (Clock::now() < limit) {
    // Both outputs are waited on, so a line is stamped as soon as it can be read.
    pollfd wait[2] = {{source.fd(), POLLIN, 0}, {sink.fd(), POLLIN, 0}};
    ::poll(wait, 2, 5);
    for (int n = source.Frames("identity0"); n > 0 && sent.size() < kFrames; --n) {
      sent.push_back(NowNs());
      const int index = static_cast<int>(sent.size()) - 1;
      if (index == kWarmFrames) cpu_first = ProcessCpuNs(source.pid());
      if (index == kFrames - 1) cpu_last = ProcessCpuNs(source.pid());
    }
    for (int n = sink.Frames("fakesink0"); n > 0; --n) received.push_back(NowNs());
    if (sent.size() == kFrames &&
        (received.size() >= sent.size() || NowNs() - sent.back() > 1'000'000'000))
      break;
  }
  return Pair(sent, received, cpu_first, cpu_last, true);
}

void BM_CallVideoBesideGstreamer(benchmark::State& state) {
  taliq::net::InitSocketInterface();
  taliq::CurrentApplicationID = 1;
  std::vector<double> ours_ms, gst_ms, ours_cpu, gst_cpu;
  int lost = 0;
  int ambiguous = 0;
  bool gst_first = true;
  for (auto _ : state) {
    Round ours, gst;
    if (gst_first) {
      gst = Gstreamer();
      ours = Ours();
    } else {
      ours = Ours();
      gst = Gstreamer();
    }
    gst_first = !gst_first;
    lost += ours.lost + gst.lost;
    ambiguous += ours.ambiguous + gst.ambiguous;
    ours_ms.insert(ours_ms.end(), ours.latencies_ms.begin(), ours.latencies_ms.end());
    gst_ms.insert(gst_ms.end(), gst.latencies_ms.begin(), gst.latencies_ms.end());
    ours_cpu.push_back(ours.cpu_ms_per_frame);
    gst_cpu.push_back(gst.cpu_ms_per_frame);
  }
  const double ours_latency = Median(ours_ms);
  const double gst_latency = Median(gst_ms);
  const double ours_cpu_ms = Median(ours_cpu);
  const double gst_cpu_ms = Median(gst_cpu);
  state.counters["ours_ms"] = ours_latency;
  state.counters["gst_ms"] = gst_latency;
  state.counters["latency_vs_gst"] = gst_latency > 0 ? ours_latency / gst_latency : 0;
  state.counters["ours_cpu_ms"] = ours_cpu_ms;
  state.counters["gst_cpu_ms"] = gst_cpu_ms;
  state.counters["cpu_vs_gst"] = gst_cpu_ms > 0 ? ours_cpu_ms / gst_cpu_ms : 0;
  state.counters["lost"] = lost;
  state.counters["ambiguous"] = ambiguous;
  state.SetLabel(taliq::bench::LoadAverages());
}

BENCHMARK(BM_CallVideoBesideGstreamer)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
