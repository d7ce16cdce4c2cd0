// The DNS client beside dig, and RTCP report building and parsing beside memcpy.
//
// DNS: one dnsmasq on 127.0.0.41 port 53 (run the program as root in a network namespace of
// its own) answers 2,500 A and 2,500 SRV queries; each iteration asks all 5,000 through our
// client and, alternating which goes first, through "dig +tries=1 -f names.txt". "vs_dig" is
// dig's wall time over ours (the bar is 1/1.5: ours at most 1.5 times dig's). RTCP: a report
// for 40 members is built and parsed per iteration beside a memcpy of the same bytes, for the
// record. Every row carries the load average.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "foundation/socket_interface.h"
#include "media/base/dns_client.h"
#include "media/streaming/rtcp_stack.h"
#include "tests/media/streaming/rtcp_fixtures.h"
#include "tests/servers/dns_servers.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_home.h"

namespace {

using taliq::bench::Clock;
// Both halves of the query set use this count, so a run asks 2 * 2500 = 5000 questions, the figure
// that OurRun waits for.
constexpr int kNames = 2500;
constexpr char kServer[] = "127.0.0.41";

// Turns answers that arrive through a callback into a count that the benchmark thread can block
// on. The count is never reset, so each timed run needs a client of its own.
class CountingClient : public taliq::media::unaDNSClient {
 public:
  using unaDNSClient::unaDNSClient;
  // There is no timeout: the call returns only once onAnswer has run `count` times. The predicate
  // is checked under the lock, so answers that came before the call are counted too.
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return answered_ >= count; });
  }
  int answered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }

 protected:
  // The count changes under the same mutex that WaitFor tests it with, so a wake-up cannot slip
  // between its check and its sleep.
  void onAnswer(taliq::media::unaDNSQuery& query) override {
    std::lock_guard<std::mutex> lock(mutex_);
    (void)query;
    ++answered_;
    done_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int answered_ = 0;
};

struct Fixture {
  // Declared before the server, hence destroyed after it: the hosts file stays on disk for as long
  // as dnsmasq may run.
  taliq::test::TempDir dir;
  std::unique_ptr<taliq::test::DnsmasqServer> server;
  std::string namesFile;
  Fixture() {
    taliq::net::InitSocketInterface();
    std::ofstream hosts(dir / "hosts");
    std::ofstream names(dir / "names.txt");
    std::vector<std::string> records = {"--addn-hosts=" + (dir / "hosts")};
    for (int i = 0; i < kNames; ++i) {
      hosts << "127.1." << i / 250 << "." << i % 250 << " h" << i << ".bench.test\n";
      names << "h" << i << ".bench.test A\n";
    }
    // Only 50 SRV names exist, each pointing at one of the first hosts. For i = 7 the record is
    // _s7._udp.bench.test to h7.bench.test, port 3478, priority 2, weight 10.
    for (int i = 0; i < 50; ++i)
      records.push_back("--srv-host=_s" + std::to_string(i) + "._udp.bench.test,h" +
                        std::to_string(i) + ".bench.test,3478," + std::to_string(i % 5) + ",10");
    // The 2,500 SRV questions cycle through the 50 names, so each is asked 50 times, as in OurRun.
    for (int i = 0; i < kNames; ++i) names << "_s" << i % 50 << "._udp.bench.test SRV\n";
    // Closing flushes both files. This has to come before the server is created, since dnsmasq
    // reads the hosts file, and before dig reads the names.
    hosts.close();
    names.close();
    namesFile = dir / "names.txt";
    server = std::make_unique<taliq::test::DnsmasqServer>(kServer, records);
  }
};

double OurRun() {
  const double start = taliq::bench::Now(Clock::kWall);
  auto client = taliq::media::unaMake<CountingClient>(kServer, taliq::media::unaDnsTR_UDP);
  for (int i = 0; i < kNames; ++i) {
    // The numbers are DNS record types: 1 is A, 33 is SRV.
    client->query(std::string("h").append(std::to_string(i)).append(".bench.test"), 1);
    client->query(std::string("_s").append(std::to_string(i % 50)).append("._udp.bench.test"), 33);
  }
  client->WaitFor(2 * kNames);
  // The time covers creating the client but not destroying it, because the result is computed
  // before the locals go.
  return taliq::bench::Now(Clock::kWall) - start;
}

