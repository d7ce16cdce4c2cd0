// UDP datagrams per second that a unaSocks server delivers to its owner, against socat
// receiving the same flood: a bounded socat sender puts 100,000 datagrams of 172 bytes (a
// 20 ms G.711 RTP packet) on loopback as fast as it can, each carrying its sequence number.
// Each iteration floods both receivers, alternating which goes first; a receiver's rate is the
// datagrams it delivered over the time from the flood's start to its last delivery (socat's
// by the growth of its output file). "vs_socat" is our rate over socat's (the bar is 0.5);
// "in_order" is 1 when every delivery came in ascending sequence order; "load1" is the load
// average when the benchmark ended.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "foundation/socket_interface.h"
#include "media/base/socks.h"
#include "tests/servers/media_peers.h"

namespace {

using Clock = std::chrono::steady_clock;
using taliq::test::ChildProcess;

constexpr int kDatagrams = 100000;
constexpr size_t kSize = 172;
constexpr char kReceiverIp[] = "127.0.0.31";
constexpr char kSenderIp[] = "127.0.0.32";

// The flood's bytes: datagram i starts with i (4 bytes, big-endian), then random bytes.
std::string FloodFile(const std::filesystem::path& folder) {
  std::string bytes(kDatagrams * kSize, '\0');
  std::mt19937 random(172);
  for (char& b : bytes) b = static_cast<char>(random());
  for (uint32_t i = 0; i < kDatagrams; ++i) {
    const unsigned char number[4] = {
        static_cast<unsigned char>(i >> 24), static_cast<unsigned char>(i >> 16),
        static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
    std::memcpy(&bytes[i * kSize], number, 4);
  }
  const std::string path = (folder / "flood.bin").string();
  taliq::test::WriteWholeFile(path, bytes);
  return path;
}

std::unique_ptr<ChildProcess> StartFlood(const std::string& file, uint16_t port,
                                         const std::string& log) {
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"socat", "-u", "-b", std::to_string(kSize), "OPEN:" + file,
                               std::string("UDP-SENDTO:") + kReceiverIp + ":" +
                                   std::to_string(port) + ",bind=" + kSenderIp},
      log);
}

struct Outcome {
  int delivered = 0;
  double seconds = 0;
  bool inOrder = true;
};

Outcome SocatReceives(const std::string& file, const std::filesystem::path& folder) {
  const uint16_t port = taliq::test::FreePort(kReceiverIp);
  const std::string out = (folder / "socat.out").string();
  std::filesystem::remove(out);
  ChildProcess receiver(
      {"socat", "-u", "UDP-RECV:" + std::to_string(port) + ",bind=" + kReceiverIp, "CREATE:" + out},
      (folder / "receiver.log").string());
  taliq::test::WaitForPort(kReceiverIp, port, true);
  const auto start = Clock::now();
  auto flood = StartFlood(file, port, (folder / "flood.log").string());
  off_t size = 0;
  auto last = start;
  // Watch the output grow until it has been still for 300 ms after the flood ended.
  bool floodDone = false;
  for (;;) {
    struct stat info {};
    if (stat(out.c_str(), &info) == 0 && info.st_size != size) {
      size = info.st_size;
      last = Clock::now();
    }
    if (!floodDone && !flood->Running()) floodDone = true;
    if (floodDone && Clock::now() - last > std::chrono::milliseconds(300)) break;
    if (size >= static_cast<off_t>(kDatagrams * kSize)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  flood->Wait();
  Outcome outcome;
  outcome.delivered = static_cast<int>(size / static_cast<off_t>(kSize));
  outcome.seconds = std::chrono::duration<double>(last - start).count();
  std::ifstream in(out, std::ios::binary);
  std::string datagram(kSize, '\0');
  int64_t previous = -1;
  while (in.read(datagram.data(), kSize)) {
    const auto* b = reinterpret_cast<const unsigned char*>(datagram.data());
    const int64_t number = (int64_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    outcome.inOrder = outcome.inOrder && number > previous;
    previous = number;
  }
  return outcome;
}

Outcome SocksReceives(const std::string& file, const std::filesystem::path& folder) {
  const uint16_t port = taliq::test::FreePort(kReceiverIp);
  std::atomic<int> delivered{0};
  std::atomic<bool> inOrder{true};
  std::atomic<int64_t> lastAt{0};
  int64_t previous = -1;
  const auto start = Clock::now();
  // Made after what its handler uses, so it goes first.
  auto socks = taliq::media::unaMake<taliq::media::unaSocks>(1);
  socks->setOnEvent([&](taliq::media::unaSocks*, taliq::media::unaSocketEvent event, uint32_t,
                        uint32_t, const void* data, uint32_t size) {
    if (event != taliq::media::unaseServerData || size != kSize) return;
    const auto* b = static_cast<const unsigned char*>(data);
    const int64_t number = (int64_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    if (number <= previous) inOrder = false;
    previous = number;
    ++delivered;
    lastAt = (Clock::now() - start).count();
  });
  socks->createServer(std::to_string(port), IPPROTO_UDP, true, 0, 0, kReceiverIp);
  taliq::test::WaitForPort(kReceiverIp, port, true);
  const auto floodStart = Clock::now();
  auto flood = StartFlood(file, port, (folder / "flood.log").string());
  flood->Wait();
  int seen = -1;
  while (seen != delivered.load() && delivered.load() < kDatagrams) {
    seen = delivered.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  socks->clear();
  Outcome outcome;
  outcome.delivered = delivered.load();
  outcome.inOrder = inOrder.load();
  const auto last = start + Clock::duration(lastAt.load());
  outcome.seconds = std::chrono::duration<double>(last - floodStart).count();
  return outcome;
}

void BM_SocksUdpBesideSocat(benchmark::State& state) {
  taliq::net::InitSocketInterface();
  char pattern[] = "/tmp/taliq-socks-bench-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  const std::string file = FloodFile(folder);
  double ourRate = 0;
  double socatRate = 0;
  bool inOrder = true;
  bool socatFirst = true;
  int64_t ourDelivered = 0;
  int64_t socatDelivered = 0;
  for (auto _ : state) {
    Outcome ours;
    Outcome socat;
    if (socatFirst) {
      socat = SocatReceives(file, folder);
      ours = SocksReceives(file, folder);
    } else {
      ours = SocksReceives(file, folder);
      socat = SocatReceives(file, folder);
    }
    socatFirst = !socatFirst;
    ourRate += ours.seconds > 0 ? ours.delivered / ours.seconds : 0;
    socatRate += socat.seconds > 0 ? socat.delivered / socat.seconds : 0;
    ourDelivered += ours.delivered;
    socatDelivered += socat.delivered;
    inOrder = inOrder && ours.inOrder;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["ours_per_s"] = ourRate / rounds;
  state.counters["socat_per_s"] = socatRate / rounds;
  state.counters["ours_delivered"] = static_cast<double>(ourDelivered) / rounds;
  state.counters["socat_delivered"] = static_cast<double>(socatDelivered) / rounds;
  state.counters["vs_socat"] = socatRate > 0 ? ourRate / socatRate : 0;
  state.counters["in_order"] = inOrder ? 1 : 0;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_SocksUdpBesideSocat)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
