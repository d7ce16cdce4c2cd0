// unaSocks: TCP and UDP servers and clients on a pool of socket threads, reporting everything
// that happens on them through one event callback.
//
// Each socket thread owns one socket (a listening TCP socket, a bound UDP socket, or a client
// socket) and the connections made over it: accepted TCP connections and UDP senders of a
// server (ids 4001, 4002, ... per run) or the single connection of a client (id 4000). Received
// data is copied once into a pooled buffer and handed to the owner on the thread's
// packet-storm thread (packet_storm.h), in arrival order, at most four per pass.
//
// Events (unaSocketEvent) and the thread they come on:
//   unaseServerListen       socket thread, after listen (TCP) or bind (UDP); connId 0
//   unaseServerStop         socket thread of a server, when its run ends; connId 0
//   unaseServerConnect      socket thread: an accepted TCP connection (no data) or a datagram
//                           from a new UDP sender (data: its sockaddr_in, size 16)
//   unaseServerData         packet-storm thread; connId | kSocksDataMark
//   unaseServerDisconnect   the thread that removes a server connection (socket thread, or a
//                           caller of removeConnection)
//   unaseClientConnect      socket thread of a client after connect; connId 4000
//   unaseClientData         packet-storm thread; connId | kSocksDataMark
//   unaseClientDisconnect   socket thread of a client when its run ends; connId 4000
//   unaseThreadStartupError socket thread when listen, bind or connect failed; connId 3999 for
//                           a server, 4000 for a client; socketError() tells why
//   unaseThreadAdjustSocketOptions  socket thread before listen/connect events and (TCP) each
//                           accepted connection: connId is the system handle, data the value 1
//                           for the thread's own socket or 0 for an accepted one (not a pointer)
// Data events carry the connection id with its top byte set (kSocksDataMark); receivers take
// the low 24 bits (kSocksConnIdMask). The data pointer of a data event is valid only during the
// call.
//
// Ownership: create unaSocks with unaNew/unaMake and free it with unaFree/unaPtr (its
// BeforeDestruction stops every thread while a subclass's `event` still stands). It owns its
// threads; a thread owns its socket while it has one (then it is busy in the pool), its
// connections and its packet-storm thread. Pointers that getThreadByID, getThreadSocket and
// getConnection (without needAcquire) return are borrowed: valid while the thread keeps its
// socket, or the connection its place in the list. An acquired connection stays valid until
// release().
//
// The onEvent handler runs on the socket and packet-storm threads until the object is freed:
// whatever it uses must outlive the unaSocks.
//
// Thread safety: any thread may call any public operation. Lock order: unaSocks's own lock, the
// thread list, a thread's connection list, a connection; nothing takes a list's lock while
// holding a connection. Waits follow the runtime's timed locks (see each operation).
#ifndef TALIQ_MEDIA_BASE_SOCKS_H_
#define TALIQ_MEDIA_BASE_SOCKS_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "media/base/event.h"
#include "media/base/id_list.h"
#include "media/base/object.h"
#include "media/base/socket.h"
#include "media/base/thread.h"

namespace taliq::media {

class unaSocks;
class unaSocksThread;
class unaSocksPacketStormThread;

enum unaSocketEvent : int32_t {
  unaseServerListen = 0,
  unaseServerStop = 1,
  unaseServerConnect = 2,
  unaseServerData = 3,
  unaseServerDisconnect = 4,
  unaseClientConnect = 5,
  unaseClientData = 6,
  unaseClientDisconnect = 7,
  unaseThreadStartupError = 8,
  unaseThreadAdjustSocketOptions = 9,
};

inline constexpr uint32_t kSocksDataMark = 0x7F000000u;
inline constexpr uint32_t kSocksConnIdMask = 0x00FFFFFFu;
// The first connection id of a run: a client's connection; a server's first is one more.
inline constexpr uint32_t kSocksFirstConnId = 4000;
// Thread ids start here; the pool holds at most kSocksMaxThreads.
inline constexpr uint32_t kSocksFirstThreadId = 72;
inline constexpr int32_t kSocksMaxThreads = 256;

using unaSocksOnEventEvent = std::function<void(unaSocks* sender, unaSocketEvent event, uint32_t id,
                                                uint32_t connId, const void* data, uint32_t size)>;

// One accepted TCP connection, one UDP sender of a server, or the single connection of a
// client. Made and freed by its socket thread (or removeConnection); others acquire it.
class unaSocksConnection : public unaObject {
 public:
  // `socket` is the accepted socket (owned, freed with the connection) or the thread's own
  // socket (not owned). Without `address` the socket's own peer address is taken.
  unaSocksConnection(unaSocksThread* thread, uint32_t connId, unaSocket* socket, bool ownsSocket,
                     const sockaddr_in* address);
  ~unaSocksConnection() override;
  // Marks it destroying under its exclusive lock (2000 ms), waits 100 ms for users that got in
  // before and then until every user has left release() (at most 5000 ms), drops its
  // undelivered data, fires unaseServerDisconnect for a server and frees an owned socket.
  void BeforeDestruction() override;

