/*
 * Implements the DHT protocol between the socket thread and the routing tree, the store and the
 * running lookups. HandleDatagram opens the envelope, stamps the time in nowt and lets Dispatch
 * choose a handler by opcode; answers leave through DHT_send. Handlers check the length before
 * reading fields, because the codec's readers do not. Pass drives the timed side, and check_second
 * in it handles lookups, firewall checks, bootstrapping, publishing and expiry. The two sides meet
 * in shared counters: results of firewall checks decide whether publishing starts, and counted
 * answers decide whether bootstrapping goes on. Nothing here locks, so one thread must make the
 * calls.
 */
#include "transfer/dht/engine.h"

#include <algorithm>
#include <cstring>

#include "foundation/checksums.h"
#include "overlay/address_policy.h"
#include "transfer/dht/codec.h"
#include "transfer/dht/results.h"

namespace taliq::transfer::dht {
namespace {

// Answers to a check this node asked for count for 30 seconds after the request.
constexpr uint32_t kAskedCheckWindowMs = 30000;
constexpr uint32_t kRequesterCheckGapMs = 600000;
constexpr size_t kMaxPendingChecks = 20;
// A probe still undecided after 15 seconds is reported as failed.
constexpr uint32_t kFirewallCheckTimeoutMs = 15000;

// The pointer is valid only while `d` is unchanged, and the caller must have checked that the
// bytes it reads are there.
const uint8_t* Bytes(const std::string& d, size_t at) {
  return reinterpret_cast<const uint8_t*>(d.data() + at);
}

}  // namespace

// The callbacks set up here capture `this`, so the engine must stay at one address for its whole
// life.
DhtEngine::DhtEngine(DhtHost& host, const CU_INT128& me)
    : host_(host), store_(me, [this] { return host_.NowSeconds(); }) {
  context_.me = me;
  // Seeded from the identifier, so that a run of many engines on a fake clock repeats exactly.
  context_.random.seed(me.w[0] ^ me.w[1] ^ me.w[2] ^ me.w[3]);
  context_.now = [this] { return host_.NowSeconds(); };
  context_.tick = [this] { return host_.Tick(); };
  context_.find_node = [this](const CU_INT128& target) { findNode(target); };
  context_.send_hello = [this](uint32_t ip, uint16_t port) {
    sync_network_details(kHelloRequest, ip, port);
  };
  const uint32_t now = host_.NowSeconds();
  // With m_lastSecond equal to now, the first Pass already runs check_second. The other deadlines
  // are staggered: the self lookup after 3 minutes, partial-source expiry and the node backup
  // after 10, list expiry after an hour.
  m_bigTimer = m_startTime = m_lastSecond = now;
  m_nextExpireLists = now + 3600;
  m_nextExpirePartialSources = now + 600;
  m_nextSelfLookup = now + 180;
  m_nextBackUpNodes = now + 600;
  m_nextCacheCheck = now + 240;
  // Created last, because the zone works with the context filled in above.
  root_ = std::make_unique<TRoutingZone>(context_);
}

DhtEngine::~DhtEngine() {
  // Lookups hold routing contacts: they go before the tree.
  searches_.clear();
  root_.reset();
}

// Kept apart from the constructor so that the owner can first load saved nodes into root().
void DhtEngine::StartTimers() { root_->startTimer(); }

bool DhtEngine::Unusable(uint32_t ip) { return overlay::isAntiP2PIP(ip) || overlay::ip_firewalled(ip); }

// ---- envelope --------------------------------------------------------------------------------

void DhtEngine::HandleDatagram(uint32_t from_ip, uint16_t from_port, std::string_view datagram) {
  // The cheap tests come first, so foreign or unwanted datagrams are dropped before anything is
  // inflated. The size test must precede the read of the first byte.
  if (datagram.size() < 2) return;
  const char first = datagram[0];
  if (first == 'd' || first == 'A' || first == '!') return;
  if (Unusable(from_ip)) return;
  std::optional<std::string> plain = OpenEnvelope(datagram);
  if (!plain) return;
  // Handlers take the time from nowt, so it is refreshed before Dispatch. Any datagram whose
  // envelope opens counts as contact, even one with an opcode that Dispatch ignores.
  nowt = host_.NowSeconds();
  m_lastContact = nowt;
  try {
    Dispatch(from_ip, from_port, *plain);
  } catch (const std::exception&) {
    // A handler that fails ends this datagram only.
  }
}

// SealEnvelope writes the marker, which is why callers may leave byte 0 as zero. The size limit
// applies to the sealed form, so a larger datagram can still go out if it compresses to 10000
// bytes or fewer.
void DhtEngine::DHT_send(std::string datagram, uint32_t ip, uint16_t port, bool compress) {
  std::optional<std::string> sealed = SealEnvelope(std::move(datagram), compress);
  if (!sealed || sealed->size() > kMaxDatagram) return;
  ++datagrams_sent_;
  host_.Send(ip, port, *sealed);
}

// Builds 27 bytes: marker and opcode, 16 of identifier, 4 of address, the peer port twice (as UDP
// and as TCP port) and a zero type byte. The hello and bootstrap request handlers accept exactly
// this length.
std::string DhtEngine::OwnNodeInfo(uint8_t opcode) {
  std::string d(2, '\0');
  d[0] = static_cast<char>(kPlain);
  d[1] = static_cast<char>(opcode);
  uint8_t id[16];
  CU_INT128_copytoBuffer(context_.me, id);
  d.append(reinterpret_cast<const char*>(id), 16);
  Put32(d, host_.OwnAddress());
  Put16(d, host_.PeerPort());
  Put16(d, host_.PeerPort());
  d.push_back('\0');
  return d;
}

void DhtEngine::sync_network_details(uint8_t opcode, uint32_t ip, uint16_t port) {
  DHT_send(OwnNodeInfo(opcode), ip, port, false);
}

void DhtEngine::SendReplies(std::vector<DhtStore::Reply> replies, uint32_t ip, uint16_t port) {
  for (DhtStore::Reply& reply : replies) DHT_send(std::move(reply.bytes), ip, port, reply.compress);
}

void DhtEngine::Dispatch(uint32_t ip, uint16_t port, std::string& d) {
  // OpenEnvelope returns at least two bytes, so the opcode can be read unchecked. Opcodes without
  // a case, such as kAddressReply and kCacheCheck, are ignored.
  switch (static_cast<uint8_t>(d[1])) {
    case kBootstrapRequest: processBootstrapRequest(ip, port, d); break;
    case kBootstrapResponse: processBootstrapResponse(ip, port, d); break;
    case kHelloRequest: processHelloRequest(ip, port, d); break;
    case kHelloResponse: processHelloResponse(ip, port, d); break;
    case kNodeRequest:
    case kNodeRequestCount: processSearchIDRequest(ip, port, d); break;
    case kNodeResponse: processSearchIDResponse(ip, port, d); break;
    case kKeywordSearch: SendReplies(store_.processSearchKeyRequest(d), ip, port); break;
    case kKeywordResults: processSearchKeyResponse(ip, port, d); break;
    case kPublishKeywords:
      SendReplies(store_.processPublishKeyRequest(d, ip, port), ip, port);
      break;
    case kPublishKeywordsAck: processPublishAck(ip, port, d, tdhtsearchtype::STOREKEYWORD); break;
    case kSourceSearch: SendReplies(store_.processSearchHashRequest(d, ip), ip, port); break;
    case kSources: processSearchHashResponse(ip, port, d, false); break;
    case kPublishSources: SendReplies(store_.processPublishHashRequest(d, ip), ip, port); break;
    case kPublishSourcesAck: processPublishAck(ip, port, d, tdhtsearchtype::STOREFILE); break;
    case kPartialSources: processSearchHashResponse(ip, port, d, true); break;
    case kAddressRequest: processIpRequest(ip, port, d); break;
    case kFirewallCheck: processFirewallCheckRequest(ip, port, d); break;
    case kFirewallCheckStarted: processFirewallCheckStart(ip, d); break;
    case kFirewallCheckResult: processFirewallCheckResult(ip, d); break;
    default: break;
  }
}

// ---- contacts --------------------------------------------------------------------------------

void DhtEngine::AddContact(const uint8_t* record, uint16_t tcp_port, uint16_t udp_port,
                           uint32_t ip) {
  // `record` is 25 bytes: identifier at 0, address at 16, UDP port at 20, TCP port at 22, type at
  // 24. The address and UDP port used are the arguments, which for a direct message are those of
  // the sender; a tcp_port of 0 means the record's own is taken.
  const CU_INT128 id = CU_INT128_copyFromBuffer(record);
  if (tcp_port == 0) tcp_port = static_cast<uint16_t>(record[22] | record[23] << 8);
  const CU_INT128 distance = CU_INT128_fillNXor(context_.me, id);
  if (TContact* known = root_->getContact(id, distance)) {
    // Ports are updated only when the address agrees. A record that claims a known identifier from
    // another address changes nothing.
    if (known->m_ip == ip) {
      known->m_udpPort = udp_port;
      known->m_tcpPort = tcp_port;
    }
    return;
  }
  // Each of the four 32-bit words of the distance must reach 10000. This refuses the node's own
  // identifier, whose distance is all zero, and others that share a whole word with it.
  for (uint32_t word : distance.w) {
    if (word < 10000) return;
  }
  // The tree takes at most one contact per address by this path.
  if (root_->FindHost(ip) != nullptr) return;
  root_->Add(id, ip, udp_port, tcp_port, record[24]);
}

void DhtEngine::AddContacts(const uint8_t* buffer, size_t length, size_t count) {
  // Ends at the claimed count or the last whole record, whichever comes first: with 60 bytes and a
  // count of 3, the third record would need 75 bytes, so two are read.
  for (size_t i = 0; i < count && (i + 1) * 25 <= length; ++i) {
    const uint8_t* r = buffer + 25 * i;
    const uint32_t ip = uint32_t{r[16]} | uint32_t{r[17]} << 8 | uint32_t{r[18]} << 16 |
                        uint32_t{r[19]} << 24;
    if (Unusable(ip)) continue;
    const uint16_t udp = static_cast<uint16_t>(r[20] | r[21] << 8);
    const uint16_t tcp = static_cast<uint16_t>(r[22] | r[23] << 8);
    AddContact(r, tcp, udp, ip);
  }
}

// ---- routing messages ------------------------------------------------------------------------

void DhtEngine::processBootstrapRequest(uint32_t ip, uint16_t port, std::string& d) {
  // The length is that of OwnNodeInfo. The sender joins the tree before the contacts are
  // collected, under the address and port it was heard from.
  if (d.size() != 27) return;
  AddContact(Bytes(d, 2), 0, port, ip);
  ContactList contacts;
  DHT_getBootstrapContacts(*root_, contacts, 20);
  std::string reply(2, '\0');
  reply[1] = static_cast<char>(kBootstrapResponse);
  // The count includes this node's own record, appended last. With 20 contacts it is 21 and the
  // reply has 4 + 25 * 21 = 529 bytes, the length processBootstrapResponse checks for.
  Put16(reply, static_cast<uint16_t>(contacts.size() + 1));
  for (auto it = contacts.rbegin(); it != contacts.rend(); ++it) {
    uint8_t id[16];
    CU_INT128_copytoBuffer((*it)->m_clientID, id);
    reply.append(reinterpret_cast<const char*>(id), 16);
    Put32(reply, (*it)->m_ip);
    Put16(reply, (*it)->m_udpPort);
    Put16(reply, (*it)->m_tcpPort);
    reply.push_back(static_cast<char>((*it)->m_type));
  }
  // Dropping the two header bytes leaves just the 25-byte record.
  reply.append(OwnNodeInfo(kBootstrapResponse).substr(2));
  DHT_send(std::move(reply), ip, port, false);
}

void DhtEngine::processBootstrapResponse(uint32_t ip, uint16_t port, std::string& d) {
  // The shortest valid answer carries one record, 4 + 25 = 29 bytes.
  if (d.size() <= 28) return;
  const size_t count = Get16(d, 2);
  if (d.size() != 4 + 25 * count) return;
  AddContacts(Bytes(d, 4), d.size() - 4, count);
  root_->setAlive(ip, port, false);
  ++m_totalcontacts;
}

void DhtEngine::processHelloRequest(uint32_t ip, uint16_t port, std::string& d) {
  if (d.size() != 27) return;
  AddContact(Bytes(d, 2), 0, port, ip);
  sync_network_details(kHelloResponse, ip, port);
}

void DhtEngine::processHelloResponse(uint32_t ip, uint16_t port, std::string& d) {
  if (d.size() != 27) return;
  AddContact(Bytes(d, 2), 0, port, ip);
  root_->setAlive(ip, port, true);
  // Each peer that answers a hello is asked to test this node's TCP port until three results are
  // in; SendCheckFirewall spaces the requests.
  if (m_numFirewallResults < 3) SendCheckFirewall(ip, port);
  if (nowt >= m_nextCacheCheck) {
    std::string check(3, '\0');
    check[1] = static_cast<char>(kCacheCheck);
    DHT_send(std::move(check), ip, port, false);
  }
}

void DhtEngine::processSearchIDRequest(uint32_t ip, uint16_t port, std::string& d) {
  // The two request forms differ by one byte: kNodeRequest has the target at 2 and always asks for
  // 11 contacts, while kNodeRequestCount puts a count at 2 and the target at 3. Only the low five
  // bits count, so 42 asks for 10.
  const bool with_count = static_cast<uint8_t>(d[1]) == kNodeRequestCount;
  if (d.size() != (with_count ? 35u : 34u)) return;
  const int count = with_count ? static_cast<uint8_t>(d[2]) & 31 : 11;
  if (count == 0) return;
  const size_t target_at = with_count ? 3 : 2;
  // The second identifier names the node the request is meant for; one addressed to a different
  // identifier gets no answer.
  if (CU_INT128_copyFromBuffer(Bytes(d, target_at + 16)) != context_.me) return;
  const CU_INT128 target = CU_INT128_copyFromBuffer(Bytes(d, target_at));
  ContactList found;
  root_->getClosestTo(2, target, CU_INT128_fillNXor(target, context_.me), count, found, true,
                      false);
  const size_t n = std::min<size_t>({found.size(), static_cast<size_t>(count), 32});
  // The reply is 19 + 25 * n bytes: header, target, a count byte and the records.
  std::string reply(2, '\0');
  reply[1] = static_cast<char>(kNodeResponse);
  reply.append(d, target_at, 16);
  reply.push_back(static_cast<char>(n));
  for (size_t i = 0; i < n; ++i) {
    uint8_t id[16];
    CU_INT128_copytoBuffer(found[i]->m_clientID, id);
    reply.append(reinterpret_cast<const char*>(id), 16);
    Put32(reply, found[i]->m_ip);
    Put16(reply, found[i]->m_udpPort);
    Put16(reply, found[i]->m_tcpPort);
    reply.push_back(static_cast<char>(found[i]->m_type));
  }
  DHT_send(std::move(reply), ip, port, false);
}

void DhtEngine::processSearchIDResponse(uint32_t ip, uint16_t port, std::string& d) {
  if (d.size() < 19) return;
  const size_t n = static_cast<uint8_t>(d[18]);
  // Besides the exact length, a count of 32 is accepted with 844 bytes, which is room for 33
  // records (19 + 25 * 33). Only the 32 counted ones are read.
  if (d.size() != 19 + 25 * n && !(n == 32 && d.size() == 844)) return;
  root_->setAlive(ip, port, false);
  const CU_INT128 target = CU_INT128_copyFromBuffer(Bytes(d, 2));
  std::vector<std::unique_ptr<TContact>> results;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = Bytes(d, 19 + 25 * i);
    const uint32_t rip = uint32_t{r[16]} | uint32_t{r[17]} << 8 | uint32_t{r[18]} << 16 |
                         uint32_t{r[19]} << 24;
    if (Unusable(rip)) continue;
    const CU_INT128 id = CU_INT128_copyFromBuffer(r);
    const uint16_t udp = static_cast<uint16_t>(r[20] | r[21] << 8);
    const uint16_t tcp = static_cast<uint16_t>(r[22] | r[23] << 8);
    // A record must not contradict the tree: it is skipped when its address is known under another
    // identifier, or its identifier at another address.
    if (TContact* by_host = root_->FindHost(rip)) {
      if (by_host->m_clientID != id) continue;
    } else if (TContact* by_id = root_->getContact(id, CU_INT128_fillNXor(id, context_.me))) {
      if (by_id->m_ip != rip) continue;
    }
    root_->Add(id, rip, udp, tcp, r[24]);
    if (id == context_.me) continue;
    // The lookup gets contacts of its own, separate from those in the tree, and takes over their
    // ownership.
    auto contact = std::make_unique<TContact>(nowt);
    contact->Init(id, rip, udp, tcp, context_.me);
    results.push_back(std::move(contact));
  }
  if (!results.empty()) {
    for (auto& lookup : searches_) {
      if (lookup->m_target == target) {
        // The results are moved away, so only the first lookup with this target can have them and
        // the loop must stop here.
        lookup->processResponse(ip, port, std::move(results));
        break;
      }
    }
  }
  ++m_totalcontacts;
}

