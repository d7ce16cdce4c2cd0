// Mainline DHT nodes in one process over an in-memory network on a fake clock, with the
// delays bt-fetch's --dht-fast sets: every node bootstraps from one router node, searches the
// same info hash and announces itself. The test asserts that the nodes find each other and
// prints the time to the first peer, the success rate and the datagrams per second.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "foundation/random.h"
#include "tests/bittorrent/mdht_fixture.h"

namespace taliq::bittorrent::testing {
namespace {

struct Figures {
  double success = 0;
  double median_first_peer = 0;
  uint32_t worst_first_peer = 0;
  double datagrams_per_second = 0;
};

// `near`: every identifier shares the info hash's first byte, as in a network large enough
// that some nodes are that close.
Figures Simulate(int count, bool near, uint32_t seconds) {
  uint32_t clock = 1000;
  const std::string hash = SecureRandomBytes(20);
  struct SimNode {
    uint32_t ip = 0;
    std::unique_ptr<tBittorrentTransfer> transfer;
    std::unique_ptr<dht::MainlineDht> dht;
    uint32_t first_peer = 0;
  };
  std::vector<SimNode> nodes(static_cast<size_t>(count));
  std::map<uint32_t, size_t> by_ip;
  dht::MdhtTimings timings;
  timings.bootstrap_after = 2;
  timings.first_search_after = 8;
  timings.search_every = 15;
  timings.first_self_lookup_after = 5;
  timings.self_lookup_every = 60;
  timings.router_every = 10;
  for (int i = 0; i < count; ++i) {
    SimNode& node = nodes[static_cast<size_t>(i)];
    node.ip = 127u | static_cast<uint32_t>(1 + i / 200) << 16 | static_cast<uint32_t>(2 + i % 200) << 24;
    by_ip[node.ip] = static_cast<size_t>(i);
    auto context = std::make_shared<TransferContext>();
    context->local_ip = node.ip;
    context->local_port = 6000;
    node.transfer = std::make_unique<tBittorrentTransfer>(context);
    node.transfer->fhashvalue = hash;
    dht::MdhtHost host;
    host.now = [&clock] { return clock; };
    host.announce_port = [] { return uint16_t{6000}; };
    host.transfers = [&node] { return std::vector<tBittorrentTransfer*>{node.transfer.get()}; };
    const uint32_t router_ip = nodes[0].ip;
    host.resolve = [router_ip](const std::string&) -> std::optional<uint32_t> { return router_ip; };
    const std::string id = near ? hash.substr(0, 1) + SecureRandomBytes(19) : SecureRandomBytes(20);
    node.dht = std::make_unique<dht::MainlineDht>(host, timings, i == 0 ? "" : "router.sim:6881", id);
    node.dht->Start({});
  }
  uint64_t datagrams = 0;
  for (uint32_t second = 0; second < seconds; ++second) {
    ++clock;
    for (SimNode& node : nodes) {
      node.dht->CheckEvents();
      node.dht->CheckSecond();
    }
    // Answers to answers arrive within the same second, as on a fast network.
    for (int round = 0; round < 4; ++round) {
      std::vector<std::pair<size_t, dht::MdhtDatagram>> wire;
      for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].dht->Flush([&](const dht::MdhtDatagram& d) { wire.emplace_back(i, d); });
      }
      datagrams += wire.size();
      for (const auto& [from, d] : wire) {
        auto to = by_ip.find(d.ip);
        if (to == by_ip.end() || d.port != 6881) continue;
        nodes[to->second].dht->HandleDatagram(nodes[from].ip, 6881, d.bytes);
      }
    }
    for (SimNode& node : nodes) {
      if (node.first_peer == 0 && !node.transfer->fsources.empty()) node.first_peer = second + 1;
    }
  }
  Figures out;
  std::vector<uint32_t> firsts;
  for (const SimNode& node : nodes) {
    if (node.first_peer != 0) firsts.push_back(node.first_peer);
  }
  std::sort(firsts.begin(), firsts.end());
  out.success = static_cast<double>(firsts.size()) / count;
  out.median_first_peer = firsts.empty() ? 0 : firsts[firsts.size() / 2];
  out.worst_first_peer = firsts.empty() ? 0 : firsts.back();
  out.datagrams_per_second = static_cast<double>(datagrams) / seconds;
  return out;
}

TEST(MdhtSimulation, NodesNearTheInfoHashFindEachOther) {
  for (int count : {2, 10, 50}) {
    for (bool near : {true, false}) {
      const Figures f = Simulate(count, near, 300);
      std::cout << count << " nodes, " << (near ? "identifiers near the hash" : "random identifiers")
                << ": success " << f.success * 100 << "%, first peer after " << f.median_first_peer
                << " s (median), " << f.worst_first_peer << " s (last), " << f.datagrams_per_second
                << " datagrams/s\n";
      if (near) {
        // Two nodes that know only each other meet too.
        EXPECT_GE(f.success, count == 2 ? 1.0 : 0.9) << count;
      }
    }
  }
}

}  // namespace
}  // namespace taliq::bittorrent::testing
