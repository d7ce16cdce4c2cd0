// Contact texts per second between two keyed leaves (taliq-leaf programs over one
// taliq-supernode) whose sender holds 10 texts the contact never confirmed, alternating with a
// second keyed pair whose sender holds 10,000 such texts (each resent once already, as after a
// long absence whose receipts never came). A burst is timed from the sender's command until
// the receiver shows every text and the sender has taken every receipt; a round's ratio
// "vs_10_stored" is the 10-text sender's time over the 10,000-text sender's (1 means the
// stored texts cost nothing; at least 0.9 wanted). The same ratio in CPU seconds of the
// processes on the path stands beside it.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"

namespace {

namespace tb = taliq::bench;

constexpr int kFewStored = 10;
constexpr int kManyStored = 10000;
constexpr int kTexts = 40;
constexpr int kPairs = 8;

// The CPU seconds process `pid` ran so far; 0 when it is gone.
double ProcessCpuSeconds(pid_t pid) {
  clockid_t clock;
  if (::clock_getcpuclockid(pid, &clock) != 0) return 0;
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A sender and its receiver, keyed contacts of each other.
struct Pair {
  taliq::test::TaliqLeaf sender, receiver;
  std::string sender_pin, receiver_pin;
};

class BacklogWorld {
 public:
  static BacklogWorld& Get() {
    static BacklogWorld world;
    return world;
  }
  bool ready() const { return ready_; }
  Pair& few() { return few_; }
  Pair& many() { return many_; }

  // Sends `count` texts from the pair's sender and waits until its receiver shows them and
  // the sender has taken every receipt; false on time-out.
  static bool Burst(Pair& pair, int count) {
    const std::string prefix = "message " + pair.sender_pin + " ";
    const size_t before = pair.receiver.Count(prefix);
    const auto reply = pair.sender.Command("send-many " + pair.receiver_pin + " " +
                                           std::to_string(count) + " a text of the benchmark");
    if (!reply || !reply->starts_with("ok send-many")) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pair.receiver.Count(prefix) < before + static_cast<size_t>(count)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (pair.sender.Command("unconfirmed " + pair.receiver_pin) != "ok unconfirmed 0") {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  double CpuSeconds(const Pair& pair) const {
    return ProcessCpuSeconds(server_.pid()) + ProcessCpuSeconds(pair.sender.pid()) +
           ProcessCpuSeconds(pair.receiver.pid());
  }

 private:
  BacklogWorld() { ready_ = Make(); }

  taliq::test::TaliqLeaf::Options Device(const std::string& id, const std::string& address) {
    taliq::test::TaliqLeaf::Options options;
    options.device_id = id;
    options.bind_address = address;
    options.supernodes.push_back({"127.0.0.40", server_.port()});
    return options;
  }
  static std::string SignUp(taliq::test::TaliqLeaf& leaf, const std::string& user) {
    if (leaf.Command("register " + user + " pass-" + user) != "ok register") return "";
    const auto registered = leaf.Await("registered ", std::chrono::seconds(120));
    if (!registered || !leaf.AwaitSignedOut()) return "";
    const size_t from = leaf.LineCount();
    if (leaf.Command("login " + user + " pass-" + user) != "ok login") return "";
    if (!leaf.Await("login-ok", std::chrono::seconds(120), from)) return "";
    return registered->substr(std::string("registered ").size());
  }
  static bool AwaitLinked(taliq::test::TaliqLeaf& leaf) {
    for (int i = 0; i < 600; ++i) {
      const auto state = leaf.Command("state");
      if (state && state->find("links=1 ") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  bool MakePair(Pair& pair, const std::string& name, int first_address, int stored) {
    const std::string base = "127.0.0.";
    if (!pair.sender.Start(Device("5E" + name + "00000000000001", base + std::to_string(first_address)))
             .empty() ||
        !pair.receiver
             .Start(Device("4E" + name + "00000000000001", base + std::to_string(first_address + 1)))
             .empty()) {
      return false;
    }
    pair.sender_pin = SignUp(pair.sender, "sender" + name);
    pair.receiver_pin = SignUp(pair.receiver, "receiver" + name);
    if (pair.sender_pin.empty() || pair.receiver_pin.empty()) return false;
    if (!AwaitLinked(pair.sender) || !AwaitLinked(pair.receiver)) return false;
    if (pair.sender.Command("request " + pair.receiver_pin) != "ok request " + pair.receiver_pin ||
        !pair.receiver.Await("contact-request " + pair.sender_pin, std::chrono::seconds(60)) ||
        pair.receiver.Command("accept " + pair.sender_pin) != "ok accept " + pair.sender_pin) {
      return false;
    }
    bool keyed = false;
    for (int i = 0; i < 600 && !keyed; ++i) {
      keyed = pair.sender.Command("keys " + pair.receiver_pin) ==
              "ok keys " + pair.receiver_pin + " yes";
      if (!keyed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!keyed) return false;
    return pair.sender.Command("backlog " + pair.receiver_pin + " " + std::to_string(stored),
                               std::chrono::seconds(600)) ==
           "ok backlog " + std::to_string(stored);
  }
  bool Make() {
    if (!server_.Start("127.0.0.40").empty()) return false;
    // Both pairs must deliver before anything is timed.
    return MakePair(few_, "F", 41, kFewStored) && MakePair(many_, "M", 43, kManyStored) &&
           Burst(few_, kTexts) && Burst(many_, kTexts);
  }

  taliq::test::SupernodeServer server_;
  Pair few_, many_;
  bool ready_ = false;
};

void BM_TextsWithStoredMessages(benchmark::State& state) {
  BacklogWorld& world = BacklogWorld::Get();
  if (!world.ready()) {
    state.SkipWithError("the leaves could not sign in, become contacts and store their texts");
    return;
  }
  const double load_before = tb::LoadAverage();
  std::vector<double> wall_ratios, cpu_ratios;
  double few_wall = 0, many_wall = 0;
  for (auto _ : state) {
    double wall[2] = {0, 0}, cpu[2] = {0, 0};
    for (int pair = 0; pair < kPairs; ++pair) {
      for (int turn = 0; turn < 2; ++turn) {
        // Turned each pair, so that neither side always runs in the other's wake.
        const int side = (turn + pair) % 2;
        Pair& p = side == 0 ? world.few() : world.many();
        const double cpu_start = world.CpuSeconds(p);
        const double start = tb::Now(tb::Clock::kWall);
        if (!BacklogWorld::Burst(p, kTexts)) {
          state.SkipWithError("texts did not arrive");
          return;
        }
        wall[side] += tb::Now(tb::Clock::kWall) - start;
        cpu[side] += world.CpuSeconds(p) - cpu_start;
      }
    }
    wall_ratios.push_back(wall[0] / wall[1]);
    cpu_ratios.push_back(cpu[0] / cpu[1]);
    few_wall += wall[0];
    many_wall += wall[1];
  }
  const double texts = static_cast<double>(wall_ratios.size()) * kPairs * kTexts;
  state.SetItemsProcessed(static_cast<int64_t>(texts) * 2);
  state.counters["per_s_10_stored"] = texts / few_wall;
  state.counters["per_s_10000_stored"] = texts / many_wall;
  const tb::RoundRatios wall = tb::SummariseRounds(wall_ratios);
  const tb::RoundRatios cpu = tb::SummariseRounds(cpu_ratios);
  state.counters["vs_10_stored"] = wall.median;
  state.counters["vs_10_stored_cpu"] = cpu.median;
  tb::ReportLoad(state);
  std::printf(
      "texts per second between keyed leaves: %.1f with 10 stored, %.1f with 10,000 stored; "
      "10,000 / 10 rate: median %.3f over %zu rounds (range %.3f to %.3f), in CPU seconds "
      "%.3f; at least 0.9 wanted\n  load average %.2f before, %.2f after\n",
      texts / few_wall, texts / many_wall, wall.median, wall_ratios.size(), wall.low, wall.high,
      cpu.median, load_before, tb::LoadAverage());
}
BENCHMARK(BM_TextsWithStoredMessages)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