void DhtEngine::processPublishAck(uint32_t ip, uint16_t port, std::string& d,
                                  tdhtsearchtype kind) {
  // A file acknowledgement is matched by the 20-byte hash at offset 2, a keyword one by the
  // 16-byte target there, hence the two minimum lengths.
  if (d.size() < (kind == tdhtsearchtype::STOREFILE ? 23u : 18u)) return;
  root_->setAlive(ip, port, false);
  for (auto& lookup : searches_) {
    if (lookup->m_type != kind) continue;
    // For a file, the lookup's outgoing payload starts with the hash, so its first 20 bytes are
    // compared. The length test keeps shorter payloads from matching.
    const bool match =
        kind == tdhtsearchtype::STOREFILE
            ? lookup->m_outPayload.size() >= 20 && d.compare(2, 20, lookup->m_outPayload, 0, 20) == 0
            : CU_INT128_copyFromBuffer(Bytes(d, 2)) == lookup->m_target;
    if (match) {
      ++lookup->m_answers;
      break;
    }
  }
  ++m_totalcontacts;
}

// Tells the peer the address and port its datagram came from.
void DhtEngine::processIpRequest(uint32_t ip, uint16_t port, std::string&) {
  std::string reply(2, '\0');
  reply[1] = static_cast<char>(kAddressReply);
  Put32(reply, ip);
  Put16(reply, port);
  DHT_send(std::move(reply), ip, port, false);
}

