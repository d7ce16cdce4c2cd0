// TestUdpSocket: a datagram socket bound to a loopback address at a free port, for the tests
// of both sides of UDP transfers, which send datagrams and wait for the answers within a time
// limit.
//
// Ownership: the object owns its socket. Threads: one test thread.
#ifndef TALIQ_TESTS_TRANSFER_UDP_TEST_SOCKET_H_
#define TALIQ_TESTS_TRANSFER_UDP_TEST_SOCKET_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::transfer::test {

class TestUdpSocket {
 public:
  explicit TestUdpSocket(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t size = sizeof(local);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
  }
  ~TestUdpSocket() { ::close(fd_); }
  TestUdpSocket(const TestUdpSocket&) = delete;
  TestUdpSocket& operator=(const TestUdpSocket&) = delete;

  // Sends `bytes` to `ip` (first octet in the low byte) and `port`.
  void SendTo(uint32_t ip, uint16_t port, std::string_view bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = htons(port);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }

  // The next datagram within `ms` with its sender, or an empty one.
  std::string Receive(int ms = 2000, uint32_t* ip = nullptr, uint16_t* port = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return {};
    std::string buffer(10000, '\0');
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
    buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (ip != nullptr) *ip = from.sin_addr.s_addr;
    if (port != nullptr) *port = ntohs(from.sin_port);
    return buffer;
  }

  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace taliq::transfer::test

#endif  // TALIQ_TESTS_TRANSFER_UDP_TEST_SOCKET_H_
