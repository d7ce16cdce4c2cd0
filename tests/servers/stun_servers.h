// STUN servers for the media client tests: coturn in STUN-only mode (no CLI, no relay, no TLS)
// and the classic stund, each on its own 127.0.0.x address and a port the test names; both are
// stopped by their destructors.
#ifndef TALIQ_TESTS_SERVERS_STUN_SERVERS_H_
#define TALIQ_TESTS_SERVERS_STUN_SERVERS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "tests/servers/bittorrent_peers.h"
#include "tests/servers/dns_servers.h"
#include "tests/support/temp_home.h"

namespace taliq::test {

// True once a Binding request to ip:port over UDP is answered within `timeout`.
inline bool WaitForStunUdp(const std::string& ip, uint16_t port,
                           std::chrono::milliseconds timeout) {
  const std::string request("\x00\x01\x00\x00\x21\x12\xA4\x42" "abcdefghijkl", 20);
  const auto end = std::chrono::steady_clock::now() + timeout;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  while (std::chrono::steady_clock::now() < end) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof(address));
    pollfd p{fd, POLLIN, 0};
    const bool answered = ::poll(&p, 1, 100) == 1;
    ::close(fd);
    if (answered) return true;
  }
  return false;
}

class CoturnServer {
 public:
  CoturnServer(std::string ip, uint16_t port) : ip_(std::move(ip)), port_(port) {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"turnserver", "-n", "--stun-only", "--no-cli",
                                 "--listening-ip=" + ip_,
                                 "--listening-port=" + std::to_string(port_), "--no-tls",
                                 "--no-dtls", "--log-file=stdout", "--simple-log",
                                 "--pidfile=" + (dir_ / "turnserver.pid"),
                                 "--userdb=" + (dir_ / "turndb")},
        dir_ / "turnserver.log");
    ready_ = WaitForTcpListener(ip_, port_, std::chrono::seconds(10)) &&
             WaitForStunUdp(ip_, port_, std::chrono::seconds(10));
  }
  bool ready() const { return ready_; }

 private:
  std::string ip_;
  uint16_t port_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

// stund needs a second address and port for its change requests.
class StundServer {
 public:
  StundServer(std::string ip, std::string otherIp, uint16_t port) : ip_(std::move(ip)) {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"stund", "-h", ip_, "-a", otherIp, "-p", std::to_string(port),
                                 "-o", std::to_string(port + 1)},
        dir_ / "stund.log");
    ready_ = WaitForStunUdp(ip_, port, std::chrono::seconds(10));
  }
  bool ready() const { return ready_; }

 private:
  std::string ip_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_STUN_SERVERS_H_
