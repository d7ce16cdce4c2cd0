// DNS servers for the media client tests: dnsmasq with records from its command line, unbound
// with local data only, and a scripted UDP/TCP responder whose answers the test writes. Each
// listens on its own 127.0.0.x address, port 53 (the tests run in a network namespace of their
// own), forwards nothing and is stopped by its destructor.
#ifndef TALIQ_TESTS_SERVERS_DNS_SERVERS_H_
#define TALIQ_TESTS_SERVERS_DNS_SERVERS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/bittorrent_peers.h"
#include "tests/support/temp_home.h"

namespace taliq::test {

// True once a TCP connection to ip:port succeeds within `timeout`.
inline bool WaitForTcpListener(const std::string& ip, uint16_t port,
                               std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// dnsmasq answering only the records given as its options ("--srv-host=...", ...).
class DnsmasqServer {
 public:
  DnsmasqServer(std::string ip, const std::vector<std::string>& records) : ip_(std::move(ip)) {
    std::vector<std::string> argv = {"dnsmasq",        "--keep-in-foreground", "--no-daemon",
                                     "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                     "--bind-interfaces", "--listen-address=" + ip_, "--port=53",
                                     "--user=root",   "--pid-file=",  "--log-facility=-",
                                     "--local=/test/"};
    argv.insert(argv.end(), records.begin(), records.end());
    process_ = std::make_unique<ChildProcess>(argv, dir_ / "dnsmasq.log");
    ready_ = WaitForTcpListener(ip_, 53, std::chrono::seconds(10));
  }
  bool ready() const { return ready_; }
  const std::string& ip() const { return ip_; }

 private:
  std::string ip_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

// unbound serving `localData` lines (local-data values) in one static zone, no forwarders.
class UnboundServer {
 public:
  UnboundServer(std::string ip, const std::string& zone, const std::vector<std::string>& localData)
      : ip_(std::move(ip)) {
    {
      std::ofstream conf(dir_ / "unbound.conf");
      conf << "server:\n  interface: " << ip_ << "\n  port: 53\n  do-daemonize: no\n"
           << "  username: \"\"\n  chroot: \"\"\n  pidfile: \"\"\n  use-syslog: no\n"
           << "  directory: \"" << dir_.path().string() << "\"\n"
           << "  do-ip6: no\n  access-control: 127.0.0.0/8 allow\n"
           << "  module-config: \"iterator\"\n  local-zone: \"" << zone << "\" static\n";
      for (const std::string& data : localData) conf << "  local-data: '" << data << "'\n";
      conf << "remote-control:\n  control-enable: no\n";
    }
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"unbound", "-d", "-c", dir_ / "unbound.conf"},
        dir_ / "unbound.log");
    ready_ = WaitForTcpListener(ip_, 53, std::chrono::seconds(10));
  }
  bool ready() const { return ready_; }

 private:
  std::string ip_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

// A DNS responder on ip:53 over UDP and TCP. `answer` gets the request message and whether it
// came over TCP and returns the reply datagram or message (empty: no reply). Replies go from
// port 53 unless `fromPort` of a reply is set by the test (spoofed source port).
class ScriptedDnsResponder {
 public:
  using Answer = std::function<std::string(const std::string& request, bool overTcp)>;

  ScriptedDnsResponder(std::string ip, Answer answer)
      : ip_(std::move(ip)), answer_(std::move(answer)) {
    sockaddr_in address = Address(53);
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ready_ = ::bind(udp_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
             ::bind(tcp_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
             ::listen(tcp_, 8) == 0;
    if (ready_) thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedDnsResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(udp_);
    ::close(tcp_);
  }
  bool ready() const { return ready_; }
  int udpRequests() const { return udpRequests_.load(); }
  int tcpRequests() const { return tcpRequests_.load(); }
  // Sends the next UDP replies from this port instead of 53 (0: back to 53).
  void SpoofSourcePort(uint16_t port) { spoofPort_ = port; }

 private:
  sockaddr_in Address(uint16_t port) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip_.c_str(), &address.sin_addr);
    return address;
  }

  void Run() {
    while (!stop_) {
      pollfd fds[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) ServeUdp();
      if (fds[1].revents & POLLIN) ServeTcp();
    }
  }

  void ServeUdp() {
    std::string buffer(65536, '\0');
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t n = ::recvfrom(udp_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) return;
    ++udpRequests_;
    const std::string reply = answer_(buffer.substr(0, static_cast<size_t>(n)), false);
    if (reply.empty()) return;
    if (spoofPort_ == 0) {
      ::sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      return;
    }
    const int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in source = Address(spoofPort_);
    ::bind(other, reinterpret_cast<sockaddr*>(&source), sizeof(source));
    ::sendto(other, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    ::close(other);
  }

  void ServeTcp() {
    const int fd = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string data;
    char chunk[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      data.append(chunk, static_cast<size_t>(n));
      if (data.size() >= 2) {
        const size_t want = (static_cast<uint8_t>(data[0]) << 8) | static_cast<uint8_t>(data[1]);
        if (data.size() >= want + 2) {
          ++tcpRequests_;
          const std::string reply = answer_(data.substr(2, want), true);
          if (!reply.empty()) {
            std::string framed;
            framed.push_back(static_cast<char>(reply.size() >> 8));
            framed.push_back(static_cast<char>(reply.size() & 0xFF));
            framed += reply;
            (void)!::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
          }
          break;
        }
      }
    }
    ::close(fd);
  }

  std::string ip_;
  Answer answer_;
  int udp_ = -1;
  int tcp_ = -1;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> udpRequests_{0};
  std::atomic<int> tcpRequests_{0};
  std::atomic<uint16_t> spoofPort_{0};
  std::thread thread_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_DNS_SERVERS_H_
