// A connected pair of plain blocking TCP handles over 127.0.0.1, the
// reference transport the socket and frame benchmarks compare against.
//
// Thread safety: any thread; the caller owns and closes both handles.
#ifndef TALIQ_BENCH_LOOPBACK_PAIR_H_
#define TALIQ_BENCH_LOOPBACK_PAIR_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace taliq::bench {

// Sets `a` to a connected client handle and `b` to its accepted end.
inline void LoopbackPair(int& a, int& b) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(listener, 1);
  socklen_t size = sizeof(addr);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
  a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  b = accept(listener, nullptr, nullptr);
  close(listener);
}

}  // namespace taliq::bench

#endif  // TALIQ_BENCH_LOOPBACK_PAIR_H_
