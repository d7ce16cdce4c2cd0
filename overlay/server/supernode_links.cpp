// The server's known supernodes, the outgoing handshake that turns one into a link, and the end
// of the incoming handshake that a pending connection completes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/agent.h"
#include "foundation/scramblers.h"
#include "overlay/address_policy.h"
#include "overlay/packet.h"
#include "overlay/server/router.h"
#include "overlay/server/supernode_proof.h"
#include "overlay/supernode_cache.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {
namespace {

constexpr size_t kMaxKnown = 400;
constexpr size_t kDropAnyKnown = 800;
constexpr size_t kMaxUnreliable = 300;
constexpr size_t kMaxLinks = 70;
constexpr size_t kMaxHandshakes = 8;
constexpr size_t kMaxAcceptedLinks = 90;
constexpr uint32_t kRetryAfter = 600000;
constexpr uint32_t kHandshakeStepTimeout = 15000;
constexpr int kStatesPerCall = 6;

constexpr char kGreeting[] = {0x03, 0x00, 0x5D, 0x03, 0x04, 0x05};
constexpr uint8_t kCmdPreLogin = 52;
constexpr uint8_t kCmdLogin = 98;
constexpr uint8_t kCmdLoginReply = 1;
// The ca byte at offset 134 is the last one generate_router_login reads, so a pre-login needs at
// least 135 bytes.
constexpr uint16_t kMinPreLogin = 135;
constexpr uint16_t kMaxPreLogin = 180;
constexpr uint16_t kMaxLoginReply = 100;
// Pre-login offsets.
constexpr size_t kPreLoginChallengeAt = 4;
constexpr size_t kPreLoginScAt = 132;
constexpr size_t kPreLoginCaAt = 134;
// Login offsets; the challenge is its last field.
constexpr size_t kLoginPortAt = 20;
constexpr size_t kLoginUsersAt = 22;
constexpr size_t kLoginScAt = 26;
constexpr size_t kLoginCaAt = 28;
constexpr size_t kLoginChallengeAt = 29;
constexpr size_t kLoginSize = kLoginChallengeAt + kSupernodeChallengeSize;
// The deciphered login reply: the proof, then the build number.
constexpr size_t kLoginReplyPlainSize = kSupernodeProofSize + 2;

constexpr uint8_t kRefuseLinked = 1;
constexpr uint8_t kRefuseFull = 2;
constexpr uint8_t kRefuseProof = 3;
constexpr uint8_t kRefuseBlocked = 13;

// Caps instead of wrapping: 70000 becomes 65535, where the bare cast would give 4464.
uint16_t Clamp16(size_t value) { return static_cast<uint16_t>(std::min<size_t>(value, UINT16_MAX)); }

// Whether `fd` is ready for `events` now; `*failed` tells of a socket error.
bool Ready(int fd, short events, bool* failed) {
  pollfd p{fd, events, 0};
  *failed = false;
  if (::poll(&p, 1, 0) < 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  if ((p.revents & (POLLERR | POLLNVAL)) != 0 ||
      (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)) {
    *failed = true;
    return false;
  }
  // A hang-up counts as ready, so that the recv after it can take the last bytes or see the close.
  return (p.revents & (events | POLLHUP)) != 0;
}

enum class Io { kDone, kWait, kFailed };

// Reads until `into` holds `want` bytes. A peer that closed counts as failed.
Io ReadUpTo(int fd, std::string* into, size_t want) {
  while (into->size() < want) {
    char buffer[256];
    // Asks for no more than is missing: bytes past the message belong to the next state or, after
    // the login reply, to the new link's ReceiveSupernode, and would be lost to them.
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, want - into->size()), 0);
    if (got > 0) {
      into->append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Io::kWait;
    return Io::kFailed;
  }
  return Io::kDone;
}

// Sends the front of `bytes`, removing what went out.
Io SendSome(int fd, std::string* bytes) {
  while (!bytes->empty()) {
    const ssize_t sent = ::send(fd, bytes->data(), bytes->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Io::kWait;
      return Io::kFailed;
    }
    bytes->erase(0, static_cast<size_t>(sent));
  }
  return Io::kDone;
}

}  // namespace

