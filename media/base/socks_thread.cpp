/*
 * Runs one pooled socket thread from the moment it is given a socket until that socket is freed.
 * `claim` installs the socket, and `execute` then starts it up, repeats one receive pass suited to
 * the socket kind and finishes in `endRun`. Each pass waits for readiness, fills a pooled buffer
 * and queues it on the run's packet-storm thread. The connection list is shared with callers on
 * other threads, so a connection is used under `acquire`/`release`, and its destruction waits for
 * those users. Connections of UDP servers and clients borrow the thread's socket, so the list must
 * be emptied before that socket is freed.
 */
#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/socket_interface.h"
#include "media/base/clock.h"
#include "media/base/packet_storm.h"
#include "media/base/socks.h"
#include "media/base/udp_socket.h"
#include "platform/error_codes.h"

namespace taliq::media {
namespace {

// What the receive loops wait for at once: urgent data (an error condition) or data.
constexpr short kErrorOrData = POLLPRI | POLLIN | POLLRDNORM | POLLHUP | POLLERR;
// Milliseconds a pass waits after one that received nothing. The run loop tests shouldStop only
// between passes, so a longer period can also delay the reaction to a stop request.
constexpr int32_t kIdlePeriod = 400;
constexpr int32_t kBusyPeriod = 4;
// Buffer size for datagram sockets, servers and clients alike; stream sockets use the socket's MTU
// instead.
constexpr uint32_t kUdpReceiveSize = 4096;
// How long a closed connection's last data may take to be delivered before it is removed.
constexpr int32_t kDeliveryWait = 5000;

const void* flagValue(uintptr_t value) { return reinterpret_cast<const void*>(value); }

// Decides whether an error ends a connection or a client. kSockESHUTDOWN must stay in the list,
// because the passes use it for a peer that closed. Would-block is absent, so a wake-up without
// data leaves the connection in place.
bool isFatal(int32_t code) {
  switch (code) {
    case kSockEINVAL:
    case kSockENOTSOCK:
    case kSockENETDOWN:
    case kSockENETUNREACH:
    case kSockENETRESET:
    case kSockECONNABORTED:
    case kSockECONNRESET:
    case kSockESHUTDOWN:
    case kSockEHOSTDOWN:
      return true;
    default:
      return false;
  }
}

enum class Readiness { kError, kData, kNothing };

// The socket shows an error within 1 ms, or has data within `period` ms. Data that is ready
// ends the error wait early.
Readiness waitReadable(unaSocket& socket, int32_t period) {
  // Hang-up and error flags count as data on purpose: the read that follows then reports the close
  // or the error code. For example, POLLIN | POLLHUP gives kData, while any set containing POLLPRI
  // gives kError.
  const int events = socket.waitEvents(kErrorOrData, 1);
  if (events < 0 || (events & POLLPRI) != 0) return Readiness::kError;
  if (events != 0) return Readiness::kData;
  return socket.waitForData(period, false) ? Readiness::kData : Readiness::kNothing;
}

}  // namespace

// ---- unaSocksConnection ----

unaSocksConnection::unaSocksConnection(unaSocksThread* thread, uint32_t connId, unaSocket* socket,
                                       bool ownsSocket, const sockaddr_in* address)
    : f_thread(thread), f_threadSocket(socket), f_ownsSocket(ownsSocket), f_connId(connId) {
  // Senders of a UDP server share one socket, so their address must be passed in. Accepted and
  // client connections pass null and take the address from their socket.
  if (address != nullptr) {
    f_addr = *address;
  } else if (socket != nullptr) {
    socket->getSockAddr(f_addr);
  }
  // Starts the idle clock at creation, so a new connection is not measured from the zero stamp and
  // dropped as idle.
  resetTimeout();
}

// BeforeDestruction clears f_ownsSocket once it has freed the socket, so the socket is not freed a
// second time here.
unaSocksConnection::~unaSocksConnection() {
  if (f_ownsSocket) unaFree(f_threadSocket);
}

void unaSocksConnection::BeforeDestruction() {
  // The base lock is called directly: this class's own acquire would count the caller in f_users,
  // and the wait below would then be waiting for itself.
  const bool locked = unaObject::acquire(false, 2000);
  // Set even when the lock was refused, so that new acquire calls fail from here on and the user
  // count can only drain.
  f_destroying.store(-1);
  if (locked) releaseWO();
  // Users that acquired the connection before the mark finish their step; a user still inside
  // release() touches the lock after letting go of it, and counts itself out only after that,
  // so the object waits until no user is left.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUsersWait);
  while (f_users.load() != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Comes after the users have left and before an owned socket is freed, so the disconnect event
  // is fired while the connection still has its socket.
  if (f_thread != nullptr) f_thread->onConnectionRemove(f_connId);
  if (f_ownsSocket) {
    unaFree(f_threadSocket);
    f_ownsSocket = false;
  }
  unaObject::BeforeDestruction();
}

bool unaSocksConnection::acquire(int32_t timeout) {
  // Counting comes before the test of the mark. A destroyer sets the mark and then reads the
  // count, so it either sees this user or this user sees the mark.
  f_users.fetch_add(1);
  if (destroying() || !unaObject::acquire(true, timeout)) {
    f_users.fetch_sub(1);
    return false;
  }
  // Destruction may have begun while this thread waited for the lock, so the mark is tested again;
  // release() then undoes both the lock and the count.
  if (destroying()) {
    release();
    return false;
  }
  return true;
}

void unaSocksConnection::release() {
  releaseRO();
  f_users.fetch_sub(1);
}

int32_t unaSocksConnection::send(const void* data, int32_t size, bool noCheck) {
  if (f_threadSocket == nullptr) return kSockENOTCONN;
  // All senders of a UDP server share the thread's unconnected socket, so the destination has to
  // be given with each datagram.
  if (f_thread != nullptr && f_thread->isServer() && f_threadSocket->socketType() == SOCK_DGRAM) {
    return static_cast<unaUdpSocket*>(f_threadSocket)->sendto(f_addr, data, size, noCheck, 0);
  }
  const bool skipCheck = noCheck || f_threadSocket->socketType() == SOCK_DGRAM;
  const int32_t result = f_threadSocket->send(data, size, skipCheck);
  if (result == 0) return 0;
  // The socket's own results -1 and -2 are turned into error codes here, so callers see 0 or a
  // code; other results pass through unchanged.
  if (result == -1) return kSockENOBUFS;
  if (result == -2) return platform::kErrorWouldBlock;
  return result;
}

bool unaSocksConnection::okToWrite(int32_t timeout, bool noCheckState) {
  return f_threadSocket != nullptr && f_threadSocket->okToWrite(timeout, noCheckState);
}

bool unaSocksConnection::compareAddr(const sockaddr_in& address) const {
  // Both sides are in network byte order, so no conversion is needed. Two senders on one IP
  // address with different ports are different connections.
  return f_addr.sin_port == address.sin_port && f_addr.sin_addr.s_addr == address.sin_addr.s_addr;
}

void unaSocksConnection::resetTimeout() { f_lpStamp.store(timeMarkU()); }

uint64_t unaSocksConnection::getTimeout() const { return timeElapsed64U(f_lpStamp.load()); }

// ---- the id lists ----

unaSocketsConnections::unaSocketsConnections() : unaIdList(uldt_obj, false) {}

int64_t unaSocketsConnections::getId(void* item) {
  // List items are untyped pointers to unaRootObject. The cast goes back through that type first,
  // so that any pointer adjustment to the derived class is made; the other list lookups do the
  // same.
  return static_cast<unaSocksConnection*>(static_cast<unaRootObject*>(item))->connId();
}

unaSocksThreads::unaSocksThreads() : unaIdList(uldt_obj, false) {}

int64_t unaSocksThreads::getId(void* item) {
  return static_cast<unaSocksThread*>(static_cast<unaRootObject*>(item))->id();
}

// ---- unaSocksThread ----

unaSocksThread::unaSocksThread(unaSocks* socks, uint32_t id)
    : unaThread(false, 0), f_socks(socks), f_id(id) {}

unaSocksThread::~unaSocksThread() { releaseSocket(); }

void unaSocksThread::BeforeDestruction() {
  // The run must be over before connections and socket go, since its passes use both. The
  // connections are cleared before the socket because some of them borrow it.
  stop(30000, true);
  unaThread::BeforeDestruction();
  f_connections.clear();
  releaseSocket();
}

bool unaSocksThread::claim(unaSocket* socket, bool isServer, int32_t backlog,
                           int32_t udpConnectionTimeout) {
  unaSocket* none = nullptr;
  // The socket pointer doubles as the busy flag. When two callers race for a free thread, one
  // exchange succeeds, and only that caller goes on to write the fields below.
  if (!f_socket.compare_exchange_strong(none, socket)) return false;
  f_isServer.store(isServer);
  f_protocol.store(socket->socketProtocol());
  f_backlog.store(backlog);
  f_udpConnectionTimeout.store(udpConnectionTimeout);
  f_socketError.store(0);
  return true;
}

// The exchange hands the socket to one caller only, so endRun, BeforeDestruction and the
// destructor can each call this without freeing it twice.
void unaSocksThread::releaseSocket() { unaFree(f_socket.exchange(nullptr)); }

unaSocksConnection* unaSocksThread::getConnection(uint32_t connId, int32_t timeout) {
  if (!f_connections.lock(true, timeout)) return nullptr;
  auto* connection =
      static_cast<unaSocksConnection*>(static_cast<unaRootObject*>(f_connections.itemById(connId)));
  f_connections.unlockRO();
  return connection;
}

unaSocksConnection* unaSocksThread::acquireConnection(uint32_t connId, int32_t timeout) {
  if (!f_connections.lock(true, timeout)) return nullptr;
  auto* connection =
      static_cast<unaSocksConnection*>(static_cast<unaRootObject*>(f_connections.itemById(connId)));
  // Acquired while the list is still locked, which leaves no gap between lookup and acquire for a
  // removal. The timeout applies to each lock separately, so 1000 ms can become about 2000 ms in
  // total.
  if (connection != nullptr && !connection->acquire(timeout)) connection = nullptr;
  f_connections.unlockRO();
  return connection;
}

unaSocksConnection* unaSocksThread::getConnectionByAddr(const sockaddr_in& address,
                                                        bool needAcquire) {
  if (!f_connections.lock(true, 1090)) return nullptr;
  unaSocksConnection* found = nullptr;
  const int32_t count = f_connections.count();
  for (int32_t i = 0; i < count; ++i) {
    auto* connection =
        static_cast<unaSocksConnection*>(static_cast<unaRootObject*>(f_connections.get(i)));
    if (connection != nullptr && connection->compareAddr(address)) {
      found = connection;
      break;
    }
  }
  // With needAcquire, null can mean either an unknown address or a connection whose lock was
  // refused. A caller that must tell them apart asks again without acquiring, as udpServerPass
  // does.
  if (found != nullptr && needAcquire && !found->acquire(130)) found = nullptr;
  f_connections.unlockRO();
  return found;
}

bool unaSocksThread::getRemoteHostAddr(uint32_t connId, sockaddr_in& address) {
  return doGetRemoteHostAddr(connId, address);
}

bool unaSocksThread::doGetRemoteHostAddr(uint32_t connId, sockaddr_in& address) {
  unaSocksConnection* connection = nullptr;
  // A server looks the connection up by id. A client ignores connId and takes the first entry, as
  // it has a single connection.
  if (isServer()) {
    connection = acquireConnection(connId, 2000);
  } else if (f_connections.lock(true, 2000)) {
    auto* first =
        static_cast<unaSocksConnection*>(static_cast<unaRootObject*>(f_connections.get(0)));
    if (first != nullptr && first->acquire(2000)) connection = first;
    f_connections.unlockRO();
  }
  if (connection == nullptr) return false;
  address = connection->getAddr();
  connection->release();
  return true;
}

int32_t unaSocksThread::sendDataTo(uint32_t, const void*, int32_t) { return kSockENOTCONN; }

uint32_t unaSocksThread::newConnId(int32_t value) {
  if (value > 0) {
    f_lastConnectionIdInt.store(static_cast<uint32_t>(value));
    return static_cast<uint32_t>(value);
  }
  if (value == 0) return f_lastConnectionIdInt.load();
  // fetch_add returns the old value, hence the + 1. After execute sets 4000, a server's first call
  // returns 4001 and the next 4002.
  return f_lastConnectionIdInt.fetch_add(1) + 1;
}

void unaSocksThread::onConnectionRemove(uint32_t connId) {
  // During endRun the storm pointer is already null when the connections are cleared, so this step
  // is skipped and only the event is fired.
  if (unaSocksPacketStormThread* storm = f_psThread.load()) storm->removeConnection(connId);
  if (isServer()) fire(unaseServerDisconnect, connId, nullptr, 0);
}

void unaSocksThread::fire(unaSocketEvent event, uint32_t connId, const void* data, uint32_t size) {
  try {
    f_socks->event(event, f_id, connId, data, size);
  } catch (...) {
    // A handler's failure must not end the socket thread.
  }
}

bool unaSocksThread::removeConnectionById(uint32_t connId) {
  return f_connections.removeById(connId);
}

bool unaSocksThread::checkSocketError(int32_t code, const sockaddr_in* address, bool stop) {
  // Only the UDP server passes an address. It stays zero when a failed receive named no sender,
  // and then no connection is looked up. A named sender is removed whether or not the code is
  // fatal.
  if (isServer() && address != nullptr && address->sin_addr.s_addr != 0) {
    if (unaSocksConnection* connection = getConnectionByAddr(*address, false)) {
      removeConnectionById(connection->connId());
    }
  }
  const bool fatal = isFatal(code);
  // Servers pass false for `stop`, so one peer's failure cannot end the whole server; a client
  // passes true, as its only connection is lost.
  if (fatal && stop) {
    f_socketError.store(code);
    askStop();
  }
  return fatal;
}

bool unaSocksThread::startUp(unaSocket* socket) {
  bool started = false;
  if (isServer()) {
    const int32_t result = socket->socketType() == SOCK_STREAM
                               ? socket->listen(backLog())
                               : socket->bindSocketToPort(socket->getPortInt());
    // Stored before any event is fired, so a handler of the start-up error can already read the
    // reason through socketError().
    f_socketError.store(result);
    started = result == 0 && socket->isActive();
    if (started) {
      fire(unaseThreadAdjustSocketOptions, static_cast<uint32_t>(socket->handle()), flagValue(1),
           0);
      fire(unaseServerListen, 0, nullptr, 0);
    }
  } else {
    const int32_t result = socket->connect();
    f_socketError.store(result);
    started = result == 0;
    // A stop requested during connect leaves the list empty although `started` is true. execute
    // checks the count and then skips the connect event.
    if (started && !shouldStop()) {
      f_connections.add(unaNew<unaSocksConnection>(this, newConnId(0), socket, false, nullptr));
    }
    // Advances the counter on failure too. Events that report newConnId(0) - 1 then give 4001 - 1
    // = 4000 for a client, and 4000 - 1 = 3999 for a server that failed to start.
    newConnId(-1);
  }
  return started;
}

intptr_t unaSocksThread::execute(int32_t) {
  unaSocket* socket = f_socket.load();
  if (socket == nullptr) return -1;
  newConnId(static_cast<int32_t>(kSocksFirstConnId));
  f_initDone.setState(false);
  unaSocksPacketStormThread* storm = unaNew<unaSocksPacketStormThread>(this);
  f_psThread.store(storm);

  const bool started = startUp(socket);
  // The event is set after a failed start-up as well, so a waiter wakes and can read socketError
  // instead of waiting out its time.
  if (!shouldStop()) {
    f_initDone.setState(true);
    storm->start(10000);
  }
  if (!started) {
    fire(unaseThreadStartupError, newConnId(0) - 1, nullptr, 0);
    endRun(!isServer());
    return 0;
  }
  const uint32_t receiveSize =
      socket->socketType() == SOCK_DGRAM ? kUdpReceiveSize : socket->getMTU();
  const bool clientConnected = !isServer() && f_connections.count() > 0;
  if (clientConnected) {
    fire(unaseThreadAdjustSocketOptions, static_cast<uint32_t>(socket->handle()), flagValue(1), 0);
    fire(unaseClientConnect, kSocksFirstConnId, nullptr, 0);
  }

  int32_t period = kIdlePeriod;
  // Starting at -1 makes the first idle check of a UDP server look at index 0.
  int32_t rotation = -1;
  while (!shouldStop()) {
    try {
      if (!isServer()) {
        clientPass(socket, period, receiveSize);
      } else if (socket->socketType() == SOCK_STREAM) {
        tcpServerPass(socket, period, receiveSize);
      } else {
        udpServerPass(socket, period, rotation);
      }
    } catch (...) {
      // A failed pass ends that pass only.
    }
  }
  endRun(!isServer());
  return 0;
}

void unaSocksThread::endRun(bool client) {
  try {
    // The pointer is taken out before the storm is freed, so removals during the clear below find
    // null, not a freed object.
    unaSocksPacketStormThread* storm = f_psThread.exchange(nullptr);
    unaFree(storm);
    if (client) fire(unaseClientDisconnect, newConnId(0) - 1, nullptr, 0);
    // Clearing before the stop event gives a server's handler each unaseServerDisconnect ahead of
    // unaseServerStop, and ends the borrowed use of the socket before it is freed.
    f_connections.clear();
    if (isServer()) fire(unaseServerStop, 0, nullptr, 0);
  } catch (...) {
    // The run ends whatever the handlers do.
  }
  // Stands outside the try block so that an exception above cannot keep the thread busy in the
  // pool.
  releaseSocket();
  f_initDone.setState(false);
}

void unaSocksThread::tcpServerPass(unaSocket* socket, int32_t& period, uint32_t receiveSize) {
  // One wait covers the listening socket and every connection, so no connection (a silent one,
  // or one sending half a request) holds up the others or a new client.
  std::vector<unaSocksConnection*> held;
  // Acquiring the connections keeps them alive through the poll after the list is unlocked. One
  // that is refused within 10 ms, or the whole list when its lock is refused, is left out of this
  // pass only.
  if (f_connections.lock(true, 100)) {
    const int32_t count = f_connections.count();
    held.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      auto* connection =
          static_cast<unaSocksConnection*>(static_cast<unaRootObject*>(f_connections.get(i)));
      if (connection != nullptr && connection->threadSocket() != nullptr &&
          connection->acquire(10))
        held.push_back(connection);
    }
    f_connections.unlockRO();
  }
  std::vector<pollfd> waits;
  waits.reserve(held.size() + 1);
  // The listening socket takes slot 0, so held[i] belongs to waits[i + 1]; the event lookup below
  // relies on this offset.
  waits.push_back({socket->handle(), POLLIN, 0});
  for (unaSocksConnection* connection : held)
    waits.push_back({connection->threadSocket()->handle(), kErrorOrData, 0});
  // Splits milliseconds into seconds and nanoseconds: 400 becomes 0 s and 400,000,000 ns.
  const timespec wait{period / 1000, static_cast<long>(period % 1000) * 1000000L};
  const int ready = net::Sock().ppoll(waits.data(), waits.size(), &wait, nullptr);

  if (ready > 0 && (waits[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    // Every client waiting in the backlog is taken now, up to a bound per pass.
    for (int taken = 0; taken < 64 && !shouldStop(); ++taken) {
      int handle = 0;
      unaPtr<unaSocket> accepted = socket->accept(handle, 0);
      // No socket means that the backlog is empty or accept failed; either way the pass goes on
      // with the existing connections.
      if (!accepted) break;
      const uint32_t connId = newConnId(-1);
      unaSocket* owned = accepted.release();
      // Added before the events, so a handler can already find the connection by its id. It is not
      // in `held`, so its data is first read in the next pass.
      f_connections.add(unaNew<unaSocksConnection>(this, connId, owned, true, nullptr));
      fire(unaseThreadAdjustSocketOptions, static_cast<uint32_t>(handle), flagValue(0), 0);
      fire(unaseServerConnect, connId, nullptr, 0);
    }
  }
  unaSocksPacketStormThread* storm = f_psThread.load();
  bool busy = false;
  std::vector<uint32_t> dropped;
  for (size_t i = 0; i < held.size(); ++i) {
    unaSocksConnection* connection = held[i];
    const short events = ready > 0 ? waits[i + 1].revents : 0;
    if ((events & (POLLIN | POLLRDNORM | POLLHUP | POLLERR)) != 0 && !shouldStop()) {
      int32_t failure = 0;
      // Without a free buffer nothing is read and `failure` stays 0. The data remains in the
      // socket, and the next poll reports it again.
      if (unaPacketStormBuffer* buffer = storm->bufferGet(receiveSize)) {
        int32_t size = static_cast<int32_t>(buffer->r_dataSize);
        const int32_t result = connection->threadSocket()->read(buffer->r_data.get(), size, 1, true);
        if (result == 0 && size > 0) {
          buffer->r_dataSizeUsed = static_cast<uint32_t>(size);
          // The storm takes over the buffer here. Every buffer obtained must end in newPacket or
          // bufferRelease, or the pool loses it.
          storm->newPacket(connection->connId(), buffer);
          connection->resetTimeout();
          busy = true;
        } else {
          storm->bufferRelease(buffer);
          // A successful read of zero bytes means that the peer closed the stream, and it is
          // mapped to a fatal code so that the connection is dropped.
          failure = result == 0 ? kSockESHUTDOWN : result;
        }
      }
      if (failure != 0 && checkSocketError(failure, nullptr, false))
        dropped.push_back(connection->connId());
    }
  }
  // Connections silent for a second or more are offered to the owner about once a second.
  if (timeElapsed64U(f_idleCheckTM) >= 1000) {
    f_idleCheckTM = timeMarkU();
    for (unaSocksConnection* connection : held) {
      const uint64_t idle = connection->getTimeout();
      // An id may already be in `dropped` because of a read failure. Ids are not reused within a
      // run, so the second removal finds nothing.
      if (idle >= 1000 && !f_socks->keepConnection(f_id, connection->connId(), idle))
        dropped.push_back(connection->connId());
    }
  }
  // Must come before the removals: destroying a connection waits up to 5000 ms for its users, and
  // this thread would be one of them.
  for (unaSocksConnection* connection : held) connection->release();
  for (uint32_t connId : dropped) {
    // What the peer sent before it closed is delivered first: removal drops what is left.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeliveryWait);
    while (storm->pending(connId) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    removeConnectionById(connId);
  }
  period = busy ? kBusyPeriod : kIdlePeriod;
}

void unaSocksThread::udpServerPass(unaSocket* socket, int32_t& period, int32_t& rotation) {
  if (waitReadable(*socket, period) != Readiness::kData) {
    period = kIdlePeriod;
    const int32_t timeout = udpConnectionTimeout();
    if (timeout > 0 && f_connections.lock(true, 10)) {
      uint32_t idle = 0;
      const int32_t count = f_connections.count();
      if (count > 0) {
        // One connection is checked per quiet pass, in turn: with three connections the indexes
        // run 0, 1, 2, 0. With ten, a full round takes about 4 s at 400 ms a pass, so an idle
        // sender can outlive its timeout by that much.
        rotation = rotation + 1 >= count ? 0 : rotation + 1;
        auto* connection = static_cast<unaSocksConnection*>(
            static_cast<unaRootObject*>(f_connections.get(rotation)));
        if (connection != nullptr && connection->getTimeout() > static_cast<uint64_t>(timeout)) {
          idle = connection->connId();
        }
      }
      f_connections.unlockRO();
      // The id is remembered and removed only after the shared lock is given up, since removal has
      // to change the list. Zero can mean "none" because server ids start at 4001.
      if (idle != 0) removeConnectionById(idle);
    }
    return;
  }
  unaSocksPacketStormThread* storm = f_psThread.load();
  // The buffer is obtained before receiving, so with a full pool the datagram stays queued in the
  // socket.
  unaPacketStormBuffer* buffer = storm->bufferGet(kUdpReceiveSize);
  if (buffer == nullptr) {
    sleepThread(1);  // the pool is full: wait for deliveries
    return;
  }
  auto* udp = static_cast<unaUdpSocket*>(socket);
  sockaddr_in from{};
  const int32_t received = udp->recvfrom(from, buffer->r_data.get(),
                                         static_cast<int32_t>(buffer->r_dataSize), true, 0, 0);
  if (received <= 0) {
    // The error is read before bufferRelease, because later calls could overwrite it.
    const int32_t code = received < 0 ? platform::LastError() : kSockECONNRESET;
    storm->bufferRelease(buffer);
    checkSocketError(code, &from, false);
    sleepThread(10);
    period = kIdlePeriod;
    return;
  }
  period = kBusyPeriod;
  unaSocksConnection* connection = getConnectionByAddr(from, true);
  if (connection == nullptr) {
    uint32_t connId = 0;
    // Separates a known sender whose connection could not be acquired from a new one, so that a
    // busy sender does not get a second id.
    if (unaSocksConnection* known = getConnectionByAddr(from, false)) {
      connId = known->connId();
    } else {
      connId = newConnId(-1);
      f_connections.add(unaNew<unaSocksConnection>(this, connId, socket, false, &from));
      fire(unaseServerConnect, connId, &from, sizeof(from));
    }
    connection = acquireConnection(connId, 155);
  }
  // The connection could not be acquired even now, so this datagram is dropped and its buffer goes
  // back to the pool.
  if (connection == nullptr) {
    storm->bufferRelease(buffer);
    return;
  }
  connection->resetTimeout();
  buffer->r_dataSizeUsed = static_cast<uint32_t>(received);
  storm->newPacket(connection->connId(), buffer);
  connection->release();
}

void unaSocksThread::clientPass(unaSocket* socket, int32_t& period, uint32_t receiveSize) {
  if (waitReadable(*socket, period) != Readiness::kData) {
    period = kIdlePeriod;
    return;
  }
  unaSocksPacketStormThread* storm = f_psThread.load();
  unaPacketStormBuffer* buffer = storm->bufferGet(receiveSize);
  if (buffer == nullptr) {
    sleepThread(1);
    return;
  }
  int32_t size = static_cast<int32_t>(buffer->r_dataSize);
  int32_t result = 0;
  if (socket->socketType() == SOCK_DGRAM) {
    sockaddr_in from{};
    const int32_t received =
        static_cast<unaUdpSocket*>(socket)->recvfrom(from, buffer->r_data.get(), size, true, 0, 0);
    result = received < 0 ? platform::LastError() : 0;
    size = received < 0 ? 0 : received;
  } else {
    result = socket->read(buffer->r_data.get(), size, 1, true);
  }
  if (result == 0 && size > 0) {
    buffer->r_dataSizeUsed = static_cast<uint32_t>(size);
    storm->newPacket(kSocksFirstConnId, buffer);
    period = kBusyPeriod;
    return;
  }
  storm->bufferRelease(buffer);
  period = kIdlePeriod;
  // A closed stream arrives as result 0 with size 0 and becomes kSockESHUTDOWN, which is stored in
  // socketError and stops the run; endRun then fires the disconnect event. A non-fatal code, such
  // as would-block, just leads to the next pass.
  checkSocketError(result == 0 ? kSockESHUTDOWN : result, nullptr, true);
}

}  // namespace taliq::media
