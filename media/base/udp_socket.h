// unaUdpSocket (datagrams) and unaMulticastSocket (IPv4 multicast groups) of the media runtime.
//
// Datagrams larger than the socket's MTU (socket.h getMTU, 8192 here) go out as several
// datagrams of at most the MTU each; the text form of recvfrom reads into an MTU-sized buffer,
// so a longer datagram arrives cut to the MTU.
//
// Ownership and threads as for unaSocket.
#ifndef TALIQ_MEDIA_BASE_UDP_SOCKET_H_
#define TALIQ_MEDIA_BASE_UDP_SOCKET_H_

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "media/base/socket.h"

namespace taliq::media {

class unaUdpSocket : public unaSocket {
 public:
  unaUdpSocket();

  // One datagram into `data` (cleared first): the byte count, -2 when (unless `noCheck`)
  // nothing is readable within `timeout` ms, -1 when the MTU is 0, or the error code (`data`
  // empty).
  int32_t recvfrom(sockaddr_in& from, std::string& data, bool noCheck, int flags, int32_t timeout);
  // One datagram into `buffer`: the byte count, -2 when (unless `noCheck`) nothing is readable
  // within `timeout` ms, -1 when recvfrom fails (its code from platform::LastError).
  int32_t recvfrom(sockaddr_in& from, void* buffer, int32_t length, bool noCheck, int flags,
                   int32_t timeout);

  // Sends `size` bytes to `to` in datagrams of at most getMTU bytes: 0 when all went out,
  // kSockEACCES when (unless `noCheck`) the socket is not writable within `timeout` ms,
  // kSockEMSGSIZE when the MTU is 0, or the error of the first datagram that failed.
  int32_t sendto(const sockaddr_in& to, const void* data, int32_t size, int flags, int32_t timeout,
                 bool noCheck);
  // The text's bytes with the readiness check (0 for empty text).
  int32_t sendto(const sockaddr_in& to, std::string_view text, int flags, int32_t timeout);
  // The text's bytes with time-out 0 (0 for empty text).
  int32_t sendto(const sockaddr_in& to, std::string_view text, bool noCheck, int flags);
  // The full form with time-out 10.
  int32_t sendto(const sockaddr_in& to, const void* data, int32_t size, bool noCheck, int flags);
};

// Sends one byte from a fresh socket to `socket`'s own bound address (loopback when it is
// bound to every address), so that a receive waiting on it returns at once. False when the
// socket has no bound port or the byte could not be sent.
bool wakeReceive(unaUdpSocket& socket);

class unaMulticastSocket : public unaUdpSocket {
 public:
  unaMulticastSocket() = default;

  // Joins `group`: binds (bind address and bind port) unless connected within 10 ms; with
  // ioFlags bit 0 (receive) adds the membership on the bind address's interface (any interface
  // for "0.0.0.0"); names that interface for sending when the bind address is set; turns loop
  // back off when `disableLoop`; with bit 1 (send) sets the TTL (negative: 0) and aims sendData
  // at the group and the socket's port. 0, kSockEADDRNOTAVAIL for a group that is no dotted
  // address, or the error.
  int32_t mjoin(std::string_view group, uint32_t ioFlags, int32_t ttl, bool disableLoop);
  // Drops the membership of `group` (empty: the last joined group); 0, kSockEADDRNOTAVAIL when
  // there is no usable group, or the error.
  int32_t mleave(std::string_view group = {});
  // The membership request for `group`; false for empty text or no dotted address.
  bool prepareMultiaddr(std::string_view group, ip_mreq& request);
  // Aims sendData at `group` and the socket's port.
  void prepareSenderAddr(std::string_view group);
  // sendto the group (flags 0, time-out 1).
  int32_t sendData(const void* data, int32_t length, bool noCheck);
  int32_t sendData(std::string_view text, bool noCheck);
  // IP_MULTICAST_IF with the address of `ip`; kSockEADDRNOTAVAIL for no address or any.
  int32_t setIF(std::string_view ip);
  int32_t setLoopEnable(bool enable);
  // Keeps the TTL and sets IP_MULTICAST_TTL when the socket exists (errors ignored).
  void setTTL(int32_t value);
  int32_t ttl() const { return f_ttl; }
  const std::string& lastGroup() const { return f_lastGroup; }
  const sockaddr_in& senderAddr() const { return f_senderAddr; }

 private:
  sockaddr_in f_senderAddr{};
  std::string f_lastGroup;
  int32_t f_ttl = 1;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_UDP_SOCKET_H_
