// The mainline DHT inside the BitTorrent engine: the node's identifier, routing table,
// searches, pending queries and send queue, the handlers of every KRPC query and answer, the
// store of peers that other nodes announce here, bootstrapping, and the once-a-second duties.
// It finds peers for the engine's transfers without a tracker and announces them.
//
// `MainlineDht` does no I/O: received datagrams come in through `HandleDatagram`, and the
// datagrams it wants sent wait in its queue until `Flush` hands them to a sender (the engine's
// UDP socket, `MdhtSocket`). Its clock, its view of the transfers and of the node's state, and
// the router's name lookup come from `MdhtHost`.
//
// Ownership: the DHT owns its tree, searches, queue and store; transfers stay the engine's.
// Threads: everything belongs to the engine's thread.
#ifndef TALIQ_BITTORRENT_DHT_DHT_H_
#define TALIQ_BITTORRENT_DHT_DHT_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bittorrent/dht/messages.h"
#include "bittorrent/dht/routing.h"
#include "bittorrent/dht/search.h"
#include "bittorrent/transfer.h"

namespace taliq::bittorrent::dht {

// The delays of the DHT's duties, in seconds; tests shorten them.
struct MdhtTimings {
  uint32_t bootstrap_after = 60;         // quiet time after start before bootstrapping
  uint32_t first_search_after = 20;      // before the first peer search
  uint32_t search_every = 900;           // per transfer
  uint32_t first_self_lookup_after = 60;
  uint32_t self_lookup_every = 1080;
  uint32_t router_every = 900;           // between router bootstraps
  uint32_t secret_every = 300;           // token secret lifetime
};

struct MdhtHost {
  // Seconds of a monotonic clock.
  std::function<uint32_t()> now;
  // Unset: the machine is online and the node reachable.
  std::function<bool()> online;
  std::function<bool()> firewalled;
  // The TCP port our announces carry: the engine listener's bound port.
  std::function<uint16_t()> announce_port;
  // The node's blocked ranges; unset blocks nothing.
  std::function<bool(uint32_t ip)> is_blocked;
  // The engine's transfers.
  std::function<std::vector<tBittorrentTransfer*>()> transfers;
  // The router name's first IPv4 address (first octet lowest); unset uses getaddrinfo.
  std::function<std::optional<uint32_t>(const std::string& host)> resolve;
};

enum class MdhtQueryKind : uint8_t { kPing = 1, kGetPeers = 2, kFindNode = 3, kAnnounce = 4 };

struct MdhtPendingQuery {
  uint32_t sent = 0;
  uint16_t transaction = 0;
  MdhtQueryKind kind = MdhtQueryKind::kPing;
  uint32_t ip = 0;
  uint16_t port = 0;
  uint32_t search = 0;  // serial of the search, 0 for none
};

struct MdhtDatagram {
  uint32_t ip = 0;
  uint16_t port = 0;
  std::string bytes;
};

struct MdhtAnnounced {
  uint32_t last = 0;
  std::deque<std::string> peers;  // compact peers, oldest first
};

inline constexpr size_t kMaxQueue = 1000;
inline constexpr size_t kMaxBootstrapNodes = 100;
inline constexpr size_t kMaxAnnouncedTorrents = 2000;
inline constexpr size_t kMaxAnnouncedPeers = 100;

class MainlineDht {
 public:
  // `router`: "host:port" (port 6881 when none is given), empty for none. `own_id`: 20 bytes
  // in network form, empty for a fresh random one.
  MainlineDht(MdhtHost host, MdhtTimings timings, std::string router, std::string own_id = {});
  ~MainlineDht();
  MainlineDht(const MainlineDht&) = delete;
  MainlineDht& operator=(const MainlineDht&) = delete;

  // Reads the node file (when it exists) into the table and starts the root's timer.
  void Start(const std::string& node_file);
  // Writes the node file; false when it cannot be written.
  bool SaveNodeFile(const std::string& node_file);

  // One received datagram from `ip` (first octet lowest) and `port` (host order).
  void HandleDatagram(uint32_t ip, uint16_t port, std::string_view bytes);
  // The zone timers (each pass).
  void CheckEvents();
  // The once-a-second duties (each pass; runs when the second has come).
  void CheckSecond();
  // Hands every queued datagram to `send`, oldest first, and empties the queue.
  void Flush(const std::function<void(const MdhtDatagram& datagram)>& send);
  // A peer sent its DHT port (message 9).
  void HandleUdpPort(tbittorrentSource& peer, uint16_t port);

