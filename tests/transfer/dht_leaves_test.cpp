// Ten DHT threads on 127.0.0.2 to 127.0.0.11 over real UDP sockets and a fake clock that moves
// on only when every leaf has dealt with the last second: bootstrap from one, firewall checks
// against real TCP listeners, and the node file across a restart.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "foundation/checksums.h"
#include "foundation/sha1.h"
#include "tests/support/temp_home.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/dht_thread.h"
#include "transfer/dht/sim.h"

namespace taliq::transfer::dht {
namespace {

constexpr int kLeaves = 10;
constexpr int kPassesPerSecond = 3;

uint32_t LeafIp(int i) { return 0x0000007Fu | static_cast<uint32_t>(i + 2) << 24; }
std::string LeafText(int i) { return "127.0.0." + std::to_string(i + 2); }

// A TCP listener on a leaf's address and port, as its upload server would have.
class Listener {
 public:
  Listener(const std::string& address, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 && ::listen(fd_, 64) == 0;
    // Accepts and closes each connection, as an upload server that has nothing to say would.
    accepter_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
          const int c = ::accept(fd_, nullptr, nullptr);
          if (c >= 0) ::close(c);
        }
      }
    });
  }
  ~Listener() {
    stop_ = true;
    accepter_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
};

uint16_t FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &sin.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  socklen_t size = sizeof sin;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &size);
  ::close(fd);
  return ntohs(sin.sin_port);
}

class DhtLeaves : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreeUdpPort();
    for (int i = 0; i < kLeaves; ++i) {
      sides.push_back(std::make_unique<MemorySide>(LeafIp(i), port));
      listeners.push_back(std::make_unique<Listener>(LeafText(i), port));
      ASSERT_TRUE(listeners.back()->ok()) << "TCP " << LeafText(i) << ":" << port;
      std::filesystem::create_directories(dir / std::to_string(i));
    }
    for (int i = 0; i < kLeaves; ++i) Start(i);
    // A leaf binds its socket before its first pass: once each has run one, no bootstrap
    // request can reach a leaf that is not listening yet (a candidate is tried only once).
    WaitForPasses(1);
  }
  void TearDown() override {
    for (auto& t : threads) t.reset();
  }

  void Start(int i) {
    DhtThreadOptions options;
    options.bind_address = LeafText(i);
    options.port = port;
    options.cache_folder = dir / std::to_string(i) + "/";
    options.device_id = "leaf-device";
    options.start_delay_ms = 0;
    // Fixed identifiers spread over the space, so the tables come out alike on every run.
    // Every word of any two differs in its high bits: distance words stay above 10,000.
    const auto n = static_cast<uint32_t>(i);
    options.id = CU_INT128{{0x19000000u * (n + 1) + 0x123457u, 0x9E3779B1u * (n + 1),
                            0x85EBCA77u * (n + 3), 0xC2B2AE3Du * (n + 5)}};
    options.now = [this] { return clock.load(); };
    options.tick = [this] { return clock.load() * 1000; };
    options.on_error = [](const std::string& message) { ADD_FAILURE() << message; };
    if (threads.size() <= static_cast<size_t>(i)) threads.resize(static_cast<size_t>(i) + 1);
    threads[static_cast<size_t>(i)] = std::make_unique<tdht>(*sides[static_cast<size_t>(i)], options);
    threads[static_cast<size_t>(i)]->Resume();
  }

  // Runs `query` on a leaf's DHT thread and returns its answer.
  template <typename F>
  auto Ask(int i, F query) {
    using R = decltype(query(std::declval<DhtEngine&>()));
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    threads[static_cast<size_t>(i)]->Post([promise, query](DhtEngine& e) { promise->set_value(query(e)); });
    return answer.get();
  }

  // Returns once every running leaf has finished `passes` whole passes of its loop: a step
  // posted to a thread runs at the start of its next pass.
  void WaitForPasses(int passes) {
    for (int round = 0; round <= passes; ++round) {
      std::vector<std::future<void>> started;
      for (auto& thread : threads) {
        if (!thread) continue;
        auto promise = std::make_shared<std::promise<void>>();
        started.push_back(promise->get_future());
        thread->Post([promise](DhtEngine&) { promise->set_value(); });
      }
      for (auto& s : started) s.wait();
    }
  }

  // Advances the fake clock a second at a time until `done` holds or `seconds` passed. Each
  // simulated second lasts as many passes of every leaf as kPassesPerSecond, however slowly
  // the leaves run, so their datagrams and firewall probes are dealt with within it.
  bool RunUntil(uint32_t seconds, const std::function<bool()>& done) {
    for (uint32_t s = 0; s < seconds; ++s) {
      if (done()) return true;
      ++clock;
      WaitForPasses(kPassesPerSecond);
    }
    return done();
  }

  test::TempDir dir;
  uint16_t port = 0;
  std::atomic<uint32_t> clock{2'000'000};
  std::vector<std::unique_ptr<MemorySide>> sides;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::unique_ptr<tdht>> threads;
};

