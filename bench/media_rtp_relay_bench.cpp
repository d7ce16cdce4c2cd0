// RTP packets per second that the call relay (tsip) forwards, against socat forwarding the
// same UDP stream: a sender puts 20,000 RTP packets of 172 bytes (20 ms of G.711, random
// payload) of one SSRC on loopback as fast as it can; the relay forwards them along an SSRC
// tunnel to a peer that spoke first, socat to the same peer. Each iteration runs both,
// alternating which goes first; a forwarder's rate is the packets that arrived over the time
// from the first send to the last arrival. "vs_socat" is our rate over socat's (the bar is
// 0.5); "load1" is the load average when the benchmark ended.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/socket_interface.h"
#include "media/streaming/rtp_tunnel.h"
#include "tests/servers/media_peers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPackets = 20000;
constexpr char kRelayIp[] = "127.0.0.41";
constexpr char kPeerIp[] = "127.0.0.42";

sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

int Bound(const char* ip) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in address = Address(ip, 0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

std::string Packet(uint32_t ssrc, uint16_t seq, std::mt19937& random) {
  std::string packet(172, '\0');
  for (char& b : packet) b = static_cast<char>(random());
  packet[0] = static_cast<char>(0x80);
  packet[1] = 8;
  packet[2] = static_cast<char>(seq >> 8);
  packet[3] = static_cast<char>(seq);
  const uint32_t ssrcN = htonl(ssrc);
  std::memcpy(&packet[8], &ssrcN, 4);
  return packet;
}

struct Outcome {
  int delivered = 0;
  double seconds = 0;
};

// Floods `to` from `sender`, counts what reaches `peer`.
Outcome Flood(int sender, int peer, const sockaddr_in& to, const std::vector<std::string>& packets) {
  const auto start = Clock::now();
  for (const std::string& p : packets)
    ::sendto(sender, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  Outcome outcome;
  auto last = start;
  char buffer[2048];
  for (;;) {
    pollfd wait{peer, POLLIN, 0};
    if (::poll(&wait, 1, 300) <= 0) break;
    while (::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++outcome.delivered;
    last = Clock::now();
  }
  outcome.seconds = std::chrono::duration<double>(last - start).count();
  return outcome;
}

void BM_RtpRelayBesideSocat(benchmark::State& state) {
  taliq::net::InitSocketInterface();
  char pattern[] = "/tmp/taliq-relay-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  std::mt19937 random(20000);
  std::vector<std::string> packets;
  for (int i = 0; i < kPackets; ++i) packets.push_back(Packet(7, static_cast<uint16_t>(i + 1), random));
  double ourRate = 0;
  double socatRate = 0;
  double ourDelivered = 0;
  bool socatFirst = true;
  for (auto _ : state) {
    Outcome ours;
    Outcome socat;
    auto runOurs = [&] {
      const uint16_t port = taliq::test::FreePort(kRelayIp);
      taliq::media::tsip relay(kRelayIp, port);
      relay.AddTunnel(7, 9);
      const int sender = Bound(kPeerIp);
      const int peer = Bound(kPeerIp);
      const sockaddr_in to = Address(kRelayIp, port);
      std::mt19937 hello(9);
      const std::string first = Packet(9, 1, hello);
      ::sendto(peer, first.data(), first.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      usleep(100000);
      ours = Flood(sender, peer, to, packets);
      ::close(sender);
      ::close(peer);
    };
    auto runSocat = [&] {
      const uint16_t port = taliq::test::FreePort(kRelayIp);
      const int sender = Bound(kPeerIp);
      const int peer = Bound(kPeerIp);
      taliq::test::ChildProcess forwarder(
          {"socat", "-u", "UDP-RECV:" + std::to_string(port) + ",bind=" + kRelayIp + ",rcvbuf=212992",
           std::string("UDP-SENDTO:") + kPeerIp + ":" + std::to_string(PortOf(peer))},
          folder + "/socat.log");
      taliq::test::WaitForPort(kRelayIp, port, true);
      socat = Flood(sender, peer, Address(kRelayIp, port), packets);
      ::close(sender);
      ::close(peer);
    };
    if (socatFirst) {
      runSocat();
      runOurs();
    } else {
      runOurs();
      runSocat();
    }
    socatFirst = !socatFirst;
    ourRate += ours.seconds > 0 ? ours.delivered / ours.seconds : 0;
    socatRate += socat.seconds > 0 ? socat.delivered / socat.seconds : 0;
    ourDelivered += ours.delivered;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["ours_per_s"] = ourRate / rounds;
  state.counters["socat_per_s"] = socatRate / rounds;
  state.counters["ours_delivered"] = ourDelivered / rounds;
  state.counters["vs_socat"] = socatRate > 0 ? ourRate / socatRate : 0;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
  taliq::test::RunProgram({"rm", "-rf", folder}, "/dev/null");
}

BENCHMARK(BM_RtpRelayBesideSocat)->Iterations(4)->Unit(benchmark::kMillisecond);

// How long stopping and freeing the relay takes with one tunnel whose sides have spoken and
// then stayed silent for 3 s (so the receive waits have grown to their longest): the receiver
// and its RTCP stack are woken by their stop, not waited out. Median over the rounds in
// "stop_ms"; "vs_aim" is the 100 ms aim over it (above 1 is within the aim).
void BM_RelayStopsWhenIdle(benchmark::State& state) {
  taliq::net::InitSocketInterface();
  std::vector<double> stops;
  for (auto _ : state) {
    const uint16_t port = taliq::test::FreePort(kRelayIp);
    auto relay = std::make_unique<taliq::media::tsip>(kRelayIp, port);
    if (!relay->active()) {
      state.SkipWithError("the relay did not open");
      return;
    }
    relay->AddTunnel(7, 9);
    const int a = Bound(kPeerIp);
    const int b = Bound(kPeerIp);
    const sockaddr_in to = Address(kRelayIp, port);
    std::mt19937 random(7);
    for (const auto& [fd, ssrc] : {std::pair{a, 7u}, std::pair{b, 9u}}) {
      const std::string packet = Packet(ssrc, 1, random);
      ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }
    // Idle long enough for the receive waits to have grown to their longest.
    while (relay->tunnel->packetsReceived() < 2) usleep(1000);
    usleep(3000000);
    // The supernode's stop: the relay closes and goes.
    const auto start = Clock::now();
    relay.reset();
    stops.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ::close(a);
    ::close(b);
  }
  std::sort(stops.begin(), stops.end());
  const double median = stops[stops.size() / 2];
  state.counters["stop_ms"] = median;
  state.counters["vs_aim"] = median > 0 ? 100.0 / median : 0;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

BENCHMARK(BM_RelayStopsWhenIdle)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