  // The shared lock within `timeout` ms; false once destruction began. Counted as a user from
  // before the attempt until release() has finished, which destruction waits for (5000 ms).
  bool acquire(int32_t timeout);
  void release();
  // A UDP server's connection sends one datagram to its address (time-out 10 ms); others send on
  // the socket (readiness check skipped for `noCheck` and datagram sockets): 0, kSockENOBUFS
  // when not writable within 1 ms, or an error code (11 when the peer stopped taking data).
  int32_t send(const void* data, int32_t size, bool noCheck);
  bool okToWrite(int32_t timeout, bool noCheckState);
  // Same port and IPv4 address.
  bool compareAddr(const sockaddr_in& address) const;
  const sockaddr_in& getAddr() const { return f_addr; }
  // Stamps the activity time; getTimeout gives the milliseconds since.
  void resetTimeout();
  uint64_t getTimeout() const;
  uint32_t connId() const { return f_connId; }
  unaSocket* threadSocket() const { return f_threadSocket; }
  unaSocksThread* thread() const { return f_thread; }

 private:
  unaSocksThread* const f_thread;
  unaSocket* const f_threadSocket;
  bool f_ownsSocket;
  sockaddr_in f_addr{};
  const uint32_t f_connId;
  std::atomic<uint64_t> f_lpStamp{0};
  // Threads between acquire() and the end of release().
  std::atomic<int32_t> f_users{0};
  static constexpr int32_t kUsersWait = 5000;
};

// A thread's connections by id (owning).
class unaSocketsConnections : public unaIdList {
 public:
  unaSocketsConnections();

 protected:
  int64_t getId(void* item) override;
};

// One socket thread of the pool: free while it has no socket.
class unaSocksThread : public unaThread {
 public:
  unaSocksThread(unaSocks* socks, uint32_t id);
  ~unaSocksThread() override;
  // Stops the thread (30000 ms), then the base's steps.
  void BeforeDestruction() override;

  uint32_t id() const { return f_id; }
  unaSocks* socks() const { return f_socks; }
  bool isServer() const { return f_isServer.load(); }
  // The protocol of the socket of the latest run (IPPROTO_TCP or IPPROTO_UDP; 0 before the
  // first), readable while the run ends and frees its socket.
  int32_t socketProtocol() const { return f_protocol.load(); }
  int32_t backLog() const { return f_backlog.load(); }
  int32_t udpConnectionTimeout() const { return f_udpConnectionTimeout.load(); }
  void setUdpConnectionTimeout(int32_t value) { f_udpConnectionTimeout.store(value); }
  // The start-up error, or the error that stopped a client; 0 otherwise.
  int32_t socketError() const { return f_socketError.load(); }
  // The thread's socket; null while the thread is free in the pool.
  unaSocket* threadSocket() const { return f_socket.load(); }
  // Set after each start-up attempt, reset when the run ends.
  unaEvent& initDone() { return f_initDone; }
  unaSocketsConnections& connections() { return f_connections; }

  // Gives the thread `socket` (owned) unless it has one already; false then (the caller keeps
  // it).
  bool claim(unaSocket* socket, bool isServer, int32_t backlog, int32_t udpConnectionTimeout);
  // Frees the socket, which returns the thread to the pool.
  void releaseSocket();

