// DhtEngine: the whole state of one overlay DHT node (routing table, lookups, stored data,
// firewall checks, publishing) behind a datagram interface. The node's thread feeds it the
// datagrams its socket receives and calls Pass every loop; tests run many engines in one
// process over an in-memory fabric with a fake clock.
//
// Ownership: the engine owns its routing tree, lookups, stored data, pending checks and magnet
// pseudo-files; the host (host.h) must outlive it.
//
// Threads: one thread at a time (the DHT thread); nothing inside takes a lock.
#ifndef TALIQ_TRANSFER_DHT_ENGINE_H_
#define TALIQ_TRANSFER_DHT_ENGINE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/dht/host.h"
#include "transfer/dht/lookup.h"
#include "transfer/dht/magnet_cache.h"
#include "transfer/dht/routing.h"
#include "transfer/dht/store.h"
#include "transfer/dht/uint128.h"

namespace taliq::transfer::dht {

// The rendezvous keyword under which supernodes announce themselves (13 characters).
inline constexpr std::string_view kRendezvousKeyword = "taliqsnrdv713";

// The target of a keyword: the first 16 bytes of the SHA-1 of its text.
CU_INT128 KeywordTarget(std::string_view text);

// A wanted download: results and sources for it become download sources.
struct DownloadHash {
  std::string sha1;
  uint16_t crc = 0;
  uint32_t handle = 0;
};

class DhtEngine {
 public:
  // `me` is the node's identifier (fill_random_id makes one).
  DhtEngine(DhtHost& host, const CU_INT128& me);
  ~DhtEngine();
  DhtEngine(const DhtEngine&) = delete;
  DhtEngine& operator=(const DhtEngine&) = delete;

  // init_vars after the identifier: timers from now, the root zone (no timer yet).
  // Then the caller may read the node file into root() and call StartTimers.
  void StartTimers();

  // One received datagram: filtered, opened and dispatched (udp_Receive steps 2-5).
  void HandleDatagram(uint32_t from_ip, uint16_t from_port, std::string_view datagram);
  // One loop pass without receiving: zone timers and the once-a-second duties.
  void Pass();

  // Sends the datagram (byte 1 the opcode) to ip:port, compressed when asked.
  void DHT_send(std::string datagram, uint32_t ip, uint16_t port, bool compress);
  // The own node information (27 bytes) with `opcode`.
  std::string OwnNodeInfo(uint8_t opcode);
  void sync_network_details(uint8_t opcode, uint32_t ip, uint16_t port);

  // Contact admission.
  void AddContact(const uint8_t* record, uint16_t tcp_port, uint16_t udp_port, uint32_t ip);
  void AddContacts(const uint8_t* buffer, size_t length, size_t count);
  static bool Unusable(uint32_t ip);

  // Lookups.
  tlookup* findNode(const CU_INT128& target);
  tlookup* findNodeComplete(const CU_INT128& target);
  bool alreadySearchingFor(const CU_INT128& target) const;
  int num_searches(tdhtsearchtype type) const;
  tlookup* StartLookup(std::unique_ptr<tlookup> lookup);
  void CheckSearches(uint32_t now);
  const std::vector<std::unique_ptr<tlookup>>& searches() const { return searches_; }

  // Seams of the search front end.
  // A keyword search: `fields` are the search fields of the request (from byte 5 on).
  tlookup* StartKeywordSearch(const CU_INT128& target, uint16_t search_id, uint8_t media,
                              uint8_t wantmime, std::string_view fields);
  // A source search for a 20-byte SHA-1; `partial_port` non-zero when this node holds part.
  tlookup* StartSourceSearch(std::string_view sha1, uint16_t partial_port);
  void AddDownloadHash(std::string_view sha1, uint32_t handle);
  const DownloadHash* FindDlHash(uint16_t crc, std::string_view sha1) const;

  // Publishing.
  std::string FileSourcePayload(std::string_view sha1);
  static std::string GetSerialized_PublishPayload(const overlay::record_file_library& file);
  void PublishHash(std::string_view sha1);
  void check_shareHashFile();
  void check_shareKeyFile();
  void check_supernode_ack();
  MagnetFiles& magnetFiles() { return magnet_files_; }
  // Moves the pending magnet list into the magnet files, a record with the same check and
  // hash replacing the one held.
  void AdoptPendingMagnets();
  // Whether the magnet files changed since the last call (the cache is due), clearing it.
  bool TakeMagnetFilesChanged() { return std::exchange(magnet_files_changed_, false); }
  bool PublishingAllowed() const;

