/*
 * Runs each server or client socket on a thread of a pool and lets callers address it by that
 * thread's id. The create methods configure a socket and pass it to place, which has an idle
 * thread claim it, growing the pool if needed, and can start that thread at once. Later calls find
 * the thread by id and, for data, a connection in it by connId. Events leave through one optional
 * callback. On destruction the threads are stopped and removed before the socket layer is
 * released.
 */
#include "media/base/socks.h"

#include <algorithm>

#include "media/base/packet_storm.h"
#include "media/base/socket_layer.h"
#include "media/base/udp_socket.h"

namespace taliq::media {
namespace {

constexpr int32_t kStartTimeout = 10000;
constexpr int32_t kCloseTimeout = 2700;

// Gives null for protocols other than TCP and UDP, which makes the create methods return 0. The
// new socket belongs to the caller until it is handed to place.
unaSocket* makeSocket(int32_t protocol) {
  if (protocol == IPPROTO_TCP) return unaNew<unaTcpSocket>();
  if (protocol == IPPROTO_UDP) return unaNew<unaUdpSocket>();
  return nullptr;
}

}  // namespace

unaSocks::unaSocks(int32_t threadsInPool) {
  // No layer object yet: this object starts the layer and shuts it down again.
  if (!socketLayer() && startup(257) == 0) f_master = true;
  f_threads.setTimeout(1000);
  setPoolSize(threadsInPool);
}

unaSocks::~unaSocks() {
  // Covers an object destroyed without BeforeDestruction. When that has run, the flag prevents a
  // second shutdown, which would take away another user's count.
  if (!f_cleared) {
    clear(true, true);
    f_threads.clear();
    if (f_master) shutdown();
  }
}

// The threads were given a pointer to this object, so they are stopped and removed while it is
// still whole; the base class has its turn last.
void unaSocks::BeforeDestruction() {
  clear(true, true);
  f_threads.clear();
  if (f_master) shutdown();
  f_cleared = true;
  unaObject::BeforeDestruction();
}

void unaSocks::setPoolSize(int32_t threadsInPool) {
  const int32_t size = std::clamp(threadsInPool, 1, kSocksMaxThreads);
  // A refused lock leaves the pool unchanged without any report; getThreadFromPool notices it by
  // comparing the count.
  if (!f_threads.lock(false, 100)) return;
  // Grows from the threads it holds (a shrink may have left fewer than the old size), so that a
  // pool shrunk below its size still grows on demand.
  const int32_t oldSize = f_threadPoolSize.load();
  if (size < oldSize && size < f_threads.count()) {
    // Removes each idle thread in the range, not just the surplus: with 8 threads of which 2 are
    // busy, a shrink to 4 leaves 2, and later demand grows the pool again. Counting down keeps the
    // indices still to be visited valid after a removal.
    for (int32_t i = std::min(oldSize, f_threads.count()) - 1; i >= 0; --i) {
      auto* thread = static_cast<unaSocksThread*>(f_threads.getObject(i));
      if (thread != nullptr && thread->threadSocket() == nullptr) f_threads.removeByIndex(i);
    }
  } else {
    while (f_threads.count() < size) {
      // Threads are only created here; place or activate starts them once they have a socket. Ids
      // come from a running counter, so a removed thread's id is not handed to its replacement.
      f_threads.add(unaNew<unaSocksThread>(this, f_lastThreadID.fetch_add(1)));
    }
  }
  f_threadPoolSize.store(size);
  f_threads.unlockWO();
}

unaSocksThread* unaSocks::getThreadFromPool(bool grow, unaSocket* socket, bool isServer,
                                            int32_t backlog, int32_t udpConnectionTimeout) {
  if (!f_threads.lock(true, 4000)) return nullptr;
  unaSocksThread* found = nullptr;
  // The first pass looks for an idle thread among those present; the second runs only after the
  // pool has grown.
  for (int attempt = 0; attempt < 2 && found == nullptr; ++attempt) {
    const int32_t count = f_threads.count();
    for (int32_t i = 0; i < count; ++i) {
      auto* thread = static_cast<unaSocksThread*>(f_threads.getObject(i));
      // The socket test just skips busy threads. The list is held for reading, so two callers can
      // see the same idle thread, and the result of claim decides who gets it.
      if (thread != nullptr && thread->threadSocket() == nullptr &&
          thread->claim(socket, isServer, backlog, udpConnectionTimeout)) {
        found = thread;
        break;
      }
    }
    if (found != nullptr || !grow || count >= kSocksMaxThreads) break;
    // Adds half the count plus one, so that even an empty pool grows: 0 becomes 1, and 4 becomes
    // 7. setPoolSize caps the result at kSocksMaxThreads.
    setPoolSize(count + count / 2 + 1);
    if (f_threads.count() == count) break;  // the list's lock was refused
  }
  f_threads.unlockRO();
  return found;
}

// Takes over the socket in every case: a thread claims it or it is freed here, so callers must not
// touch it afterwards.
uint32_t unaSocks::place(unaSocket* socket, bool isServer, bool activate, int32_t backlog,
                         int32_t udpConnectionTimeout) {
  unaSocksThread* thread = getThreadFromPool(true, socket, isServer, backlog, udpConnectionTimeout);
  if (thread == nullptr) {
    unaFree(socket);
    return 0;
  }
  if (isServer) thread->setPriority(15);
  if (activate) thread->start(kStartTimeout);
  // The result of start is not part of the answer: a non-zero id says that the socket has a
  // thread, and isActive tells whether that thread runs.
  return thread->id();
}

uint32_t unaSocks::createServer(std::string_view port, int32_t protocol, bool activate,
                                int32_t backlog, int32_t udpConnectionTimeout,
                                std::string_view bindToIP) {
  // Remembered rather than tested again at the end, because place can add threads to an empty
  // list, and the unlock must match a lock really taken.
  const bool locked = f_threads.count() > 0;
  if (locked && !f_threads.lock(true, 1000)) return 0;
  uint32_t id = 0;
  if (unaSocket* socket = makeSocket(protocol)) {
    socket->setPort(port);
    socket->setBindToIP(bindToIP);
    id = place(socket, true, activate, backlog, udpConnectionTimeout);
  }
  if (locked) f_threads.unlockRO();
  return id;
}

uint32_t unaSocks::createConnection(std::string_view host, std::string_view port, int32_t protocol,
                                    bool activate, std::string_view bindToIP,
                                    std::string_view bindToPort) {
  if (!f_threads.lock(false, 1000)) return 0;
  uint32_t id = 0;
  if (unaSocket* socket = makeSocket(protocol)) {
    // All settings go in before place, which may start the thread right away.
    socket->setHost(host);
    socket->setPort(port);
    socket->setBindToIP(bindToIP);
    socket->setBindToPort(bindToPort);
    id = place(socket, false, activate, 0, 0);
  }
  f_threads.unlockWO();
  return id;
}

// For sockets created with `activate` false. An id whose thread holds no socket gives false, as
// does an unknown one.
bool unaSocks::activate(uint32_t id) {
  unaSocksThread* thread = getThreadByID(id);
  if (thread == nullptr || thread->threadSocket() == nullptr) return false;
  return thread->start(kStartTimeout);
}

// Uses this object's own lock, not the list's, so closes run one after another. The timeout
// applies separately to the lock and to the stop. True means that the id was found, and the thread
// stays in the list for reuse.
bool unaSocks::closeThread(uint32_t id, int32_t timeout) {
  if (!acquire(false, timeout)) return false;
  unaSocksThread* thread = getThreadByID(id);
  if (thread != nullptr) thread->stop(timeout);
  releaseWO();
  return thread != nullptr;
}

void unaSocks::clear(bool clearServers, bool clearClients) {
  // The ids are collected first and the list is unlocked before any thread is stopped, since each
  // stop may take up to kCloseTimeout and would keep other users of the list waiting.
  std::vector<uint32_t> ids;
  if (f_threads.lock(true, 1000)) {
    for (int32_t i = 0; i < f_threads.count(); ++i) {
      auto* thread = static_cast<unaSocksThread*>(f_threads.getObject(i));
      if (thread == nullptr) continue;
      if ((thread->isServer() && clearServers) || (!thread->isServer() && clearClients)) {
        ids.push_back(thread->id());
      }
    }
    f_threads.unlockRO();
  }
  for (uint32_t id : ids) closeThread(id, kCloseTimeout);
}

int32_t unaSocks::sendData(uint32_t id, const void* data, int32_t size, uint32_t connId, bool,
                           bool noCheck, int32_t timeout) {
  // The timeout limits only the wait for the connection; send is not given it. An acquired
  // connection has to be released on every path, or it stays held.
  unaSocksConnection* connection = getConnection(id, connId, timeout, true);
  if (connection == nullptr) return kSockENOTCONN;
  const int32_t result = connection->send(data, size, noCheck);
  connection->release();
  return result;
}

bool unaSocks::okToWrite(uint32_t id, uint32_t connId, int32_t timeout, bool noCheckState) {
  unaSocksConnection* connection = getConnection(id, connId, timeout, true);
  if (connection == nullptr) return false;
  // The same timeout is used again here, so the whole call can last about twice as long as asked.
  const bool result = connection->okToWrite(timeout, noCheckState);
  connection->release();
  return result;
}

// With `needAcquire` the caller must call release on the result; without it the pointer comes with
// no hold on the connection.
unaSocksConnection* unaSocks::getConnection(uint32_t id, uint32_t connId, int32_t timeout,
                                            bool needAcquire) {
  unaSocksThread* thread = getThreadByID(id);
  if (thread == nullptr) return nullptr;
  return needAcquire ? thread->acquireConnection(connId, timeout)
                     : thread->getConnection(connId, timeout);
}

bool unaSocks::removeConnection(uint32_t id, uint32_t connId) {
  unaSocksThread* thread = getThreadByID(id);
  if (thread == nullptr) return false;
  unaSocketsConnections& connections = thread->connections();
  if (!connections.lock(true, 10000)) return false;
  const int32_t index = connections.indexOfId(connId);
  connections.unlockRO();
  const bool removed = index >= 0 && connections.removeById(connId);
  // A client thread has nothing left to serve after its last connection, so it is closed; a server
  // goes on waiting for new ones. The return value reports only the removal.
  if (!thread->isServer() && connections.count() == 0) closeThread(id, kCloseTimeout);
  return removed;
}

bool unaSocks::getRemoteHostAddr(uint32_t id, uint32_t connId, sockaddr_in& address) {
  unaSocksThread* thread = getThreadByID(id);
  return thread != nullptr && thread->getRemoteHostAddr(connId, address);
}

bool unaSocks::getRemoteHostInfo(uint32_t id, uint32_t connId, std::string& ip, std::string& port) {
  int32_t protocol = 0;
  return getRemoteHostInfoEx(id, connId, ip, port, protocol);
}

bool unaSocks::getRemoteHostInfo(const sockaddr_in* address, std::string& ip, std::string& port) {
  if (address == nullptr) return false;
  ip = ipN2str(address->sin_addr.s_addr);
  // The port is stored in network order: the bytes 1F 90 give "8080".
  port = std::to_string(ntohs(address->sin_port));
  return true;
}

bool unaSocks::getRemoteHostInfoEx(uint32_t id, uint32_t connId, std::string& ip, std::string& port,
                                   int32_t& protocol) {
  sockaddr_in address{};
  if (!getRemoteHostAddr(id, connId, address)) return false;
  // Not through the thread's socket, which a run that ends meanwhile frees.
  unaSocksThread* thread = getThreadByID(id);
  // The thread is looked up again and may be gone by now, in which case the protocol is 0 while
  // the address already obtained is still returned.
  protocol = thread != nullptr ? thread->socketProtocol() : 0;
  return getRemoteHostInfo(&address, ip, port);
}

// Pass `needLock` false when the list's lock is already held. -1 means that the lock was refused;
// 0 stands for no error and also for an unknown id.
int32_t unaSocks::getSocketError(uint32_t id, bool needLock) {
  if (needLock && !f_threads.lock(true, 500)) return -1;
  unaSocksThread* thread = getThreadByID(id);
  const int32_t error = thread != nullptr ? thread->socketError() : 0;
  if (needLock) f_threads.unlockRO();
  return error;
}

// An unknown id stays null through both casts, and the callers test for that.
unaSocksThread* unaSocks::getThreadByID(uint32_t id) {
  return static_cast<unaSocksThread*>(static_cast<unaRootObject*>(f_threads.itemById(id)));
}

unaSocksThread* unaSocks::getThreadByIndex(int32_t index) {
  return static_cast<unaSocksThread*>(f_threads.getObject(index));
}

// The socket is freed when the thread's run ends, so the pointer is good only while that run
// lasts.
unaSocket* unaSocks::getThreadSocket(uint32_t id) {
  unaSocksThread* thread = getThreadByID(id);
  return thread != nullptr ? thread->threadSocket() : nullptr;
}

bool unaSocks::isActive(uint32_t id) {
  unaSocksThread* thread = getThreadByID(id);
  return thread != nullptr && thread->status() == unatsRunning;
}

// The handler runs on the calling thread and receives the caller's data pointer without a copy.
// With no handler set the event is dropped.
void unaSocks::event(unaSocketEvent event, uint32_t id, uint32_t connId, const void* data,
                     uint32_t size) {
  if (f_onEvent) f_onEvent(this, event, id, connId, data, size);
}

}  // namespace taliq::media