std::string trouter::LinkName(uint32_t ip, uint16_t port) const {
  return ipint_to_dotstring(ip) + ":" + std::to_string(port);
}

// Both keys come from sup_unencrypted_login_key_ and must be derived again when it changes.
// sup_encrypted_login_key_ is the proof expected from a peer; while it does not have
// kSupernodeProofSize bytes, handshakes in both directions fail.
void trouter::gen_keys() {
  sup_encrypted_login_key_ = get_crypt_udp_key(sup_unencrypted_login_key_);
  sup_enc_keyto_cache_ = get_crypt_cache_key(sup_unencrypted_login_key_);
}

void trouter::SetSupernodeCommandHandler(uint8_t command, SupernodeCommandHandler handler) {
  if (command < supernode_handlers_.size()) supernode_handlers_[command] = std::move(handler);
}

bool trouter::avSuper_isUnreliable(uint32_t ip) const {
  return std::any_of(UnreliableSupernodes_.begin(), UnreliableSupernodes_.end(),
                     [ip](const Unreliable& entry) { return entry.ip == ip; });
}

// Compares the address alone, so a second link to one address is refused whatever its port. Links
// that are ending count until supernodesDeal erases them.
bool trouter::LinkedToSupernode(uint32_t ip) const {
  return std::any_of(LinkedSupernodes_.begin(), LinkedSupernodes_.end(),
                     [ip](const auto& link) { return link->ip == ip; });
}

