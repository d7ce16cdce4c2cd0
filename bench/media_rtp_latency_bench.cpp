// End-to-end latency of 20 ms A-law packets at 50 per second over loopback: our transmitter to
// our receiver, against GStreamer (fdsrc ! rtppcmapay ! udpsink to udpsrc ! rtppcmadepay !
// fdsink, fed and read through pipes). Every payload carries its send time; latency is the
// arrival time minus it. Each iteration sends 100 packets through both, alternating which goes
// first. "ours_us" and "gst_us" are the median latencies, "vs_gst" ours over GStreamer's (the
// bar is 1.5), "lost" the packets either lost; "load1" is the load average at the end.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/socket_interface.h"
#include "media/streaming/rtp_receiver.h"
#include "media/streaming/rtp_transmitter.h"
#include "tests/servers/media_peers.h"

// Measures both sides with one clock in one process: Payload stamps each packet just before it is
// handed over, and LatencyOf subtracts that stamp when the packet comes back. Ours collects the
// differences in TimingReceiver's callback, while Gstreamer writes to one child pipeline and cuts
// another's output back into packets. Both receiving ends are set up before their senders, and
// both wait a little after the last packet for late arrivals. The benchmark reduces each run to a
// median, and counts whatever is short of kPackets as lost.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// At one packet every 20 ms, 100 packets make about 2 seconds of sending per side.
constexpr int kPackets = 100;
constexpr char kIp[] = "127.0.0.43";

// The raw tick count is taken as nanoseconds, which is the period of steady_clock in libstdc++.
int64_t NowNs() { return Clock::now().time_since_epoch().count(); }

std::string Payload() {
  // 8000 samples a second at one byte each give 160 bytes for 20 ms. The stamp overwrites the
  // first 8 bytes; the size must stay 160, since both receiving sides recognise a packet by it.
  std::string payload(160, static_cast<char>(0xD5));
  const int64_t now = NowNs();
  std::memcpy(payload.data(), &now, sizeof now);
  return payload;
}

int64_t LatencyOf(std::string_view payload) {
  int64_t sent = 0;
  std::memcpy(&sent, payload.data(), sizeof sent);
  return NowNs() - sent;
}

// Takes a copy because it sorts. With 100 values it picks index 50, the upper of the two middle
// ones; 0 means that nothing arrived.
double MedianUs(std::vector<int64_t> ns) {
  if (ns.empty()) return 0;
  std::sort(ns.begin(), ns.end());
  return static_cast<double>(ns[ns.size() / 2]) / 1000.0;
}

// Port 0 leaves the choice to the system when the socket is bound.
sockaddr_in Address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, kIp, &address.sin_addr);
  return address;
}

class TimingReceiver : public taliq::media::unaRTPReceiver {
 public:
  using unaRTPReceiver::unaRTPReceiver;
  void onPayload(const sockaddr_in&, std::string_view, std::string_view payload) override {
    // A payload of another size is left out, so it shows up in the lost count.
    if (payload.size() != 160) return;
    std::lock_guard<std::mutex> lock(mutex);
    latencies.push_back(LatencyOf(payload));
  }
  std::mutex mutex;
  std::vector<int64_t> latencies;
};

std::vector<int64_t> Ours() {
  const sockaddr_in bind = Address(0);
  auto receiver = taliq::media::unaMake<TimingReceiver>(&bind, nullptr, false, nullptr, 1, true, false);
  receiver->setBind2ip(kIp);
  receiver->start();
  while (receiver->portLocal() == "<none>") std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const sockaddr_in to = Address(static_cast<uint16_t>(std::stoi(receiver->portLocal())));
  auto transmitter = taliq::media::unaMake<taliq::media::unaRTPTransmitter>(bind, 8, false, false, 1, nullptr);
  transmitter->receiver()->setBind2ip(kIp);
  transmitter->open();
  transmitter->destAdd(true, to, nullptr, true, false, 0);
  // Deadlines advance from a fixed start, so the time spent in transmit doesn't add up and slow
  // the 50 packets per second.
  auto next = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    transmitter->transmit(160, Payload());
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Held while the return value is copied, as onPayload may still be appending.
  std::lock_guard<std::mutex> lock(receiver->mutex);
  return receiver->latencies;
}

