// unaSocket: the media runtime's IPv4 socket over foundation's socket table, and unaTcpSocket.
//
// A socket object is idle (no system handle) after construction and after closeSocket; socket,
// bind, listen and connect make the handle on demand (close-on-exec). Operations report 0 or an
// error code of socket_layer.h and never raise.
//
// Readiness tests wait with poll()/ppoll() on the one handle, never select, with the time-out
// mapped by readinessWait: -1 waits without limit, 0 or less polls, 1 ms waits 10 microseconds,
// any other value that many milliseconds. check_read and check_write see what select would put
// in its read and write sets (data, end of stream or a pending error; room to write or an
// error); check_error its exception set (urgent data), and is true when there is no handle or
// the wait itself fails.
//
// Ownership and threads: the object owns its handle and closes it (gracefully) when freed. It
// takes no lock of its own: configure it (host, ports, bind address) from one thread before
// sharing it; afterwards one thread may read while another sends.
#ifndef TALIQ_MEDIA_BASE_SOCKET_H_
#define TALIQ_MEDIA_BASE_SOCKET_H_

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/base/object.h"
#include "media/base/socket_layer.h"

namespace taliq::media {

// The wait of a readiness test of `timeout` ms: false for no limit, else the wait in `wait`.
bool readinessWait(int32_t timeout, timespec& wait);

class unaSocket : public unaObject {
 public:
  // An idle AF_INET socket with no type yet (bind address "0.0.0.0").
  unaSocket();
  // Wraps an open, connected handle (accepted connections), which counts as bound: the peer's
  // dotted address becomes the host and its port the port. The object owns the handle.
  unaSocket(int handle, int32_t addressFamily, int32_t socketProtocol, int32_t socketType,
            const sockaddr_in* peer, socklen_t length);
  ~unaSocket() override;
  // close(true), while a subclass's closeSocket still stands.
  void BeforeDestruction() override;

  // Makes the system socket when there is none (clearing `bound`); 0, or the error when there
  // is none afterwards.
  int32_t socket();
  // The handle, made first when there is none (or when forced, which makes nothing while one
  // exists); -1 when it cannot be made.
  int getSocket(bool forceCreate = false);
  // Binds to `address` (a copy) or, without one, to the bind address and bind port; INADDR_NONE
  // becomes INADDR_ANY. Sets `bound` on success.
  virtual int32_t bind(const sockaddr_in* address = nullptr);
  // Binds to the bind address and `port`; a negative port means the bind port (0 when unset).
  int32_t bindSocketToPort(int32_t port = -1);
  // The remote address: the host resolved (or the bind address when no host is set) and the
  // port. 0 or the look-up's error.
  int32_t getSockAddr(sockaddr_in& address);
  // The local address (getsockname).
  int32_t getSockAddrBound(sockaddr_in& address);
  // 0 at once when listening already; else binds to the port and listens.
  int32_t listen(int32_t backlog);
  // Connects to `address` (which then sets host and port) or to getSockAddr. A datagram socket
  // is bound first (bind address and bind port), and a bind error is returned without
  // connecting. A TCP socket that is active already returns 0 at once.
  int32_t connect(const sockaddr_in* address = nullptr);
  // Waits up to `timeout` ms for a connection and accepts it: a new socket (the caller owns it)
  // with `handleOrError` its handle; null with `handleOrError` kSockETIMEDOUT or the error.
  unaPtr<unaSocket> accept(int& handleOrError, int32_t timeout);
  // Closes the handle, shutting both directions down first when `graceful` and the socket is not
  // listening; a shutdown that fails with an error other than ENOTCONN leaves the handle open
  // and is returned. Clears `bound` and the cached MTU.
  int32_t close(bool graceful = true);
  // close() of the handle, which is then forgotten whatever close() reports (the system frees
  // the descriptor either way). Clears `bound` and the cached MTU.
  virtual int32_t closeSocket();
  // shutdown(how) when active, else 0; clears `bound` and the cached MTU.
  int32_t shutdown(int how);
  virtual int32_t ioctl(unsigned long command, void* argument);