  // The connection with that id (not acquired); null when absent or the list's lock is not had
  // within `timeout` ms.
  unaSocksConnection* getConnection(uint32_t connId, int32_t timeout);
  // The connection with that id, acquired within `timeout` ms (list, then connection); the
  // caller releases it.
  unaSocksConnection* acquireConnection(uint32_t connId, int32_t timeout);
  // The first connection with that port and IPv4 address, acquired (130 ms) when asked; null
  // when absent or a lock is refused (list 1090 ms).
  unaSocksConnection* getConnectionByAddr(const sockaddr_in& address, bool needAcquire);
  // The remote address of a server's connection (2000 ms) or of a client's first connection.
  bool getRemoteHostAddr(uint32_t connId, sockaddr_in& address);
  // Sends nothing here: kSockENOTCONN.
  virtual int32_t sendDataTo(uint32_t connId, const void* data, int32_t size);
  // A positive value becomes the counter and is returned; 0 returns it; a negative value
  // increments it atomically and returns the new value.
  uint32_t newConnId(int32_t value);
  // Drops the connection's undelivered data; for a server, fires unaseServerDisconnect.
  void onConnectionRemove(uint32_t connId);
  // The packet-storm thread of the current run (null outside a run).
  unaSocksPacketStormThread* packetStorm() const { return f_psThread.load(); }

 protected:
  intptr_t execute(int32_t globalIndex) override;
  virtual bool doGetRemoteHostAddr(uint32_t connId, sockaddr_in& address);

 private:
  friend class unaSocks;

  // Removes (and frees) the connection of a non-zero address, for a server, then tells
  // whether `code` is fatal; a fatal code with `stop` becomes socketError and stops the thread.
  bool checkSocketError(int32_t code, const sockaddr_in* address, bool stop);
  bool removeConnectionById(uint32_t connId);
  bool startUp(unaSocket* socket);
  void endRun(bool client);
  void tcpServerPass(unaSocket* socket, int32_t& period, uint32_t receiveSize);
  void udpServerPass(unaSocket* socket, int32_t& period, int32_t& rotation);
  void clientPass(unaSocket* socket, int32_t& period, uint32_t receiveSize);
  void fire(unaSocketEvent event, uint32_t connId, const void* data, uint32_t size);

  unaSocks* const f_socks;
  const uint32_t f_id;
  std::atomic<int32_t> f_udpConnectionTimeout{0};
  std::atomic<int32_t> f_backlog{0};
  std::atomic<bool> f_isServer{false};
  std::atomic<int32_t> f_protocol{0};
  std::atomic<uint32_t> f_lastConnectionIdInt{kSocksFirstConnId};
  std::atomic<int32_t> f_socketError{0};
  std::atomic<unaSocket*> f_socket{nullptr};
  unaEvent f_initDone{true, false};
  unaSocketsConnections f_connections;
  std::atomic<unaSocksPacketStormThread*> f_psThread{nullptr};
  uint64_t f_idleCheckTM = 0;  // the TCP server pass's last keepConnection round
};

// The threads of one unaSocks by id (owning).
class unaSocksThreads : public unaIdList {
 public:
  unaSocksThreads();

 protected:
  int64_t getId(void* item) override;
};

class unaSocks : public unaObject {
 public:
  // Starts the socket layer (257) when no layer object exists, and shuts it down when freed.
  // The pool gets `threadsInPool` threads (1..256).
  explicit unaSocks(int32_t threadsInPool = 5);
  ~unaSocks() override;
  // clear of servers and clients, frees the threads, shuts the layer down when started here.
  void BeforeDestruction() override;

  // Resizes the pool to 1..256 threads under the thread list's exclusive lock (100 ms; nothing
  // when refused): shrinking frees every thread without a socket; growing appends threads with
  // the next ids.
  void setPoolSize(int32_t threadsInPool);
  int32_t poolSize() const { return f_threadPoolSize.load(); }