// A gst-launch pipeline with a pipe on standard input or output.
struct Piped {
  Piped(const std::vector<std::string>& argv, bool feed) {
    int fds[2];
    // Close-on-exec keeps these descriptors out of other children, where a stray copy would hold
    // the pipe open. The dup2 below makes a copy without the flag, so the child keeps just its
    // standard end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, feed ? fds[0] : fds[1], feed ? 0 : 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    fd = feed ? fds[1] : fds[0];
    ::close(feed ? fds[0] : fds[1]);
  }
  ~Piped() {
    ::close(fd);
    // The check matters because kill with pid -1 would signal every process we may signal. The
    // wait then reaps the child, so that repeated iterations leave no zombies.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
  int fd = -1;
};

std::vector<int64_t> Gstreamer() {
  const uint16_t port = taliq::test::FreePort(kIp);
  Piped sink({"gst-launch-1.0", "-q", "udpsrc", std::string("address=") + kIp,
              "port=" + std::to_string(port),
              "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMA,payload=8",
              "!", "rtppcmadepay", "!", "fdsink", "fd=1", "sync=false"},
             false);
  taliq::test::WaitForPort(kIp, port, true);
  Piped source({"gst-launch-1.0", "-q", "fdsrc", "fd=0", "blocksize=160", "do-timestamp=true", "!",
                "audio/x-alaw,rate=8000,channels=1", "!", "rtppcmapay", "!", "udpsink",
                std::string("host=") + kIp, "port=" + std::to_string(port)},
               true);
  // Time spent waiting in the pipe counts as latency, so the source gets a moment to start before
  // the first stamped packet is written.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<int64_t> latencies;
  std::string pending;
  auto drain = [&] {
    char buffer[4096];
    for (;;) {
      pollfd wait{sink.fd, POLLIN, 0};
      if (::poll(&wait, 1, 0) <= 0) return;
      const ssize_t n = ::read(sink.fd, buffer, sizeof buffer);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      // A pipe keeps no packet boundaries: a read of 400 bytes yields two payloads and leaves 80
      // bytes pending for the next read.
      while (pending.size() >= 160) {
        latencies.push_back(LatencyOf(pending));
        pending.erase(0, 160);
      }
    }
  };
  auto next = Clock::now();
  for (int i = 0; i < kPackets; ++i) {
    const std::string payload = Payload();
    if (::write(source.fd, payload.data(), payload.size()) != 160) break;
    next += std::chrono::milliseconds(20);
    while (Clock::now() < next) {
      pollfd wait{sink.fd, POLLIN, 0};
      // Rounded down to whole milliseconds, so in the last fraction poll returns at once and the
      // loop spins until the deadline. Waiting in poll rather than sleeping lets an arrival be
      // timed as soon as it is readable.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
      if (::poll(&wait, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) > 0) drain();
    }
  }
  const auto end = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < end) {
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return latencies;
}

void BM_RtpLatencyBesideGstreamer(benchmark::State& state) {
  taliq::net::InitSocketInterface();
  std::vector<double> ours;
  std::vector<double> gst;
  int64_t lost = 0;
  bool gstFirst = true;
  for (auto _ : state) {
    std::vector<int64_t> a;
    std::vector<int64_t> b;
    if (gstFirst) {
      b = Gstreamer();
      a = Ours();
    } else {
      a = Ours();
      b = Gstreamer();
    }
    gstFirst = !gstFirst;
    lost += (kPackets - static_cast<int64_t>(a.size())) + (kPackets - static_cast<int64_t>(b.size()));
    ours.push_back(MedianUs(a));
    gst.push_back(MedianUs(b));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(gst.begin(), gst.end());
  // The middle of the per-iteration medians; with 4 iterations that is index 2, the third
  // smallest.
  const double ourMedian = ours[ours.size() / 2];
  const double gstMedian = gst[gst.size() / 2];
  state.counters["ours_us"] = ourMedian;
  state.counters["gst_us"] = gstMedian;
  // Ours is on top here, so below 1 means ours is faster; 0 stands for no GStreamer figure.
  state.counters["vs_gst"] = gstMedian > 0 ? ourMedian / gstMedian : 0;
  state.counters["lost"] = static_cast<double>(lost);
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

// An even count gives each side the first turn equally often.
BENCHMARK(BM_RtpLatencyBesideGstreamer)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
