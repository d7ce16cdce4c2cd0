/*
 * Runs a node of the BitTorrent mainline DHT: it answers other nodes' queries, keeps a tree of
 * contacts and searches for peers of the host's transfers. Incoming datagrams enter through
 * HandleDatagram, which either answers a query or matches an answer to its pending query and
 * passes it to the search that asked. Outgoing datagrams only gather in a queue until the caller
 * runs Flush. Timed work hangs on CheckEvents and CheckSecond, which must be called regularly:
 * they expire searches and pending queries, rotate the token secret, bootstrap and start new
 * searches. Times are in seconds from the host's clock.
 */
#include "bittorrent/dht/dht.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "bittorrent/orderings.h"
#include "foundation/random.h"
#include "foundation/sha1.h"
#include "overlay/address_policy.h"

namespace taliq::bittorrent::dht {
namespace {

constexpr uint32_t kQuietContact = 900;
constexpr uint32_t kBootstrapQuiet = 1200;
constexpr uint32_t kPendingLife = 20;
constexpr uint32_t kCloseWord = 0x1000000;
constexpr uint32_t kAnnounceLife = 1800;
constexpr size_t kAnswerNodes = 8;
// One packed node is a 20-byte id, a 4-byte address and a 2-byte port.
constexpr size_t kNodeSize = 26;
constexpr size_t kFewPeers = 9;
constexpr size_t kMaxValuesTaken = 100;
constexpr size_t kEnoughSources = 250;
constexpr size_t kMaxSearchedSources = 200;
constexpr uint32_t kMinDistanceWord = 10000;

std::string Dotted(uint32_t ip) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr address{};
  address.s_addr = ip;
  ::inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

// The address is copied as it lies in memory, already in network order, and the port goes high
// byte first: 6881 (0x1AE1) becomes the bytes 1A E1.
std::string CompactAddress(uint32_t ip, uint16_t port) {
  std::string out(6, '\0');
  std::memcpy(out.data(), &ip, 4);
  out[4] = static_cast<char>(port >> 8);
  out[5] = static_cast<char>(port);
  return out;
}

std::optional<uint32_t> Lookup(const std::string& host) {
  in_addr literal{};
  // A dotted address is taken as it is, which spares the name lookup below; that lookup can block
  // the calling thread.
  if (::inet_pton(AF_INET, host.c_str(), &literal) == 1) return literal.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  const uint32_t ip = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return ip;
}

// 20 bytes whose last four start as the clock, each byte then raised by four random draws.
std::string FreshId(uint32_t clock) {
  std::string bytes(20, '\0');
  for (int i = 0; i < 4; ++i) bytes[16 + static_cast<size_t>(i)] = static_cast<char>(clock >> (8 * i));
  const std::string secure = SecureRandomBytes(20);
  for (int pass = 0; pass < 4; ++pass) {
    for (size_t n = 0; n < 20; ++n) {
      // Even passes run from the first byte to the last and odd passes run back.
      const size_t i = pass % 2 == 0 ? n : 19 - n;
      bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) + Random(256));
    }
  }
  for (size_t i = 0; i < secure.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ secure[i]);
  return bytes;
}

// The signed difference keeps this right when the clock wraps: since 0xFFFFFFFB and now 5 are 10
// seconds apart. The test is strict, so exactly the given number of seconds is not yet enough, and
// a time ahead of now counts as not elapsed.
bool Elapsed(uint32_t now, uint32_t since, uint32_t seconds) {
  return static_cast<int32_t>(now - since) > static_cast<int32_t>(seconds);
}

}  // namespace

bool MdhtUsableAddress(uint32_t ip) {
  return ip != 0 && !overlay::ip_firewalled(ip) && !overlay::isAntiP2PIP(ip);
}