  // Bound or connected, no error condition within `timeout` and writable within it.
  bool isConnected(int32_t timeout);
  // A stream socket in the listening state.
  bool isListening();
  // isConnected(0) or isListening().
  bool isActive();
  bool okToRead(int32_t timeout, bool noCheckState);
  bool okToWrite(int32_t timeout, bool noCheckState);
  bool check_error(int32_t timeout);
  bool check_read(int32_t timeout);
  bool check_write(int32_t timeout);
  // poll() on the handle for `events` within `timeout` ms (mapped as above): the events seen, 0
  // when the time-out elapsed, -1 without a handle or when the wait fails.
  int waitEvents(short events, int32_t timeout);
  // Bytes waiting (FIONREAD); 0 unless `noCheckState` or readable at once.
  int32_t getPendingDataSize(bool noCheckState);
  // True at once when bytes are waiting, else okToRead.
  bool waitForData(int32_t timeout, bool noCheckState);

  // Reads up to `size` bytes when `noCheck` or (active and data comes within `timeout`): 0 with
  // `size` the count (0: the peer closed), or the error. Network and connection errors close the
  // socket. -1 (size unchanged) when not active or no data came in time.
  int32_t read(void* buffer, int32_t& size, int32_t timeout, bool noCheck);
  // What is waiting, read with a 100 ms time-out; empty when nothing is or on error.
  std::string readString(bool noCheck);
  // Sends all of `data`: 0 when it went out, -1 when (unless `noCheck`) the socket is not
  // writable within 1 ms or nothing went out, -2 when the peer took part of it and then nothing
  // more for a whole second, or the error. Under back-pressure the rest goes out as the peer
  // makes room.
  int32_t send(const void* data, int32_t size, bool noCheck);
  int32_t send(std::string_view text, bool noCheck);

  // Socket-level options as 4-byte values. getOptBool is false on an error condition or a
  // failed read; getOptInt gives -1 without a handle or when the system refuses the option, -2
  // for a short answer.
  bool getOptBool(int option);
  int32_t getOptInt(int option);
  int32_t setOptBool(int option, bool value);
  int32_t setOptInt(int option, int32_t value);
  int32_t getBufSizeRcv() { return getOptInt(SO_RCVBUF); }
  int32_t setBufSizeRcv(int32_t value) { return setOptInt(SO_RCVBUF, value); }
  int32_t getBufSizeSnd() { return getOptInt(SO_SNDBUF); }
  int32_t setBufSizeSnd(int32_t value) { return setOptInt(SO_SNDBUF, value); }

  // The largest message: this platform has no per-socket option, so it is the layer's general
  // MTU, read once and kept until close, closeSocket or shutdown.
  uint16_t getMTU();
  // The layer's largest UDP datagram (8192 with foundation's start-up record), 1500 when that is
  // 0, 0 when the layer is not started.
  static uint32_t getGeneralMTU();

  // Host and ports change only while the socket is not active (ports also with `noCheck`).
  void setHost(std::string_view host);
  bool setPort(std::string_view port, bool noCheck = false);
  bool setPort(int32_t port, bool noCheck = false);
  // The port entry's name when it has one, else its number.
  std::string getPort() const;
  int32_t getPortInt() const { return f_port.number; }
  // Resolves the text and keeps the address as dotted text ("0.0.0.0" when it does not
  // resolve).
  void setBindToIP(std::string_view ip);
  const std::string& bindToIP() const { return f_bindToIP; }
  void setBindToPort(std::string_view port);
  std::string getBindToPort() const { return std::to_string(f_bindToPort.number); }
  int32_t getBindToPortInt() const { return f_bindToPort.number; }

  int handle() const { return f_socket.load(); }
  const std::string& host() const { return f_host; }
  int32_t addressFamily() const { return f_addressFamily; }
  int32_t socketProtocol() const { return f_socketProtocol; }
  int32_t socketType() const { return f_socketType; }
  bool bound() const { return f_bound.load(); }

 protected:
  unaSocket(int32_t socketType, int32_t socketProtocol);

  void forgetState();

  std::atomic<int> f_socket{-1};
  int32_t f_addressFamily = AF_INET;
  int32_t f_socketProtocol = 0;
  int32_t f_socketType = 0;
  std::string f_host;
  std::string f_bindToIP = "0.0.0.0";
  unaPortEntry f_bindToPort;
  std::atomic<bool> f_bound{false};
  std::atomic<bool> f_MTUValid{false};
  std::atomic<uint16_t> f_MTU{0};
  unaPortEntry f_port;
};

// A stream socket (AF_INET, SOCK_STREAM, protocol 6).
class unaTcpSocket : public unaSocket {
 public:
  unaTcpSocket();
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_SOCKET_H_