// ---- firewall checks -------------------------------------------------------------------------

void DhtEngine::SendCheckFirewall(uint32_t ip, uint16_t port) {
  const uint32_t tick = host_.Tick();
  // Sends at most one request a second; zero stands for none sent yet. The unsigned difference
  // holds when the tick counter wraps: from 0xFFFFFF00 to 0x100 is 512 ms, so that request is
  // withheld.
  if (m_lastFirewallCheck != 0 && tick - m_lastFirewallCheck < 1000) return;
  m_lastFirewallCheck = tick;
  // Start and result messages are accepted only from addresses recorded here.
  asked_checks_[ip] = AskedCheck{tick};
  std::string d(2, '\0');
  d[1] = static_cast<char>(kFirewallCheck);
  Put16(d, host_.PeerPort());
  DHT_send(std::move(d), ip, port, false);
}

void DhtEngine::processFirewallCheckRequest(uint32_t ip, uint16_t port, std::string& d) {
  if (d.size() <= 3) return;
  const uint32_t tick = host_.Tick();
  // One check per requester per 10 minutes and 20 at once, so no peer can turn this node
  // into a connector to wherever it likes.
  auto last = checks_by_requester_.find(ip);
  if (last != checks_by_requester_.end() && tick - last->second < kRequesterCheckGapMs) return;
  if (firewallChecks.size() >= kMaxPendingChecks) return;
  // Requesters whose ten minutes are over are forgotten here, which keeps the map from growing
  // with each address ever seen.
  std::erase_if(checks_by_requester_,
                [tick](const auto& item) { return tick - item.second >= kRequesterCheckGapMs; });
  checks_by_requester_[ip] = tick;
  const uint16_t tcp_port = Get16(d, 2);
  // The probe goes to the requester's own address; the message chooses only the TCP port.
  // FirewallChecksDeal picks up the outcome later.
  firewallChecks.push_back(PendingCheck{ip, port, tcp_port, tick, host_.StartProbe(ip, tcp_port)});
  std::string reply(2, '\0');
  reply[1] = static_cast<char>(kFirewallCheckStarted);
  Put32(reply, ip);
  Put16(reply, port);
  DHT_send(std::move(reply), ip, port, false);
}

