/*
 * Carries data between a remote peer's socket and a signed-in user, with one record per peer.
 * OpenRelay turns a pending connection into a record and offers it to the user. From then on
 * relayingSockets_deal, called from the server's pass, reads framed packets from the peer and
 * forwards them to the user, then sends the peer what waits in pending, which handler_relayPacket
 * fills. A step that returns false ends its relay, and the user is told with command 6.
 */
#include "overlay/server/relays.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "overlay/server/router.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {
namespace {

// Four leading bytes that are not read, the IPv4, the port and the extra bytes: 4 + 4 + 2 + 2 =
// 12.
constexpr size_t kRequestFixed = 12;

enum class Io { kDone, kWouldBlock, kFailed };

// `wanted` must be above 0: a receive of 0 bytes returns 0, which would count here as a closed
// peer.
Io ReceiveSome(int fd, char* into, size_t wanted, size_t* got) {
  const ssize_t n = ::recv(fd, into, wanted, MSG_DONTWAIT);
  *got = n > 0 ? static_cast<size_t>(n) : 0;
  if (n > 0) return Io::kDone;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Io::kWouldBlock;
  return Io::kFailed;  // closed by the peer, or an error
}

}  // namespace

std::optional<RelayRequest> ReadRelayRequest(std::string_view payload) {
  if (payload.size() < kRequestFixed) return std::nullopt;
  RelayRequest request{
      wire::U32(payload, 4), wire::U16(payload, 8), std::string(payload.substr(10, 2)), {}, {}};
  size_t at = kRequestFixed;
  if (!wire::ZeroText(payload, &at, &request.nick)) return std::nullopt;
  if (!wire::ZeroText(payload, &at, &request.message)) return std::nullopt;
  return request;
}

std::string BuildRelayOffer(uint32_t relay_id, uint32_t requester_ip, const RelayRequest& request) {
  std::string out;
  wire::PutU32(out, relay_id);
  wire::PutU32(out, requester_ip);
  out += request.extra;
  out += request.message;
  out += '\0';
  return out;
}

std::string BuildRelayedPacket(uint8_t type, uint32_t relay_id, std::string_view data) {
  std::string out;
  wire::PutU8(out, type);
  wire::PutU32(out, relay_id);
  out += data;
  return out;
}

std::string BuildRelayCongested(uint32_t relay_id, uint32_t waiting) {
  std::string out;
  wire::PutU32(out, relay_id);
  wire::PutU32(out, waiting);
  return out;
}

std::string BuildRelayId(uint32_t relay_id) {
  std::string out;
  wire::PutU32(out, relay_id);
  return out;
}

// The server's side.

bool trouter::OpenRelay(Pending& pending, std::string_view payload) {
  const std::optional<RelayRequest> request = ReadRelayRequest(payload);
  if (!request) return false;
  tlocal* owner = nullptr;
  for (const auto& user : user_list_) {
    if (user->supportDirectChat && user->logtime != 0 && !user->disconnect &&
        user->ip == request->ip && user->port == request->port && user->nick == request->nick) {
      owner = user.get();
      break;
    }
  }
  if (owner == nullptr) return false;
  auto relay = std::make_unique<record_relaying_socket>();
  relay->owner = owner;
  // The descriptor number serves as the id, so it is read before the socket moves. It is unique
  // among live relays because each record keeps its descriptor open.
  relay->relay_id = static_cast<uint32_t>(pending.fd.get());
  relay->socket = std::move(pending.fd);
  relay->last_activity = tim_;
  send_back_user(*owner, kCmdRelayOffer, BuildRelayOffer(relay->relay_id, pending.ip, *request));
  listRelayingSockets_.push_back(std::move(relay));
  return true;
}

// Compares the owner as well as the id, so a user cannot address another user's relay by its
// number.
record_relaying_socket* trouter::FindRelay(const tlocal& user, uint32_t relay_id) const {
  for (const auto& relay : listRelayingSockets_) {
    if (relay->owner == &user && relay->relay_id == relay_id) return relay.get();
  }
  return nullptr;
}

void trouter::FreeRelayingSocket(std::unique_ptr<record_relaying_socket> relay) {
  send_back_user(*relay->owner, kCmdRelayClosed, BuildRelayId(relay->relay_id));
}

// Later records move down one place, so a loop over indexes must not advance after this call.
void trouter::CloseRelay(size_t index) {
  std::unique_ptr<record_relaying_socket> relay = std::move(listRelayingSockets_[index]);
  listRelayingSockets_.erase(listRelayingSockets_.begin() + static_cast<ptrdiff_t>(index));
  FreeRelayingSocket(std::move(relay));
}

// Unlike CloseRelay, this sends the user no command 6.
void trouter::free_user_relays(const tlocal& user) {
  std::erase_if(listRelayingSockets_, [&](const auto& relay) { return relay->owner == &user; });
}

