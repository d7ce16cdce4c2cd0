// A call between two devices (taliq-leaf programs, keyed contacts, so every
// text is sealed) through a taliq-supernode on loopback, 20 rounds each,
// alternating with a reference on the same path.
//
// BM_CallSetup: from A's call ("start_call" made and sent) to B's incoming
// prompt ("incoming-call"), beside a chat text from A to B ("message") over
// the same supernode. "vs_text" is the text's time over the call's (about 1:
// the start is one text). Aim: the prompt within 0.5 s.
//
// BM_CallVideoFrame: one 3000-byte call-video frame from A's transmitter
// through the supernode's relay to B's frame buffer, the time from its
// hand-over ("frame-sent") to its whole arrival ("video-frame"), both in the
// monotonic clock the processes share; beside the same frame's call-video
// packets sent straight from one UDP socket to another on loopback in this
// process. "vs_udp" is the direct time over the relayed one; "delivered" the
// share of A's frames that arrived whole (aim: at least 0.95).
//
// Each report carries the medians of the 20 rounds and the load average.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/alternate_rounds.h"
#include "media/streaming/rtp_datagram.h"
#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"
#include "tests/support/temp_home.h"

namespace taliq::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 20;
constexpr size_t kFrameBytes = 3000;
constexpr char kSupernode[] = "127.0.0.141";

// Two signed-in devices that are each other's contacts, ready to call.
class CallPair {
 public:
  std::string Start() {
    // The relay listens on its default port at the supernode's address.
    if (!server_.Start(kSupernode).empty()) {
      return "taliq-supernode did not start";
    }
    const auto device = [&](const char* id, const char* address) {
      test::TaliqLeaf::Options options;
      options.device_id = id;
      options.bind_address = address;
      options.supernodes.push_back({kSupernode, server_.port()});
      options.environment.push_back("TALIQ_LEAF_RTP_RELAY=" + std::string(kSupernode));
      return options;
    };
    if (!a.Start(device("A1A1000000000141", "127.0.0.142")).empty() ||
        !b.Start(device("B1B1000000000141", "127.0.0.143")).empty()) {
      return "taliq-leaf did not start";
    }
    pin_a = SignUp(a, "benchcalla");
    pin_b = SignUp(b, "benchcallb");
    if (pin_a.empty() || pin_b.empty()) return "no account";
    a.Command("request " + pin_b);
    if (!b.Await("contact-request " + pin_a, 60s)) return "no contact request";
    b.Command("accept " + pin_a);
    if (!Keys(a, pin_b) || !Keys(b, pin_a)) return "no contact keys";
    const size_t a_from = a.LineCount();
    const size_t b_from = b.LineCount();
    a.Command("call-init");
    b.Command("call-init");
    if (!a.Await("contact-status " + pin_b + " Online", 60s, a_from) ||
        !b.Await("contact-status " + pin_a + " Online", 60s, b_from)) {
      return "the contacts never saw each other online";
    }
    return "";
  }

  test::TaliqLeaf a, b;
  std::string pin_a, pin_b;