void DhtEngine::processFirewallCheckStart(uint32_t ip, std::string& d) {
  // Only the first start message from an asked peer within the window is used. It carries this
  // node's address as that peer sees it, which becomes the node's own address.
  if (d.size() <= 5) return;
  auto asked = asked_checks_.find(ip);
  if (asked == asked_checks_.end() || asked->second.started_seen ||
      host_.Tick() - asked->second.tick > kAskedCheckWindowMs) {
    return;
  }
  asked->second.started_seen = true;
  host_.SetOwnAddress(Get32(d, 2));
}

void DhtEngine::processFirewallCheckResult(uint32_t ip, std::string& d) {
  if (d.size() < 3) return;
  auto asked = asked_checks_.find(ip);
  if (asked == asked_checks_.end() || asked->second.result_seen ||
      host_.Tick() - asked->second.tick > kAskedCheckWindowMs) {
    return;
  }
  asked->second.result_seen = true;
  // Both counters stop at a ceiling. The node counts as reachable after three positive results,
  // however many failed: outcomes 1, 0, 1, 1 get there on the fourth.
  if (m_numFirewallResults < 255) ++m_numFirewallResults;
  if (d[2] == 1 && m_notFirewalledMessages < 250) ++m_notFirewalledMessages;
  if (m_numFirewallResults > 2 && m_notFirewalledMessages > 2) host_.SetReachable();
}

