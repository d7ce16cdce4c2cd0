/*
 * Sends and receives UDP datagrams and, on top of that, handles IPv4 multicast groups. The shorter
 * sendto forms and sendData end in the sendto that takes flags, time-out and noCheck, which checks
 * readiness and splits by MTU. mjoin binds the socket before setting any multicast option,
 * remembers the group for a later mleave and, for senders, fills f_senderAddr, the destination
 * sendData uses.
 */
#include "media/base/udp_socket.h"

#include <algorithm>
#include <cerrno>

#include "platform/error_codes.h"

namespace taliq::media {
namespace {

using net::Sock;

int32_t lastError() { return platform::LastError(); }

}  // namespace

unaUdpSocket::unaUdpSocket() : unaSocket(SOCK_DGRAM, IPPROTO_UDP) {}

int32_t unaUdpSocket::recvfrom(sockaddr_in& from, std::string& data, bool noCheck, int flags,
                               int32_t timeout) {
  data.clear();
  if (!noCheck && !check_read(timeout)) return -2;
  const uint16_t mtu = getMTU();
  if (mtu == 0) return -1;
  // The buffer needs its full size before the call, since the kernel writes into it; the resize
  // after the call trims it to the bytes that came.
  data.resize(mtu);
  socklen_t length = sizeof(from);
  // MSG_DONTWAIT keeps the call from blocking even with noCheck, or when the datagram seen by
  // check_read is gone by now; it then fails like any other error.
  const ssize_t count =
      Sock().recvfrom(f_socket.load(), data.data(), data.size(), flags | MSG_DONTWAIT,
                      reinterpret_cast<sockaddr*>(&from), &length);
  if (count < 0) {
    data.clear();
    return lastError();
  }
  data.resize(static_cast<size_t>(count));
  return static_cast<int32_t>(count);
}

int32_t unaUdpSocket::recvfrom(sockaddr_in& from, void* buffer, int32_t length, bool noCheck,
                               int flags, int32_t timeout) {
  if (!noCheck && !check_read(timeout)) return -2;
  socklen_t size = sizeof(from);
  // A negative length becomes 0; cast straight to size_t it would turn into a huge buffer size.
  const ssize_t count =
      Sock().recvfrom(f_socket.load(), buffer, static_cast<size_t>(std::max(length, 0)),
                      flags | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
  return count < 0 ? -1 : static_cast<int32_t>(count);
}

int32_t unaUdpSocket::sendto(const sockaddr_in& to, const void* data, int32_t size, int flags,
                             int32_t timeout, bool noCheck) {
  if (!noCheck && !check_write(timeout)) return kSockEACCES;
  const int32_t mtu = getMTU();
  if (mtu == 0) return kSockEMSGSIZE;
  const char* next = static_cast<const char*>(data);
  int32_t left = std::max(size, 0);
  // With an MTU of 8192, 20000 bytes go out as 8192, 8192 and 3616. An error part way returns at
  // once, and the datagrams before it stay sent. A size of 0 or less skips the loop and gives 0.
  while (left > 0) {
    const ssize_t sent =
        Sock().sendto(f_socket.load(), next, static_cast<size_t>(std::min(left, mtu)), flags,
                      reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (sent < 0) return lastError();
    next += sent;
    left -= static_cast<int32_t>(sent);
  }
  return 0;
}

// This and the next form differ in the type of the third argument: an int picks this one (flags,
// time-out), a bool the other (noCheck, flags).
int32_t unaUdpSocket::sendto(const sockaddr_in& to, std::string_view text, int flags,
                             int32_t timeout) {
  if (text.empty()) return 0;
  return sendto(to, text.data(), static_cast<int32_t>(text.size()), flags, timeout, false);
}

int32_t unaUdpSocket::sendto(const sockaddr_in& to, std::string_view text, bool noCheck,
                             int flags) {
  if (text.empty()) return 0;
  return sendto(to, text.data(), static_cast<int32_t>(text.size()), flags, 0, noCheck);
}

int32_t unaUdpSocket::sendto(const sockaddr_in& to, const void* data, int32_t size, bool noCheck,
                             int flags) {
  return sendto(to, data, size, flags, 10, noCheck);
}

int32_t unaMulticastSocket::mjoin(std::string_view group, uint32_t ioFlags, int32_t ttl,
                                  bool disableLoop) {
  if (!isConnected(10)) {
    const int32_t bound = bind();
    if (bound != 0) return bound;
  }
  ip_mreq request{};
  // A group that does not parse is refused only after the bind, so the socket stays bound.
  if (!prepareMultiaddr(group, request)) return kSockEADDRNOTAVAIL;
  if ((ioFlags & 1) != 0 && Sock().setsockopt(f_socket.load(), IPPROTO_IP, IP_ADD_MEMBERSHIP,
                                              &request, sizeof(request)) != 0) {
    return lastError();
  }
  // Reached only when the membership, if asked for, was added; a failed join leaves the earlier
  // group name in place.
  f_lastGroup = std::string(group);
  // The results of setIF, setLoopEnable and setTTL are not looked at: the join still returns 0
  // when one of them fails.
  if (request.imr_interface.s_addr != INADDR_ANY) setIF(bindToIP());
  if (disableLoop) setLoopEnable(false);
  if ((ioFlags & 2) != 0) {
    setTTL(std::max(ttl, 0));
    prepareSenderAddr(group);
  }
  return 0;
}

int32_t unaMulticastSocket::mleave(std::string_view group) {
  // Copied because f_lastGroup is cleared below. After a successful leave, a call without a group
  // finds no name and gives kSockEADDRNOTAVAIL.
  const std::string name = group.empty() ? f_lastGroup : std::string(group);
  // The request is rebuilt from the current bind address, which must therefore still be the one
  // used for the join.
  ip_mreq request{};
  if (!prepareMultiaddr(name, request)) return kSockEADDRNOTAVAIL;
  if (Sock().setsockopt(f_socket.load(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &request,
                        sizeof(request)) != 0) {
    return lastError();
  }
  f_lastGroup.clear();
  return 0;
}

bool unaMulticastSocket::prepareMultiaddr(std::string_view group, ip_mreq& request) {
  if (group.empty()) return false;
  const uint32_t address = str2ipN(group);
  if (address == INADDR_NONE) return false;
  request = ip_mreq{};
  request.imr_multiaddr.s_addr = address;
  request.imr_interface.s_addr = INADDR_ANY;
  if (!bindToIP().empty() && bindToIP() != "0.0.0.0") {
    const uint32_t local = str2ipN(bindToIP());
    request.imr_interface.s_addr = local == INADDR_NONE ? INADDR_ANY : local;
  }
  return true;
}

// Takes the port as it is now, so it has to run again if the port changes. Until the first call
// sendData's destination is all zeros.
void unaMulticastSocket::prepareSenderAddr(std::string_view group) {
  f_senderAddr = makeAddr(str2ipN(group), static_cast<uint16_t>(getPortInt()));
}

int32_t unaMulticastSocket::sendData(const void* data, int32_t length, bool noCheck) {
  return sendto(f_senderAddr, data, length, 0, 1, noCheck);
}

int32_t unaMulticastSocket::sendData(std::string_view text, bool noCheck) {
  if (text.empty()) return 0;
  return sendData(text.data(), static_cast<int32_t>(text.size()), noCheck);
}

int32_t unaMulticastSocket::setIF(std::string_view ip) {
  const uint32_t address = str2ipN(ip);
  if (address == INADDR_NONE || address == INADDR_ANY) return kSockEADDRNOTAVAIL;
  in_addr value{};
  value.s_addr = address;
  return Sock().setsockopt(f_socket.load(), IPPROTO_IP, IP_MULTICAST_IF, &value, sizeof(value)) == 0
             ? 0
             : lastError();
}

int32_t unaMulticastSocket::setLoopEnable(bool enable) {
  const int32_t value = enable ? 1 : 0;
  return Sock().setsockopt(f_socket.load(), IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof(value)) ==
                 0
             ? 0
             : lastError();
}

void unaMulticastSocket::setTTL(int32_t value) {
  f_ttl = value;
  // Without a socket the value is only kept for ttl(); mjoin calls this after its bind, when there
  // is a socket to set it on.
  if (f_socket.load() >= 0) {
    Sock().setsockopt(f_socket.load(), IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value));
  }
}

bool wakeReceive(unaUdpSocket& socket) {
  if (socket.handle() < 0) return false;
  sockaddr_in self{};
  // Port 0 means the socket is not bound yet, so there is nowhere to send the byte.
  if (socket.getSockAddrBound(self) != 0 || self.sin_port == 0) return false;
  if (self.sin_addr.s_addr == htonl(INADDR_ANY)) self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  unaUdpSocket waker;
  // The size is given as 1 because the byte is a zero. The receiver gets it as an ordinary
  // one-byte datagram from the waker's own port.
  const bool sent = waker.socket() == 0 && waker.sendto(self, "\0", 1, 0, 10, false) == 0;
  waker.close(false);
  return sent;
}

}  // namespace taliq::media