TEST_F(DhtLeaves, BootstrapFirewallChecksAndTheNodeFileAcrossARestart) {
  for (int i = 1; i < kLeaves; ++i) threads[static_cast<size_t>(i)]->SetBootstrapCandidate(LeafIp(0), port);
  ASSERT_TRUE(RunUntil(120, [&] {
    for (int i = 0; i < kLeaves; ++i) {
      if (Ask(i, [](DhtEngine& e) { return e.root().getNumContacts(); }) == 0) return false;
    }
    return true;
  })) << "bootstrap";

  // Hellos to the contacts that are due lead to firewall checks over real TCP connections;
  // answers count only from the leaves asked.
  uint32_t answers = 0;
  ASSERT_TRUE(RunUntil(900, [&] {
    answers = 0;
    for (int i = 0; i < kLeaves; ++i) answers += Ask(i, [](DhtEngine& e) { return e.firewall_results(); });
    return answers >= 4;
  })) << "firewall checks";
  for (int i = 0; i < kLeaves; ++i) {
    const uint32_t own = sides[static_cast<size_t>(i)]->OwnAddress();
    EXPECT_EQ(own, LeafIp(i));  // set from a check's start (150), or the address it began with
  }

  // The node file keeps the table across a restart.
  const size_t before = Ask(2, [](DhtEngine& e) { return e.root().getNumContacts(); });
  const std::string node_file = threads[2]->node_file();
  threads[2].reset();
  ASSERT_TRUE(std::filesystem::exists(node_file));
  EXPECT_EQ(std::filesystem::file_size(node_file), 4 + 25 * before);
  Start(2);
  const size_t after = Ask(2, [](DhtEngine& e) { return e.root().getNumContacts(); });
  EXPECT_GE(after, 1u);  // contacts that had failed (class 4) are not read back
  EXPECT_LE(after, before);
}

TEST(DhtLeaf, ABindThatFailsIsReportedAndRetried) {
  test::TempDir dir;
  MemorySide side(0x0200007F, 0);
  // 192.0.2.1 is no local address: the bind fails.
  std::atomic<uint32_t> clock{1000};
  std::atomic<int> reports{0};
  DhtThreadOptions options;
  options.bind_address = "192.0.2.1";
  options.port = 0;
  options.cache_folder = dir / "";
  options.device_id = "leaf-device";
  options.start_delay_ms = 0;
  options.now = [&] { return clock.load(); };
  options.on_error = [&](const std::string&) { ++reports; };
  tdht thread(side, options);
  thread.Resume();
  for (int i = 0; i < 200 && reports == 0; ++i) TThread::Sleep(10);
  EXPECT_EQ(reports.load(), 1);
  clock += 30;
  TThread::Sleep(100);
  EXPECT_EQ(reports.load(), 1);
  clock += 31;
  for (int i = 0; i < 200 && reports == 1; ++i) TThread::Sleep(10);
  EXPECT_EQ(reports.load(), 2);
  EXPECT_EQ(thread.bound_port(), 0);
}

}  // namespace
}  // namespace taliq::transfer::dht