void DhtEngine::FirewallChecksDeal() {
  const uint32_t tick = host_.Tick();
  // The index advances only past checks that are still pending, since erasing a finished one moves
  // the next into its place.
  for (size_t i = 0; i < firewallChecks.size();) {
    PendingCheck& check = firewallChecks[i];
    int result = -1;
    // An overdue check is reported as failed without asking its probe again.
    if (tick - check.started <= kFirewallCheckTimeoutMs) {
      const int state = check.probe ? check.probe->Poll() : -1;
      if (state == 0) {
        ++i;
        continue;
      }
      result = state > 0 ? 1 : 0;
    } else {
      result = 0;
    }
    std::string d(2, '\0');
    d[1] = static_cast<char>(kFirewallCheckResult);
    d.push_back(static_cast<char>(result));
    Put32(d, check.ip);
    // Address and port are copied out because the erase below ends the life of what `check` refers
    // to.
    const uint32_t ip = check.ip;
    const uint16_t port = check.udp_port;
    firewallChecks.erase(firewallChecks.begin() + static_cast<std::ptrdiff_t>(i));
    DHT_send(std::move(d), ip, port, false);
  }
  // Entries past the window are removed, as the start and result handlers would refuse them
  // anyway.
  std::erase_if(asked_checks_, [tick](const auto& item) {
    return tick - item.second.tick > kAskedCheckWindowMs;
  });
}

