// Contact messages relayed per second by taliq-supernode (181 in from one leaf, 183 out to
// another), with the default waits and with --paced, beside a plain loopback echo of the same
// frames in the same run. The relay counters "vs_echo" are the echo's time over the relay's.
//
// BM_LeafTexts: contact texts between two keyed leaves (taliq-leaf programs signed in to
// accounts that exchanged their keys), sealed and signed by the sender and opened and verified
// by the receiver (overlay/contact_seal.h), alternating with the same sender's texts to a
// keyless contact. "vs_keyless" is the keyless texts' time over the keyed ones' (at least 0.8
// wanted). BM_Logins: a proven login under a registered PIN alternating with a signed-out one;
// "vs_unproven" is the proven login's time over the unproven one's (at most 1.5 wanted). Both
// run in rounds and report the median round's ratio, with the lowest and highest beside it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "identity/account_crypto.h"
#include "identity/account_keys.h"
#include "overlay/commands.h"
#include "overlay/handshake.h"
#include "overlay/login.h"
#include "overlay/packet.h"
#include "overlay/text_payloads.h"
#include "tests/servers/supernode_server.h"
#include "tests/servers/taliq_leaf.h"

namespace {

using namespace taliq::overlay;
namespace tb = taliq::bench;

constexpr int kBatch = 100;
const std::string kMessage = "stat|" + std::string(60, 'm');

int Connect(const char* address, uint16_t port, const char* local) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, local, &from.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// The CPU seconds every live thread of process `pid` ran so far (the scheduler's nanosecond
// count: the tick-based counts of /proc/PID/stat are too coarse for a burst of texts); 0 when
// the process is gone.
double ProcessCpuSeconds(pid_t pid) {
  double seconds = 0;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long nanoseconds = 0;
    if (in >> nanoseconds) seconds += static_cast<double>(nanoseconds) * 1e-9;
  }
  return seconds;
}

