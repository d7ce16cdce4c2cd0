// An in-memory datagram fabric that runs many DHT engines in one process on a fake clock, for
// tests and benchmarks: datagrams may be lost and are delivered in shuffled order, firewall
// probes reach any node of the fabric, and each node has its own library and publish lists.
//
// Threads: one thread drives a fabric and its nodes.
#ifndef TALIQ_TRANSFER_DHT_SIM_H_
#define TALIQ_TRANSFER_DHT_SIM_H_

#include <cstdint>
#include <deque>
#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "transfer/dht/engine.h"
#include "transfer/dht/results.h"

namespace taliq::transfer::dht {

class SimFabric;

// A node side held in memory: flags, a library, the publish lists and what the engine found.
// Every member is guarded by `mutex` (Locked), so a test may read it while a thread runs.
class MemorySide : public virtual DhtNodeSide {
 public:
  explicit MemorySide(uint32_t ip, uint16_t port) : own_address(ip), lan_address(ip), peer_port(port) {}

  // Shares a file: it joins the library and both publish lists.
  void Share(const overlay::record_file_library& file);
  template <typename F>
  auto Locked(F f) {
    std::lock_guard lock(mutex);
    return f();
  }

  uint32_t OwnAddress() override { return own_address.load(); }
  void SetOwnAddress(uint32_t ip) override { own_address = ip; }
  uint32_t LanAddress() override { return lan_address; }
  uint16_t PeerPort() override { return peer_port; }
  bool Firewalled() override { return firewalled.load(); }
  void SetReachable() override { firewalled = false; }
  std::string LinkedSupernodes() override;
  bool SupernodeRole() override { return supernode_role.load(); }
  uint16_t SupernodePort() override { return supernode_port; }
  std::optional<std::pair<uint32_t, uint16_t>> TakeBootstrapCandidate() override;
  std::unique_ptr<overlay::record_file_library> LibraryFile(std::string_view sha1,
                                                            uint16_t crc) override;
  std::optional<std::string> TakeHashToPublish() override;
  std::optional<overlay::DhtKeywordEntry> TakeKeywordToPublish() override;
  void AddKeywordsToPublish(std::vector<TDHTKeyword> entries) override;
  std::vector<TDHTKeyword> KeywordsOf(const overlay::record_file_library& file) override;
  std::vector<std::unique_ptr<overlay::record_file_library>> TakePendingMagnets() override;
  void AddSources(std::vector<std::unique_ptr<overlay::trisorsa_download>> found) override;
  void DHT_AddSrcResults(std::vector<std::unique_ptr<record_search_result>>& found) override;

  std::atomic<uint32_t> own_address;
  const uint32_t lan_address;
  const uint16_t peer_port;
  std::atomic<bool> firewalled{true};
  std::atomic<bool> supernode_role{false};
  uint16_t supernode_port = 0;
  std::mutex mutex;
  std::string supernodes;
  std::optional<std::pair<uint32_t, uint16_t>> bootstrap;
  std::vector<overlay::record_file_library> library;
  std::vector<std::string> hash_list;
  std::vector<overlay::DhtKeywordEntry> keyword_list;
  std::vector<std::unique_ptr<overlay::record_file_library>> pending_magnets;
  std::vector<std::unique_ptr<overlay::trisorsa_download>> sources;
  std::vector<std::unique_ptr<record_search_result>> hits;
};

class SimNode final : public MemorySide, public DhtHost {
 public:
  SimNode(SimFabric& fabric, uint32_t ip, uint16_t port, const CU_INT128& id);

  DhtEngine& engine() { return *engine_; }
  uint32_t ip() const { return ip_; }
  uint16_t port() const { return port_; }

  uint32_t NowSeconds() override;
  uint32_t Tick() override;
  void Send(uint32_t ip, uint16_t port, std::string_view datagram) override;
  std::unique_ptr<TcpProbe> StartProbe(uint32_t ip, uint16_t port) override;

 private:
  SimFabric& fabric_;
  uint32_t ip_;
  uint16_t port_;
  std::unique_ptr<DhtEngine> engine_;
};

class SimFabric {
 public:
  struct Options {
    double loss = 0.0;     // share of datagrams dropped
    bool reorder = true;   // deliver each step's datagrams in random order
    uint32_t seed = 1;
    uint32_t start = 1'000'000;  // the clock's first second
  };
  explicit SimFabric(Options options);
  SimFabric() : SimFabric(Options{}) {}

  // A node on `ip` (first octet in the low byte) with a random identifier.
  SimNode& AddNode(uint32_t ip, uint16_t port = 4662);
  // The same with a chosen identifier.
  SimNode& AddNode(uint32_t ip, uint16_t port, const CU_INT128& id);
  SimNode* Find(uint32_t ip, uint16_t port);
  std::vector<std::unique_ptr<SimNode>>& nodes() { return nodes_; }

  // Runs `steps` steps of 100 ms: deliver what was sent, then one pass of every node.
  void Run(uint32_t steps);
  void RunSeconds(uint32_t seconds) { Run(seconds * 10); }
  // Makes every node known to `hub` and `hub` to every node, as finished bootstraps would.
  void Bootstrap(SimNode& hub);

  uint32_t now() const { return tick_ / 1000 + options_.start; }
  uint32_t tick() const { return tick_; }
  uint64_t sent() const { return sent_; }
  std::mt19937& random() { return random_; }
  void Post(uint32_t from_ip, uint16_t from_port, uint32_t ip, uint16_t port,
            std::string_view datagram);

  struct Datagram {
    uint32_t from_ip;
    uint16_t from_port;
    uint32_t ip;
    uint16_t port;
    std::string bytes;
  };
  // Datagrams delivered to an address where no node runs (a test's stand-in peer), in order.
  std::vector<Datagram> strays;

 private:
  Options options_;
  std::mt19937 random_;
  uint32_t tick_ = 0;
  uint64_t sent_ = 0;
  std::vector<Datagram> queue_;
  std::vector<std::unique_ptr<SimNode>> nodes_;
};

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_SIM_H_