MainlineDht::MainlineDht(MdhtHost host, MdhtTimings timings, std::string router,
                         std::string own_id)
    : host_(std::move(host)), timings_(timings) {
  // The clock is called without a check from here on, so a host that brings none gets one fixed at
  // 0.
  if (!host_.now) host_.now = [] { return 0u; };
  const uint32_t now = host_.now();
  if (!router.empty()) {
    const size_t colon = router.rfind(':');
    router_host_ = router.substr(0, colon);
    if (colon != std::string::npos) {
      const std::string port = router.substr(colon + 1);
      uint32_t value = 0;
      // Five digits at most keep the value below 100000, so it cannot overflow. A port that is
      // empty, not numeric or outside 1 to 65535 clears the router's name, and mdht_trybootstrap
      // then skips the router.
      bool ok = !port.empty() && port.size() <= 5;
      for (char c : port) {
        ok = ok && c >= '0' && c <= '9';
        if (ok) value = value * 10 + static_cast<uint32_t>(c - '0');
      }
      router_port_ = ok && value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
      if (router_port_ == 0) router_host_.clear();
    }
  }
  routing_context_.me = CU_INT160_copyFromBufferRev(own_id.size() == 20 ? own_id : FreshId(now));
  // These callbacks hold this object's address, so it must not move while the tree can call them.
  // They are set before the tree is built on the context.
  routing_context_.now = [this] { return host_.now(); };
  routing_context_.find_node = [this](const CU_INT160& target) { findNode(target); };
  routing_context_.ping = [this](uint32_t ip, uint16_t port) { SendPing(ip, port); };
  root_ = std::make_unique<TMDHTRoutingZone>(routing_context_, nullptr, 0, false, CU_INT160{});
  big_timer_ = start_time_ = last_second_ = last_announce_flush_ = now;
  next_self_lookup_ = now + timings_.first_self_lookup_after;
  secret_ = SecureRandomBytes(16);
  // Both secrets start out equal, so until the first rotation the check against the previous one
  // accepts nothing extra.
  previous_secret_ = secret_;
  secret_changed_ = now;
}

MainlineDht::~MainlineDht() {
  // Searches hold contacts of the tree: they go first.
  searches_.clear();
  root_.reset();
}

void MainlineDht::Start(const std::string& node_file) {
  if (!node_file.empty()) {
    // Saved contacts pass the same address check as those from the network, and they are in the
    // tree before its timer starts.
    MDHT_readnodeFile(node_file, *root_, [this](uint32_t ip) { return Usable(ip); });
  }
  root_->startTimer();
}

bool MainlineDht::SaveNodeFile(const std::string& node_file) {
  return MDHT_writeNodeFile(node_file, *root_);
}

bool MainlineDht::Usable(uint32_t ip) const {
  return MdhtUsableAddress(ip) && !(host_.is_blocked && host_.is_blocked(ip));
}

bool MainlineDht::IsRouter(uint32_t ip, uint16_t port) const {
  // The router's address is unknown until mdht_trybootstrap has resolved its name; before that no
  // node counts as the router.
  return router_ip_ && *router_ip_ == ip && router_port_ == port;
}

// ---- Sending ---------------------------------------------------------------------------------

void MainlineDht::Query(uint32_t ip, uint16_t port, MdhtQueryKind kind, uint32_t search,
                        const std::function<std::string(const std::string& tid)>& build) {
  // With the queue over its limit the query is dropped before it is recorded, so no pending entry
  // waits for an answer to something that was never sent.
  if (queue_.size() > kMaxQueue) return;
  const uint16_t tid = next_transaction_;
  pending_.push_back(MdhtPendingQuery{now(), tid, kind, ip, port, search});
  // Transaction numbers run from 0 to 0xFFFD and then start again at 0.
  next_transaction_ = static_cast<uint16_t>(tid + 1 >= 0xFFFE ? 0 : tid + 1);
  queue_.push_back(MdhtDatagram{ip, port, build(TransactionId(tid))});
}

void MainlineDht::Answer(uint32_t ip, uint16_t port, std::string bytes) {
  if (queue_.size() > kMaxQueue) return;
  queue_.push_back(MdhtDatagram{ip, port, std::move(bytes)});
}

void MainlineDht::Flush(const std::function<void(const MdhtDatagram& datagram)>& send) {
  while (!queue_.empty()) {
    // The datagram leaves the queue before it is sent, so send may queue more; the loop sends
    // those in the same call.
    const MdhtDatagram datagram = std::move(queue_.front());
    queue_.pop_front();
    send(datagram);
  }
}

