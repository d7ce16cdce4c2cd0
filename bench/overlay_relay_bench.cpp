// Contact messages relayed per second by taliq-supernode (181 in from one leaf, 183 out to
// another), with the default waits and with --paced, beside a plain loopback echo of the same
// frames in the same run. The relay counters "vs_echo" are the echo's time over the relay's.
//
// BM_LeafTexts: contact texts between two keyed leaves (taliq-leaf programs signed in to
// accounts that exchanged their keys), sealed and signed by the sender and opened and verified
// by the receiver (overlay/contact_seal.h), alternating with the same sender's texts to a
// keyless contact. "vs_keyless" is the keyless texts' time over the keyed ones' (at least 0.8
// wanted). BM_Logins: a proven login under a registered PIN alternating with a signed-out one;
// "vs_unproven" is the proven login's time over the unproven one's (at most 1.5 wanted).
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

// Runs `first` and `second` one after the other in every iteration; their seconds per call.
// Alternating keeps what drifts over the run (load, the leaves' growing message logs) off the
// ratio.
template <typename First, typename Second>
std::pair<double, double> Alternate(benchmark::State& state, const First& first,
                                    const Second& second) {
  double first_seconds = 0;
  double second_seconds = 0;
  for (auto _ : state) {
    const double start = tb::Now(tb::Clock::kWall);
    first();
    const double middle = tb::Now(tb::Clock::kWall);
    second();
    first_seconds += middle - start;
    second_seconds += tb::Now(tb::Clock::kWall) - middle;
  }
  const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  return {first_seconds / n, second_seconds / n};
}

double LoadAverage() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Texts per second from one leaf to a keyless contact and, alternating, to a keyed one: sealed
// and signed by the sender, opened and verified by the receiver (and so are the read receipts).
void BM_LeafTexts(benchmark::State& state) {
  LeafWorld& world = LeafWorld::Get();
  if (!world.ready()) {
    state.SkipWithError("the leaves could not sign in and become contacts");
    return;
  }
  constexpr int kTexts = 100;
  const auto [keyless, keyed] = Alternate(
      state,
      [&] {
        if (!world.Burst(false, kTexts)) state.SkipWithError("texts did not arrive");
      },
      [&] {
        if (!world.Burst(true, kTexts)) state.SkipWithError("texts did not arrive");
      });
  state.SetItemsProcessed(state.iterations() * kTexts * 2);
  state.counters["keyless_per_s"] = kTexts / keyless;
  state.counters["keyed_per_s"] = kTexts / keyed;
  state.counters["vs_keyless"] = keyless / keyed;
  std::printf("keyed / keyless contact text rate between leaves: %.3f (at least 0.8 wanted), "
              "load average %.2f\n",
              keyless / keyed, LoadAverage());
}

// Logins from changing addresses, alternating: signed out (no proof) and under a registered PIN
// with its proof.
void BM_Logins(benchmark::State& state) {
  Supernode supernode(false);
  if (supernode.port() == 0) {
    state.SkipWithError("taliq-supernode did not start");
    return;
  }
  const auto login = [&](const std::string& pin, const std::string& local) {
    FrameParser parser;
    const int fd = LoggedInLeaf(supernode.port(), local.c_str(), pin, parser);
    if (fd < 0) state.SkipWithError("a login failed");
    ::close(fd);
  };
  // The first proven login registers the PIN (a write to disk); the rows time later ones.
  login("1a2b3c4d", "127.0.0.3");
  int round = 0;
  const auto address = [&] { return "127.0.1." + std::to_string(10 + round++ % 240); };
  const auto [unproven, proven] = Alternate(
      state, [&] { login("anonymous", address()); }, [&] { login("1a2b3c4d", address()); });
  state.counters["unproven_us"] = unproven * 1e6;
  state.counters["proven_us"] = proven * 1e6;
  state.counters["vs_unproven"] = proven / unproven;
  std::printf("proven / unproven login time: %.3f (at most 1.5 wanted), load average %.2f\n",
              proven / unproven, LoadAverage());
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
BENCHMARK(BM_LeafTexts)->UseRealTime()->Iterations(20);
BENCHMARK(BM_Logins)->UseRealTime()->Iterations(3000);

}  // namespace
