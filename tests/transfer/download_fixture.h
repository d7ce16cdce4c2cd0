// Loopback pairs for the download thread's tests: the test's end is a raw descriptor, the
// engine's end a socket object the test hands over.
#ifndef TALIQ_TESTS_TRANSFER_DOWNLOAD_FIXTURE_H_
#define TALIQ_TESTS_TRANSFER_DOWNLOAD_FIXTURE_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace taliq::transfer::download::test {

// A connected loopback pair: the peer's raw descriptor and the accepted side's.
struct LoopbackPair {
  int client = -1;
  int accepted = -1;
};

inline LoopbackPair Connect() {
  LoopbackPair pair;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listener);
    return pair;
  }
  pair.client = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(pair.client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    pair.accepted = ::accept(listener, nullptr, nullptr);
  }
  ::close(listener);
  return pair;
}

// Whether the other end closed the connection within `ms`.
inline bool PeerClosed(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, 0) == 0;
}

// Reads what arrives within `ms`, at most `limit` bytes.
inline std::string ReadFor(int fd, size_t limit, int ms) {
  std::string out;
  char buffer[4096];
  while (out.size() < limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

}  // namespace taliq::transfer::download::test

#endif  // TALIQ_TESTS_TRANSFER_DOWNLOAD_FIXTURE_H_