void MainlineDht::SendPing(uint32_t ip, uint16_t port) {
  const std::string id = my_id();
  Query(ip, port, MdhtQueryKind::kPing, 0, [&](const std::string& tid) { return PingQuery(id, tid); });
}

void MainlineDht::SendFindNode(uint32_t ip, uint16_t port, const CU_INT160& target,
                               TmDHTsearch* search) {
  const std::string id = my_id();
  const std::string wanted = CU_INT160_tohexbinstr(target);
  // The query remembers the search by serial, not by pointer, because the search may be removed
  // before the answer comes. Serial 0 stands for no search.
  Query(ip, port, MdhtQueryKind::kFindNode, search ? search->serial : 0,
        [&](const std::string& tid) { return FindNodeQuery(id, wanted, tid); });
}

void MainlineDht::SendGetPeers(uint32_t ip, uint16_t port, const CU_INT160& target,
                               TmDHTsearch* search) {
  const std::string id = my_id();
  const std::string hash = CU_INT160_tohexbinstr(target);
  Query(ip, port, MdhtQueryKind::kGetPeers, search ? search->serial : 0,
        [&](const std::string& tid) { return GetPeersQuery(id, hash, tid); });
}

void MainlineDht::mdht_doannounce(const tBittorrentTransfer& transfer, uint32_t ip, uint16_t port,
                                  std::string_view token) {
  const std::string id = my_id();
  const uint16_t tcp_port = host_.announce_port ? host_.announce_port() : 0;
  // Without a port to announce there is nothing a peer could connect to, so no query is sent.
  if (tcp_port == 0) return;
  Query(ip, port, MdhtQueryKind::kAnnounce, 0, [&](const std::string& tid) {
    return AnnouncePeerQuery(id, transfer.fhashvalue, tcp_port, token, tid);
  });
}

// ---- Tokens ----------------------------------------------------------------------------------

std::string MainlineDht::MakeToken(uint32_t ip) const {
  // The token is derived from the asker's address and the secret, so nothing has to be stored for
  // each asker, and it is of no use from another address.
  return Sha1Str(Dotted(ip) + secret_).substr(0, 8);
}

bool MainlineDht::TokenValid(uint32_t ip, std::string_view token) const {
  if (token.size() != 8) return false;
  // Tokens made with the previous secret still pass, so one handed out just before a rotation
  // stays valid until the next rotation.
  return token == MakeToken(ip) || token == Sha1Str(Dotted(ip) + previous_secret_).substr(0, 8);
}

void MainlineDht::RotateSecret() {
  std::string fresh = SecureRandomBytes(16);
  // If no full secret could be drawn, both old ones and the time of change stay as they are, and
  // CheckSecond tries again on its next run.
  if (fresh.size() != 16) return;
  previous_secret_ = std::move(secret_);
  secret_ = std::move(fresh);
  secret_changed_ = now();
}

// ---- Receiving -------------------------------------------------------------------------------

void MainlineDht::HandleDatagram(uint32_t ip, uint16_t port, std::string_view bytes) {
  if (port == 0 || !Usable(ip)) return;
  const std::optional<KrpcMessage> message = ParseKrpc(bytes);
  if (!message) return;
  // Whatever its kind, a message that parses counts as a sign of life; this time decides when the
  // node is taken as quiet and when it bootstraps again.
  last_contact_ = now();
  if (message->kind == KrpcKind::kQuery) {
    HandleQuery(ip, port, *message);
  } else if (message->kind == KrpcKind::kAnswer) {
    HandleAnswer(ip, port, *message);
  }
}

void MainlineDht::HandleQuery(uint32_t ip, uint16_t port, const KrpcMessage& m) {
  if (m.id.size() != 20) return;
  // Of these queries only find_node makes the asker a contact. An unknown query gets no answer.
  if (m.q == "ping") {
    Answer(ip, port, PingAnswer(my_id(), m.t));
  } else if (m.q == "find_node") {
    mdht_handle_findnode_req(ip, port, m);
  } else if (m.q == "get_peers") {
    mdht_handle_getpeer_req(ip, port, m);
  } else if (m.q == "announce_peer") {
    mdht_handle_announcepeer_req(ip, port, m);
  }
}