double DigRun(const std::string& names) {
  const double start = taliq::bench::Now(Clock::kWall);
  taliq::test::RunTool({"dig", "+tries=1", "+short", "-f", names, std::string("@") + kServer});
  return taliq::bench::Now(Clock::kWall) - start;
}

void BM_DnsBesideDig(benchmark::State& state) {
  // Static, so the files are written and dnsmasq is started once, on the first call, outside the
  // timed rounds.
  static Fixture fixture;
  if (!fixture.server->ready()) {
    state.SkipWithError("dnsmasq did not start (run as root in a network namespace)");
    return;
  }
  double ours = 0, dig = 0;
  int round = 0;
  for (auto _ : state) {
    // Even rounds start with our client and odd ones with dig. After the loop `round` equals the
    // number of iterations and serves as the divisor for the averages.
    if (round++ % 2 == 0) {
      ours += OurRun();
      dig += DigRun(fixture.namesFile);
    } else {
      dig += DigRun(fixture.namesFile);
      ours += OurRun();
    }
  }
  state.counters["ours_s"] = ours / round;
  state.counters["dig_s"] = dig / round;
  state.counters["vs_dig"] = ours > 0 ? dig / ours : 0;
  taliq::bench::ReportLoad(state);
}
BENCHMARK(BM_DnsBesideDig)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each member has its own port and SSRC, from 20000 and 0x1000 up to 20039 and 0x1027. The stack
// is given the streamer's address, so the caller must keep the streamer alive longer than the
// stack.
taliq::media::unaPtr<taliq::media::unaRTCPstack> FortyMemberStack(
    taliq::media::test::RecordingStreamer& streamer) {
  using namespace taliq::media;
  auto stack = unaMake<unaRTCPstack>(&streamer, false);
  for (uint32_t i = 0; i < 40; ++i) {
    const sockaddr_in from = test::Loopback("127.0.0.2", static_cast<uint16_t>(20000 + i));
    stack->gotPacket(from, test::Rr(0x1000 + i), true);
  }
  return stack;
}

void BM_RtcpReport40(benchmark::State& state) {
  using namespace taliq::media;
  test::RecordingStreamer streamer(0x3333, "bench@example.test");
  auto stack = FortyMemberStack(streamer);
  test::RecordingStreamer peerStreamer(0x4444, "peer@example.test");
  auto peer = unaMake<unaRTCPstack>(&peerStreamer, false);
  const sockaddr_in from = test::Loopback("127.0.0.3", 5005);
  size_t bytes = 0;
  const double seconds = taliq::bench::TimeLoop(state, [&] {
    // Every member sends a packet before each report, from the address and SSRC it was introduced
    // with. This feeding is part of the measured time, along with building and parsing.
    for (uint32_t i = 0; i < 40; ++i) {
      const sockaddr_in at = test::Loopback("127.0.0.2", static_cast<uint16_t>(20000 + i));
      stack->gotRTPpacket(at, test::RtpPacket(0x1000 + i, 1, 160));
    }
    const std::string report = stack->buildReport(false);
    peer->gotPacket(from, report, true);
    bytes = report.size();
    benchmark::DoNotOptimize(report.data());
  });
  // BM_MemcpyOfAReport looks this figure up by the name "rtcp", so this benchmark has to be
  // registered before it.
  taliq::bench::Record("rtcp", seconds);
  state.counters["reports_per_s"] = seconds > 0 ? 1 / seconds : 0;
  state.counters["bytes"] = static_cast<double>(bytes);
  taliq::bench::ReportLoad(state);
}
BENCHMARK(BM_RtcpReport40)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfAReport(benchmark::State& state) {
  // A fixed 1004 bytes (960 + 16 + 28), not taken from the report built above, whose real size is
  // in that row's "bytes" counter.
  const std::string source = taliq::bench::PatternBytes(40 * 24 + 16 + 28);
  std::string target(source.size(), '\0');
  const double seconds = taliq::bench::TimeLoop(state, [&] {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  });
  state.counters["copies_per_s"] = seconds > 0 ? 1 / seconds : 0;
  taliq::bench::ReportRatio(state, "rtcp_over_memcpy", "rtcp", seconds);
}
BENCHMARK(BM_MemcpyOfAReport)->Unit(benchmark::kNanosecond);

}  // namespace