// ---- results ---------------------------------------------------------------------------------

void DhtEngine::processSearchKeyResponse(uint32_t ip, uint16_t port, std::string& d) {
  if (d.size() < 39) return;
  root_->setAlive(ip, port, false);
  // The search id sent with the request ties the answer to its keyword lookup; without a match the
  // hits are dropped, though the sender has already been marked alive.
  const uint16_t id = Get16(d, 2);
  tlookup* lookup = nullptr;
  for (auto& l : searches_) {
    if (l->m_type == tdhtsearchtype::KEYWORD && l->m_searchID == id) {
      lookup = l.get();
      break;
    }
  }
  if (lookup == nullptr) return;
  ++lookup->m_answers;
  std::vector<std::unique_ptr<record_search_result>> kept;
  std::vector<std::unique_ptr<overlay::trisorsa_download>> sources;
  for (auto& hit : ParseKeywordResults(d, context_.random)) {
    if (!FilterHit(*hit, lookup->m_wantmime)) continue;
    hit->being_downloaded = false;
    if (!hit->isTorrent) {
      // A hit for a file that is being downloaded serves twice: its user becomes a source for that
      // download, and the hit is still passed on as a search result. Torrent hits are not matched.
      if (const DownloadHash* wanted = FindDlHash(hit->crcsha1, hit->hash_sha1)) {
        auto source = std::make_unique<overlay::trisorsa_download>();
        source->ip = hit->ip_user;
        source->porta = hit->port_user;
        source->handle_download = wanted->handle;
        source->nickname = hit->nickname;
        sources.push_back(std::move(source));
        hit->being_downloaded = true;
      }
    }
    kept.push_back(std::move(hit));
  }
  if (!sources.empty()) host_.AddSources(std::move(sources));
  if (!kept.empty()) host_.DHT_AddSrcResults(kept);
  ++m_totalcontacts;
}

