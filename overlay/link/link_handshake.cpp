// Opening links: choosing a supernode, the non-blocking connect, the greeting, the handshake
// reply, the login frame and the login acknowledgement's header; and the connectivity probe.
#include <chrono>

#include "foundation/process.h"
#include "foundation/random.h"
#include "foundation/socket_tcp_calls.h"
#include "identity/account_keys.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/handshake.h"
#include "overlay/link/tpeer.h"
#include "overlay/login.h"
#include "overlay/node.h"
#include "overlay/packet.h"
#include "platform/error_codes.h"

namespace taliq::overlay {
namespace {

// Both limits are compared with tempo_ minus link.last. As link.last is set again whenever a step
// completes, the 15 seconds apply to a single step of the handshake and not to the whole of it.
constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kHandshakeStepTimeoutMs = 15000;
constexpr int kProbeAttempts = 10;
constexpr auto kProbePoll = std::chrono::milliseconds(30);
constexpr auto kProbeLimit = std::chrono::milliseconds(15000);

// Would-block on these non-blocking sockets means nothing has happened yet, so it must not count
// as a failure; otherwise a link would be dropped merely for being slow.
bool Failed(int32_t code) {
  return code != platform::kErrorNone && code != platform::kErrorWouldBlock;
}

}  // namespace

// Everything here has to be in place before Connect: the proxy settings, the send buffer size and
// the local address. A send_buffer of zero or less leaves the size untouched, and port "0" lets
// the system pick a free local port.
void tpeer::MakeSocket(net::TTCPBlockSocket& socket) {
  if (net::tnet* net = node_.process().net.get()) net->assign_proxy_settings(socket);
  if (options_.send_buffer > 0) socket.SetSizeSendBuffer(options_.send_buffer);
  if (!bind_address_.empty()) socket.Bind(bind_address_, "0");
}

// One pass of the opening work: it starts at most one new attempt, then gives each busy link a
// single handshake_step. No step waits for the network, so several handshakes advance side by
// side, and this has to be called again and again for them to finish.
void tpeer::connect() {
  peer_disconnected_ = false;
  if (connected_count() == 0) log_state();
  if (busy_nodes_.size() < kMaxHandshakes && connected_count() < kConnectedLevel) start_attempt();
  for (size_t i = 0; i < busy_nodes_.size();) {
    Sleep(1);
    bool keep = false;
    try {
      keep = handshake_step(*busy_nodes_[i]);
    } catch (...) {
      // A throw leaves keep at false, so the link is marked failed here and also leaves
      // busy_nodes_ below.
      if (SupernodeCache* cache = node_.aval_nodes()) cache->peers_putFailed(*busy_nodes_[i]);
    }
    if (keep) {
      ++i;
    } else {
      // After the erase the next link sits at index i, so i stays put; advancing it would skip
      // that link for this pass.
      busy_nodes_.erase(busy_nodes_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  busy_count_ = busy_nodes_.size();
}

// Picks a supernode from the cache and begins its connect without waiting for the result. Without
// a network it pauses for a second, which keeps a repeated connect() from spinning. busy_nodes_
// stores the raw pointer that the cache handed out, and nothing here frees it.
void tpeer::start_attempt() {
  net::tnet* net = node_.process().net.get();
  if (net == nullptr || !net->InternetConnectionOK.load()) {
    Pause(1000);
    return;
  }
  SupernodeCache* cache = node_.aval_nodes();
  if (cache == nullptr) return;
  tkorv_node* link = cache->peers_getsuitable();
  if (link == nullptr) return;
  // The record may carry state from an earlier attempt, so it is reset before use. Setting last
  // starts the connect timeout, and the new socket object also replaces the old one's buffstr,
  // whose leftover bytes would otherwise be read as part of the next reply.
  link->state = FSTSessionState::SessConnecting;
  link->last = tempo_;
  link->noCrypt = false;
  link->oldProt = false;
  link->socket_ = std::make_unique<net::TTCPBlockSocket>();
  MakeSocket(*link->socket_);
  link->socket_->ip = link->host;
  link->socket_->port = link->port;
  link->socket_->Connect(link->host, std::to_string(link->port));
  busy_nodes_.push_back(link);
  busy_count_ = busy_nodes_.size();
}

// Abandons the handshakes in progress. The links go back to the cache as disconnected and not as
// failed, since the supernodes did nothing wrong.
void tpeer::doIdle_in_connecting() {
  SupernodeCache* cache = node_.aval_nodes();
  for (tkorv_node* link : busy_nodes_) {
    if (cache) cache->peers_putDisconnected(*link);
  }
  busy_nodes_.clear();
  busy_count_ = 0;
}

// Advances one link by one state and returns true while it should stay in busy_nodes_. On false
// the link has already been handed on, to the cache or to connected_nodes_, so the caller just
// drops its pointer. Trouble before the supernode's reply is accepted marks the record failed,
// while trouble after it, during the login, removes the record from the cache.
bool tpeer::handshake_step(tkorv_node& link) {
  SupernodeCache* cache = node_.aval_nodes();
  if (cache == nullptr) return false;
  const auto fail = [&] {
    cache->peers_putFailed(link);
    return false;
  };
  const auto remove = [&] {
    cache->peers_removenode(link);
    return false;
  };
  if (!link.socket_) return fail();
  net::TTCPBlockSocket& socket = *link.socket_;
  switch (link.state) {
    case FSTSessionState::SessConnecting: {
      if (tempo_ - link.last > kConnectTimeoutMs) return fail();
      const int32_t code = net::TCPSocket_ISConnected(socket);
      if (code == platform::kErrorWouldBlock) return true;
      if (code != platform::kErrorNone) return fail();
      int32_t send_code = 0;
      const int32_t sent = net::TCPSocket_SendBuffer(
          socket.Socket(), kGreeting.data(), static_cast<int32_t>(kGreeting.size()), send_code);
      // No offset is kept for the greeting, so it goes out whole or the link fails. On would-block
      // nothing was sent and the state is unchanged, so the next step checks the connection and
      // sends it again.
      if (sent < 0 && send_code == platform::kErrorWouldBlock) return true;
      if (sent != static_cast<int32_t>(kGreeting.size())) return fail();
      link.state = FSTSessionState::SessReceivingNa;
      link.last = tempo_;
      return true;
    }
    case FSTSessionState::SessReceivingNa:
      if (tempo_ - link.last > kHandshakeStepTimeoutMs) return fail();
      return receive_reply(link);
    case FSTSessionState::SessFlushingLogin: {
      if (tempo_ - link.last > kHandshakeStepTimeoutMs) return remove();
      // buffstr holds the login frame that receive_reply left there. Sent bytes are erased at
      // once, so after a would-block the next step resumes at the first unsent byte. Once it is
      // empty, the next state reuses it to collect the acknowledgement's header.
      while (!socket.buffstr.empty()) {
        int32_t code = 0;
        const int32_t sent =
            net::TCPSocket_SendBuffer(socket.Socket(), socket.buffstr.data(),
                                      static_cast<int32_t>(socket.buffstr.size()), code);
        if (sent < 0) {
          if (code == platform::kErrorWouldBlock) return true;
          return remove();
        }
        socket.buffstr.erase(0, static_cast<size_t>(sent));
      }
      link.last = tempo_;
      link.state = FSTSessionState::SessWaitingForLoginReply;
      return true;
    }
    case FSTSessionState::SessWaitingForLoginReply: {
      if (tempo_ - link.last > kHandshakeStepTimeoutMs) return remove();
      int32_t code = 0;
      if (!net::TCPSocket_CanRead(socket.Socket(), 0, code)) {
        return Failed(code) ? remove() : true;
      }
      char header[kFrameHeaderSize];
      // Asks for no more than the rest of the header, so the acknowledgement's payload stays in
      // the socket for whoever reads the link next. With one of the three header bytes already in
      // buffstr, two are requested. The subtraction relies on buffstr being shorter than a header
      // here.
      const size_t missing = kFrameHeaderSize - socket.buffstr.size();
      const int32_t got =
          net::TCPSocket_RecvBuffer(socket.Socket(), header, static_cast<int32_t>(missing), code);
      if (got > 0) {
        socket.buffstr.append(header, static_cast<size_t>(got));
      } else if (code != platform::kErrorWouldBlock) {
        return remove();
      }
      if (socket.buffstr.size() < kFrameHeaderSize) return true;
      // The header is two length bytes followed by the command, hence index 2.
      if (static_cast<uint8_t>(socket.buffstr[2]) != CMD_LOGIN_ACK) return remove();
      link.last = tempo_;
      link.ready_for_filelist = false;
      cache->peers_putConnected(link);
      bool kept = false;
      {
        // connected_nodes_ and queues_ change together under the send mutex, so a sender never
        // sees a connected link without its queue. The level is checked again because connect()
        // compares it only when an attempt starts, and several handshakes may since have been
        // competing for the last place.
        std::lock_guard lock(node_.link_send_mutex());
        if (connected_nodes_.size() < kConnectedLevel) {
          link.state = FSTSessionState::SessEstablished;
          connected_nodes_.push_back(&link);
          // Indexing the map is enough to create the link's empty send queue.
          queues_[&link];
          kept = true;
        }
      }
      // A sixth link goes back to the cache; the header it read stays with the record.
      if (!kept) cache->peers_putDisconnected(link);
      return false;
    }
    default:
      return true;
  }
}

// Collects the supernode's reply in buffstr over as many calls as it takes, then prepares the
// login. The cache pointer is used unchecked because handshake_step has already tested it, so call
// it from there. link.last is not refreshed by partial data, so the whole reply must arrive within
// one step timeout.
bool tpeer::receive_reply(tkorv_node& link) {
  SupernodeCache& cache = *node_.aval_nodes();
  net::TTCPBlockSocket& socket = *link.socket_;
  int32_t code = 0;
  if (net::TCPSocket_CanRead(socket.Socket(), 0, code)) {
    const int32_t got = net::TCPSocket_RecvBuffer(socket.Socket(), buffer_ricezione_.data(),
                                                  static_cast<int32_t>(buffer_ricezione_.size()),
                                                  code);
    if (got > 0) {
      socket.buffstr.append(buffer_ricezione_.data(), static_cast<size_t>(got));
    } else if (code != platform::kErrorWouldBlock) {
      cache.peers_putFailed(link);
      return false;
    }
  } else if (Failed(code)) {
    cache.peers_putFailed(link);
    return false;
  }
  if (socket.buffstr.size() < kFrameHeaderSize) return true;
  HandshakeReply reply;
  size_t consumed = 0;
  const WireError error = ReadHandshakeReply(socket.buffstr, link.port, &reply, &consumed);
  // Too short means the reply is still incomplete, not malformed: keep the bytes and parse again
  // from the start when more have come.
  if (error == WireError::kTooShort) return true;
  if (error != WireError::kOk) {
    cache.peers_putFailed(link);
    return false;
  }
  const auto report = [&] {
    for (const SupernodeAddress& entry : reply.supernodes) {
      cache.peers_addreported(ipint_to_dotstring(entry.ip), entry.port);
    }
  };
  // A full supernode still names others, so its list is passed to the cache before the link is
  // given up.
  if (reply.kind == REPLY_FULL) {
    report();
    cache.peers_putFailed(link);
    return false;
  }
  // These flags steer login_str: oldProt selects the kind of proof and noCrypt a plain cipher,
  // while fc and sc key the enciphered one. They must be set before it is called.
  link.oldProt = reply.kind == REPLY_OLD_PROTOCOL;
  link.noCrypt = reply.kind == REPLY_PLAIN;
  link.fc = reply.fc;
  link.sc = reply.sc;
  RunMain([this] { sync_vars(); });
  if (link.oldProt) report();
  // buffstr changes direction here, from bytes received to the login frame waiting to be sent.
  socket.buffstr = login_str(link, reply.challenge);
  link.last = tempo_;
  link.state = FSTSessionState::SessFlushingLogin;
  return true;
}

// Builds the complete login frame for this link, or returns an empty string if the fields do not
// make a valid payload.
std::string tpeer::login_str(tkorv_node& link, std::string_view challenge) {
  LoginFields fields;
  std::shared_ptr<const identity::AccountKeyPair> keys;
  fields.proof = link.oldProt ? OldProtocolProof(challenge, link.fc, link.sc) : PlainLoginProof();
  {
    // The announced values are copied together under the mutex so that they belong to one moment.
    // The proof is made after the lock is released, and the shared pointer keeps the key pair
    // alive even if announced_ gets another one meanwhile.
    std::lock_guard lock(node_.link_send_mutex());
    fields.speed = announced_.speed;
    fields.uploads = announced_.uploads;
    fields.slot_limit = announced_.slot_limit;
    fields.queue_length = announced_.queue_length;
    fields.port = announced_.port;
    fields.pin = announced_.pin;
    fields.registering = announced_.registering;
    fields.contacts = announced_.contacts;
    fields.device_id = announced_.device_id;
    keys = announced_.keys;
  }
  if (link.socket_) fields.lan_ip = dotstring_to_ipint(link.socket_->GetLocalSinIP());
  // A login under a PIN proves the account: the supernode refuses a PIN it knows by another key.
  if (keys != nullptr && identity::pin_validate(fields.pin)) {
    // The statement covers the challenge of this handshake as well as the supernode's address and
    // port, which ties the proof to this one login.
    fields.identity_proof = MakeLoginProof(
        *keys, LoginStatement(challenge, fields.pin, dotstring_to_ipint(link.host), link.port));
  }
  std::string payload;
  if (BuildLoginPayload(fields, &payload) != WireError::kOk) return {};
  const LinkCipher cipher = link.noCrypt ? LinkCipher::Plain() : LinkCipher(link.fc, link.sc);
  return cipher.LinkFrame(CMD_LOGIN, payload);
}

// Runs the probe on its own thread, one at a time: a call during a running probe does nothing, and
// a finished thread is joined before its replacement starts. The done flag is cleared before the
// thread starts, because a stale true would make the next call block in join.
void tpeer::start_tconnect() {
  if (tconnect_.joinable() && !tconnect_done_.load()) return;
  if (tconnect_.joinable()) tconnect_.join();
  tconnect_done_ = false;
  tconnect_ = std::jthread([this](std::stop_token stop) {
    for (int attempt = 0; attempt < kProbeAttempts && !stop.stop_requested(); ++attempt) {
      if (tconnect_check(stop)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tconnect_done_ = true;
  });
}

// Tries one randomly chosen supernode and returns true if the connect succeeds within 15 seconds.
// Hosts and ports are copied out first, so the long wait holds no reference to a cache record.
// With fewer than two known nodes it gives up at once.
bool tpeer::tconnect_check(const std::stop_token& stop) {
  SupernodeCache* cache = node_.aval_nodes();
  if (cache == nullptr) return false;
  std::vector<std::pair<std::string, uint16_t>> entries;
  cache->ForEach([&](const tkorv_node& node) { entries.emplace_back(node.host, node.port); });
  if (entries.size() < 2) return false;
  const auto& [host, port] = entries[Random(static_cast<uint32_t>(entries.size()))];
  net::TTCPBlockSocket socket;
  MakeSocket(socket);
  socket.Connect(host, std::to_string(port));
  const auto limit = std::chrono::steady_clock::now() + kProbeLimit;
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < limit) {
    const int32_t code = net::TCPSocket_ISConnected(socket);
    if (code == platform::kErrorNone) {
      cache->peers_putConnected(host, port);
      // This pause does not look at the stop token, so stop_tconnect may have to wait it out.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      cache->peers_addreported(host, port);
      return true;
    }
    if (code != platform::kErrorWouldBlock) return false;
    std::this_thread::sleep_for(kProbePoll);
  }
  return false;
}

// Waits until the probe thread has ended, so afterwards it no longer touches this object. The
// thread notices the request between polls, about 30 ms apart, and between attempts.
void tpeer::stop_tconnect() {
  if (tconnect_.joinable()) {
    tconnect_.request_stop();
    tconnect_.join();
  }
}

}  // namespace taliq::overlay