std::string MainlineDht::CompactNodes(const CU_INT160& target) const {
  MdhtContactList closest;
  // Up to 8 contacts are asked for, which makes at most 208 bytes in the answer.
  root_->getClosestTo(2, target, false, true, closest, static_cast<int>(kAnswerNodes),
                      CU_INT160_fillNXor(target, me()));
  std::string out;
  for (const tmdhtbucket* c : closest) {
    out += CU_INT160_tohexbinstr(c->id);
    out += CompactAddress(c->ipC, c->port);
  }
  return out;
}

// A node answers with what it knows, an empty list included: a querier that hears nothing
// takes us for gone, and two nodes that only know each other would never meet.
void MainlineDht::mdht_handle_findnode_req(uint32_t ip, uint16_t port, const KrpcMessage& m) {
  if (m.target.size() != 20) return;
  // The asker is added before the nodes are picked, so its own entry may be among those it gets
  // back.
  mdht_addContact(m.id, ip, port);
  Answer(ip, port, FindNodeAnswer(my_id(), CompactNodes(CU_INT160_copyFromBufferRev(m.target)), m.t));
}

void MainlineDht::mdht_handle_getpeer_req(uint32_t ip, uint16_t port, const KrpcMessage& m) {
  if (m.info_hash.size() != 20) return;
  std::vector<std::string> peers;
  if (auto it = announced_.find(m.info_hash); it != announced_.end()) {
    peers.assign(it->second.peers.begin(), it->second.peers.end());
  }
  std::string nodes;
  // Nodes are added only when fewer than 9 peers are known here, so that the asker can go on
  // looking elsewhere. The token goes out in either case, since the asker needs it to announce
  // itself.
  if (peers.size() < kFewPeers) nodes = CompactNodes(CU_INT160_copyFromBufferRev(m.info_hash));
  Answer(ip, port, GetPeersAnswer(my_id(), MakeToken(ip), peers, nodes, m.t));
}

void MainlineDht::mdht_handle_announcepeer_req(uint32_t ip, uint16_t port, const KrpcMessage& m) {
  if (m.info_hash.size() != 20 || !TokenValid(ip, m.token) || m.port < 1 || m.port > 65535) {
    return;
  }
  const CU_INT160 hash = CU_INT160_copyFromBufferRev(m.info_hash);
  // Only torrents near our own id are accepted, judged by the first word of the XOR distance. With
  // our word 0x12345678, a hash word of 0x12FFFFFF gives 0x00CBA987 and passes, while 0x14345678
  // gives 0x06000000 and is dropped without an answer.
  if ((hash.w[0] ^ me().w[0]) > kCloseWord) return;
  const std::string peer = CompactAddress(ip, static_cast<uint16_t>(m.port));
  auto it = announced_.find(m.info_hash);
  if (it != announced_.end()) {
    auto& peers = it->second.peers;
    // A peer that announces again moves to the back, so it is listed once and the front holds the
    // one silent the longest, which goes first when the list is full.
    peers.erase(std::remove(peers.begin(), peers.end(), peer), peers.end());
    if (peers.size() >= kMaxAnnouncedPeers) peers.pop_front();
    peers.push_back(peer);
    it->second.last = now();
  } else if (announced_.size() < kMaxAnnouncedTorrents) {
    // A new torrent is taken only while the table has room; torrents already in it go on taking
    // peers.
    MdhtAnnounced record;
    record.last = now();
    record.peers.push_back(peer);
    announced_.emplace(m.info_hash, std::move(record));
  }
  Answer(ip, port, PingAnswer(my_id(), m.t));
}

void MainlineDht::mdht_addContact(std::string_view id_bytes, uint32_t ip, uint16_t port) {
  const CU_INT160 id = CU_INT160_copyFromBufferRev(id_bytes);
  const CU_INT160 distance = CU_INT160_fillNXor(id, me());
  if (tmdhtbucket* known = root_->getContact(id, distance)) {
    // A known id keeps its address: the port may change, but a message from another address cannot
    // take the contact over.
    if (known->ipC == ip) known->port = port;
    return;
  }
  // One word of the distance below 10000 is enough to refuse the id. Our own id, at distance zero,
  // is refused this way too.
  for (uint32_t word : distance.w) {
    if (word < kMinDistanceWord) return;
  }
  // The tree takes one contact for each address, whatever ids that address claims.
  if (root_->FindHost(ip) == nullptr) root_->Add(id, ip, port);
}

