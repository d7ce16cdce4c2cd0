/*
 * Runs TCP connections on raw handles through the bound socket table and turns each outcome into a
 * result code. A connection is created, switched to non-blocking mode, started with
 * TCPSocket_Connect and then polled until it is up; sends and receives follow, and TCPSocket_Free
 * ends it. Codes come from the thread's errno, so TCPSocket_SockCheck has to run directly after
 * the call it judges, before anything else can overwrite errno.
 */
#include "foundation/socket_tcp_calls.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/socket_interface.h"
#include "foundation/socket_text.h"
#include "foundation/tcp_socket.h"
#include "platform/error_codes.h"

namespace taliq::net {

using platform::kErrorNone;
using platform::kErrorNotConnected;

int32_t TCPSocket_Create() {
  return Sock().socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

void TCPSocket_Free(int32_t& handle) {
  if (handle != -1) {
    // shutdown ends the connection itself, even if a duplicate of the descriptor is still open;
    // close alone would only drop this one.
    Sock().shutdown(handle, SHUT_RDWR);
    Sock().close(handle);
  }
  handle = -1;
}

void TCPSocket_Block(int32_t handle, bool block) {
  int non_blocking = block ? 0 : 1;
  Sock().ioctl(handle, FIONBIO, &non_blocking);
}

int32_t TCPSocket_Connect(int32_t handle, const std::string& ip, const std::string& port,
                          int32_t& code) {
  TVarSin sin;
  SetSin(sin, ip, port, IPPROTO_TCP);
  const int result = Sock().connect(handle, &sin.sa, SizeOfVarSin(sin));
  // On a non-blocking handle the usual outcome is -1 with code 115, which means under way, not
  // failed.
  code = TCPSocket_SockCheck(result);
  return result;
}

int32_t TCPSocket_ISConnected(TTCPBlockSocket& socket) { return socket.PollConnection(); }

bool PollHandle(int32_t handle, short events, int32_t timeout, int32_t& code) {
  if (handle < 0) {
    // poll() would silently skip a negative handle and wait out the time-out.
    code = platform::ErrorFromErrno(EBADF);
    return false;
  }
  using Clock = std::chrono::steady_clock;
  // A fixed deadline keeps repeated signals from extending the wait: after 30 of 100 ms, the
  // restarted poll gets about 70.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
  pollfd entry{handle, events, 0};
  int result;
  for (;;) {
    int wait = timeout;
    if (timeout > 0) {
      // Rounded up, since cutting 0.4 ms down to 0 would end the wait early. Time-outs of 0 and -1
      // skip this and go to poll unchanged.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    entry.revents = 0;
    result = Sock().poll(&entry, 1, wait);
    if (result >= 0 || errno != EINTR) break;
  }
  code = TCPSocket_SockCheck(result);
  if (result <= 0) return false;
  if (entry.revents & POLLNVAL) {
    code = platform::ErrorFromErrno(EBADF);
    return false;
  }
  if (events == POLLOUT) {
    if (entry.revents & POLLERR) {
      // Reading SO_ERROR also clears it, so the reason for a failed connect is available only
      // once. EPIPE stands in when no error is stored.
      int error = 0;
      socklen_t size = sizeof(error);
      Sock().getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size);
      code = platform::ErrorFromErrno(error != 0 ? error : EPIPE);
      return false;
    }
    return (entry.revents & (POLLOUT | POLLHUP)) != 0;
  }
  // A closed or failed handle counts as readable: the receive reports why.
  return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool TCPSocket_CanRead(int32_t handle, int32_t timeout, int32_t& code) {
  return PollHandle(handle, POLLIN, timeout, code);
}

bool TCPSocket_CanWrite(int32_t handle, int32_t timeout, int32_t& code) {
  return PollHandle(handle, POLLOUT, timeout, code);
}

int32_t TCPSocket_SendBuffer(int32_t handle, const void* buffer, int32_t length, int32_t& code) {
  const ssize_t result =
      Sock().send(handle, buffer, length > 0 ? static_cast<size_t>(length) : 0, MSG_NOSIGNAL);
  code = TCPSocket_SockCheck(result);
  // The code is taken before the sleep, which may change errno. The pause keeps a caller that
  // retries on code 11 from spinning.
  if (code != kErrorNone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return static_cast<int32_t>(result);
}

int32_t TCPSocket_RecvBuffer(int32_t handle, void* buffer, int32_t length, int32_t& code) {
  const ssize_t result =
      Sock().recv(handle, buffer, length > 0 ? static_cast<size_t>(length) : 0, 0);
  code = TCPSocket_SockCheck(result);
  // A result of 0 is no error to TCPSocket_SockCheck, so the peer's close needs its own code.
  if (result == 0) code = kErrorNotConnected;
  return static_cast<int32_t>(result);
}

void TCPSocket_GetRemoteSin(int32_t handle, TVarSin& address) {
  // If getpeername fails, the address stays all zero with family 0, and no code is reported.
  std::memset(&address, 0, sizeof(address));
  socklen_t size = sizeof(sockaddr_in);
  Sock().getpeername(handle, &address.sa, &size);
}

int32_t TCPSocket_SockCheck(int64_t result) {
  return result == -1 ? LSWSAGetLastError() : kErrorNone;
}

}  // namespace taliq::net
