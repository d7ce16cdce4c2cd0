// Contact messages relayed per second by taliq-supernode (181 in from one leaf, 183 out to
// another), with the default waits and with --paced, beside a plain loopback echo of the same
// frames in the same run. The relay counters "vs_echo" are the echo's time over the relay's.
//
// The keyed rows: contact texts between two keyed leaves, sealed and signed by the sender and
// opened and verified by the receiver (overlay/contact_seal.h), beside the same leaves sending
// the same texts in the plain; each leaf works on a thread of its own, as two devices would.
// "vs_plain" is the plain row's time over the keyed one's (at least 0.8 wanted). And logins:
// a proven login under a registered PIN beside a signed-out one; "vs_unproven" is the unproven
// login's time over the proven one's (at least 1 / 1.5 wanted).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "identity/account_crypto.h"
#include "identity/account_keys.h"
#include "overlay/contact_seal.h"
#include "overlay/commands.h"
#include "overlay/handshake.h"
#include "overlay/login.h"
#include "overlay/packet.h"
#include "overlay/text_payloads.h"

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

// The key pairs of the bench account whose PIN is `pin`.
std::shared_ptr<const taliq::identity::AccountKeyPair> KeysOf(const std::string& pin) {
  return std::make_shared<const taliq::identity::AccountKeyPair>(
      *taliq::identity::DeriveAccountKeys("bench account " + pin));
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

// Texts from a sender thread to a receiver thread through the supernode, `count` per
// iteration; `keyed`: sealed and signed, opened and verified.
void ContactTexts(benchmark::State& state, bool keyed) {
  Supernode supernode(false);
  if (supernode.port() == 0) {
    state.SkipWithError("taliq-supernode did not start");
    return;
  }
  const std::string sender_pin = "1a2b3c4d";
  const std::string receiver_pin = "2b3c4d5e";
  FrameParser sender_parser, receiver_parser;
  const int sender = LoggedInLeaf(supernode.port(), "127.0.0.3", sender_pin, sender_parser);
  const int receiver = LoggedInLeaf(supernode.port(), "127.0.0.4", receiver_pin, receiver_parser);
  if (sender < 0 || receiver < 0) {
    state.SkipWithError("leaves could not log in");
    return;
  }
  const auto sender_keys = KeysOf(sender_pin);
  const auto receiver_keys = KeysOf(receiver_pin);
  ContactSeal sealing(ContactSealOptions{.keys = [sender_keys] { return sender_keys; }});
  ContactSeal opening(ContactSealOptions{.keys = [receiver_keys] { return receiver_keys; }});
  const std::string text = "instant_pm|G|0|0|0|0|" + sender_pin + "|0|0|0|0|" + receiver_pin +
                           "|M1|" + std::string(60, 'm');
  constexpr int kTexts = 1000;
  std::atomic<bool> failed{false};
  const double seconds = tb::TimeLoop(
      state,
      [&] {
        std::thread send([&] {
          std::string batch;
          for (int i = 0; i < kTexts; ++i) {
            const std::string body = keyed ? *sealing.Seal(sender_pin, receiver_keys->box_public, text) : text;
            batch += BuildFrame(CMD_CLIENT_SYNC, BuildPinText(receiver_pin, body));
            if (i % kBatch == kBatch - 1) {
              if (!SendAll(sender, batch)) failed = true;
              batch.clear();
            }
          }
        });
        char buffer[65536];
        std::string opened;
        for (int received = 0; received < kTexts && !failed;) {
          FrameView frame;
          while (received < kTexts && receiver_parser.Next(&frame) == FrameParser::Status::kFrame) {
            if (frame.command != CMD_SYNC_RECEIVE) continue;
            ++received;
            const std::string_view payload = frame.payload;
            const std::string_view body = payload.substr(payload.find(';') + 1);
            if (keyed && opening.Open(body, sender_pin, sender_keys->Public(), &opened) !=
                             ContactSealError::kOk) {
              failed = true;
            }
          }
          if (received == kTexts) break;
          const ssize_t got = ::recv(receiver, buffer, sizeof buffer, 0);
          if (got <= 0) {
            failed = true;
            break;
          }
          receiver_parser.Feed(std::string_view(buffer, static_cast<size_t>(got)));
        }
        send.join();
        if (failed) state.SkipWithError("texts were lost or did not open");
      },
      tb::Clock::kWall);
  ::close(sender);
  ::close(receiver);
  state.SetItemsProcessed(state.iterations() * kTexts);
  if (!keyed) {
    tb::RecordedSeconds()["plain texts"].clear();
    tb::Record("plain texts", seconds);
    return;
  }
  const double ratio = tb::ReportRatio(state, "vs_plain", "plain texts", seconds);
  std::printf("keyed / plain contact text rate: %.3f (at least 0.8 wanted)\n", ratio);
}

void BM_PlainContactTexts(benchmark::State& state) { ContactTexts(state, false); }
void BM_KeyedContactTexts(benchmark::State& state) { ContactTexts(state, true); }

// One login after another from changing addresses; `proven`: under a registered PIN.
void Logins(benchmark::State& state, bool proven) {
  Supernode supernode(false);
  if (supernode.port() == 0) {
    state.SkipWithError("taliq-supernode did not start");
    return;
  }
  const std::string pin = proven ? "1a2b3c4d" : "anonymous";
  // The first proven login registers the PIN (a write to disk); the rows time later ones.
  {
    FrameParser parser;
    const int fd = LoggedInLeaf(supernode.port(), "127.0.0.3", pin, parser);
    if (fd < 0) {
      state.SkipWithError("no login");
      return;
    }
    ::close(fd);
  }
  int round = 0;
  const double seconds = tb::TimeLoop(
      state,
      [&] {
        const std::string local = "127.0.1." + std::to_string(10 + round++ % 240);
        FrameParser parser;
        const int fd = LoggedInLeaf(supernode.port(), local.c_str(), pin, parser);
        if (fd < 0) state.SkipWithError("a login failed");
        ::close(fd);
      },
      tb::Clock::kWall);
  if (!proven) {
    tb::RecordedSeconds()["unproven login"].clear();
    tb::Record("unproven login", seconds);
    return;
  }
  const double ratio = tb::ReportRatio(state, "vs_unproven", "unproven login", seconds);
  std::printf("unproven / proven login time: %.3f (proven at most 1.5 times as long: >= 0.667)\n",
              ratio);
}

void BM_UnprovenLogin(benchmark::State& state) { Logins(state, false); }
void BM_ProvenLogin(benchmark::State& state) { Logins(state, true); }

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
BENCHMARK(BM_PlainContactTexts)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_KeyedContactTexts)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UnprovenLogin)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ProvenLogin)->UseRealTime()->MinTime(1.0);

}  // namespace
