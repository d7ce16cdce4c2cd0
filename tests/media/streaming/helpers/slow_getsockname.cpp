// A socket library for the RTP receiver's stop tests: every call is the C library's (found
// through this library's dependencies when the socket table binds it by name), except
// getsockname, which can be told to wait before it looks its handle up. A test then closes
// and reuses the handle meanwhile, as a thread of the process could. Loaded by its path as
// the socket table's library (foundation/socket_interface.h), never linked into a program.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> next_delay_ms{0};
std::atomic<int> waits{0};

using GetSockName = int (*)(int, sockaddr*, socklen_t*);

}  // namespace

extern "C" {

// The next getsockname waits `ms` milliseconds before the look-up.
__attribute__((visibility("default"))) void taliq_delay_next_getsockname(int ms) {
  next_delay_ms = ms;
}

// How many getsockname calls have begun a wait.
__attribute__((visibility("default"))) int taliq_getsockname_waits() { return waits.load(); }

__attribute__((visibility("default"))) int getsockname(int fd, sockaddr* address,
                                                       socklen_t* length) {
  static const auto real = reinterpret_cast<GetSockName>(dlsym(RTLD_NEXT, "getsockname"));
  if (const int delay = next_delay_ms.exchange(0); delay > 0) {
    ++waits;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  return real(fd, address, length);
}

}  // extern "C"
