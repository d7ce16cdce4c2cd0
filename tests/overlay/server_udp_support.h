// UdpPeer: a UDP socket of a test on a loopback address of its own, for the datagrams of the
// supernode server on 127.0.0.2.
//
// Thread safety: one test thread per peer.
#ifndef TALIQ_TESTS_OVERLAY_SERVER_UDP_SUPPORT_H_
#define TALIQ_TESTS_OVERLAY_SERVER_UDP_SUPPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace taliq::test {

class UdpPeer {
 public:
  // Binds to `local` on a port the system picks.
  explicit UdpPeer(const std::string& local)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, local.c_str(), &address.sin_addr);
    ip_ = address.sin_addr.s_addr;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    socklen_t length = sizeof address;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }

  bool SendTo(uint16_t port, std::string_view bytes, const std::string& server = "127.0.0.2") {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, server.c_str(), &to.sin_addr);
    return ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
  }

  // The next datagram within `timeout`.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    pollfd wait{fd_.get(), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[2048];
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(got));
  }

  int fd() const { return fd_.get(); }
  uint16_t port() const { return port_; }
  // The bound IPv4, first octet in the low byte.
  uint32_t ip() const { return ip_; }

 private:
  platform::UniqueFd fd_;
  uint16_t port_ = 0;
  uint32_t ip_ = 0;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_OVERLAY_SERVER_UDP_SUPPORT_H_
