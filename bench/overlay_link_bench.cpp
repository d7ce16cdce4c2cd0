// The leaf's send path: contact texts (command 181) queued with sendback on a real link thread
// and read by a supernode that only drains, beside a plain loopback echo of the same frames
// (write them to a socket whose peer sends every byte back, read them back) in the same run.
// "vs_echo" is the echo's time over the link's: at 0.5 the link moves half as many frames.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "foundation/scramblers_lanes.h"
#include "overlay/commands.h"
#include "overlay/link/link_queue.h"
#include "overlay/link/tpeer.h"
#include "overlay/packet.h"
#include "platform/plain_loop.h"
#include "tests/servers/scripted_supernode.h"

namespace {

using namespace taliq;
using namespace std::chrono_literals;

// Texts per batch: the queue fills while the link thread sends, as under a burst of presence
// texts to many contacts.
constexpr size_t kBatch = 2000;
constexpr size_t kTextBytes = 180;

std::string Text() {
  std::string text = "1a2b3c4d;";
  for (size_t i = text.size(); i < kTextBytes; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// A scratch HOME for the node's files, removed at the end.
class ScratchHome {
 public:
  ScratchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "taliq-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    setenv("HOME", path_.c_str(), 1);
  }
  ~ScratchHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::string path_;
};

// Counts the 181 frames arriving on a link after its opening, and wakes the main loop when
// `target` is reached.
struct Drain {
  std::atomic<uint64_t> texts{0};
  std::atomic<uint64_t> target{~uint64_t{0}};
  platform::PlainLoop* loop = nullptr;

  uint8_t reply_kind = overlay::REPLY_NORMAL;

  void Run(test::ScriptedConnection& c) {
    if (!c.Establish(reply_kind)) return;
    std::string pending;
    char buffer[1 << 16];
    while (!c.stopping()) {
      pollfd p{c.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t got = ::recv(c.fd(), buffer, sizeof buffer, 0);
      if (got <= 0) return;
      pending.append(buffer, static_cast<size_t>(got));
      size_t start = 0;
      uint64_t counted = 0;
      while (pending.size() - start >= overlay::kFrameHeaderSize) {
        const size_t length = static_cast<uint8_t>(pending[start]) |
                              static_cast<size_t>(static_cast<uint8_t>(pending[start + 1])) << 8;
        if (pending.size() - start < overlay::kFrameHeaderSize + length) break;
        if (static_cast<uint8_t>(pending[start + 2]) == overlay::CMD_CLIENT_SYNC) ++counted;
        start += overlay::kFrameHeaderSize + length;
      }
      pending.erase(0, start);
      if (counted > 0 && texts.fetch_add(counted) + counted >= target.load()) loop->Wake();
    }
  }
};

void BM_LoopbackEcho(benchmark::State& state) {
  // The frames as the link would send them, under the cipher of the drain's handshake.
  const std::string frame = overlay::LinkCipher(7, 0x1234).LinkFrame(overlay::CMD_CLIENT_SYNC, Text());
  std::string batch;
  for (size_t i = 0; i < kBatch; ++i) batch += frame;
  int pair[2];
  // A TCP connection over loopback, as the link's.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
  pair[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(pair[0], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("no loopback connection");
    return;
  }
  pair[1] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  std::jthread echo([fd = pair[1]](std::stop_token stop) {
    char buffer[1 << 16];
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      for (ssize_t done = 0; done < got;) {
        const ssize_t sent = ::send(fd, buffer + done, static_cast<size_t>(got - done), MSG_NOSIGNAL);
        if (sent <= 0) return;
        done += sent;
      }
    }
  });
  const int fd = pair[0];
  std::string back(1 << 16, '\0');
  const double seconds = bench::TimeLoop(
      state,
      [&] {
        size_t written = 0;
        size_t read = 0;
        while (read < batch.size()) {
          pollfd p{fd, static_cast<short>(POLLIN | (written < batch.size() ? POLLOUT : 0)), 0};
          ::poll(&p, 1, 100);
          if ((p.revents & POLLOUT) && written < batch.size()) {
            const ssize_t sent = ::send(fd, batch.data() + written, batch.size() - written,
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) written += static_cast<size_t>(sent);
          }
          if (p.revents & POLLIN) {
            const ssize_t got = ::recv(fd, back.data(), back.size(), MSG_DONTWAIT);
            if (got > 0) read += static_cast<size_t>(got);
          }
        }
      },
      bench::Clock::kWall);
  bench::Record("echo", seconds);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  ::shutdown(pair[0], SHUT_RDWR);
  echo.request_stop();
  echo.join();
  ::close(pair[0]);
  ::close(pair[1]);
}

// The link cipher alone on the batch's texts, on one thread: the part of a send that no
// socket can make faster. Argument 0: one frame at a time (LinkFrame); 1: queued open and sealed
// side by side, as the link's send queue does.
void BM_CipherAlone(benchmark::State& state) {
  const overlay::LinkCipher cipher(7, 0x1234);
  const std::string text = Text();
  const bool side_by_side = state.range(0) == 1;
  std::vector<overlay::QueuedFrame> frames(kBatch);
  std::vector<overlay::QueuedFrame*> open(kBatch);
  for (size_t i = 0; i < kBatch; ++i) open[i] = &frames[i];
  const double seconds = bench::TimeLoop(state, [&] {
    if (side_by_side) {
      for (size_t i = 0; i < kBatch; ++i) {
        frames[i] = overlay::OpenLinkFrame(cipher, overlay::CMD_CLIENT_SYNC, text);
      }
      overlay::SealFrames(open.data(), open.size());
      benchmark::DoNotOptimize(frames.data());
    } else {
      for (size_t i = 0; i < kBatch; ++i) {
        std::string frame = cipher.LinkFrame(overlay::CMD_CLIENT_SYNC, text);
        benchmark::DoNotOptimize(frame);
      }
    }
  });
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  const double ratio = bench::ReportRatio(state, "vs_echo", "echo", seconds);
  benchmark::DoNotOptimize(ratio);
}

// The batch's texts scrambled side by side on each kind of lanes (0 general-purpose registers,
// 1 SSE2, 2 AVX2), in place and without frame building, beside the general-purpose ones.
void BM_SideBySide(benchmark::State& state) {
  const auto lanes = static_cast<scramble::Lanes>(state.range(0));
  if (!scramble::LanesAvailable(lanes)) {
    state.SkipWithError("lanes not on this processor");
    return;
  }
  std::vector<std::string> texts(kBatch, Text());
  std::vector<scramble::E2Job> jobs;
  for (size_t i = 0; i < kBatch; ++i) {
    auto* bytes = reinterpret_cast<uint8_t*>(texts[i].data());
    jobs.push_back({bytes, bytes, texts[i].size(), static_cast<uint16_t>(i * 7919)});
  }
  const double seconds = bench::TimeLoop(state, [&] {
    scramble::E2BatchOn(lanes, jobs);
    benchmark::DoNotOptimize(texts.data());
  });
  if (lanes == scramble::Lanes::kScalar) bench::Record("scalar", seconds);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * kTextBytes));
  const double ratio = bench::ReportRatio(state, "vs_scalar", "scalar", seconds);
  benchmark::DoNotOptimize(ratio);
}

void BM_LinkSendback(benchmark::State& state) {
  ScratchHome home;
  platform::PlainLoop loop;
  platform::ScopedMainThread scoped(loop);
  Drain drain;
  drain.loop = &loop;
  drain.reply_kind = state.range(0) == 0 ? overlay::REPLY_NORMAL : overlay::REPLY_PLAIN;
  test::ScriptedSupernode server([&](test::ScriptedConnection& c) { drain.Run(c); });
  auto leaf = std::make_unique<test::LeafUnderTest>(
      test::LeafUnderTest::Options{server.BootstrapLine()});
  leaf->Start();
  if (!loop.RunUntil([&] { return leaf->peer() && leaf->peer()->connected_count() == 1; }, 20s)) {
    state.SkipWithError("the link did not come up");
    return;
  }
  overlay::SendPort& port = leaf->node().port();
  const std::string text = Text();
  uint64_t expected = 0;
  bool lost = false;
  const double seconds = bench::TimeLoop(
      state,
      [&] {
        expected += kBatch;
        drain.target = expected;
        for (size_t i = 0; i < kBatch; ++i) port.sendback(nullptr, overlay::CMD_CLIENT_SYNC, text);
        if (!loop.RunUntil([&] { return drain.texts.load() >= expected; }, 20s)) lost = true;
      },
      bench::Clock::kWall);
  if (lost) state.SkipWithError("texts did not arrive");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  const double ratio = bench::ReportRatio(state, "vs_echo", "echo", seconds);
  benchmark::DoNotOptimize(ratio);
  leaf.reset();
}

// Fixed counts of batches, so that every recorded echo run is a whole measured one; the ratio
// takes the echo's median over the repetitions.
BENCHMARK(BM_LoopbackEcho)->Iterations(1000)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_CipherAlone)->Arg(0)->Arg(1)->Iterations(300)->Repetitions(3);
BENCHMARK(BM_SideBySide)->Arg(0)->Arg(1)->Arg(2)->Iterations(1000)->Repetitions(3);
// Argument 0: the link's cipher on (an "8" reply), as the echo's frames; 1: a plain link (a "<"
// reply), the queue and the flush alone.
BENCHMARK(BM_LinkSendback)->Arg(0)->Arg(1)->Iterations(300)->Repetitions(3)->UseRealTime();

}  // namespace