void MainlineDht::HandleAnswer(uint32_t ip, uint16_t port, const KrpcMessage& m) {
  if (m.id.size() != 20 || m.t.size() != 2) return;
  // The transaction number is read low byte first: the bytes 02 01 mean 0x0102.
  const auto tid = static_cast<uint16_t>(static_cast<uint8_t>(m.t[0]) |
                                         static_cast<uint8_t>(m.t[1]) << 8);
  // Number, address and port must all match a pending query, so an answer nobody asked for, or a
  // second copy of one, is dropped here.
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const MdhtPendingQuery& q) {
    return q.transaction == tid && q.ip == ip && q.port == port;
  });
  if (it == pending_.end()) return;
  // The entry is copied because the erase on the next line destroys it, while its kind and search
  // are needed further down.
  const MdhtPendingQuery query = *it;
  pending_.erase(it);
  // A node that answers our query becomes a contact, whatever the query was.
  mdht_addContact(m.id, ip, port);
  switch (query.kind) {
    case MdhtQueryKind::kPing:
      mdht_handle_ping_rep(ip, port);
      break;
    case MdhtQueryKind::kGetPeers:
      mdht_handle_getpeer_rep(ip, port, m, SearchBySerial(query.search));
      break;
    case MdhtQueryKind::kFindNode:
      mdht_handle_findnode_rep(ip, port, m, SearchBySerial(query.search));
      break;
    case MdhtQueryKind::kAnnounce:
      break;
  }
}

void MainlineDht::mdht_handle_ping_rep(uint32_t ip, uint16_t port) {
  // The router answers like any node: kept as a contact, it is the first one a fresh node can
  // vouch for, and without one no node of a network that starts from ours answers find_node.
  if (IsRouter(ip, port)) SendFindNode(ip, port, me(), nullptr);
  root_->setAlive(ip, port);
}

std::vector<std::unique_ptr<tmdhtbucket>> MainlineDht::ReadNodes(std::string_view nodes) {
  std::vector<std::unique_ptr<tmdhtbucket>> results;
  // Reads at most 8 nodes, counting skipped ones, and ignores an incomplete tail: 60 bytes give
  // two nodes and leave 8 bytes unread.
  for (size_t at = 0, count = 0; at + kNodeSize <= nodes.size() && count < kAnswerNodes;
       at += kNodeSize, ++count) {
    const CU_INT160 id = CU_INT160_copyFromBufferRev(nodes.substr(at, 20));
    uint32_t ip = 0;
    std::memcpy(&ip, nodes.data() + at + 20, 4);
    const auto port = static_cast<uint16_t>(static_cast<uint8_t>(nodes[at + 24]) << 8 |
                                            static_cast<uint8_t>(nodes[at + 25]));
    if (id == CU_INT160{} || id == me() || port == 0 || !Usable(ip)) continue;
    // A node that contradicts the tree is skipped: its address is already held under another id
    // or, in the next check, its id is held at another address.
    if (const tmdhtbucket* at_address = root_->FindHost(ip); at_address && !(at_address->id == id)) {
      continue;
    }
    if (const tmdhtbucket* same = root_->getContact(id, CU_INT160_fillNXor(id, me()));
        same && same->ipC != ip) {
      continue;
    }
    // An entry at the router's address is kept out of the tree here but still goes to the search.
    if (!router_ip_ || *router_ip_ != ip) root_->Add(id, ip, port);
    // The search gets an object of its own, separate from the contact in the tree, and takes
    // ownership of it through the returned list.
    results.push_back(std::make_unique<tmdhtbucket>(id, ip, port, me(), now()));
  }
  return results;
}

