// Ten DHT threads on 127.0.0.2 to 127.0.0.11 over real UDP sockets, driven by a fake clock
// that moves on only when every leaf has dealt with the last second, for the leaf scenario
// suites. Each leaf binds its own 127.0.0.x; TCP listeners stand in for the upload servers
// that firewall checks connect to.
//
// Ownership: the fixture owns the leaves, their sides and listeners. Threads: the test's
// thread drives the clock; `Ask` and `WaitForPasses` reach the leaves through `tdht::Post`.
// With `loop` set, the test's thread runs that main loop while it waits, so nodes whose
// threads need the main thread keep going.
#ifndef TALIQ_TESTS_TRANSFER_DHT_LEAVES_H_
#define TALIQ_TESTS_TRANSFER_DHT_LEAVES_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"
#include "transfer/dht/dht_thread.h"
#include "transfer/dht/sim.h"

namespace taliq::transfer::dht {

inline constexpr int kLeaves = 10;
inline constexpr int kPassesPerSecond = 3;

inline uint32_t LeafIp(int i) { return 0x0000007Fu | static_cast<uint32_t>(i + 2) << 24; }
inline std::string LeafText(int i) { return "127.0.0." + std::to_string(i + 2); }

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
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
};

// A UDP port free on 127.0.0.2 a moment ago.
inline uint16_t FreeUdpPort() {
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

class DhtLeavesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& t : threads) t.reset();
  }

  // Starts the ten leaves on `port`, each over sides[i] (made when missing) and, unless
  // `listener` says no, a TCP listener of its own; returns once each has run a pass.
  void StartLeaves(uint16_t leaf_port, const std::function<bool(int)>& listener = {}) {
    port = leaf_port;
    sides.resize(kLeaves);
    for (int i = 0; i < kLeaves; ++i) {
      auto& side = sides[static_cast<size_t>(i)];
      if (!side) side = std::make_unique<MemorySide>(LeafIp(i), port);
      if (!listener || listener(i)) {
        listeners.push_back(std::make_unique<Listener>(LeafText(i), port));
        ASSERT_TRUE(listeners.back()->ok()) << "TCP " << LeafText(i) << ":" << port;
      }
      std::filesystem::create_directories(dir / std::to_string(i));
    }
    for (int i = 0; i < kLeaves; ++i) Start(i);
    // A leaf binds its socket before its first pass: once each has run one, no bootstrap
    // request can reach a leaf that is not listening yet (a candidate is tried only once).
    WaitForPasses(1);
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
    const uint32_t first = first_words[static_cast<size_t>(i)];
    options.id = CU_INT128{{first != 0 ? first : 0x19000000u * (n + 1) + 0x123457u,
                            0x9E3779B1u * (n + 1), 0x85EBCA77u * (n + 3),
                            0xC2B2AE3Du * (n + 5)}};
    options.now = [this] { return clock.load(); };
    options.tick = [this] { return clock.load() * 1000; };
    options.contact_recheck_seconds = contact_recheck_seconds;
    options.on_error = [](const std::string& message) { ADD_FAILURE() << message; };
    if (threads.size() <= static_cast<size_t>(i)) threads.resize(static_cast<size_t>(i) + 1);
    threads[static_cast<size_t>(i)] =
        std::make_unique<tdht>(*sides[static_cast<size_t>(i)], options);
    threads[static_cast<size_t>(i)]->Resume();
  }

  // Runs `query` on a leaf's DHT thread and returns its answer.
  template <typename F>
  auto Ask(int i, F query) {
    using R = decltype(query(std::declval<DhtEngine&>()));
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    platform::PlainLoop* wake = loop;
    threads[static_cast<size_t>(i)]->Post([promise, query, wake](DhtEngine& e) {
      promise->set_value(query(e));
      if (wake != nullptr) wake->Wake();
    });
    Await(answer);
    return answer.get();
  }

  // Returns once every running leaf has finished `passes` whole passes of its loop: a step
  // posted to a thread runs at the start of its next pass.
  void WaitForPasses(int passes) {
    for (int round = 0; round <= passes; ++round) {
      std::vector<std::future<void>> started;
      platform::PlainLoop* wake = loop;
      for (auto& thread : threads) {
        if (!thread) continue;
        auto promise = std::make_shared<std::promise<void>>();
        started.push_back(promise->get_future());
        thread->Post([promise, wake](DhtEngine&) {
          promise->set_value();
          if (wake != nullptr) wake->Wake();
        });
      }
      for (auto& s : started) Await(s);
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

  // Moves the fake clock `seconds` on at once, as a machine that slept would see it.
  void Skip(uint32_t seconds) {
    clock += seconds;
    WaitForPasses(kPassesPerSecond);
  }

  ::taliq::test::TempDir dir;
  uint16_t port = 0;
  std::atomic<uint32_t> clock{2'000'000};
  // The first word of a leaf's identifier, which decides what it stores (0: the leaf's own).
  std::array<uint32_t, kLeaves> first_words{};
  // Given to every leaf (DhtThreadOptions::contact_recheck_seconds).
  uint32_t contact_recheck_seconds = 0;
  // The main loop run while waiting; none: the test's thread blocks.
  platform::PlainLoop* loop = nullptr;
  std::vector<std::unique_ptr<MemorySide>> sides;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::unique_ptr<tdht>> threads;

 private:
  template <typename Future>
  void Await(Future& future) {
    if (loop == nullptr) {
      future.wait();
      return;
    }
    loop->RunUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::hours(1));
  }
};

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TESTS_TRANSFER_DHT_LEAVES_H_
