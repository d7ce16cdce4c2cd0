// tdht: the overlay DHT thread. It owns one UDP socket bound to the node's peer port, feeds
// the DHT engine one datagram per pass, runs its timers (whole seconds), keeps the node file
// and the magnet cache, and
// reaches the node through a DhtNodeSide (the node's own, node_side.h, or a test's).
//
// Ownership: the node owns the thread (NetworkThreadFactories::dht); the thread owns the
// socket, the engine and the pending magnet list. The node side must outlive the thread.
//
// Between passes the thread waits at most 100 ms (kPassWaitMs) for a datagram, a posted step
// or the stop, so an idle node wakes ten times a second.
//
// Threads: Execute runs the engine; Post, SetBootstrapCandidate, AddPendingMagnet and the
// accessors may be called from any thread.
#ifndef TALIQ_TRANSFER_DHT_DHT_THREAD_H_
#define TALIQ_TRANSFER_DHT_DHT_THREAD_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/thread.h"
#include "overlay/node.h"
#include "transfer/dht/engine.h"
#include "transfer/dht/host.h"
#include "transfer/dht/results.h"
#include "transfer/dht/publish_lists.h"

namespace taliq::transfer::dht {

struct DhtThreadOptions {
  // The local address the socket binds to ("0.0.0.0": all). Test nodes use 127.0.0.2 and up.
  std::string bind_address = "0.0.0.0";
  // The UDP port; 0 takes the node side's peer port (the setting "port_" of the application).
  uint16_t port = 0;
  // Where the node file and the magnet cache live (ending in a separator); empty: the
  // application cache folder.
  std::string cache_folder;
  // This device's id for the node file's name; empty: this machine's.
  std::string device_id;
  // The wait before the thread starts its work.
  uint32_t start_delay_ms = 2000;
  // Clocks (seconds and milliseconds); empty: the node's.
  std::function<uint32_t()> now;
  std::function<uint32_t()> tick;
  // The node's identifier; empty: a new random one (fill_random_id).
  std::optional<CU_INT128> id;
  // A test hook: at most how many seconds an answered contact waits for its next hello
  // (RoutingContext::recheck_seconds); 0: its class's own time.
  uint32_t contact_recheck_seconds = 0;
  // Reports a socket that cannot be made or bound (retried each minute); empty: one line on
  // standard error.
  std::function<void(const std::string& message)> on_error;
};

class tdht final : public TThread, public DhtHost, public DhtPendingMagnets {
 public:
  tdht(DhtNodeSide& node, DhtThreadOptions options);
  // The same over a node side the thread owns.
  tdht(std::unique_ptr<DhtNodeSide> node, DhtThreadOptions options);
  ~tdht() override;

  // Runs `step` on the main thread while this thread waits; false when it did not run (the
  // thread is stopping). Only from the DHT thread itself.
  bool RunOnMain(std::function<void()> step) { return Synchronize(std::move(step)); }

  // Runs `step` on the DHT thread with its engine at the start of the next pass.
  void Post(std::function<void(DhtEngine& engine)> step);
  // Stores a node to bootstrap from (address with the first octet in the low byte, UDP port).
  void SetBootstrapCandidate(uint32_t ip, uint16_t port);
  // DhtPendingMagnets.
  void AddPendingMagnet(const record_file_library& record) override;
  // The bound UDP port, 0 until bound.
  uint16_t bound_port() const { return bound_port_.load(); }
  std::string node_file() const { return node_file_; }
  std::string magnet_cache() const { return magnet_cache_; }

  // DhtHost.
  uint32_t NowSeconds() override { return options_.now(); }
  uint32_t Tick() override { return options_.tick(); }
  void Send(uint32_t ip, uint16_t port, std::string_view datagram) override;
  std::unique_ptr<TcpProbe> StartProbe(uint32_t ip, uint16_t port) override;
  uint32_t OwnAddress() override { return node_.OwnAddress(); }
  void SetOwnAddress(uint32_t ip) override { node_.SetOwnAddress(ip); }
  uint32_t LanAddress() override { return node_.LanAddress(); }
  uint16_t PeerPort() override { return port_; }
  bool Firewalled() override { return node_.Firewalled(); }
  void SetReachable() override { node_.SetReachable(); }
  std::string LinkedSupernodes() override { return node_.LinkedSupernodes(); }
  bool SupernodeRole() override { return node_.SupernodeRole(); }
  uint16_t SupernodePort() override { return node_.SupernodePort(); }
  std::optional<std::pair<uint32_t, uint16_t>> TakeBootstrapCandidate() override;
  std::unique_ptr<overlay::record_file_library> LibraryFile(std::string_view sha1,
                                                            uint16_t crc) override {
    return node_.LibraryFile(sha1, crc);
  }
  std::optional<std::string> TakeHashToPublish() override { return node_.TakeHashToPublish(); }
  std::optional<overlay::DhtKeywordEntry> TakeKeywordToPublish() override {
    return node_.TakeKeywordToPublish();
  }
  void AddKeywordsToPublish(std::vector<TDHTKeyword> entries) override {
    node_.AddKeywordsToPublish(std::move(entries));
  }
  std::vector<TDHTKeyword> KeywordsOf(const overlay::record_file_library& file) override {
    return node_.KeywordsOf(file);
  }
  std::vector<std::unique_ptr<overlay::record_file_library>> TakePendingMagnets() override;
  void AddSources(std::vector<std::unique_ptr<overlay::trisorsa_download>> sources) override {
    node_.AddSources(std::move(sources));
  }
  void DHT_AddSrcResults(std::vector<std::unique_ptr<record_search_result>>& hits) override {
    node_.DHT_AddSrcResults(hits);
  }

 protected:
  void Execute() override;

 private:
  bool create_listener();
  void udp_Receive(DhtEngine& engine);
  // The pause between passes: ends at a datagram, a posted step or the stop.
  void WaitForWork();
  void Wake();
  void RunPosted(DhtEngine& engine);
  // getMagnetFiles: the cache's records become the engine's magnet files and their keywords
  // join the publish list.
  void LoadMagnetCache(DhtEngine& engine);
  // Writes the cache when the magnet files changed and the file is ours to write.
  void SaveMagnetCache(DhtEngine& engine);

  std::unique_ptr<DhtNodeSide> owned_node_;
  DhtNodeSide& node_;
  DhtThreadOptions options_;
  uint16_t port_ = 0;
  std::string node_file_;
  std::string magnet_cache_;
  bool magnet_cache_writable_ = true;
  int socket_ = -1;
  uint32_t next_listen_try_ = 0;
  std::atomic<uint16_t> bound_port_{0};
  // An eventfd written by Post and the stop request.
  int wake_fd_ = -1;
  std::mutex mutex_;  // guards posted_, candidate_, pending_magnets_
  std::vector<std::function<void(DhtEngine&)>> posted_;
  std::optional<std::pair<uint32_t, uint16_t>> candidate_;
  std::vector<std::unique_ptr<overlay::record_file_library>> pending_magnets_;
};

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_DHT_THREAD_H_
