// chronyd serving its own local clock (stratum 8, no sources, no command port, the system
// clock left alone) on a 127.0.0.x address, port 123; stopped by its destructor.
#ifndef TALIQ_TESTS_SERVERS_NTP_SERVERS_H_
#define TALIQ_TESTS_SERVERS_NTP_SERVERS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "tests/servers/bittorrent_peers.h"
#include "tests/support/temp_home.h"

namespace taliq::test {

class ChronyServer {
 public:
  explicit ChronyServer(std::string ip) : ip_(std::move(ip)) {
    {
      std::ofstream conf(dir_ / "chrony.conf");
      conf << "local stratum 8\nallow 127.0.0.0/8\nbindaddress " << ip_ << "\nport 123\n"
           << "cmdport 0\npidfile " << (dir_ / "chronyd.pid") << "\n";
    }
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"chronyd", "-d", "-x", "-u", "root", "-f", dir_ / "chrony.conf"},
        dir_ / "chronyd.log");
    ready_ = WaitForAnswer(std::chrono::seconds(10));
  }
  bool ready() const { return ready_; }
  const std::string& ip() const { return ip_; }

 private:
  // A client request answered means the server serves.
  bool WaitForAnswer(std::chrono::milliseconds timeout) {
    std::string request(48, '\0');
    request[0] = 0x23;  // version 4, client
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(123);
    inet_pton(AF_INET, ip_.c_str(), &address.sin_addr);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&address),
               sizeof(address));
      pollfd p{fd, POLLIN, 0};
      const bool answered = ::poll(&p, 1, 200) == 1;
      ::close(fd);
      if (answered) return true;
    }
    return false;
  }

  std::string ip_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_NTP_SERVERS_H_