void DhtEngine::processSearchHashResponse(uint32_t ip, uint16_t port, std::string& d,
                                          bool partial) {
  // Bytes 2 to 21 hold the file hash and the source records start at 24, so a shorter answer has
  // nothing to read.
  if (d.size() < 24) return;
  root_->setAlive(ip, port, false);
  tlookup* lookup = nullptr;
  for (auto& l : searches_) {
    if (l->m_type == tdhtsearchtype::FINDSOURCE && l->m_outPayload.size() >= 20 &&
        d.compare(2, 20, l->m_outPayload, 0, 20) == 0) {
      lookup = l.get();
      break;
    }
  }
  if (lookup == nullptr) return;
  ++lookup->m_answers;
  const std::string sha1 = d.substr(2, 20);
  const DownloadHash* wanted = FindDlHash(CrcString(sha1), sha1);
  // Partial holders are read but make no source: they serve only parts of the file.
  if (wanted != nullptr && !partial) {
    std::vector<std::unique_ptr<overlay::trisorsa_download>> sources;
    size_t pos = 24;
    // A record is a 4-byte address, a length byte and that many data bytes. Since pos never passes
    // the end of `d`, the unsigned subtraction cannot wrap; a length below 6 or beyond the end
    // stops the parsing and keeps the sources read so far.
    while (d.size() - pos >= 7) {
      const uint32_t source_ip = Get32(d, pos);
      const size_t l = static_cast<uint8_t>(d[pos + 4]);
      if (l < 6 || pos + 5 + l > d.size()) break;
      const std::string_view data(d.data() + pos + 5, l);
      // The position moves on before the address test, or a skipped source would be read again
      // forever.
      pos += 5 + l;
      if (overlay::isAntiP2PIP(source_ip)) continue;
      auto source = std::make_unique<overlay::trisorsa_download>();
      // After the internal address (4 bytes) and port (2), the data holds 6-byte server entries. A
      // length of 18 gives servers at 6 and 12, a length of 15 only the one at 6, and a length of
      // 6 none.
      for (size_t s = 6; l >= 12 && s + 6 <= l; s += 6) {
        source->InsertServer(Get32(data, s), Get16(data, s + 4), false);
      }
      source->ip = source_ip;
      source->porta = Get16(data, 4);
      source->handle_download = wanted->handle;
      source->ip_interno = Get32(data, 0);
      source->nickname = RandomNickname();
      sources.push_back(std::move(source));
    }
    if (!sources.empty()) host_.AddSources(std::move(sources));
  }
  ++m_totalcontacts;
}

