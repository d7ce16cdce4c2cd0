/*
 * Serves the supernode's UDP port: each receiveUDP call reads one datagram, picks a handler by its
 * first byte and answers through the same socket. A ping from a connected user stores the port it
 * came from in that user's record, and a push can reach the user only after that. The push handler
 * checks the length first, because the push readers and builders index into the datagram
 * unchecked.
 */
#include "overlay/server/udp_services.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "overlay/address_policy.h"
#include "overlay/server/router.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {

std::optional<uint16_t> ReadUdpPingSlot(std::string_view datagram) {
  if (datagram.size() < kUdpPingMin) return std::nullopt;
  return wire::U16(datagram, 1);
}

std::string BuildUdpPortAnswer(UdpType type, uint16_t port) {
  std::string out;
  wire::PutU8(out, static_cast<uint8_t>(type));
  wire::PutU16(out, port);
  return out;
}

bool IsUdpPushLength(size_t size) { return size >= kUdpPushMin && size <= kUdpPushMax; }

uint32_t UdpPushTarget(std::string_view push) { return wire::U32(push, 1); }

std::string BuildUdpPushRefusal(std::string_view push, UdpType type) {
  std::string out(push);
  out[0] = static_cast<char>(type);
  return out;
}

std::string BuildUdpPushAccepted(std::string_view push, uint16_t user_port) {
  std::string out(push);
  out[0] = static_cast<char>(UdpType::kPushAccepted);
  // The port overwrites the first half of the target address, low byte first: 6881 is 0x1AE1, so
  // byte 1 becomes 0xE1 and byte 2 becomes 0x1A.
  out[1] = static_cast<char>(user_port & 0xFF);
  out[2] = static_cast<char>(user_port >> 8);
  out[3] = out[4] = '\0';
  return out;
}

std::string BuildUdpPushed(uint32_t pusher_ip, uint16_t pusher_port, std::string_view push) {
  std::string out;
  wire::PutU8(out, static_cast<uint8_t>(UdpType::kPushed));
  wire::PutU32(out, pusher_ip);
  wire::PutU16(out, pusher_port);
  // Drops the type byte and the 4-byte target; with the 7 bytes written above, a 60-byte push
  // reaches the user as 62.
  out += push.substr(5);
  return out;
}

bool PushLimiter::Take(uint32_t ip, uint32_t tick) {
  auto found = windows_.find(ip);
  if (found == windows_.end()) {
    if (windows_.size() >= kMaxAddresses) {
      Prune(tick);
      if (windows_.size() >= kMaxAddresses) return false;
    }
    windows_.emplace(ip, Window{tick, 1});
    return true;
  }
  Window& window = found->second;
  // The unsigned difference stays right when the tick wraps: a window started at 4294967000 is 496
  // ticks old at tick 200. Refusals do not extend a window, so after ten pushes from tick 0 an
  // eleventh at 999 is refused and one at 1000 opens a new window.
  if (tick - window.start >= kWindow) {
    window = {tick, 1};
    return true;
  }
  if (window.count >= kUdpPushesPerSecond) return false;
  ++window.count;
  return true;
}

void PushLimiter::Prune(uint32_t tick) {
  std::erase_if(windows_,
                [tick](const auto& entry) { return tick - entry.second.start >= kWindow; });
}

// The server's side: one datagram per pass, answered from the server thread.

void trouter::receiveUDP() {
  if (UDP_socket_.get() < 0) return;
  char buffer[kUdpDatagramMax];
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  const ssize_t got = ::recvfrom(UDP_socket_.get(), buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
  // An empty datagram also ends the pass, so byte 0 exists for the switch below.
  if (got <= 0 || from.sin_family != AF_INET) return;
  UdpSender sender;
  std::memcpy(&sender.ip, &from.sin_addr.s_addr, 4);
  sender.port = ntohs(from.sin_port);
  if (isAntiP2PIP(sender.ip) || ip_firewalled(sender.ip)) return;
  const std::string_view datagram(buffer, static_cast<size_t>(got));
  switch (static_cast<UdpType>(wire::U8(datagram, 0))) {
    case UdpType::kPing:
      handler_udpTransfer_ping(datagram, sender);
      break;
    case UdpType::kPush:
      handler_udpTransfer_push(datagram, sender);
      break;
    case UdpType::kEchoRequest:
      handler_udpTransfer_echoport(sender);
      break;
    default:
      break;
  }
}

void trouter::SendUdp(uint32_t ip, uint16_t port, std::string_view datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr.s_addr, &ip, 4);
  to.sin_port = htons(port);
  // A datagram the socket cannot take now is lost, as any datagram may be.
  ::sendto(UDP_socket_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void trouter::handler_udpTransfer_ping(std::string_view datagram, const UdpSender& sender) {
  const std::optional<uint16_t> slot = ReadUdpPingSlot(datagram);
  if (!slot || *slot >= kUserSlots) return;
  tlocal* user = index_.slot_user(static_cast<int16_t>(*slot));
  // The sender must have the address in the user's record, so a ping that names someone else's
  // slot from another address cannot move that user's port.
  if (user == nullptr || user->ip != sender.ip) return;
  user->UDPTransferPort = sender.port;
  SendUdp(sender.ip, sender.port, BuildUdpPortAnswer(UdpType::kPingAnswer, sender.port));
}

void trouter::handler_udpTransfer_echoport(const UdpSender& sender) {
  SendUdp(sender.ip, sender.port, BuildUdpPortAnswer(UdpType::kEchoAnswer, sender.port));
}

void trouter::handler_udpTransfer_push(std::string_view datagram, const UdpSender& sender) {
  // Tested before the limiter, so a datagram of the wrong length uses up none of the sender's ten
  // pushes.
  if (!IsUdpPushLength(datagram.size())) return;
  // Every answered push sends the sender as many bytes as it sent, so floods are cut here.
  if (!push_limiter_.Take(sender.ip, tim_)) return;
  tlocal* user = user_da_ip(UdpPushTarget(datagram));
  if (user == nullptr) {
    SendUdp(sender.ip, sender.port, BuildUdpPushRefusal(datagram, UdpType::kPushNoUser));
    return;
  }
  if (user->UDPTransferPort == 0) {
    SendUdp(sender.ip, sender.port, BuildUdpPushRefusal(datagram, UdpType::kPushNoPort));
    return;
  }
  SendUdp(sender.ip, sender.port, BuildUdpPushAccepted(datagram, user->UDPTransferPort));
  SendUdp(user->ip, user->UDPTransferPort, BuildUdpPushed(sender.ip, sender.port, datagram));
}

}  // namespace taliq::overlay::server