void MainlineDht::mdht_handle_findnode_rep(uint32_t ip, uint16_t port, const KrpcMessage& m,
                                           TmDHTsearch* search) {
  const bool from_router = IsRouter(ip, port);
  if (!from_router) root_->setAlive(ip, port);
  // 25 bytes or fewer hold no whole node. Without a search the nodes are read only if the router
  // sent them; they then serve to fill the tree through ReadNodes.
  if (m.nodes.size() <= 25 || (search == nullptr && !from_router)) return;
  auto results = ReadNodes(m.nodes);
  if (search != nullptr && !results.empty()) search->processResponse(ip, port, std::move(results));
}

void MainlineDht::mdht_handle_getpeer_rep(uint32_t ip, uint16_t port, const KrpcMessage& m,
                                          TmDHTsearch* search) {
  if (!IsRouter(ip, port)) root_->setAlive(ip, port);
  if (search == nullptr || search->m_type != tmdhtsearchtype::FINDSOURCE || !host_.transfers) return;
  // The transfer is looked up again by its hash, since it may have left the host's list while the
  // query was on its way.
  const std::string hash = CU_INT160_tohexbinstr(search->m_target);
  tBittorrentTransfer* transfer = nullptr;
  for (tBittorrentTransfer* t : host_.transfers()) {
    if (t->fhashvalue == hash) transfer = t;
  }
  if (transfer == nullptr || transfer->isPrivate) return;
  std::vector<std::string> seen;
  for (const std::string& value : m.values) {
    if (seen.size() >= kMaxValuesTaken) break;
    // Each address counts once for an answer, so a second value with the same address and another
    // port is skipped. No more than 100 different addresses are taken.
    const std::string address = value.substr(0, 4);
    if (std::find(seen.begin(), seen.end(), address) != seen.end()) continue;
    seen.push_back(address);
    uint32_t peer_ip = 0;
    std::memcpy(&peer_ip, value.data(), 4);
    const auto peer_port = static_cast<uint16_t>(static_cast<uint8_t>(value[4]) << 8 |
                                                 static_cast<uint8_t>(value[5]));
    transfer->addSource(peer_ip, peer_port, true, "DHT", {});
  }
  if (transfer->fsources.size() >= kEnoughSources) search->expire();
  if (m.nodes.size() > 25) {
    auto results = ReadNodes(m.nodes);
    if (!results.empty()) search->processResponse(ip, port, std::move(results));
  }
  // The token came from this very node, so the announce goes back to it. A firewalled host does
  // not announce, as peers could not reach it.
  if (!m.token.empty() && !(host_.firewalled && host_.firewalled())) {
    mdht_doannounce(*transfer, ip, port, m.token);
  }
}

void MainlineDht::HandleUdpPort(tbittorrentSource& peer, uint16_t port) {
  if (!peer.SupportsDHT || peer.portDHT != 0 || !peer.isNotAzureus() || port == 0) return;
  // Storing the port first means a peer's later port messages are ignored by the check above, even
  // if its address turns out not to be usable.
  peer.portDHT = port;
  if (!Usable(peer.IpC)) return;
  SendPing(peer.IpC, port);
  // The peer is also remembered for mdht_trybootstrap, which pings it if the node is ever without
  // contact.
  AddBootstrapNode(peer.IpC, port);
}

void MainlineDht::AddBootstrapNode(uint32_t ip, uint16_t port) {
  if (bootstrap_nodes_.size() >= kMaxBootstrapNodes) bootstrap_nodes_.pop_front();
  bootstrap_nodes_.push_back(CompactAddress(ip, port));
}

// ---- Searches --------------------------------------------------------------------------------

TmDHTsearch* MainlineDht::SearchBySerial(uint32_t serial) const {
  if (serial == 0) return nullptr;
  for (const auto& search : searches_) {
    if (search->serial == serial) return search.get();
  }
  return nullptr;
}

bool MainlineDht::StartSearch(tmdhtsearchtype type, const CU_INT160& target) {
  // One target has at most one search, of whatever type; a second request returns false.
  for (const auto& search : searches_) {
    if (search->m_target == target) return false;
  }
  searches_.push_back(std::make_unique<TmDHTsearch>(*this, type, target, next_serial_++));
  // After a wrap the counter skips 0, which SearchBySerial treats as no search.
  if (next_serial_ == 0) next_serial_ = 1;
  return searches_.back()->StartIDSearch();
}