  // A server on `port` (protocol 6 TCP, 17 UDP; bound to `bindToIP`) on a free pool thread,
  // started (10000 ms) when `activate`: its thread id, or 0 (no free thread and no room to
  // grow, another protocol, or the thread list's lock not had within 1000 ms). A UDP server
  // drops a sender idle longer than `udpConnectionTimeout` ms (never for 0 or less).
  uint32_t createServer(std::string_view port, int32_t protocol = IPPROTO_TCP, bool activate = true,
                        int32_t backlog = SOMAXCONN, int32_t udpConnectionTimeout = 0,
                        std::string_view bindToIP = "0.0.0.0");
  // A client of `host`:`port`, bound to `bindToIP`:`bindToPort` (UDP), as createServer.
  uint32_t createConnection(std::string_view host, std::string_view port,
                            int32_t protocol = IPPROTO_TCP, bool activate = true,
                            std::string_view bindToIP = "0.0.0.0",
                            std::string_view bindToPort = "0");
  // Starts (10000 ms) a thread that still has its socket.
  bool activate(uint32_t id);
  // Stops the thread within `timeout` ms under this object's lock; whether it exists.
  bool closeThread(uint32_t id, int32_t timeout = 2700);
  // closeThread (2700 ms) of every server and/or client thread.
  void clear(bool clearServers = true, bool clearClients = true);

  // Sends on the connection (acquired within `timeout` ms): 0 or an error code, kSockENOTCONN
  // when there is no such connection. `asynch` has no effect.
  int32_t sendData(uint32_t id, const void* data, int32_t size, uint32_t connId,
                   bool asynch = false, bool noCheck = false, int32_t timeout = 1000);
  bool okToWrite(uint32_t id, uint32_t connId, int32_t timeout = 1000, bool noCheckState = false);
  // The connection; with `needAcquire` acquired within `timeout` ms (release it).
  unaSocksConnection* getConnection(uint32_t id, uint32_t connId, int32_t timeout = 1000,
                                    bool needAcquire = true);
  // Removes and frees the connection (unaseServerDisconnect for a server); a client left with
  // no connection is closed (2700 ms).
  bool removeConnection(uint32_t id, uint32_t connId);
  bool getRemoteHostAddr(uint32_t id, uint32_t connId, sockaddr_in& address);
  bool getRemoteHostInfo(uint32_t id, uint32_t connId, std::string& ip, std::string& port);
  static bool getRemoteHostInfo(const sockaddr_in* address, std::string& ip, std::string& port);
  // Address as above and the protocol of the thread's socket (IPPROTO_TCP or IPPROTO_UDP).
  bool getRemoteHostInfoEx(uint32_t id, uint32_t connId, std::string& ip, std::string& port,
                           int32_t& protocol);
  // The thread's socketError; 0 without such a thread; -1 when `needLock` and the thread list's
  // shared lock is refused (500 ms).
  int32_t getSocketError(uint32_t id, bool needLock = true);
  unaSocksThread* getThreadByID(uint32_t id);
  unaSocksThread* getThreadByIndex(int32_t index);
  unaSocket* getThreadSocket(uint32_t id);
  // The thread is running.
  bool isActive(uint32_t id);
  int32_t threadCount() { return f_threads.count(); }

  bool enter(bool ro, int32_t timeout) { return acquire(ro, timeout); }
  void leaveRO() { releaseRO(); }
  void leaveWO() { releaseWO(); }

  // Fires onEvent; subclasses override it to take the events themselves.
  virtual void event(unaSocketEvent event, uint32_t id, uint32_t connId, const void* data,
                     uint32_t size);
  // Asked on a TCP server's thread, about once a second, for each connection that has sent
  // nothing for `idleMs` ms (at least a second): false drops it (unaseServerDisconnect). Every
  // connection is kept here.
  virtual bool keepConnection(uint32_t /*id*/, uint32_t /*connId*/, uint64_t /*idleMs*/) {
    return true;
  }
  // Set before any thread starts.
  void setOnEvent(unaSocksOnEventEvent handler) { f_onEvent = std::move(handler); }

 private:
  // A free pool thread that takes `socket`; grows the pool when allowed. Null when none.
  unaSocksThread* getThreadFromPool(bool grow, unaSocket* socket, bool isServer, int32_t backlog,
                                    int32_t udpConnectionTimeout);
  uint32_t place(unaSocket* socket, bool isServer, bool activate, int32_t backlog,
                 int32_t udpConnectionTimeout);

  bool f_master = false;
  std::atomic<int32_t> f_threadPoolSize{0};
  std::atomic<uint32_t> f_lastThreadID{kSocksFirstThreadId};
  unaSocksThreads f_threads;
  unaSocksOnEventEvent f_onEvent;
  bool f_cleared = false;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_SOCKS_H_