 private:
  static std::string SignUp(test::TaliqLeaf& leaf, const std::string& user) {
    leaf.Command("register " + user + " bench-pass");
    const auto registered = leaf.Await("registered ", 90s);
    leaf.AwaitSignedOut();
    const size_t from = leaf.LineCount();
    leaf.Command("login " + user + " bench-pass");
    if (!leaf.Await("login-ok", 90s, from)) return "";
    for (int i = 0; i < 450; ++i) {
      const auto line = leaf.Command("state");
      if (line && line->find("links=1 ") != std::string::npos) break;
      std::this_thread::sleep_for(200ms);
    }
    return test::LineWord(registered, 1);
  }
  static bool Keys(test::TaliqLeaf& leaf, const std::string& pin) {
    for (int i = 0; i < 300; ++i) {
      if (leaf.Command("keys " + pin) == "ok keys " + pin + " yes") return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  test::SupernodeServer server_;
};

CallPair* Pair(benchmark::State& state) {
  static std::unique_ptr<CallPair> pair;
  static std::string failed;
  if (pair == nullptr && failed.empty()) {
    pair = std::make_unique<CallPair>();
    failed = pair->Start();
  }
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return nullptr;
  }
  return pair.get();
}

void BM_CallSetup(benchmark::State& state) {
  CallPair* pair = Pair(state);
  if (pair == nullptr) return;
  int round = 0;
  bool failed = false;
  const auto ours = [&] {
    const std::string guid = "BENCHCALL" + std::to_string(++round);
    const size_t from = pair->b.LineCount();
    pair->a.Command("call " + guid + " " + pair->pin_b);
    failed |= !pair->b.Await("incoming-call " + guid, 30s, from);
  };
  const auto reference = [&] {
    const std::string text = "bench-text-" + std::to_string(round);
    const size_t from = pair->b.LineCount();
    pair->a.Command("send " + pair->pin_b + " " + text);
    std::optional<std::string> line;
    size_t at = from;
    // The message line ends with the text; an earlier one is skipped.
    while ((line = pair->b.Await("message " + pair->pin_a + " ", 30s, at, &at))) {
      if (line->ends_with(" " + text)) break;
      ++at;
    }
    failed |= !line;
  };
  // Each round's call is ended on both sides before the next begins.
  const auto reset = [&] {
    pair->a.Command("devices-off");
    pair->b.Command("devices-off");
  };
  const AlternateTimes times = AlternateRounds(state, ours, reference, reset);
  if (failed) state.SkipWithError("a call or a text did not arrive");
  ReportAlternate(state, times, "vs_text");
  state.counters["prompt_ms"] = times.ours * 1000;
}
BENCHMARK(BM_CallSetup)->Unit(benchmark::kMillisecond)->Iterations(kRounds)->UseRealTime();

// A socket bound to `address` on a free port; -1 when none.
int Bound(const char* address, sockaddr_in* where) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  *where = {};
  where->sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &where->sin_addr);
  socklen_t size = sizeof *where;
  if (::bind(fd, reinterpret_cast<sockaddr*>(where), sizeof *where) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(where), &size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void BM_CallVideoFrame(benchmark::State& state) {
  CallPair* pair = Pair(state);
  if (pair == nullptr) return;
  test::TempDir frames;
  const size_t a_from = pair->a.LineCount();
  const size_t b_from = pair->b.LineCount();
  pair->b.Command("video-frames " + frames.path().string());
  pair->a.Command("call BENCHVIDEO " + pair->pin_b);
  if (!pair->b.Await("incoming-call BENCHVIDEO", 30s, b_from)) {
    state.SkipWithError("the call did not ring");
    return;
  }
  pair->b.Command("answer BENCHVIDEO");
  if (!pair->a.Await("call-started BENCHVIDEO", 30s, a_from) ||
      !pair->b.Await("call-started BENCHVIDEO", 30s, b_from)) {
    state.SkipWithError("the call did not start");
    return;
  }
  // The relay lets a side through once its packets came in sequence: frames until one arrives.
  for (int n = 900001; n <= 900100; ++n) {
    const size_t at = pair->b.LineCount();
    pair->a.Command("send-frame " + std::to_string(n) + " " + std::to_string(kFrameBytes));
    if (pair->b.Await("video-frame ", 100ms, at)) break;
  }

  sockaddr_in to{}, from{};
  const int receiver = Bound("127.0.0.144", &to);
  const int sender = Bound("127.0.0.144", &from);
  if (receiver < 0 || sender < 0) {
    state.SkipWithError("no UDP sockets");
    return;
  }
  const std::vector<std::string> packets = media::callVideoPackets(std::string(kFrameBytes, 'f'));
  int number = 0;
  int delivered = 0;
  std::vector<double> relayed, direct, ratios;
  for (auto _ : state) {
    // Straight from socket to socket: every packet of the frame sent, then taken.
    double start = Now(Clock::kWall);
    for (const std::string& packet : packets) {
      ::sendto(sender, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
    }
    char buffer[2048];
    size_t received = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      pollfd p{receiver, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 1) break;
      const ssize_t got = ::recv(receiver, buffer, sizeof buffer, 0);
      if (got > 0) received += static_cast<size_t>(got);
    }
    benchmark::DoNotOptimize(received);
    const double straight = Now(Clock::kWall) - start;
    direct.push_back(straight);

    // Through the relay: from the frame's hand-over on A to its whole arrival on B.
    const std::string tag = "F" + std::to_string(++number);
    const size_t a_at = pair->a.LineCount();
    const size_t b_at = pair->b.LineCount();
    pair->a.Command("send-frame " + std::to_string(number) + " " + std::to_string(kFrameBytes));
    const auto sent = pair->a.Await("frame-sent " + tag + " ", 10s, a_at);
    std::optional<std::string> arrived;
    size_t at = b_at;
    while ((arrived = pair->b.Await("video-frame ", 2s, at, &at))) {
      if (arrived->ends_with(" " + tag)) break;
      ++at;
    }
    if (sent && arrived) {
      ++delivered;
      const double seconds =
          (std::stod(test::LineWord(arrived, 3)) - std::stod(test::LineWord(sent, 2))) / 1e6;
      relayed.push_back(seconds);
      if (seconds > 0) ratios.push_back(straight / seconds);
    }
  }
  ::close(receiver);
  ::close(sender);
  pair->a.Command("devices-off");
  pair->b.Command("devices-off");
  const AlternateTimes times{Median(relayed), Median(direct), SummariseRounds(ratios)};
  ReportAlternate(state, times, "vs_udp");
  state.counters["frame_ms"] = times.ours * 1000;
  state.counters["delivered"] = number > 0 ? static_cast<double>(delivered) / number : 0;
}
BENCHMARK(BM_CallVideoFrame)->Unit(benchmark::kMillisecond)->Iterations(kRounds)->UseRealTime();

}  // namespace
}  // namespace taliq::bench