std::string DhtEngine::RandomNickname() { return DhtNickname(context_.random); }

// Hashes of any length other than 20 are ignored. Duplicates are kept, and FindDlHash returns the
// earliest.
void DhtEngine::AddDownloadHash(std::string_view sha1, uint32_t handle) {
  if (sha1.size() != 20) return;
  downloadHashes.push_back(DownloadHash{std::string(sha1), CrcString(sha1), handle});
}

// The checksum is compared first to avoid most full hash comparisons. The returned pointer refers
// into downloadHashes and must not be kept across an AddDownloadHash, which may move the entries.
const DownloadHash* DhtEngine::FindDlHash(uint16_t crc, std::string_view sha1) const {
  if (sha1.size() != 20) return nullptr;
  for (const DownloadHash& entry : downloadHashes) {
    if (entry.crc == crc && entry.sha1 == sha1) return &entry;
  }
  return nullptr;
}

// ---- once a second ---------------------------------------------------------------------------

bool DhtEngine::PublishingAllowed() const {
  // Publishing waits for more than two minutes of running time and three firewall results. After
  // that, a node without three positive results may still publish if it has linked supernodes.
  return nowt - m_startTime > 120 && m_numFirewallResults > 2 &&
         (m_notFirewalledMessages > 2 || !host_.LinkedSupernodes().empty());
}

void DhtEngine::Pass() {
  nowt = host_.NowSeconds();
  // Quiet means that contact existed and then stopped for over 15 minutes; a node that has heard
  // nothing yet is not quiet.
  const bool quiet = m_lastContact != 0 && nowt - m_lastContact > 900;
  CheckZoneEvents(context_, nowt, m_bigTimer, quiet);
  // Runs once per clock second however often Pass is called: at second 100 the next run is set to
  // 101. After a stall until 105 there is one run, not five.
  if (nowt >= m_lastSecond) {
    m_lastSecond = nowt + 1;
    check_second();
  }
}

void DhtEngine::check_bootstrap() {
  auto candidate = host_.TakeBootstrapCandidate();
  // An unusable candidate is used up without touching lastBootstrap, so the next second can try
  // another.
  if (!candidate || candidate->first == 0 || candidate->second == 0) return;
  sync_network_details(kBootstrapRequest, candidate->first, candidate->second);
  lastBootstrap = nowt;
}

void DhtEngine::check_second() {
  CheckSearches(nowt);
  FirewallChecksDeal();
  // Bootstrapping goes on while nothing was heard, after 20 minutes of silence, or until ten
  // answers were counted, with more than 15 seconds between requests.
  if ((m_lastContact == 0 || nowt - m_lastContact > 1200 || m_totalcontacts < 10) &&
      nowt - lastBootstrap > 15) {
    check_bootstrap();
  }
  if (PublishingAllowed()) {
    check_shareHashFile();
    check_supernode_ack();
    check_shareKeyFile();
  }
  if (nowt >= m_nextSelfLookup) {
    // Looking up its own identifier makes the node learn contacts close to it, first after 3
    // minutes and then hourly.
    findNodeComplete(context_.me);
    m_nextSelfLookup = nowt + 3600;
  }
  if (nowt >= m_nextExpireLists) {
    // Deadlines restart from the current time, so a long stall leads to one expiry and no series
    // of missed ones.
    m_nextExpireLists = nowt + 3600;
    store_.ExpireCompleteSources(21600);
    store_.DHT_CheckExpireKeywordFileList();
  }
  if (nowt >= m_nextExpirePartialSources) {
    m_nextExpirePartialSources = nowt + 600;
    store_.ExpirePartialSources(3600);
  }
  if (nowt >= m_nextBackUpNodes) {
    // The first backup comes 10 minutes after the start, later ones every half hour. The callback
    // is optional; the DHT thread sets it to write the node file and the magnet cache.
    m_nextBackUpNodes = nowt + 1800;
    if (on_backup_nodes) on_backup_nodes();
  }
}

}  // namespace taliq::transfer::dht
