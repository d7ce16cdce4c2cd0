// Lookups in the DHT simulation: datagrams sent and simulated seconds until a lookup has asked
// the true closest node, for 50 and for 500 nodes in the same run. The 500-node figures should
// stay within twice the 50-node ones (the walk grows with the logarithm of the network).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include "transfer/dht/sim.h"

namespace taliq::transfer::dht {
namespace {

struct Figures {
  double datagrams = 0;
  double seconds = 0;
};
std::map<int, Figures> g_figures;

uint32_t Ip(uint32_t i) { return 0x0000007Fu | (i / 250 + 1) << 16 | (i % 250 + 2) << 24; }

std::unique_ptr<SimFabric> Settled(int count) {
  SimFabric::Options options;
  options.loss = 0.02;
  options.seed = 3;
  auto fabric = std::make_unique<SimFabric>(options);
  for (int i = 0; i < count; ++i) fabric->AddNode(Ip(static_cast<uint32_t>(i)));
  for (int round = 0; round < 3; ++round) {
    fabric->Bootstrap(*fabric->nodes()[0]);
    fabric->RunSeconds(20);
  }
  // Two hours: the zones' hourly random lookups and the hellos to contacts whose class ran
  // out have then run once. Before that many contacts have never answered, node responses
  // (which carry only answered contacts) leave out whole neighbourhoods, and a quarter of the
  // 500-node lookups never reach the closest node, which outweighs everything else.
  fabric->RunSeconds(7200);
  return fabric;
}

void BM_Lookup(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto fabric = Settled(count);
  std::mt19937 random(9);
  double datagrams = 0, seconds = 0, lookups = 0;
  for (auto _ : state) {
    const CU_INT128 target = fill_random_id(random);
    SimNode& asker = *fabric->nodes()[random() % fabric->nodes().size()];
    SimNode* best = nullptr;
    for (auto& n : fabric->nodes()) {
      if (n.get() == &asker) continue;
      if (best == nullptr || CU_INT128_Less(CU_INT128_fillNXor(n->engine().me(), target),
                                            CU_INT128_fillNXor(best->engine().me(), target))) {
        best = n.get();
      }
    }
    const uint32_t tick_before = fabric->tick();
    const uint32_t datagrams_before = asker.engine().datagrams_sent();
    tlookup* lookup = asker.engine().findNodeComplete(target);
    if (lookup == nullptr) continue;
    bool reached = false;
    // A complete lookup retires after 10 s once it has 10 answers: look while it runs.
    auto running = [&] {
      for (const auto& l : asker.engine().searches()) {
        if (l.get() == lookup) return true;
      }
      return false;
    };
    for (int step = 0; step < 450 && !reached && running(); ++step) {
      fabric->Run(1);
      if (!running()) break;
      for (const TContact* c : lookup->m_tried) reached |= c->m_clientID == best->engine().me();
    }
    datagrams += asker.engine().datagrams_sent() - datagrams_before;
    seconds += (fabric->tick() - tick_before) / 1000.0;
    lookups += 1;
    fabric->RunSeconds(46);  // let the lookup retire
  }
  Figures& f = g_figures[count];
  f.datagrams = datagrams / lookups;
  f.seconds = seconds / lookups;
  state.counters["datagrams_per_lookup"] = f.datagrams;
  state.counters["sim_seconds_per_lookup"] = f.seconds;
  if (count == 500 && g_figures.count(50) != 0) {
    const Figures& small = g_figures[50];
    state.counters["datagram_ratio_500_to_50"] = f.datagrams / small.datagrams;
    state.counters["seconds_ratio_500_to_50"] = f.seconds / small.seconds;
    std::printf("500 vs 50 nodes: datagrams x%.2f, simulated seconds x%.2f\n",
                f.datagrams / small.datagrams, f.seconds / small.seconds);
  }
}
BENCHMARK(BM_Lookup)->Arg(50)->Arg(500)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taliq::transfer::dht
