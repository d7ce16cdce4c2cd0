/*
 * Wraps one non-blocking IPv4 UDP descriptor: Bind opens it and sizes the receive buffer, after
 * which Receive and Send move one datagram per call. Addresses stay in network byte order, while
 * ports change between network and host order here. Without a bound descriptor Receive returns
 * false and Send does nothing.
 */
#include "bittorrent/dht/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace taliq::bittorrent::dht {

MdhtSocket::~MdhtSocket() {
  if (fd_ >= 0) ::close(fd_);
}

uint16_t MdhtSocket::Bind(const std::string& ip, uint16_t port) {
  // A repeated Bind drops the earlier socket first, so a failed one leaves no socket at all.
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  socklen_t size = sizeof(address);
  if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd_);
    fd_ = -1;
    return 0;
  }
  // The extra byte keeps an oversized datagram longer than kMaxDatagram after the cut, so it can't
  // pass for one of exactly that size.
  buffer_.resize(kMaxDatagram + 1);
  return ntohs(address.sin_port);
}

bool MdhtSocket::Receive(MdhtDatagram& out) {
  if (fd_ < 0) return false;
  sockaddr_in from{};
  socklen_t size = sizeof(from);
  // MSG_TRUNC returns the datagram's full length, which may exceed the buffer, hence the cap on
  // the copy below.
  const ssize_t got = ::recvfrom(fd_, buffer_.data(), buffer_.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &size);
  // Zero is an empty datagram and still counts as received.
  if (got < 0) return false;
  out.ip = from.sin_addr.s_addr;
  out.port = ntohs(from.sin_port);
  // A datagram longer than the buffer is cut; the reader then refuses it.
  out.bytes.assign(buffer_.data(), static_cast<size_t>(got) < buffer_.size()
                                       ? static_cast<size_t>(got)
                                       : buffer_.size());
  return true;
}

void MdhtSocket::Send(const MdhtDatagram& datagram) {
  if (fd_ < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = datagram.ip;
  to.sin_port = htons(datagram.port);
  ::sendto(fd_, datagram.bytes.data(), datagram.bytes.size(), MSG_DONTWAIT,
           reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

}  // namespace taliq::bittorrent::dht
