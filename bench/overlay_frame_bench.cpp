// Frames decoded per second by the overlay's frame parser from a stream of mixed frames (3 to
// 65,533 bytes) fed in 1,500-byte reads, beside a plain loopback TCP echo of the same bytes
// read in 1,500-byte reads. Prints the ratio of the two frame rates at exit.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "bench/loopback_pair.h"
#include "overlay/packet.h"

namespace {

using taliq::overlay::BuildFrame;
using taliq::overlay::FrameParser;
using taliq::overlay::FrameView;

constexpr size_t kRead = 1500;

struct Stream {
  std::string bytes;
  size_t frames = 0;
};

// Mostly small frames, some of a few kilobytes, a few up to the largest.
const Stream& MixedStream() {
  // Built once on first use from a fixed seed, so both benchmarks move the very same bytes and
  // their frame rates can be divided.
  static const Stream stream = [] {
    Stream s;
    std::mt19937 rng(7);
    while (s.bytes.size() < (8u << 20)) {
      const unsigned pick = rng() % 100;
      // Sizes count the 3-byte header. A pick of 0 to 69 keeps 3 to 202 bytes, 70 to 94 gives 3 to
      // 4,098, and 95 to 99 gives 3 to 65,533 (65,530 + 3).
      size_t frame = 3 + rng() % 200;
      if (pick >= 95) {
        frame = 3 + rng() % 65531;
      } else if (pick >= 70) {
        frame = 3 + rng() % 4096;
      }
      // The header is taken off to get the payload length, so a frame of 3 has an empty payload.
      s.bytes += BuildFrame(static_cast<uint8_t>(rng()), std::string(frame - 3, 'p'));
      ++s.frames;
    }
    return s;
  }();
  return stream;
}

std::atomic<double> parser_rate{0};
std::atomic<double> echo_rate{0};

// Prints from its destructor at exit, when both rates are in. A rate still at zero, as when a
// filter leaves one benchmark out, prints nothing.
struct RatioPrinter {
  ~RatioPrinter() {
    if (parser_rate > 0 && echo_rate > 0) {
      std::printf("overlay frame parser / loopback echo frame rate: %.2f\n",
                  parser_rate.load() / echo_rate.load());
    }
  }
} ratio_printer;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FrameParser(benchmark::State& state) {
  const Stream& stream = MixedStream();
  size_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    FrameParser parser;
    FrameView view;
    for (size_t at = 0; at < stream.bytes.size(); at += kRead) {
      parser.Feed(std::string_view(stream.bytes).substr(at, kRead));
      // A read may end inside a frame or hold several, so the parser is emptied after each feed.
      // Any status but kFrame ends the loop; frames lost that way show in the count check below.
      while (parser.Next(&view) == FrameParser::Status::kFrame) {
        benchmark::DoNotOptimize(view.payload.data());
        ++frames;
      }
    }
  }
  if (frames != stream.frames * state.iterations()) state.SkipWithError("frame count differs");
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  parser_rate = static_cast<double>(frames) / Seconds(start);
}

void BM_LoopbackEcho(benchmark::State& state) {
  const Stream& stream = MixedStream();
  int client;
  int server;
  taliq::bench::LoopbackPair(client, server);
  std::thread echo([server] {
    std::string buffer(kRead, '\0');
    for (;;) {
      const ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      for (ssize_t done = 0; done < n;) {
        const ssize_t sent = send(server, buffer.data() + done, n - done, MSG_NOSIGNAL);
        if (sent <= 0) return;
        done += sent;
      }
    }
  });
  std::string buffer(kRead, '\0');
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Writing needs its own thread: the stream is over 8 MiB, and if nobody read the echo
    // meanwhile, the socket buffers would fill both ways and both ends would block in send.
    std::thread writer([client, &stream] {
      for (size_t done = 0; done < stream.bytes.size();) {
        const ssize_t sent = send(client, stream.bytes.data() + done,
                                  std::min(kRead, stream.bytes.size() - done), MSG_NOSIGNAL);
        if (sent <= 0) return;
        done += static_cast<size_t>(sent);
      }
    });
    for (size_t received = 0; received < stream.bytes.size();) {
      const ssize_t n = recv(client, buffer.data(), kRead, 0);
      if (n <= 0) break;
      received += static_cast<size_t>(n);
      benchmark::DoNotOptimize(buffer.data());
    }
    writer.join();
  }
  const double seconds = Seconds(start);
  // Shutdown makes the echo thread's blocked recv return, so the join can finish. The descriptors
  // are closed only after it, when no thread uses them.
  shutdown(client, SHUT_RDWR);
  echo.join();
  close(client);
  close(server);
  // The echo never looks at frame borders; its frame rate is the byte stream's known frame count
  // per pass.
  const double frames = static_cast<double>(stream.frames) * state.iterations();
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  echo_rate = frames / seconds;
}

// Wall time is used because the echo's work is spread over three threads.
BENCHMARK(BM_FrameParser)->UseRealTime()->MinWarmUpTime(0.2);
BENCHMARK(BM_LoopbackEcho)->UseRealTime()->MinWarmUpTime(0.2);

}  // namespace