// Reads frames until `count` frames of `command` arrived; false when the link ends.
bool ReceiveFrames(int fd, FrameParser& parser, uint8_t command, int count) {
  char buffer[65536];
  while (count > 0) {
    FrameView frame;
    while (count > 0 && parser.Next(&frame) == FrameParser::Status::kFrame) {
      count -= frame.command == command;
    }
    if (count == 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    parser.Feed(std::string_view(buffer, static_cast<size_t>(got)));
  }
  return true;
}

// A plain loopback echo of every byte, on its own thread.
class EchoServer {
 public:
  EchoServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      char buffer[65536];
      for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        if (!SendAll(fd, std::string_view(buffer, static_cast<size_t>(got)))) break;
      }
      ::close(fd);
    });
  }
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// taliq-supernode from the same build, started on 127.0.0.2, stopped with SIGTERM.
class Supernode {
 public:
  explicit Supernode(bool paced) {
    std::error_code error;
    const auto build = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path();
    const std::string program = (build / "programs/taliq-supernode/taliq-supernode").string();
    log_ = (std::filesystem::temp_directory_path() /
            ("taliq-relay-bench-" + std::to_string(::getpid()) + ".log"))
               .string();
    // The server's files (profile store, PIN keys) go to a folder of the run's own.
    std::string folder =
        (std::filesystem::temp_directory_path() / "taliq-relay-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) != nullptr) folder_ = folder;
    const std::string profiles = folder_ + "/profiles";
    const std::string keys = folder_ + "/keys";
    pid_ = ::fork();
    if (pid_ == 0) {
      if (std::freopen(log_.c_str(), "w", stderr) == nullptr) ::_exit(127);
      std::vector<const char*> argv = {program.c_str(), "--bind", "127.0.0.2", "--start-delay",
                                       "0", "--profile-store", profiles.c_str(), "--key-store",
                                       keys.c_str()};
      if (paced) argv.push_back("--paced");
      argv.push_back(nullptr);
      ::execv(argv[0], const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    const std::string marker = "listening on 127.0.0.2:";
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(log_);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t at = text.find(marker);
      if (at != std::string::npos) port_ = static_cast<uint16_t>(std::stoi(text.substr(at + marker.size())));
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    }
  }
  ~Supernode() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove(log_);
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
  }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string log_;
  std::string folder_;
};

// The key pairs of the bench account whose PIN is `pin`, derived once (a leaf derives them at
// sign-in, not at each login).
std::shared_ptr<const taliq::identity::AccountKeyPair> KeysOf(const std::string& pin) {
  static std::map<std::string, std::shared_ptr<const taliq::identity::AccountKeyPair>> made;
  auto& keys = made[pin];
  if (keys == nullptr) {
    keys = std::make_shared<const taliq::identity::AccountKeyPair>(
        *taliq::identity::DeriveAccountKeys("bench account " + pin));
  }
  return keys;
}

// A plain leaf logged in under `pin` (proven with KeysOf(pin) when it is a PIN); -1 on failure.
int LoggedInLeaf(uint16_t port, const char* local, const std::string& pin, FrameParser& parser) {
  const int fd = Connect("127.0.0.2", port, local);
  if (fd < 0 || !SendAll(fd, kGreeting)) return -1;
  // The handshake reply is framed like any packet; the plain link's login follows it.
  FrameView reply_frame;
  while (parser.Next(&reply_frame) != FrameParser::Status::kFrame) {
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return -1;
    parser.Feed(std::string_view(buffer, static_cast<size_t>(got)));
  }
  if (reply_frame.command != REPLY_PLAIN) return -1;
  HandshakeReply reply;
  size_t consumed = 0;
  if (ReadHandshakeReply(BuildFrame(reply_frame.command, reply_frame.payload), port, &reply,
                         &consumed) != WireError::kOk) {
    return -1;
  }
  LoginFields fields;
  fields.proof = PlainLoginProof();
  fields.pin = pin;
  fields.device_id = pin + "-device";
  if (taliq::identity::pin_validate(pin)) {
    fields.identity_proof = MakeLoginProof(
        *KeysOf(pin), LoginStatement(reply.challenge, pin, 0x0200007F, port));
  } else {
    fields.contacts = {"x"};
  }
  std::string login;
  BuildLoginPayload(fields, &login);
  if (!SendAll(fd, BuildFrame(CMD_LOGIN, login))) return -1;
  if (!ReceiveFrames(fd, parser, CMD_YOUR_ADDRESS, 1)) return -1;
  return fd;
}

std::string Batch(uint8_t command, const std::string& pin) {
  std::string batch;
  for (int i = 0; i < kBatch; ++i) batch += BuildFrame(command, BuildPinText(pin, kMessage));
  return batch;
}

void BM_LoopbackEcho(benchmark::State& state) {
  EchoServer echo;
  const int fd = Connect("127.0.0.1", echo.port(), "127.0.0.1");
  FrameParser parser;
  const std::string batch = Batch(CMD_CLIENT_SYNC, "2b3c4d5e");
  const double seconds = tb::TimeLoop(
      state,
      [&] {
        if (!SendAll(fd, batch) || !ReceiveFrames(fd, parser, CMD_CLIENT_SYNC, kBatch)) {
          state.SkipWithError("echo failed");
        }
      },
      tb::Clock::kWall);
  ::close(fd);
  // The library calls a benchmark several times while it sizes the reported run; the short,
  // colder sizing runs would make a median reference look slower than the row it reports.
  tb::RecordedSeconds()["echo"].clear();
  tb::Record("echo", seconds);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void Relay(benchmark::State& state, bool paced) {
  Supernode supernode(paced);
  if (supernode.port() == 0) {
    state.SkipWithError("taliq-supernode did not start");
    return;
  }
  FrameParser sender_parser, receiver_parser;
  const int sender = LoggedInLeaf(supernode.port(), "127.0.0.3", "1a2b3c4d", sender_parser);
  const int receiver = LoggedInLeaf(supernode.port(), "127.0.0.4", "2b3c4d5e", receiver_parser);
  if (sender < 0 || receiver < 0) {
    state.SkipWithError("leaves could not log in");
    return;
  }
  const std::string batch = Batch(CMD_CLIENT_SYNC, "2b3c4d5e");
  const double seconds = tb::TimeLoop(
      state,
      [&] {
        if (!SendAll(sender, batch) ||
            !ReceiveFrames(receiver, receiver_parser, CMD_SYNC_RECEIVE, kBatch)) {
          state.SkipWithError("relay failed");
        }
      },
      tb::Clock::kWall);
  ::close(sender);
  ::close(receiver);
  state.SetItemsProcessed(state.iterations() * kBatch);
  const double ratio = tb::ReportRatio(state, "vs_echo", "echo", seconds);
  std::printf("supernode relay%s / loopback echo message rate: %.3f\n", paced ? " (paced)" : "",
              ratio);
}

// Two keyed leaves and a keyless pair, as programs (taliq-leaf) signed in to accounts of their
// own over one taliq-supernode: A and B exchanged a request and its acceptance (their texts
// are sealed and signed), A and C made each other contacts by hand (keyless, plain texts).
class LeafWorld {
 public:
  static LeafWorld& Get() {
    static LeafWorld world;
    return world;
  }
  bool ready() const { return ready_; }

  // Sends `count` texts from A to `to` and waits until `to` shows them all; false on time-out.
  bool Burst(bool keyed, int count) {
    taliq::test::TaliqLeaf& to = keyed ? b_ : c_;
    const std::string prefix = "message " + pin_a_ + " ";
    const size_t before = to.Count(prefix);
    const auto reply = a_.Command("send-many " + (keyed ? pin_b_ : pin_c_) + " " +
                                  std::to_string(count) + " a text of the benchmark");
    if (!reply || !reply->starts_with("ok send-many")) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (to.Count(prefix) < before + static_cast<size_t>(count)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The CPU seconds run so far by the processes a burst passes: the server, A and the receiver.
  double CpuSeconds(bool keyed) const {
    double seconds = 0;
    for (const pid_t pid : {server_.pid(), a_.pid(), keyed ? b_.pid() : c_.pid()}) {
      seconds += ProcessCpuSeconds(pid);
    }
    return seconds;
  }

 private:
  LeafWorld() { ready_ = Make(); }

  taliq::test::TaliqLeaf::Options Device(const std::string& id, const std::string& address) {
    taliq::test::TaliqLeaf::Options options;
    options.device_id = id;
    options.bind_address = address;
    options.supernodes.push_back({"127.0.0.2", server_.port()});
    return options;
  }
  static std::string SignUp(taliq::test::TaliqLeaf& leaf, const std::string& user) {
    const auto registered = [&]() -> std::optional<std::string> {
      if (leaf.Command("register " + user + " pass-" + user) != "ok register") return std::nullopt;
      return leaf.Await("registered ", std::chrono::seconds(120));
    }();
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
  bool Make() {
    if (!server_.Start("127.0.0.2").empty()) return false;
    if (!a_.Start(Device("A0A0000000000001", "127.0.0.3")).empty() ||
        !b_.Start(Device("B0B0000000000001", "127.0.0.4")).empty() ||
        !c_.Start(Device("C0C0000000000001", "127.0.0.5")).empty()) {
      return false;
    }
    pin_a_ = SignUp(a_, "benchalice");
    pin_b_ = SignUp(b_, "benchbob");
    pin_c_ = SignUp(c_, "benchcarol");
    if (pin_a_.empty() || pin_b_.empty() || pin_c_.empty()) return false;
    if (!AwaitLinked(a_) || !AwaitLinked(b_) || !AwaitLinked(c_)) return false;
    if (a_.Command("request " + pin_b_) != "ok request " + pin_b_ ||
        !b_.Await("contact-request " + pin_a_, std::chrono::seconds(60)) ||
        b_.Command("accept " + pin_a_) != "ok accept " + pin_a_) {
      return false;
    }
    bool keyed = false;
    for (int i = 0; i < 600 && !keyed; ++i) {
      keyed = a_.Command("keys " + pin_b_) == "ok keys " + pin_b_ + " yes";
      if (!keyed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return keyed && a_.Command("contact " + pin_c_) == "ok contact " + pin_c_ &&
           c_.Command("contact " + pin_a_) == "ok contact " + pin_a_;
  }

  taliq::test::SupernodeServer server_;
  taliq::test::TaliqLeaf a_, b_, c_;
  std::string pin_a_, pin_b_, pin_c_;
  bool ready_ = false;
};

// What one call of a side took: wall seconds, and the CPU seconds of every process on its path.
struct Sample {
  double wall = 0;
  double cpu = 0;
};

// The calls of two alternating sides in one round.
struct Round {
  std::vector<Sample> first;
  std::vector<Sample> second;
};

// Runs one round per iteration of `state`: `pairs` calls of `first` and of `second`,
// alternating, and the order turned each pair (first-second, then second-first) so that neither
// side always runs in the other's wake. Alternating keeps what drifts over the run (load, the
// leaves' growing message logs) off the ratio; rounds show how far the ratio itself wanders.
// `cpu(first_now)` returns the CPU seconds run so far by the processes on that side's path; it is
// read outside the wall clock's window. `first` and `second` return false on failure, which ends
// the run.
template <typename First, typename Second, typename Cpu>
std::vector<Round> AlternatingRounds(benchmark::State& state, int pairs, const First& first,
                                     const Second& second, const Cpu& cpu) {
  std::vector<Round> rounds;
  for (auto _ : state) {
    Round& round = rounds.emplace_back();
    for (int pair = 0; pair < pairs; ++pair) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool first_now = (turn == 0) == (pair % 2 == 0);
        Sample sample;
        const double cpu_start = cpu(first_now);
        const double start = tb::Now(tb::Clock::kWall);
        if (!(first_now ? first() : second())) return {};
        sample.wall = tb::Now(tb::Clock::kWall) - start;
        sample.cpu = cpu(first_now) - cpu_start;
        (first_now ? round.first : round.second).push_back(sample);
      }
    }
  }
  return rounds;
}

double Sum(const std::vector<Sample>& samples, double Sample::*field) {
  double sum = 0;
  for (const Sample& sample : samples) sum += sample.*field;
  return sum;
}

double MedianOf(const std::vector<Sample>& samples, double Sample::*field) {
  std::vector<double> values;
  for (const Sample& sample : samples) values.push_back(sample.*field);
  return tb::Median(std::move(values));
}

// Sets `name` and its "_low" and "_high" counters to the rounds' median ratio and its range.
tb::RoundRatios ReportRounds(benchmark::State& state, const std::string& name,
                             const std::vector<double>& ratios) {
  const tb::RoundRatios summary = tb::SummariseRounds(ratios);
  state.counters[name] = summary.median;
  state.counters[name + "_low"] = summary.low;
  state.counters[name + "_high"] = summary.high;
  return summary;
}

void PrintRounds(const char* what, const tb::RoundRatios& summary, size_t rounds) {
  std::printf("%s: median %.3f over %zu rounds (range %.3f to %.3f, middle half within %.0f%%)",
              what, summary.median, rounds, summary.low, summary.high, summary.spread * 100);
}

// Texts per second from one leaf to a keyless contact and, alternating, to a keyed one: sealed
// and signed by the sender, opened and verified by the receiver (and so are the read receipts).
// A burst is timed from the sender's command until the receiver shows every text; a round's
// ratio is its keyless bursts' total time over its keyed ones'. Beside the wall clock, which on
// a busy machine mostly measures who got a core when, the same ratio in CPU seconds of the
// processes the texts pass (server, sender, receiver) shows the work each text costs.
void BM_LeafTexts(benchmark::State& state) {
  LeafWorld& world = LeafWorld::Get();
  if (!world.ready()) {
    state.SkipWithError("the leaves could not sign in and become contacts");
    return;
  }
  constexpr int kTexts = 50;
  constexpr int kPairs = 12;
  const double load_before = tb::LoadAverage();
  const std::vector<Round> rounds = AlternatingRounds(
      state, kPairs, [&] { return world.Burst(false, kTexts); },
      [&] { return world.Burst(true, kTexts); },
      [&](bool keyless) { return world.CpuSeconds(!keyless); });
  if (rounds.empty()) {
    state.SkipWithError("texts did not arrive");
    return;
  }
  std::vector<double> wall_ratios, cpu_ratios;
  double keyless = 0;
  double keyed = 0;
  for (const Round& round : rounds) {
    wall_ratios.push_back(Sum(round.first, &Sample::wall) / Sum(round.second, &Sample::wall));
    cpu_ratios.push_back(Sum(round.first, &Sample::cpu) / Sum(round.second, &Sample::cpu));
    keyless += Sum(round.first, &Sample::wall);
    keyed += Sum(round.second, &Sample::wall);
  }
  const double bursts = static_cast<double>(rounds.size() * kPairs);
  state.SetItemsProcessed(static_cast<int64_t>(bursts) * kTexts * 2);
  state.counters["keyless_per_s"] = bursts * kTexts / keyless;
  state.counters["keyed_per_s"] = bursts * kTexts / keyed;
  const tb::RoundRatios wall = ReportRounds(state, "vs_keyless", wall_ratios);
  const tb::RoundRatios cpu = ReportRounds(state, "vs_keyless_cpu", cpu_ratios);
  tb::ReportLoad(state);
  PrintRounds("keyed / keyless contact text rate between leaves", wall, wall_ratios.size());
  std::printf("; at least 0.8 wanted\n");
  PrintRounds("keyed / keyless contact texts per CPU second (server and leaves)", cpu,
              cpu_ratios.size());
  std::printf("\n  load average %.2f before, %.2f after\n", load_before, tb::LoadAverage());
}

// Logins from changing addresses, alternating: signed out (no proof) and under a registered PIN
// with its proof, signed by the client for the server's challenge as a leaf does. Each login is
// timed from the connect until the server's address answer; a round's ratio is the median
// proven login over the median unproven one (a login is short enough that one descheduling of
// the server costs more than the proof: a mean would mostly count those). The ratio of the
// means over all rounds is printed beside it, and the ratio in CPU seconds of the server and
// the client together.
void BM_Logins(benchmark::State& state) {
  Supernode supernode(false);
  if (supernode.port() == 0) {
    state.SkipWithError("taliq-supernode did not start");
    return;
  }
  const auto login = [&](const std::string& pin, const std::string& local) {
    FrameParser parser;
    const int fd = LoggedInLeaf(supernode.port(), local.c_str(), pin, parser);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  };
  // The first proven login registers the PIN (a write to disk); the rows time later ones.
  if (!login("1a2b3c4d", "127.0.0.3")) {
    state.SkipWithError("a login failed");
    return;
  }
  constexpr int kPairs = 300;
  int count = 0;
  const auto address = [&] { return "127.0.1." + std::to_string(10 + count++ % 240); };
  const double load_before = tb::LoadAverage();
  const std::vector<Round> rounds = AlternatingRounds(
      state, kPairs, [&] { return login("anonymous", address()); },
      [&] { return login("1a2b3c4d", address()); },
      [&](bool) { return ProcessCpuSeconds(supernode.pid()) + tb::Now(tb::Clock::kThreadCpu); });
  if (rounds.empty()) {
    state.SkipWithError("a login failed");
    return;
  }
  std::vector<double> wall_ratios, cpu_ratios;
  std::vector<Sample> unproven, proven;
  for (const Round& round : rounds) {
    wall_ratios.push_back(MedianOf(round.second, &Sample::wall) /
                          MedianOf(round.first, &Sample::wall));
    cpu_ratios.push_back(MedianOf(round.second, &Sample::cpu) /
                         MedianOf(round.first, &Sample::cpu));
    unproven.insert(unproven.end(), round.first.begin(), round.first.end());
    proven.insert(proven.end(), round.second.begin(), round.second.end());
  }
  const double mean_ratio = Sum(proven, &Sample::wall) / Sum(unproven, &Sample::wall);
  state.counters["unproven_us"] = MedianOf(unproven, &Sample::wall) * 1e6;
  state.counters["proven_us"] = MedianOf(proven, &Sample::wall) * 1e6;
  state.counters["unproven_cpu_us"] = MedianOf(unproven, &Sample::cpu) * 1e6;
  state.counters["proven_cpu_us"] = MedianOf(proven, &Sample::cpu) * 1e6;
  state.counters["vs_unproven_mean"] = mean_ratio;
  const tb::RoundRatios wall = ReportRounds(state, "vs_unproven", wall_ratios);
  const tb::RoundRatios cpu = ReportRounds(state, "vs_unproven_cpu", cpu_ratios);
  tb::ReportLoad(state);
  PrintRounds("proven / unproven login time", wall, wall_ratios.size());
  std::printf("; at most 1.5 wanted; ratio of the means %.3f\n", mean_ratio);
  PrintRounds("proven / unproven login CPU time (server and client)", cpu, cpu_ratios.size());
  std::printf("\n  load average %.2f before, %.2f after\n", load_before, tb::LoadAverage());
}

void BM_SupernodeRelay(benchmark::State& state) { Relay(state, false); }
void BM_SupernodeRelayPaced(benchmark::State& state) { Relay(state, true); }

// Warms the loopback path before the reference is measured.
void BM_Warmup(benchmark::State& state) {
  EchoServer echo;
  const int fd = Connect("127.0.0.1", echo.port(), "127.0.0.1");
  FrameParser parser;
  const std::string batch = Batch(CMD_CLIENT_SYNC, "2b3c4d5e");
  for (auto _ : state) {
    SendAll(fd, batch);
    ReceiveFrames(fd, parser, CMD_CLIENT_SYNC, kBatch);
  }
  ::close(fd);
}

BENCHMARK(BM_Warmup)->Iterations(50)->UseRealTime();
BENCHMARK(BM_LoopbackEcho)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SupernodeRelay)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SupernodeRelayPaced)->UseRealTime()->MinTime(2.0);
// One iteration is one round.
BENCHMARK(BM_LeafTexts)->UseRealTime()->Iterations(11);
BENCHMARK(BM_Logins)->UseRealTime()->Iterations(11);

}  // namespace