  // --- For searches and tests ---
  uint32_t now() const { return host_.now(); }
  const CU_INT160& me() const { return routing_context_.me; }
  std::string my_id() const { return CU_INT160_tohexbinstr(routing_context_.me); }
  TMDHTRoutingZone& routing() { return *root_; }
  void SendFindNode(uint32_t ip, uint16_t port, const CU_INT160& target, TmDHTsearch* search);
  void SendGetPeers(uint32_t ip, uint16_t port, const CU_INT160& target, TmDHTsearch* search);
  void SendPing(uint32_t ip, uint16_t port);
  // Starts a search unless one runs for the target; returns StartIDSearch's answer.
  bool findNode(const CU_INT160& target);
  bool findNodeComplete();
  bool mdht_get_peers(tBittorrentTransfer& transfer);
  // Ages the searches (once a second).
  void CheckSearches();
  // Drops pending queries older than 20 s.
  void mdht_expireoutpackets();
  // The token of `ip` under the current secret.
  std::string MakeToken(uint32_t ip) const;
  size_t mdht_numsrcsources() const;

  const std::deque<MdhtDatagram>& queue() const { return queue_; }
  const std::vector<MdhtPendingQuery>& pending() const { return pending_; }
  const std::vector<std::unique_ptr<TmDHTsearch>>& searches() const { return searches_; }
  const std::unordered_map<std::string, MdhtAnnounced>& announced() const { return announced_; }
  const std::deque<std::string>& bootstrap_nodes() const { return bootstrap_nodes_; }
  uint16_t next_transaction() const { return next_transaction_; }
  void set_next_transaction(uint16_t value) { next_transaction_ = value; }
  uint32_t last_contact() const { return last_contact_; }
  std::optional<uint32_t> router_ip() const { return router_ip_; }
  // Adds a bootstrap candidate (6 bytes: address and port in network order).
  void AddBootstrapNode(uint32_t ip, uint16_t port);

 private:
  // Queues the message `build` makes from our next transaction id and records the query.
  void Query(uint32_t ip, uint16_t port, MdhtQueryKind kind, uint32_t search,
             const std::function<std::string(const std::string& tid)>& build);
  void Answer(uint32_t ip, uint16_t port, std::string bytes);
  bool Usable(uint32_t ip) const;
  bool IsRouter(uint32_t ip, uint16_t port) const;
  TmDHTsearch* SearchBySerial(uint32_t serial) const;
  bool StartSearch(tmdhtsearchtype type, const CU_INT160& target);
  std::string CompactNodes(const CU_INT160& target) const;
  bool TokenValid(uint32_t ip, std::string_view token) const;
  void RotateSecret();

  void HandleQuery(uint32_t ip, uint16_t port, const KrpcMessage& m);
  void HandleAnswer(uint32_t ip, uint16_t port, const KrpcMessage& m);
  void mdht_handle_findnode_req(uint32_t ip, uint16_t port, const KrpcMessage& m);
  void mdht_handle_getpeer_req(uint32_t ip, uint16_t port, const KrpcMessage& m);
  void mdht_handle_announcepeer_req(uint32_t ip, uint16_t port, const KrpcMessage& m);
  void mdht_handle_ping_rep(uint32_t ip, uint16_t port);
  void mdht_handle_findnode_rep(uint32_t ip, uint16_t port, const KrpcMessage& m,
                                TmDHTsearch* search);
  void mdht_handle_getpeer_rep(uint32_t ip, uint16_t port, const KrpcMessage& m,
                               TmDHTsearch* search);
  // The compact nodes of an answer as new contacts (see the README); adds them to the table.
  std::vector<std::unique_ptr<tmdhtbucket>> ReadNodes(std::string_view nodes);
  void mdht_addContact(std::string_view id, uint32_t ip, uint16_t port);
  void mdht_doannounce(const tBittorrentTransfer& transfer, uint32_t ip, uint16_t port,
                       std::string_view token);
  void mdht_trybootstrap();
  void mdht_flush_announcedTorrents();

  MdhtHost host_;
  MdhtTimings timings_;
  std::string router_host_;
  uint16_t router_port_ = 6881;
  std::optional<uint32_t> router_ip_;
  MdhtRoutingContext routing_context_;
  std::unique_ptr<TMDHTRoutingZone> root_;
  std::vector<std::unique_ptr<TmDHTsearch>> searches_;
  uint32_t next_serial_ = 1;
  std::vector<MdhtPendingQuery> pending_;
  std::deque<MdhtDatagram> queue_;
  uint16_t next_transaction_ = 0;
  std::deque<std::string> bootstrap_nodes_;
  std::unordered_map<std::string, MdhtAnnounced> announced_;
  std::string secret_;
  std::string previous_secret_;
  uint32_t secret_changed_ = 0;
  uint32_t last_contact_ = 0;
  uint32_t big_timer_ = 0;
  uint32_t next_self_lookup_ = 0;
  uint32_t last_second_ = 0;
  uint32_t start_time_ = 0;
  uint32_t last_bootstrap_ = 0;
  uint32_t last_announce_flush_ = 0;
};

// Whether the DHT may use `ip` at all: not private or unroutable (exactly 127.0.0.1 is; the
// rest of 127/8 is not) and not in the node's blocked ranges.
bool MdhtUsableAddress(uint32_t ip);

}  // namespace taliq::bittorrent::dht

#endif  // TALIQ_BITTORRENT_DHT_DHT_H_