bool MainlineDht::findNode(const CU_INT160& target) {
  return StartSearch(tmdhtsearchtype::NODE, target);
}

bool MainlineDht::findNodeComplete() { return StartSearch(tmdhtsearchtype::NODECOMPLETE, me()); }

bool MainlineDht::mdht_get_peers(tBittorrentTransfer& transfer) {
  if (transfer.fhashvalue.size() != 20 || transfer.isPrivate) return false;
  // Peers that announced the torrent here are found without asking anyone: in a small network
  // this node may be the only one that holds them.
  if (auto it = announced_.find(transfer.fhashvalue); it != announced_.end()) {
    for (const std::string& peer : it->second.peers) {
      uint32_t peer_ip = 0;
      std::memcpy(&peer_ip, peer.data(), 4);
      transfer.addSource(peer_ip,
                         static_cast<uint16_t>(static_cast<uint8_t>(peer[4]) << 8 |
                                               static_cast<uint8_t>(peer[5])),
                         true, "DHT", {});
    }
  }
  // If the search does not start, the time of the last search stays untouched, so the transfer
  // remains due.
  if (!StartSearch(tmdhtsearchtype::FINDSOURCE, CU_INT160_copyFromBufferRev(transfer.fhashvalue))) {
    return false;
  }
  transfer.m_lastudpsearch = now();
  return true;
}

size_t MainlineDht::mdht_numsrcsources() const {
  return static_cast<size_t>(std::count_if(searches_.begin(), searches_.end(), [](const auto& s) {
    return s->m_type == tmdhtsearchtype::FINDSOURCE;
  }));
}