  // Access for the thread, the node file and tests.
  RoutingContext& context() { return context_; }
  TRoutingZone& root() { return *root_; }
  const CU_INT128& me() const { return context_.me; }
  DhtHost& host() { return host_; }
  DhtStore& store() { return store_; }
  uint32_t now() const { return host_.NowSeconds(); }
  uint32_t totalcontacts() const { return m_totalcontacts; }
  uint32_t firewall_results() const { return m_numFirewallResults; }
  uint32_t datagrams_sent() const { return datagrams_sent_; }
  size_t pending_firewall_checks() const { return firewallChecks.size(); }

 private:
  struct PendingCheck {
    uint32_t ip;
    uint16_t udp_port;
    uint16_t tcp_port;
    uint32_t started;
    std::unique_ptr<TcpProbe> probe;
  };
  // A firewall check this node asked for (149): the answers count once each, within 30 s.
  struct AskedCheck {
    uint32_t tick;
    bool started_seen = false;
    bool result_seen = false;
  };

  void Dispatch(uint32_t ip, uint16_t port, std::string& d);
  void processBootstrapRequest(uint32_t ip, uint16_t port, std::string& d);
  void processBootstrapResponse(uint32_t ip, uint16_t port, std::string& d);
  void processHelloRequest(uint32_t ip, uint16_t port, std::string& d);
  void processHelloResponse(uint32_t ip, uint16_t port, std::string& d);
  void processSearchIDRequest(uint32_t ip, uint16_t port, std::string& d);
  void processSearchIDResponse(uint32_t ip, uint16_t port, std::string& d);
  void processPublishAck(uint32_t ip, uint16_t port, std::string& d, tdhtsearchtype kind);
  void processIpRequest(uint32_t ip, uint16_t port, std::string& d);
  void processFirewallCheckRequest(uint32_t ip, uint16_t port, std::string& d);
  void processFirewallCheckStart(uint32_t ip, std::string& d);
  void processFirewallCheckResult(uint32_t ip, std::string& d);
  void processSearchKeyResponse(uint32_t ip, uint16_t port, std::string& d);
  void processSearchHashResponse(uint32_t ip, uint16_t port, std::string& d, bool partial);
  void SendCheckFirewall(uint32_t ip, uint16_t port);
  void FirewallChecksDeal();
  void check_second();
  void check_bootstrap();
  void SendReplies(std::vector<DhtStore::Reply> replies, uint32_t ip, uint16_t port);
  std::string RandomNickname();

  DhtHost& host_;
  RoutingContext context_;
  std::unique_ptr<TRoutingZone> root_;
  std::vector<std::unique_ptr<tlookup>> searches_;
  DhtStore store_;
  std::vector<PendingCheck> firewallChecks;
  std::map<uint32_t, AskedCheck> asked_checks_;
  std::map<uint32_t, uint32_t> checks_by_requester_;  // address → tick of its last check
  std::vector<DownloadHash> downloadHashes;
  MagnetFiles magnet_files_;
  bool magnet_files_changed_ = false;

  uint32_t nowt = 0;
  uint32_t m_lastSecond = 0;
  uint32_t m_startTime = 0;
  uint32_t m_lastContact = 0;
  uint32_t lastBootstrap = 0;
  uint32_t m_bigTimer = 0;
  uint32_t m_nextSelfLookup = 0;
  uint32_t m_nextExpireLists = 0;
  uint32_t m_nextExpirePartialSources = 0;
  uint32_t m_nextBackUpNodes = 0;
  uint32_t m_nextCacheCheck = 0;
  uint32_t last_supernode_dht_ack = 0;
  bool supernode_ack_sent_ = false;
  uint32_t m_totalcontacts = 0;
  uint8_t m_numFirewallResults = 0;
  uint8_t m_notFirewalledMessages = 0;
  uint32_t m_lastFirewallCheck = 0;
  uint32_t datagrams_sent_ = 0;

 public:
  // Run when the node file is due (every 30 minutes); set by the thread.
  std::function<void()> on_backup_nodes;
};

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_ENGINE_H_