void trouter::relayingSockets_deal() {
  for (size_t i = 0; i < listRelayingSockets_.size();) {
    if (StepRelayIn(*listRelayingSockets_[i])) {
      ++i;
    } else {
      CloseRelay(i);
    }
  }
  for (size_t i = 0; i < listRelayingSockets_.size();) {
    if (StepRelayOut(*listRelayingSockets_[i])) {
      ++i;
    } else {
      CloseRelay(i);
    }
  }
}

// Takes at most one packet per call. header_count and partial keep the progress between calls, so
// a header or its data may arrive in pieces.
bool trouter::StepRelayIn(record_relaying_socket& relay) {
  // This test comes before the one on the user's queue, so a relay held back by its user for
  // longer than the limit ends too.
  if (tim_ - relay.last_activity > kRelayIdleLimit) return false;
  // A user that does not take its packets slows its remote peer down.
  if (relay.owner->out_buffer.size() >= 2) return true;
  const int fd = relay.socket.get();
  size_t got = 0;
  if (relay.header_count < 4) {
    const Io io = ReceiveSome(fd, reinterpret_cast<char*>(relay.header) + relay.header_count,
                              4u - relay.header_count, &got);
    if (io == Io::kFailed) return false;
    if (io == Io::kWouldBlock) return true;
    relay.header_count = static_cast<uint8_t>(relay.header_count + got);
    if (relay.header_count < 4) return true;
    relay.partial.clear();
    relay.last_activity = tim_;
    // Header bytes 34 12 in places 1 and 2 give 0x1234 = 4660 data bytes. FA FF gives 65530, the
    // largest accepted length; FB FF ends the relay.
    if (relay.data_length() > kRelayPacketMax) return false;
  }
  std::string data;
  const size_t length = relay.data_length();
  if (length > 0) {
    // Asks only for the rest of this packet, so the next header stays in the socket: with 1000
    // bytes announced and 400 held, it asks for 600.
    std::string bytes(length - relay.partial.size(), '\0');
    const Io io = ReceiveSome(fd, bytes.data(), bytes.size(), &got);
    if (io == Io::kFailed) return false;
    if (io == Io::kWouldBlock) return true;
    relay.last_activity = tim_;
    relay.partial.append(bytes, 0, got);
    if (relay.partial.size() < length) return true;
    data = std::move(relay.partial);
  }
  CheckSync();
  send_back_user(*relay.owner, kCmdRelayedPacket,
                 BuildRelayedPacket(relay.header[3], relay.relay_id, data));
  relay.header_count = 0;
  relay.partial.clear();
  return true;
}

bool trouter::StepRelayOut(record_relaying_socket& relay) {
  if (relay.pending.empty()) return true;
  const size_t chunk = std::min(relay.pending.size(), kRelaySendChunk);
  const ssize_t sent =
      ::send(relay.socket.get(), relay.pending.data(), chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    // last_write is the tick of the last send that left bytes behind, or 0 when none are left over
    // from a send. The stall limit runs from that tick.
    return relay.last_write == 0 || tim_ - relay.last_write <= kRelayStallLimit;
  }
  relay.pending.erase(0, static_cast<size_t>(sent));
  relay.last_write = relay.pending.empty() ? 0 : tim_;
  return true;
}

void trouter::handler_releayDrop(tlocal& user, std::string_view payload) {
  if (payload.size() < 4) return;
  const uint32_t relay_id = wire::U32(payload, 0);
  std::erase_if(listRelayingSockets_, [&](const auto& relay) {
    return relay->owner == &user && relay->relay_id == relay_id;
  });
}

void trouter::handler_relayPacket(tlocal& user, std::string_view payload) {
  if (payload.size() <= 4) return;
  const uint32_t relay_id = wire::U32(payload, 0);
  record_relaying_socket* relay = FindRelay(user, relay_id);
  if (relay == nullptr) {
    send_back_user(user, kCmdRelayClosed, BuildRelayId(relay_id));
    return;
  }
  // Tested before the append, so pending may pass the limit by one packet: at 65,535 bytes another
  // packet is still taken.
  if (relay->pending.size() >= kRelayOverflow) {
    send_back_user(user, kCmdRelayClosed, BuildRelayId(relay_id));
    for (size_t i = 0; i < listRelayingSockets_.size(); ++i) {
      if (listRelayingSockets_[i].get() == relay) {
        CloseRelay(i);
        break;
      }
    }
    return;
  }
  // A warning only: the packet is still queued below, and the reported count does not include it.
  if (relay->pending.size() >= kRelayCongested) {
    send_back_user(user, kCmdRelayCongested,
                   BuildRelayCongested(relay_id, static_cast<uint32_t>(relay->pending.size())));
  }
  relay->pending.append(payload.substr(4));
}

}  // namespace taliq::overlay::server