void MainlineDht::CheckSearches() {
  const uint32_t t = now();
  // Walks by index: after an erase the next search has moved to position i, so i must not advance.
  for (size_t i = 0; i < searches_.size();) {
    TmDHTsearch& s = *searches_[i];
    bool remove = false;
    bool skip_check = false;
    switch (s.m_type) {
      case tmdhtsearchtype::NODE:
      case tmdhtsearchtype::UNDEFINED:
        remove = Elapsed(t, s.m_created, 45);
        break;
      case tmdhtsearchtype::NODECOMPLETE:
        // A lookup of our own id may end early, once it is over 10 seconds old and has at least 10
        // answers; otherwise it lasts 45 seconds.
        remove = Elapsed(t, s.m_created, 45) || (Elapsed(t, s.m_created, 10) && s.m_answers > 9);
        break;
      case tmdhtsearchtype::FINDSOURCE:
        remove = Elapsed(t, s.m_created, 80);
        // A source search is expired after 75 seconds but stays listed until it is past 80, so
        // late answers can still find it by its serial and deliver their peers.
        if (!remove && Elapsed(t, s.m_created, 75)) {
          s.expire();
          skip_check = true;
        }
        break;
    }
    if (remove) {
      searches_.erase(searches_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (!skip_check) s.CheckExpire();
    ++i;
  }
}

void MainlineDht::mdht_expireoutpackets() {
  const uint32_t t = now();
  // An answer that comes after its query was removed here finds no match in HandleAnswer and is
  // ignored.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [t](const MdhtPendingQuery& q) { return Elapsed(t, q.sent, kPendingLife); }),
                 pending_.end());
}

// ---- Duties ----------------------------------------------------------------------------------

void MainlineDht::CheckEvents() {
  const uint32_t t = now();
  // A node that has never heard from anyone is not called quiet; the 900 seconds count from a real
  // contact.
  const bool quiet = last_contact_ != 0 && Elapsed(t, last_contact_, kQuietContact);
  mdht_checkZoneEvents(routing_context_, t, big_timer_, quiet);
}

void MainlineDht::CheckSecond() {
  const uint32_t t = now();
  if (static_cast<int32_t>(t - last_second_) < 0) return;
  // Despite its name this holds the next second that is due: after a run at 100 it is 101, and
  // further calls at 100 return at once.
  last_second_ = t + 1;
  // Elapsed is strict, so one second is taken off: with a period of 300 the change comes at 300,
  // not 301. It stands before the online check so that secrets also rotate while offline.
  if (Elapsed(t, secret_changed_, timings_.secret_every - 1)) RotateSecret();
  if (host_.online && !host_.online()) return;
  if ((last_contact_ == 0 || Elapsed(t, last_contact_, kBootstrapQuiet)) &&
      Elapsed(t, start_time_, timings_.bootstrap_after)) {
    mdht_trybootstrap();
  }
  CheckSearches();
  mdht_expireoutpackets();
  // A new source search starts only when none is running, so transfers take turns.
  if (mdht_numsrcsources() == 0 && Elapsed(t, start_time_, timings_.first_search_after) &&
      host_.transfers) {
    std::vector<tBittorrentTransfer*> transfers = host_.transfers();
    // The stable sort keeps the host's order among transfers that compare equal.
    std::stable_sort(transfers.begin(), transfers.end(),
                     [](const tBittorrentTransfer* a, const tBittorrentTransfer* b) {
                       return sort_lastudpsearchlast(*a, *b);
                     });
    for (tBittorrentTransfer* transfer : transfers) {
      if (transfer->fstate == TDownloadState::dlPaused ||
          transfer->fstate == TDownloadState::dlAllocating || transfer->isPrivate ||
          transfer->fsources.size() > kMaxSearchedSources) {
        continue;
      }
      // A last search time of 0 means the transfer has not been searched yet, so it need not wait
      // out the interval.
      if (transfer->m_lastudpsearch != 0 &&
          !Elapsed(t, transfer->m_lastudpsearch, timings_.search_every)) {
        continue;
      }
      mdht_get_peers(*transfer);
      // One transfer is tried in each run, whether or not its search started.
      break;
    }
  }
  if (Elapsed(t, last_announce_flush_, kAnnounceLife)) {
    last_announce_flush_ = t;
    mdht_flush_announcedTorrents();
  }
  // The next lookup is scheduled only if this one started. While another search for our own id is
  // still listed, it is tried again a second later.
  if (static_cast<int32_t>(t - next_self_lookup_) >= 0 && findNodeComplete()) {
    next_self_lookup_ = t + timings_.self_lookup_every;
  }
}

void MainlineDht::mdht_trybootstrap() {
  if (!bootstrap_nodes_.empty()) {
    if (bootstrap_nodes_.size() >= 2) {
      // Shuffles the list by swapping from the back, so that the front entry taken below is a
      // random one.
      for (size_t i = bootstrap_nodes_.size() - 1; i > 0; --i) {
        std::swap(bootstrap_nodes_[i], bootstrap_nodes_[Random(static_cast<uint32_t>(i + 1))]);
      }
    }
    const std::string node = bootstrap_nodes_.front();
    // The node is taken off the list, so each entry gets one ping and the router is asked only
    // when the list has run empty.
    bootstrap_nodes_.pop_front();
    uint32_t ip = 0;
    std::memcpy(&ip, node.data(), 4);
    SendPing(ip, static_cast<uint16_t>(static_cast<uint8_t>(node[4]) << 8 |
                                       static_cast<uint8_t>(node[5])));
    return;
  }
  if (router_host_.empty()) return;
  const uint32_t t = now();
  if (last_bootstrap_ != 0 && !Elapsed(t, last_bootstrap_, timings_.router_every)) return;
  // The time is set before the lookup, so a name that fails to resolve also waits the full
  // interval before the next try.
  last_bootstrap_ = t;
  const std::optional<uint32_t> ip = host_.resolve ? host_.resolve(router_host_) : Lookup(router_host_);
  if (!ip) return;
  // The address must be stored before the answer arrives, or IsRouter would not recognise it and
  // the find_node that follows the router's ping would not be sent.
  router_ip_ = *ip;
  SendPing(*ip, router_port_);
}

void MainlineDht::mdht_flush_announcedTorrents() {
  const uint32_t t = now();
  for (auto it = announced_.begin(); it != announced_.end();) {
    // Age is kept for the torrent, not for each peer: one fresh announce keeps the whole list. As
    // this runs about every 1800 seconds, a record can last nearly twice that long.
    if (Elapsed(t, it->second.last, kAnnounceLife)) {
      it = announced_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace taliq::bittorrent::dht
