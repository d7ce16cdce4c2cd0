// The handlers of the commands a supernode sends over an established link, the firewall probe
// step and the hand-over of the profile store's answers to the identity store.
#include "foundation/process.h"
#include "foundation/socket_tcp_calls.h"
#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/link/tpeer.h"
#include "overlay/node.h"
#include "overlay/payloads.h"
#include "overlay/text_payloads.h"
#include "platform/error_codes.h"

namespace taliq::overlay {
namespace {

// Measured on tempo_ from the moment the probe's connection was started.
constexpr uint32_t kProbeTimeoutMs = 10000;
// A profile transfer whose owner sent nothing for this long has stalled; another link may
// start the file again.
constexpr uint32_t kTransferStallMs = 60000;

// The link whose answer the main thread is handing to the identity store right now.
thread_local const tpeer* t_reply_owner = nullptr;
// Being per thread, the pair is visible only to calls made from inside the store's handler;
// ReplyLinkFor on another thread gets null.
thread_local tkorv_node* t_reply_link = nullptr;

// Low byte first: the bytes 0x34 0x12 give 0x1234. The caller must have checked that both bytes
// exist.
uint16_t ReadU16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// Puts the first byte in the low end, the layout used for addresses elsewhere here. The cast to
// uint8_t stops bytes from 0x80 up from being sign-extended into the higher ones.
uint32_t ReadIp(std::string_view bytes, size_t at) {
  uint32_t ip = 0;
  for (size_t i = 0; i < 4; ++i) ip |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return ip;
}

}  // namespace

// Gives the link a store answer came from, so a follow-up can return the same way. It is null
// outside StoreAnswer, for another tpeer's answer and for commands other than these three.
tkorv_node* tpeer::ReplyLinkFor(uint8_t command) const {
  if (t_reply_owner != this) return nullptr;
  if (command != CMD_PROFILE_PING && command != CMD_PROFILE_PING_REMOTE &&
      command != CMD_PROFILE_SYNCUP) {
    return nullptr;
  }
  return t_reply_link;
}

// Runs `call` on the main thread with the reply link set around it. The lambda refers to this
// call's arguments and locals, so RunMain has to finish it before returning.
void tpeer::StoreAnswer(tkorv_node& link, const std::function<void(tuid&)>& call) {
  tuid* uid = node_.store();
  if (uid == nullptr) return;
  RunMain([&] {
    t_reply_owner = this;
    t_reply_link = &link;
    // Swallows an exception so that the two pointers are reset in every case; a stale link would
    // misdirect a later reply.
    try {
      call(*uid);
    } catch (...) {
    }
    t_reply_owner = nullptr;
    t_reply_link = nullptr;
  });
}

void tpeer::handler_login_ok(tkorv_node& link) {
  link.logtime = tempo_;
  // With enough links already up, the extra one is closed before it can touch the logon time or
  // the sync address.
  if (connected_count() > kConnectedLevel) {
    SetState(link, FSTSessionState::SessDisconnected);
    return;
  }
  if (connected_count() == kConnectedLevel) doIdle_in_connecting();
  // Set by the first login only; later links keep the earlier time.
  if (logontime_ == 0) logontime_ = tempo_;
  ip_per_synch_ = link.host;
  port_per_synch_ = link.port;
  const uint32_t logon = logontime_;
  RunMain([this, logon] {
    node_.logon_time = logon;
    refresh_requested_ = true;
  });
  std::lock_guard lock(node_.link_send_mutex());
  link.last_out_stats = 0;
}

// The content is a name, a zero byte and a flag byte; only the value 1 turns direct chat on.
// Without a flag byte the earlier setting stays.
void tpeer::handler_yournick(tkorv_node& link, std::string_view content) {
  refresh_requested_ = true;
  const size_t zero = content.find('\0');
  if (zero == std::string_view::npos || zero + 1 >= content.size()) return;
  link.supportDirectChat = content[zero + 1] == 1 ? 1 : 0;
}

bool tpeer::AddressRefused(uint32_t ip) {
  return ip_firewalled(ip) || isAntiP2PIP(ip) || is_banned_ip(node_.process(), ip);
}

// Queues a request to connect out to a peer. The address is in bytes 0 to 3, the port in 4 and 5,
// and `randoms` joins bytes 6 to 25 with those from 27 on. kPushRequestSize must be at least 27,
// or substr(27) could throw.
void tpeer::handler_push_req(std::string_view content) {
  if (content.size() < kPushRequestSize) return;
  if (node_.lista_push_nostri.size() > kMaxPushRequests) return;
  const uint32_t ip = ReadIp(content, 0);
  if (AddressRefused(ip)) return;
  auto push = std::make_unique<trisorsa_download>();
  push->ip = ip;
  push->porta = ReadU16(content, 4);
  push->randoms = std::string(content.substr(6, 20)) + std::string(content.substr(27));
  node_.lista_push_nostri.Add(std::move(push));
}

void tpeer::handler_stats(tkorv_node& link, std::string_view content) {
  // Noted before the size test, so even a short reply counts as a sign of life.
  link.last = tempo_;
  if (content.size() < kStatsReplyFixedSize) return;
  SupernodeCache* cache = node_.aval_nodes();
  if (cache == nullptr) return;
  for (const SupernodeAddress& entry :
       ReadAddressEntries(content.substr(kStatsReplyFixedSize), 2)) {
    cache->peers_addreported(ipint_to_dotstring(entry.ip), entry.port);
  }
}

void tpeer::handler_my_ip(tkorv_node& link, std::string_view content) {
  YourAddress address;
  if (ReadYourAddress(content, &address) != WireError::kOk) return;
  const std::string dotted = ipint_to_dotstring(address.public_ip);
  {
    // Guards only the text; the node gets its own copy after the lock is released.
    std::lock_guard lock(address_mutex_);
    my_localip_ = dotted;
  }
  node_.set_localip(dotted);
  node_.localipC = address.public_ip;
  RunMain([this] { node_.DoOnConnect(); });
  const uint32_t supernode_ip = dotstring_to_ipint(link.host);
  if (address.has_supernode) {
    if (LinkedSupernodes* linked = node_.fMySupernodes()) {
      linked->mysupernodes_add(supernode_ip, link.port, address.result_id,
                               link.supportDirectChat != 0);
    }
  }
  // Pairs the supernode's own address with the peer port it reported.
  if (address.has_bootstrap) {
    node_.DHT_possibleBootstrapClientIP = supernode_ip;
    node_.DHT_possibleBootstrapClientPort = address.peer_port;
  }
  refresh_requested_ = true;
  link.last = tempo_;
  link.HistSentFilelists = 0;
  link.EverSentFilelist = false;
  // Makes exactly one full list due. With 5 scans ListSents becomes 4, sync_GUI sees 4 < 5 and
  // uploads, and the upload raises it to 5. With 0 scans it stays 0 and waits for the first scan.
  // Setting it on the main thread keeps it in step with sync_GUI.
  RunMain([this, &link] {
    const uint32_t scans = ShareScans();
    link.ListSents = scans == 0 ? 0 : scans - 1;
    link.ready_for_filelist = true;
  });
}

// Tells every connected supernode, not just the one that asked for the probe.
void tpeer::ReportProbe(bool reachable, uint32_t ip) {
  const std::string payload = BuildFirewallTestResult({reachable, ip});
  std::lock_guard lock(node_.link_send_mutex());
  for (tkorv_node* link : connected_nodes_) queue_locked(*link, CMD_FIREWALL_TEST_RESULT, payload);
}

// Tries to reach another user's address for a supernode. A refused address, or one too many at a
// time, is reported as unreachable without a connection; otherwise deal_test_firewall finishes the
// probe.
void tpeer::handler_test_user_firewall(std::string_view content) {
  SupernodeAddress target;
  if (ReadTestUserFirewall(content, &target) != WireError::kOk) return;
  if (AddressRefused(target.ip) || lista_test_firewall_.size() >= kMaxProbes) {
    ReportProbe(false, target.ip);
    return;
  }
  Probe probe;
  probe.target_ip = target.ip;
  probe.socket = std::make_unique<net::TTCPBlockSocket>();
  MakeSocket(*probe.socket);
  // The tag holds the start time that deal_test_firewall measures the timeout from.
  probe.socket->tag = tempo_;
  probe.socket->Connect(ipint_to_dotstring(target.ip), std::to_string(target.port));
  lista_test_firewall_.push_back(std::move(probe));
  probe_count_ = lista_test_firewall_.size();
  ++m_firewall_tests_;
}

void tpeer::deal_test_firewall() {
  for (size_t i = 0; i < lista_test_firewall_.size();) {
    Probe& probe = lista_test_firewall_[i];
    // -1 means still pending, 0 unreachable and 1 reachable; a pending probe stays in the list for
    // the next call.
    int result = -1;
    if (tempo_ - probe.socket->tag > kProbeTimeoutMs) {
      result = 0;
    } else {
      const int32_t code = net::TCPSocket_ISConnected(*probe.socket);
      if (code == platform::kErrorNone) {
        result = 1;
      } else if (code != platform::kErrorWouldBlock) {
        result = 0;
      }
    }
    if (result < 0) {
      ++i;
      continue;
    }
    // Must come before the erase, since `probe` refers to the element being removed. The index
    // then stays put because the next probe moves into its place.
    ReportProbe(result == 1, probe.target_ip);
    lista_test_firewall_.erase(lista_test_firewall_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  probe_count_ = lista_test_firewall_.size();
}

void tpeer::handler_test_firewall_result(tkorv_node& link, std::string_view content) {
  FirewallResult result;
  if (ReadFirewallResult(content, &result) != WireError::kOk) return;
  if (LinkedSupernodes* linked = node_.fMySupernodes()) {
    linked->mysupernodes_add(dotstring_to_ipint(link.host), link.port, result.result_id, false);
  }
  if (!result.reachable || m_is_firewalled_.load() <= 0) return;
  // Several positive results are needed before the firewalled state is lifted. From 4, the first
  // gives 3 and changes nothing, the second gives 2 and clears im_firewalled. At 0 further results
  // are ignored.
  if (--m_is_firewalled_ <= 2) {
    RunMain([this] {
      node_.im_firewalled = false;
      refresh_requested_ = true;
    });
  }
}

// Delivers a contact text once even when several links bring a copy. The whole payload is
// compared, and the window runs from the first copy, since a duplicate does not renew the entry.
void tpeer::handler_sync(std::string_view content) {
  const uint32_t now = node_.clocks().tick();
  // Entries are appended in order of arrival, so the expired ones are all at the front.
  while (!recent_texts_.empty() && now - recent_texts_.front().first > kContactCopyWindowMs) {
    recent_texts_.pop_front();
  }
  for (const auto& [when, text] : recent_texts_) {
    if (text == content) return;
  }
  recent_texts_.emplace_back(now, std::string(content));
  PinText text;
  if (ReadPinText(content, &text) != WireError::kOk) return;
  tuid* uid = node_.store();
  if (uid == nullptr) return;
  RunMain([&] { uid->contact_ReceiveMessage(text.pin, text.text); });
}

// Passes profile answers to the store, with an extra gate for file chunks: `transfers_` remembers
// which link sends each file, so chunks from two links are not mixed.
void tpeer::handler_profile_receive(tkorv_node& link, std::string_view content) {
  ProfileAnswer answer;
  const WireError error = ReadProfileAnswer(content, &answer);
  if (answer.kind == ProfileAnswerKind::kChunk) {
    if (error != WireError::kOk || !IsPlainFileName(answer.file_name)) return;
    // Runs before the look-up, so a stalled sender is no longer found as the owner.
    std::erase_if(transfers_,
                  [&](const auto& entry) { return tempo_ - entry.second.last > kTransferStallMs; });
    auto owner = transfers_.find(answer.file_name);
    if (answer.offset == 0) {
      transfers_[answer.file_name] = {&link, tempo_};
    } else if (owner != transfers_.end()) {
      // A later chunk from a link other than the recorded one is dropped; one from the owner
      // renews its time.
      if (owner->second.link != &link) return;
      owner->second.last = tempo_;
    }
    // The last chunk releases the name: offset 3000 with 1000 bytes reaches a total of 4000.
    if (answer.offset + answer.data.size() >= answer.total) transfers_.erase(answer.file_name);
  }
  StoreAnswer(link, [content](tuid& uid) { uid.OnProfileReceive(content); });
}

// Answers a supernode's request for a file, but only for a plain name that is in uploaded_names_;
// other requests are dropped silently.
void tpeer::handler_profile_send(tkorv_node& link, std::string_view content) {
  FileRequest request;
  if (ReadFileRequest(content, &request) != WireError::kOk ||
      !IsPlainFileName(request.file_name)) {
    return;
  }
  {
    // Held for the look-up only and released before StoreAnswer turns to the main thread.
    std::lock_guard lock(uploads_mutex_);
    if (!uploaded_names_.contains(request.file_name)) return;
  }
  StoreAnswer(link, [content](tuid& uid) { uid.OnProfileSend(content); });
}

void tpeer::handler_profile_synced(tkorv_node& link, std::string_view content) {
  StoreAnswer(link, [content](tuid& uid) { uid.OnProfileSynced(content); });
}

}  // namespace taliq::overlay
