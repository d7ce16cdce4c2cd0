/*
 * Carries a socket from creation through binding, connecting or listening to transfer and close,
 * with its system calls going through net::Sock. The handle is made on demand, and f_bound records
 * whether the last bind or connect worked. isActive combines that flag with a fresh poll or a
 * listening test, so asking for the state costs system calls. read and send make such tests first
 * unless told not to, then transfer without blocking. close, closeSocket and shutdown clear
 * f_bound and the cached MTU, even where the handle stays open.
 */
#include "media/base/socket.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "media/base/text.h"
#include "platform/error_codes.h"

namespace taliq::media {
namespace {

using net::Sock;

// What select would report in its read, write and exception sets.
constexpr short kReadEvents = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
// POLLERR counts as writable, so a waiting sender wakes up and its next send collects the error.
constexpr short kWriteEvents = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
// A pending socket error is not in this set, so check_error stays false for it; only urgent data
// or a failed wait makes it true.
constexpr short kErrorEvents = POLLPRI;

// How long send waits for the peer to make room before it reports a partial send.
constexpr int32_t kSendRoomWait = 1000;

int32_t lastError() { return platform::LastError(); }

// Errors after which a read closes the socket.
bool closesOnRead(int32_t code) {
  // The would-block code and the -1 that read starts with are not listed, so a read that merely
  // found nothing leaves the socket open.
  switch (code) {
    case kSockENETDOWN:
    case kSockENETUNREACH:
    case kSockENETRESET:
    case kSockECONNABORTED:
    case kSockECONNRESET:
    case kSockENOBUFS:
    case kSockEISCONN:
    case kSockENOTCONN:
    case kSockESHUTDOWN:
    case kSockETOOMANYREFS:
    case kSockETIMEDOUT:
    case kSockECONNREFUSED:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool readinessWait(int32_t timeout, timespec& wait) {
  if (timeout == -1) return false;
  // -1 has already returned, so any other negative value polls just as 0 does.
  if (timeout <= 0) {
    wait = {0, 0};
  } else if (timeout == 1) {
    wait = {0, 10 * 1000};
  } else {
    // 2500 ms becomes 2 seconds and 500 * 1000 * 1000 nanoseconds, which keeps the nanosecond part
    // below one second as ppoll requires.
    wait = {timeout / 1000, static_cast<long>(timeout % 1000) * 1000 * 1000};
  }
  return true;
}

unaSocket::unaSocket() = default;

unaSocket::unaSocket(int32_t socketType, int32_t socketProtocol)
    : f_socketProtocol(socketProtocol), f_socketType(socketType) {}

// Protocol comes before type here, the reverse of the protected constructor; both are int32_t, so
// swapped arguments would compile unnoticed.
unaSocket::unaSocket(int handle, int32_t addressFamily, int32_t socketProtocol, int32_t socketType,
                     const sockaddr_in* peer, socklen_t length)
    : f_socket(handle),
      f_addressFamily(addressFamily),
      f_socketProtocol(socketProtocol),
      f_socketType(socketType) {
  // An accepted handle is connected: without this it would never count as active.
  f_bound.store(handle >= 0);
  // Without a complete IPv4 address the host and port keep their defaults.
  if (peer != nullptr && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    std::string ip;
    lookupHost(ipN2str(peer->sin_addr.s_addr), ip);
    f_host = ip;
    lookupPort(std::to_string(ntohs(peer->sin_port)), f_port);
  }
}

unaSocket::~unaSocket() {
  // A handle is still open here if an earlier graceful close stopped at a failed shutdown. Virtual
  // calls no longer reach a subclass at this point, which is why BeforeDestruction closes first.
  if (f_socket.load() >= 0) close(true);
}

void unaSocket::BeforeDestruction() {
  close(true);
  unaObject::BeforeDestruction();
}

// Leaves the handle alone: after shutdown the object still holds a descriptor, but isConnected is
// false because f_bound is.
void unaSocket::forgetState() {
  f_bound.store(false);
  f_MTUValid.store(false);
}

int32_t unaSocket::socket() {
  if (f_socket.load() < 0) {
    const int handle =
        Sock().socket(f_addressFamily, f_socketType | SOCK_CLOEXEC, f_socketProtocol);
    if (handle < 0) return lastError();
    f_socket.store(handle);
    f_bound.store(false);
  }
  return 0;
}

int unaSocket::getSocket(bool forceCreate) {
  if (f_socket.load() < 0 || forceCreate) socket();
  return f_socket.load();
}

int32_t unaSocket::bind(const sockaddr_in* address) {
  const int32_t made = socket();
  if (made != 0) return made;
  sockaddr_in target{};
  if (address != nullptr) {
    target = *address;
  } else {
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(f_bindToPort.number));
    target.sin_addr.s_addr = str2ipN(f_bindToIP);
  }
  if (target.sin_addr.s_addr == INADDR_NONE) target.sin_addr.s_addr = INADDR_ANY;
  const int32_t result =
      Sock().bind(f_socket.load(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0
          ? 0
          : lastError();
  // The flag follows the latest attempt, so a refused second bind clears it although the handle
  // keeps its first binding.
  f_bound.store(result == 0);
  return result;
}

int32_t unaSocket::bindSocketToPort(int32_t port) {
  // Port 0 leaves the choice to the system; getSockAddrBound then tells which port it took.
  const int32_t number = port < 0 ? f_bindToPort.number : port;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(number));
  target.sin_addr.s_addr = str2ipN(f_bindToIP);
  return bind(&target);
}

int32_t unaSocket::getSockAddr(sockaddr_in& address) {
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  if (!f_host.empty()) {
    std::string ip;
    const int32_t result = lookupHost(f_host, ip);
    // On this path `address` holds nothing but its family.
    if (result != 0) return result;
    address.sin_addr.s_addr = str2ipN(ip);
  } else {
    address.sin_addr.s_addr = str2ipN(f_bindToIP);
    if (address.sin_addr.s_addr == INADDR_NONE) address.sin_addr.s_addr = INADDR_ANY;
  }
  address.sin_port = htons(static_cast<uint16_t>(f_port.number));
  return 0;
}

int32_t unaSocket::getSockAddrBound(sockaddr_in& address) {
  address = sockaddr_in{};
  socklen_t length = sizeof(address);
  return Sock().getsockname(f_socket.load(), reinterpret_cast<sockaddr*>(&address), &length) == 0
             ? 0
             : lastError();
}

int32_t unaSocket::listen(int32_t backlog) {
  if (isListening()) return 0;
  // The listening port is f_port, the one set by setPort, not f_bindToPort; only the address comes
  // from the bind settings.
  const int32_t bound = bindSocketToPort(f_port.number);
  if (bound != 0) return bound;
  return Sock().listen(f_socket.load(), backlog) == 0 ? 0 : lastError();
}

int32_t unaSocket::connect(const sockaddr_in* address) {
  // Only a stream socket stops here; a datagram socket may be active merely through its bind and
  // still need its peer set.
  if (f_socketType == SOCK_STREAM && isActive()) return 0;
  const int32_t made = socket();
  if (made != 0) return made;
  sockaddr_in target{};
  if (address != nullptr) {
    target = *address;
    // Starting from a fresh entry drops the name of an earlier port, so that getPort does not
    // answer with it.
    f_port = unaPortEntry{};
    f_port.number = ntohs(target.sin_port);
    f_host = ipN2str(target.sin_addr.s_addr);
  } else {
    const int32_t resolved = getSockAddr(target);
    if (resolved != 0) return resolved;
  }
  if (f_socketType == SOCK_DGRAM) {
    const int32_t bound = bindSocketToPort(-1);
    if (bound != 0) return bound;
  }
  const int32_t result = Sock().connect(f_socket.load(), reinterpret_cast<const sockaddr*>(&target),
                                        sizeof(target)) == 0
                             ? 0
                             : lastError();
  // Overwrites what the datagram bind above recorded, so a failed connect leaves the socket
  // inactive even though it is bound.
  f_bound.store(result == 0);
  return result;
}

unaPtr<unaSocket> unaSocket::accept(int& handleOrError, int32_t timeout) {
  // A waiting connection makes a listening handle readable, so the read test serves as the wait.
  if (!check_read(timeout)) {
    handleOrError = kSockETIMEDOUT;
    return nullptr;
  }
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  // Close-on-exec has to be asked for again, since an accepted handle does not inherit it from the
  // listening one.
  const int handle =
      Sock().accept4(f_socket.load(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (handle < 0) {
    handleOrError = lastError();
    return nullptr;
  }
  // The same variable carries a handle or an error code, so callers must tell them apart by the
  // returned pointer, not by the number.
  handleOrError = handle;
  return unaMake<unaSocket>(handle, static_cast<int32_t>(peer.sin_family), f_socketProtocol,
                            f_socketType, &peer, length);
}

int32_t unaSocket::close(bool graceful) {
  int32_t result = 0;
  if (f_socket.load() >= 0) {
    bool closeIt = true;
    if (graceful && !isListening()) {
      const int32_t down = shutdown(SHUT_RDWR);
      if (down != 0 && down != kSockENOTCONN) {
        // The caller can simply call close again: shutdown has cleared f_bound, so the second call
        // skips the system shutdown and goes on to closeSocket.
        closeIt = false;
        result = down;
      }
    }
    if (closeIt) result = closeSocket();
  }
  forgetState();
  return result;
}

int32_t unaSocket::closeSocket() {
  int32_t result = 0;
  // Taking the handle out in one atomic step means two closing threads cannot both close it; the
  // second could otherwise hit a descriptor number that had been reused.
  const int handle = f_socket.exchange(-1);
  if (handle >= 0 && Sock().close(handle) != 0) result = lastError();
  forgetState();
  return result;
}

int32_t unaSocket::shutdown(int how) {
  int32_t result = 0;
  if (isActive() && Sock().shutdown(f_socket.load(), how) != 0) result = lastError();
  // Runs for one direction as well: after SHUT_WR, a read must pass noCheck to fetch what the peer
  // still sends, because isActive is now false.
  forgetState();
  return result;
}

int32_t unaSocket::ioctl(unsigned long command, void* argument) {
  const int result = Sock().ioctl(f_socket.load(), command, argument);
  return result < 0 ? lastError() : result;
}

int unaSocket::waitEvents(short events, int32_t timeout) {
  const int handle = f_socket.load();
  // Without this test ppoll would ignore the negative descriptor and sleep until the time-out.
  if (handle < 0) return -1;
  pollfd entry{handle, events, 0};
  timespec wait{};
  const bool limited = readinessWait(timeout, wait);
  int result = 0;
  do {
    result = Sock().ppoll(&entry, 1, limited ? &wait : nullptr, nullptr);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return -1;
  if (result == 0) return 0;
  // An invalid handle is a failed wait, as select reports it.
  return (entry.revents & POLLNVAL) != 0 ? -1 : entry.revents;
}

bool unaSocket::check_error(int32_t timeout) {
  // poll reports POLLERR and POLLHUP unasked, so a wait can end without urgent data; hence the
  // mask on the result.
  const int events = waitEvents(kErrorEvents, timeout);
  return events < 0 || (events & kErrorEvents) != 0;
}

bool unaSocket::check_read(int32_t timeout) {
  const int events = waitEvents(kReadEvents, timeout);
  // The sign test must stay: -1 has every bit set and would pass the mask as readable.
  return events > 0 && (events & kReadEvents) != 0;
}

bool unaSocket::check_write(int32_t timeout) {
  const int events = waitEvents(kWriteEvents, timeout);
  return events > 0 && (events & kWriteEvents) != 0;
}

bool unaSocket::isConnected(int32_t timeout) {
  // f_bound is tested first, which spares an idle socket the polls. Each of the two tests then
  // gets the whole `timeout`, so a call can last longer than that.
  if (!f_bound.load() || check_error(timeout) || !check_write(timeout)) return false;
  if (f_socketType != SOCK_STREAM) return true;
  // A stream socket that was only bound (before its connect) has no peer yet.
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  return Sock().getpeername(f_socket.load(), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

bool unaSocket::isListening() {
  if (f_socketType == SOCK_DGRAM) return false;
  return getOptBool(SO_ACCEPTCONN);
}

bool unaSocket::isActive() { return isConnected(0) || isListening(); }

bool unaSocket::okToRead(int32_t timeout, bool noCheckState) {
  return noCheckState || check_read(timeout);
}

bool unaSocket::okToWrite(int32_t timeout, bool noCheckState) {
  return noCheckState || check_write(timeout);
}

// 0 may mean no data, end of stream or a refused FIONREAD. To detect a closed peer, use read,
// which then succeeds with size 0.
int32_t unaSocket::getPendingDataSize(bool noCheckState) {
  if (!noCheckState && !check_read(0)) return 0;
  int pending = 0;
  if (Sock().ioctl(f_socket.load(), FIONREAD, &pending) < 0) return 0;
  return pending;
}

bool unaSocket::waitForData(int32_t timeout, bool noCheckState) {
  if (getPendingDataSize(true) != 0) return true;
  // At end of stream no bytes are pending, yet poll reports the handle readable, so the caller
  // goes on to read and sees the close.
  return okToRead(timeout, noCheckState);
}

int32_t unaSocket::read(void* buffer, int32_t& size, int32_t timeout, bool noCheck) {
  int32_t result = -1;
  // The right side runs only when noCheck is false, so waitForData really waits there.
  if (noCheck || (isActive() && waitForData(timeout, noCheck))) {
    // Never blocks: a reader that finds nothing after all gets the would-block code.
    const ssize_t count = Sock().recv(f_socket.load(), buffer,
                                      static_cast<size_t>(size < 0 ? 0 : size), MSG_DONTWAIT);
    if (count >= 0) {
      size = static_cast<int32_t>(count);
      result = 0;
    } else {
      result = lastError();
    }
  }
  // The receive error is what the caller gets; the result of this close is dropped.
  if (closesOnRead(result)) close(true);
  return result;
}

std::string unaSocket::readString(bool noCheck) {
  // This test is made even with noCheck, which affects only the read below.
  const int32_t pending = getPendingDataSize(false);
  if (pending <= 0) return {};
  std::string text(static_cast<size_t>(pending), '\0');
  int32_t size = pending;
  if (read(text.data(), size, 100, noCheck) != 0) return {};
  // read may deliver less than was pending, and the unused zero bytes must not reach the caller.
  text.resize(static_cast<size_t>(size));
  return text;
}

int32_t unaSocket::send(const void* data, int32_t size, bool noCheck) {
  // readinessWait maps a time-out of 1 to 10 microseconds, so this is barely more than a poll.
  if (!noCheck && !check_write(1)) return -1;
  const char* next = static_cast<const char*>(data);
  int32_t left = size < 0 ? 0 : size;
  bool sentAny = false;
  for (;;) {
    // With 10000 bytes of which the system takes 6000, `next` moves on by 6000, `left` falls to
    // 4000 and the loop waits for room. A size of 0 makes one empty send and returns 0.
    const ssize_t count =
        Sock().send(f_socket.load(), next, static_cast<size_t>(left), MSG_DONTWAIT);
    if (count >= 0) {
      next += count;
      left -= static_cast<int32_t>(count);
      sentAny = sentAny || count > 0;
      if (left == 0) return 0;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      // An error here hides any partial progress: the caller gets the code, not -2, even if some
      // bytes went out.
      return lastError();
    }
    // The peer's window is full: wait for room, at most a second at a time.
    if (!check_write(kSendRoomWait)) return sentAny ? -2 : -1;
  }
}

int32_t unaSocket::send(std::string_view text, bool noCheck) {
  return send(text.data(), static_cast<int32_t>(text.size()), noCheck);
}

bool unaSocket::getOptBool(int option) {
  // Also catches a missing handle, so isListening is false on an idle object.
  if (check_error(0)) return false;
  int value = 0;
  socklen_t length = sizeof(value);
  if (Sock().getsockopt(f_socket.load(), SOL_SOCKET, option, &value, &length) != 0) return false;
  return length >= 1 && value != 0;
}

int32_t unaSocket::getOptInt(int option) {
  if (f_socket.load() < 0) return -1;
  int32_t value = 0;
  socklen_t length = sizeof(value);
  if (Sock().getsockopt(f_socket.load(), SOL_SOCKET, option, &value, &length) != 0) return -1;
  if (length < sizeof(value)) return -2;
  return value;
}

int32_t unaSocket::setOptBool(int option, bool value) { return setOptInt(option, value ? 1 : 0); }

int32_t unaSocket::setOptInt(int option, int32_t value) {
  if (f_socket.load() < 0) return -1;
  return Sock().setsockopt(f_socket.load(), SOL_SOCKET, option, &value, sizeof(value)) == 0
             ? 0
             : lastError();
}

uint16_t unaSocket::getMTU() {
  if (!f_MTUValid.load()) {
    f_MTU.store(static_cast<uint16_t>(getGeneralMTU()));
    // The flag is set after the value, so a thread that sees it true also finds the MTU stored.
    f_MTUValid.store(true);
  }
  return f_MTU.load();
}

uint32_t unaSocket::getGeneralMTU() {
  // The local shared_ptr keeps the layer alive while its data is read, even if it is stopped
  // meanwhile.
  const std::shared_ptr<unaWSA> layer = socketLayer();
  if (!layer) return 0;
  const uint32_t size = layer->data().iMaxUdpDg;
  return size == 0 ? 1500 : size;
}

void unaSocket::setHost(std::string_view host) {
  // On an active socket the new host is dropped without any sign to the caller.
  if (!isActive()) f_host = trimS(host);
}

bool unaSocket::setPort(std::string_view port, bool noCheck) {
  if (!noCheck && isActive()) return false;
  // The look-up fills a local entry, so a port that does not resolve leaves f_port as it was.
  unaPortEntry entry;
  if (lookupPort(port, entry) != 0) return false;
  f_port = entry;
  return true;
}

bool unaSocket::setPort(int32_t port, bool noCheck) {
  return setPort(std::to_string(port), noCheck);
}

std::string unaSocket::getPort() const {
  return f_port.hasName ? f_port.name : std::to_string(f_port.number);
}

void unaSocket::setBindToIP(std::string_view ip) {
  // The stored text is the resolved dotted address, so only that form is recognised as unchanged;
  // a repeated host name is looked up again.
  if (ip == f_bindToIP) return;
  f_bindToIP = ipN2str(lookupHostN(ip));
}

void unaSocket::setBindToPort(std::string_view port) {
  unaPortEntry entry;
  // A port that does not resolve is ignored and the earlier bind port stays.
  if (lookupPort(port, entry) == 0) f_bindToPort = entry;
}

// SOCK_STREAM is what lets connect return early on an active socket and makes isConnected ask for
// a peer.
unaTcpSocket::unaTcpSocket() : unaSocket(SOCK_STREAM, IPPROTO_TCP) {}

}  // namespace taliq::media