// Returns null for an unreliable, blocked or already known address. A known one keeps its old
// port, and null does not mean that it is missing from the list.
AvSupernode* trouter::addAvSupernode(uint32_t ip, uint16_t port) {
  if (avSuper_isUnreliable(ip) || isAntiP2PIP(ip)) return nullptr;
  for (const auto& known : avSupernodes_) {
    if (known->ip == ip) return nullptr;
  }
  if (avSupernodes_.size() > kMaxKnown) {
    // Sorting moves the owning pointers, not the records, so the bare pointers in
    // avSupernodesTrying_ stay valid.
    std::stable_sort(avSupernodes_.begin(), avSupernodes_.end(), [](const auto& a, const auto& b) {
      return sort_worstSupernodeFirst(*a, *b) < 0;
    });
    // Trims from the worst end before the new record goes in, so the list can stand at 401. Below
    // 800 a record must have been tried and never connected to go, so untried ones can pile up
    // past 400. At 800 one that is merely not in use goes, and at 799 the stricter rule is back.
    for (size_t i = 0; i < avSupernodes_.size() && avSupernodes_.size() > kMaxKnown;) {
      const AvSupernode& known = *avSupernodes_[i];
      const bool drop = !known.in_use && (avSupernodes_.size() >= kDropAnyKnown ||
                                          (known.attempts > 0 && known.connects == 0));
      if (drop) {
        avSupernodes_.erase(avSupernodes_.begin() + static_cast<ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  auto record = std::make_unique<AvSupernode>();
  record->ip = ip;
  record->port = port;
  avSupernodes_.push_back(std::move(record));
  return avSupernodes_.back().get();
}

// Called when a link gets synched. A peer that linked in by itself may not be listed yet, so it is
// added first; addAvSupernode can still turn it down, and then nothing is counted.
void trouter::avSupernode_incConnects(uint32_t ip, uint16_t port) {
  AvSupernode* record = nullptr;
  for (const auto& known : avSupernodes_) {
    if (known->ip == ip) {
      record = known.get();
      break;
    }
  }
  if (record == nullptr) record = addAvSupernode(ip, port);
  if (record == nullptr) return;
  ++record->connects;
  record->time_stamp = static_cast<uint32_t>(std::time(nullptr));
}

// Frees the record for another try after kRetryAfter. It does not take it off avSupernodesTrying_,
// so a caller with a running handshake must do that itself.
void trouter::avSupernodePutOffline(AvSupernode& record) {
  record.last_attempt = tim_;
  record.in_use = false;
  record.socket = platform::UniqueFd();
  record.login.clear();
  record.received.clear();
}

void trouter::avSupernodePutOffline(uint32_t ip, uint16_t port) {
  for (const auto& known : avSupernodes_) {
    if (known->ip == ip && known->port == port) {
      avSupernodePutOffline(*known);
      return;
    }
  }
}

void trouter::avSupernodeMarkUnrealiable(AvSupernode& record) {
  // Copied because erasing the record from avSupernodes_ below frees it. For the same reason
  // callers must not touch `record` after this call.
  const uint32_t ip = record.ip;
  record.socket = platform::UniqueFd();
  record.in_use = false;
  record.login.clear();
  record.received.clear();
  // Has to come before the record is freed, or this list would keep a dangling pointer.
  std::erase(avSupernodesTrying_, &record);
  const auto listed = std::find_if(avSupernodes_.begin(), avSupernodes_.end(),
                                   [&record](const auto& known) { return known.get() == &record; });
  if (listed != avSupernodes_.end()) {
    avSupernodes_.erase(listed);
  } else {
    record.last_attempt = tim_;
  }
  if (avSuper_isUnreliable(ip)) return;
  while (UnreliableSupernodes_.size() > kMaxUnreliable) UnreliableSupernodes_.pop_front();
  UnreliableSupernodes_.push_back({ip, static_cast<uint8_t>(tim_)});
}

// The record returned is already counted as an attempt and claimed through in_use. The caller has
// to see it through to a link, avSupernodePutOffline or avSupernodeMarkUnrealiable, or it will not
// be picked again.
AvSupernode* trouter::avSupernodes_GetSuitable() {
  std::stable_sort(avSupernodes_.begin(), avSupernodes_.end(), [](const auto& a, const auto& b) {
    return sort_bestSupernodeFirst(*a, *b) < 0;
  });
  for (const auto& known : avSupernodes_) {
    if (known->in_use || tim_ - known->last_attempt < kRetryAfter) continue;
    // A supernode that linked in by itself does not have in_use set by that, so the links are
    // asked too.
    if (LinkedToSupernode(known->ip)) continue;
    ++known->attempts;
    known->last_attempt = tim_;
    known->in_use = true;
    known->login.clear();
    return known.get();
  }
  return nullptr;
}

void trouter::load_cached_supernodes() {
  if (options_.nodes_file.empty()) return;
  for (const std::string& entry : peers_loadaddresses(options_.nodes_file, kMaxKnown)) {
    addAvSupernode(wire::U32(entry, 0), wire::U16(entry, 4));
  }
}

// First tops up the running handshakes, then moves each as far as its socket allows without
// waiting. Progress is kept in the record, so repeated calls carry a handshake through.
void trouter::AvSupernodeDeal() {
  in_addr local{};
  const bool bind_local = ::inet_pton(AF_INET, options_.bind_address.c_str(), &local) == 1 &&
                          local.s_addr != INADDR_ANY;
  while (LinkedSupernodes_.size() < kMaxLinks && avSupernodesTrying_.size() < kMaxHandshakes) {
    AvSupernode* record = avSupernodes_GetSuitable();
    if (record == nullptr) break;
    record->state_time = tim_;
    record->handshake_state = 0;
    record->received.clear();
    record->socket = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Listed even when the socket could not be made: the loop below then finds no descriptor,
    // fails the handshake and puts the record offline, which clears in_use.
    avSupernodesTrying_.push_back(record);
    if (record->socket.get() < 0) continue;
    // Leave from the server's own address, so that the peer sees the address it can link back
    // to.
    if (bind_local) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr = local;
      ::bind(record->socket.get(), reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // ip is held in network byte order and copied as it is, while port is in host order.
    std::memcpy(&to.sin_addr.s_addr, &record->ip, 4);
    to.sin_port = htons(record->port);
    // EINPROGRESS is the normal answer of a non-blocking connect, and state 0 waits for the
    // outcome. After another error the empty socket makes the loop below fail the record in this
    // same call.
    if (::connect(record->socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
      record->socket = platform::UniqueFd();
    }
  }
  for (size_t i = 0; i < avSupernodesTrying_.size();) {
    AvSupernode& record = *avSupernodesTrying_[i];
    HandshakeStep step = HandshakeStep::kFail;
    // The limit is per state, not for the whole handshake: state_time is renewed at each kNext. On
    // a timeout or a missing socket `step` stays kFail.
    if (tim_ - record.state_time <= kHandshakeStepTimeout && record.socket.get() >= 0) {
      // A state whose bytes are there already is taken in the same call.
      for (int states = 0; states < kStatesPerCall; ++states) {
        step = StepHandshake(record);
        if (step != HandshakeStep::kNext) break;
        record.state_time = tim_;
      }
    }
    if (step == HandshakeStep::kWait || step == HandshakeStep::kNext) {
      ++i;
      continue;
    }
    // Taken off the list before avSupernodeMarkUnrealiable can free the record. A linked record
    // needs nothing more here: it stays in_use until supernodesDeal finds its link closed.
    avSupernodesTrying_.erase(avSupernodesTrying_.begin() + static_cast<ptrdiff_t>(i));
    if (step == HandshakeStep::kFail) {
      avSupernodePutOffline(record);
    } else if (step == HandshakeStep::kUnreliable) {
      Log("supernode: " + LinkName(record.ip, record.port) + " closed the handshake; unreliable");
      avSupernodeMarkUnrealiable(record);
    }
  }
}

// Runs one state: 0 sends the greeting, 1 and 2 read the header and body of the pre-login, 3 sends
// the login, 4 and 5 read the header and body of the reply. After kWait the same state runs again
// from its top, with partial bytes kept in record.login or record.received.
trouter::HandshakeStep trouter::StepHandshake(AvSupernode& record) {
  const int fd = record.socket.get();
  bool failed = false;
  switch (record.handshake_state) {
    case 0: {
      if (!Ready(fd, POLLOUT, &failed)) return failed ? HandshakeStep::kFail : HandshakeStep::kWait;
      // An empty login means that the greeting was not started; the rest of a partial send must
      // not be refilled.
      if (record.login.empty()) record.login.assign(kGreeting, sizeof kGreeting);
      const Io io = SendSome(fd, &record.login);
      if (io != Io::kDone) return io == Io::kWait ? HandshakeStep::kWait : HandshakeStep::kFail;
      record.handshake_state = 1;
      return HandshakeStep::kNext;
    }
    case 1: {
      if (!Ready(fd, POLLIN, &failed)) {
        // Losing the peer here, before its first header is whole, marks it unreliable. In the
        // other states, and on a timeout, it is put offline and can be tried again later.
        return failed ? HandshakeStep::kUnreliable : HandshakeStep::kWait;
      }
      const Io io = ReadUpTo(fd, &record.received, kFrameHeaderSize);
      if (io != Io::kDone) return io == Io::kWait ? HandshakeStep::kWait : HandshakeStep::kUnreliable;
      const uint16_t length = wire::U16(record.received, 0);
      if (wire::U8(record.received, 2) != kCmdPreLogin || length < kMinPreLogin ||
          length > kMaxPreLogin) {
        return HandshakeStep::kFail;
      }
      record.expected = length;
      record.received.clear();
      record.handshake_state = 2;
      return HandshakeStep::kNext;
    }
    case 2: {
      if (!Ready(fd, POLLIN, &failed)) return failed ? HandshakeStep::kFail : HandshakeStep::kWait;
      const Io io = ReadUpTo(fd, &record.received, record.expected);
      if (io != Io::kDone) return io == Io::kWait ? HandshakeStep::kWait : HandshakeStep::kFail;
      generate_router_login(record, record.received);
      record.received.clear();
      record.handshake_state = 3;
      return HandshakeStep::kNext;
    }
    case 3: {
      if (!Ready(fd, POLLOUT, &failed)) return failed ? HandshakeStep::kFail : HandshakeStep::kWait;
      const Io io = SendSome(fd, &record.login);
      if (io != Io::kDone) return io == Io::kWait ? HandshakeStep::kWait : HandshakeStep::kFail;
      record.handshake_state = 4;
      return HandshakeStep::kNext;
    }
    case 4: {
      if (!Ready(fd, POLLIN, &failed)) return failed ? HandshakeStep::kFail : HandshakeStep::kWait;
      const Io io = ReadUpTo(fd, &record.received, kFrameHeaderSize);
      if (io != Io::kDone) return io == Io::kWait ? HandshakeStep::kWait : HandshakeStep::kFail;
      const uint16_t length = wire::U16(record.received, 0);
      // A refusal comes in through the same header read: code 2 gives the bytes 02 00 00, whose
      // command byte is 0 and not kCmdLoginReply.
      if (wire::U8(record.received, 2) != kCmdLoginReply || length > kMaxLoginReply) {
        // A refusal is 4 bytes: the code, then zeros.
        Log("supernode: " + LinkName(record.ip, record.port) + " refused the link (code " +
            std::to_string(wire::U8(record.received, 0)) + ")");
        return HandshakeStep::kFail;
      }
      record.expected = length;
      record.received.clear();
      record.handshake_state = 5;
      return HandshakeStep::kNext;
    }
    case 5: {
      if (!Ready(fd, POLLIN, &failed)) return failed ? HandshakeStep::kFail : HandshakeStep::kWait;
      const Io io = ReadUpTo(fd, &record.received, record.expected);
      if (io != Io::kDone) return io == Io::kWait ? HandshakeStep::kWait : HandshakeStep::kFail;
      // The same supernode may have linked in while this handshake was running, so this is asked
      // again before a second link is made.
      if (LinkedToSupernode(record.ip)) return HandshakeStep::kFail;
      // The peer enciphers its reply with the ca and sc that generate_router_login sent it.
      const std::string plain = scramble::D1(my_ca_, my_sc_, record.received);
      record.received.clear();
      if (plain.size() < kLoginReplyPlainSize ||
          sup_encrypted_login_key_.size() != kSupernodeProofSize ||
          plain.compare(0, kSupernodeProofSize, sup_encrypted_login_key_) != 0) {
        Log("supernode: " + LinkName(record.ip, record.port) + " answered with a wrong proof");
        return HandshakeStep::kFail;
      }
      generate_new_connected_router(record, wire::U16(plain, kSupernodeProofSize));
      return HandshakeStep::kLinked;
    }
    default:
      return HandshakeStep::kFail;
  }
}

// Answers the peer's challenge and sets one of its own. The order of the fields has to match the
// login offsets, and the fixed pre-login offsets rely on the length check in state 1.
void trouter::generate_router_login(AvSupernode& record, std::string_view prelogin) {
  record.sc = wire::U16(prelogin, kPreLoginScAt);
  record.ca = wire::U8(prelogin, kPreLoginCaAt);
  std::string payload =
      get_crypt_udp_key(prelogin.substr(kPreLoginChallengeAt, kSupernodeChallengeSize));
  payload.resize(kSupernodeProofSize, '\0');
  wire::PutU16(payload, my_tcp_port_);
  wire::PutU16(payload, Clamp16(user_list_.size()));
  wire::PutU16(payload, Clamp16(LinkedSupernodes_.size()));
  wire::PutU16(payload, my_sc_);
  wire::PutU8(payload, my_ca_);
  // The key should already have kSupernodeChallengeSize bytes: the peer derives its proof from the
  // field as resized here, gen_keys from the key as it is, and the two proofs must agree.
  std::string challenge = sup_unencrypted_login_key_;
  challenge.resize(kSupernodeChallengeSize, '\0');
  payload += challenge;
  record.login.clear();
  wire::PutU16(record.login, static_cast<uint16_t>(payload.size()));
  wire::PutU8(record.login, kCmdLogin);
  record.login += payload;
}

void trouter::generate_new_connected_router(AvSupernode& record, uint16_t build_no) {
  auto link = std::make_unique<Tsupernode>();
  link->connType = TSupernodeConnectionType::LT_CONNECTED;
  link->socket = std::move(record.socket);
  link->ip = record.ip;
  link->port = record.port;
  link->sc = record.sc;
  link->ca = record.ca;
  // logtime starts the wait for the end of sync, tick the idle count; dropunresponsiveServeRs
  // tests both.
  link->logtime = link->tick = tim_;
  link->build_no = build_no;
  link->outBuffer.push_back(end_of_sync_);
  record.login.clear();
  Log("supernode: linked to " + LinkName(link->ip, link->port));
  LinkedSupernodes_.push_back(std::move(link));
}

// The first reason that applies decides the code. On success the new link takes over the
// descriptor, hence kLeave; after a refusal `pending` still has it.
trouter::Step trouter::AcceptSupernodeLogin(Pending& pending) {
  const std::string& login = pending.gathered;
  uint8_t code = 0;
  if (login.size() < kLoginSize) {
    code = kRefuseProof;
  } else if (LinkedSupernodes_.size() > kMaxAcceptedLinks) {
    code = kRefuseFull;
  } else if (isAntiP2PIP(pending.ip)) {
    code = kRefuseBlocked;
  } else if (LinkedToSupernode(pending.ip)) {
    code = kRefuseLinked;
  } else if (sup_encrypted_login_key_.size() != kSupernodeProofSize ||
             login.compare(0, kSupernodeProofSize, sup_encrypted_login_key_) != 0) {
    code = kRefuseProof;
  }
  if (code != 0) {
    Log("supernode: refused the link of " + LinkName(pending.ip, pending.remote_port) +
        " (code " + std::to_string(code) + ")");
    pending.gathered.clear();
    Refuse(pending, code);
    return Step::kKeep;
  }
  generate_new_accepted_supernode(pending);
  return Step::kLeave;
}

// Reads at fixed offsets, so the size check in AcceptSupernodeLogin must have passed.
void trouter::generate_new_accepted_supernode(Pending& pending) {
  const std::string_view login = pending.gathered;
  auto link = std::make_unique<Tsupernode>();
  link->connType = TSupernodeConnectionType::LT_ACCEPTED;
  link->socket = std::move(pending.fd);
  link->ip = pending.ip;
  // The port the peer states in its login, which generate_router_login fills from my_tcp_port_,
  // and not pending.remote_port.
  link->port = wire::U16(login, kLoginPortAt);
  link->users = wire::U16(login, kLoginUsersAt);
  link->sc = wire::U16(login, kLoginScAt);
  link->ca = wire::U8(login, kLoginCaAt);
  link->logtime = link->tick = tim_;

  std::string reply = get_crypt_udp_key(login.substr(kLoginChallengeAt, kSupernodeChallengeSize));
  wire::PutU16(reply, BuildNumber());
  reply = scramble::E1(link->ca, link->sc, reply);
  // The order matters: the peer takes the first frame as the login reply in states 4 and 5, and
  // its new link then reads the end of sync.
  link->outBuffer.push_back(BuildFrame(kCmdLoginReply, reply));
  link->outBuffer.push_back(end_of_sync_);
  Log("supernode: accepted the link of " + LinkName(link->ip, link->port));
  LinkedSupernodes_.push_back(std::move(link));
}

std::vector<KnownView> trouter::KnownSupernodes() const {
  std::vector<KnownView> views;
  for (const auto& known : avSupernodes_) {
    views.push_back({known->ip, known->port, known->attempts, known->connects, known->in_use});
  }
  return views;
}

// Asks for writing just while there is something to send, as an idle socket is mostly writable and
// would keep waking the caller. 0 and 3 must stay the states in which StepHandshake waits for
// POLLOUT.
void trouter::WatchSupernodeSockets(const std::function<void(int fd, bool write)>& watch) const {
  for (const auto& link : LinkedSupernodes_) watch(link->socket.get(), !link->outBuffer.empty());
  for (const AvSupernode* record : avSupernodesTrying_) {
    watch(record->socket.get(), record->handshake_state == 0 || record->handshake_state == 3);
  }
}

}  // namespace taliq::overlay::server
