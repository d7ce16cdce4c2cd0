// STUN Binding requests (RFC 5389) that find the public IPv4 address and port of a socket.
//
// unaSTUNagent is a thread that owns a UDP or TCP socket; unaSTUNclient adds the request list,
// server discovery through DNS SRV records ("_stun._udp." / "_stun._tcp." and the configured
// host), retransmission at 0, 1, 3, 6 and 10 s after the first send to a server, fail-over to
// the next server more than 15 s after it, and a stop 30 s after the last pending request.
// getMappedIPPort4 wraps it in one blocking call.
//
// Safe forms: the transaction id comes from getrandom() and padding bytes are zero; a UDP
// response counts only when it comes from the current server's address and port; the walk over
// the attributes reads every attribute that fits in the announced length; an error response
// without ERROR-CODE fails with code -1 (address and port 0).
//
// Time-outs are measured with gtc (clock.h), whose tick tests may replace.
//
// Ownership and threads: the client owns its requests, its server list and its DNS client;
// it does not own a socket or event handed to req. req may be called from any thread; sending,
// receiving, server choice, onResponse4 and the event signal run on the agent thread;
// onDNSAnswer on the DNS client's thread. Make agents with unaNew/unaMake and free them with
// unaFree/unaPtr.
#ifndef TALIQ_MEDIA_BASE_STUN_CLIENT_H_
#define TALIQ_MEDIA_BASE_STUN_CLIENT_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/dns_client.h"
#include "media/base/event.h"
#include "media/base/object.h"
#include "media/base/socket.h"
#include "media/base/thread.h"
#include "media/base/udp_socket.h"

namespace taliq::media {

inline constexpr uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr int32_t kStunHeaderSize = 20;
inline constexpr uint16_t kStunBindingRequest = 0x0001;
inline constexpr uint16_t kStunAttrMappedAddress = 1;
inline constexpr uint16_t kStunAttrErrorCode = 9;
inline constexpr uint16_t kStunAttrXorMappedAddress = 32;
inline constexpr int32_t kStunMaxSendsPerServer = 5;
inline constexpr uint64_t kStunIdleStopMs = 30000;
inline constexpr uint64_t kStunSrvWaitMs = 40000;

// Codes of a request that ended without a mapped address (besides 400 and ERROR-CODE values).
inline constexpr int32_t kStunNoAnswer = -1;          // no (usable) answer from any server
inline constexpr int32_t kStunNoMappedAddress = -2;   // a success naming no IPv4 address
inline constexpr int32_t kStunServerUnresolved = -3;  // the server's name has no address

// Words for a code other than 200, for people.
std::string stunCodeText(int32_t code);

// What a response says: the code (200, an ERROR-CODE value, 400 for a request, -1 for an
// error response without ERROR-CODE, kStunNoMappedAddress for a success without an IPv4
// MAPPED-ADDRESS or XOR-MAPPED-ADDRESS) and, for 200, the mapped IPv4 address (host order)
// and port. `received` bytes of `message` are read, within the length its header announces.
struct unaSTUNResult {
  int32_t code = -1;
  uint32_t ip4 = 0;
  uint16_t port = 0;
};
unaSTUNResult stunParseResponse(std::string_view message);

// A Binding request of 20 bytes plus `attributes` padded with zeros to a multiple of 4, with a
// fresh transaction id.
std::string stunBuildRequest(std::string_view attributes);

class unaSTUNClient_server {
 public:
  unaSTUNClient_server(std::string host, std::string port, uint16_t priority, uint16_t weight,
                       uint32_t ipH)
      : f_shost(std::move(host)), f_sport(std::move(port)), f_priority(priority),
        f_weight(weight), f_ipH(ipH) {}
  const std::string& shost() const { return f_shost; }
  const std::string& sport() const { return f_sport; }
  uint16_t priority() const { return f_priority; }
  uint16_t weight() const { return f_weight; }
  // The target's address from the answer's A records (host order), 0 when it gave none.
  uint32_t ipH() const { return f_ipH; }

 private:
  std::string f_shost;
  std::string f_sport;
  uint16_t f_priority;
  uint16_t f_weight;
  uint32_t f_ipH;
};

class unaSTUNClient_req {
 public:
  unaSTUNClient_req(uint16_t method, std::string_view attributes, unaUdpSocket* socket,
                    unaEvent* event);

  // True when `message` carries this request's cookie and transaction id; the message then
  // becomes the response.
  bool sameTrans(std::string_view message);

  const std::string& request() const { return f_data; }
  unaUdpSocket* socket() const { return f_socket; }
  unaEvent* event() const { return f_event; }
  const std::string& response() const { return f_response; }
  bool hasResponse() const { return f_hasResponse; }
  bool fatalError() const { return f_fatalError; }

 private:
  friend class unaSTUNclient;
  std::string f_data;
  uint64_t f_sentTM = 0;
  int32_t f_sentCount = 0;
  unaUdpSocket* f_socket;
  unaEvent* f_event;
  std::string f_response;
  bool f_hasResponse = false;
  bool f_fatalError = false;
  int32_t f_failCode = kStunNoAnswer;  // the code of a fatal error
};

class unaSTUNagent : public unaThread {
 public:
  // proto 1 UDP, 2 TCP; the thread does not run until open.
  unaSTUNagent(int32_t proto, std::string port, std::string bind2ip);
  ~unaSTUNagent() override;
  void BeforeDestruction() override;

  // True at once when active; else doOpen and the thread start (10000 ms).
  bool open();
  // Stops the thread and closes the socket.
  void close();

  bool active() const { return f_active.load(); }
  int32_t proto() const { return f_proto; }
  std::string port() const;
  int32_t socketError() const { return f_socketError.load(); }

 protected:
  virtual void doOpen();
  // Bytes read into `buffer` (0 when none).
  virtual int32_t readData(std::string& buffer) = 0;
  // One pass of request work with the bytes received; true when there was work.
  virtual bool doYourJob(std::string_view received) = 0;
  // Makes the socket for the protocol (TCP: remote port f_port); bind address f_bind2ip.
  void createSocket();
  intptr_t execute(int32_t globalIndex) override;

  std::unique_ptr<unaSocket, unaFreer> f_socket;
  std::atomic<bool> f_active{false};
  mutable std::mutex f_portLock;
  std::string f_port;
  std::string f_bind2ip;
  int32_t f_proto;
  std::atomic<int32_t> f_socketError{0};
};

class unaSTUNclient;

// The client's DNS client: passes every finished query to its master's onDNSAnswer.
class myDNSClient : public unaDNSClient {
 public:
  explicit myDNSClient(unaSTUNclient* master)
      : unaDNSClient({}, unaDnsTR_UDP_then_TCP), f_master(master) {}

 protected:
  void onAnswer(unaDNSQuery& query) override;

 private:
  unaSTUNclient* f_master;
};

class unaSTUNclient : public unaSTUNagent {
 public:
  unaSTUNclient(std::string host, int32_t proto = 1, bool useDNSSRV = true,
                std::string port = "3478", std::string bind2ip = "0.0.0.0");
  ~unaSTUNclient() override;
  void BeforeDestruction() override;

  // Opens the client and queues a Binding request; its index, or -1 when the client cannot
  // open. `socket` (UDP only) sends and receives instead of the agent's socket; `event` is
  // signalled when the request ends. Neither is owned.
  int32_t req(uint16_t method = kStunBindingRequest, std::string_view attributes = {},
              unaUdpSocket* socket = nullptr, unaEvent* event = nullptr);

  // Takes the SRV records of a finished query (DNS client thread).
  virtual void onDNSAnswer(unaDNSQuery& query);

  const std::string& host() const { return f_defHost; }
  std::string bind2port() const { return f_bind2port; }
  void setBind2port(std::string value) { f_bind2port = std::move(value); }
  // The current server's host text and address.
  std::string currentHost();
  sockaddr_in serverAddr();
  int32_t srvIndex() const { return f_srvIndex.load(); }
  bool dnsDone() const { return f_dnsDone.load(); }
  // Copies of the servers found through SRV.
  std::vector<unaSTUNClient_server> servers();
  int32_t pendingRequests();

 protected:
  // Called once per ended request on the agent thread: the code (200 success, an error code,
  // -1 failure), the mapped address (host order) and port, and the local port of the socket.
  virtual void onResponse4(const unaSTUNClient_req& request, int32_t code, uint32_t ip4,
                           uint16_t port, uint16_t boundPort);
  virtual void onResponse6() {}

  void doOpen() override;
  int32_t readData(std::string& buffer) override;
  bool doYourJob(std::string_view received) override;
  void startIn() override;
  void startOut() override;

 private:
  // Chooses the next server (see the .cpp); false when its address is unusable.
  void nextServer();
  bool sendRequest(unaSTUNClient_req& request);
  void notifyResponse(unaSTUNClient_req& request);

  std::string f_defHost;
  std::string f_defPort;
  std::string f_bind2port = "0";
  bool f_useDNSSRV;
  unaPtr<myDNSClient> f_dns;
  std::mutex f_srvLock;  // guards f_srvList, f_srvAddr and f_host
  std::vector<unaSTUNClient_server> f_srvList;
  std::vector<int32_t> f_srvBrokenList;
  std::atomic<bool> f_dnsDone{false};
  sockaddr_in f_srvAddr{};
  std::atomic<int32_t> f_srvIndex{-1};
  bool f_haveTriedRootSrv = false;
  std::mutex f_reqLock;  // guards f_requests
  std::vector<std::unique_ptr<unaSTUNClient_req>> f_requests;
  std::string f_host;
  uint64_t f_noJobTM = 0;
};

// Keeps the outcome of its last request.
class mySTUNClient : public unaSTUNclient {
 public:
  using unaSTUNclient::unaSTUNclient;
  int32_t error() const { return f_error.load(); }
  uint32_t ip4() const { return f_ip4.load(); }
  uint16_t port4() const { return f_mappedPort.load(); }
  uint16_t boundPort() const { return f_boundPort.load(); }

 protected:
  void onResponse4(const unaSTUNClient_req& request, int32_t code, uint32_t ip4, uint16_t port,
                   uint16_t boundPort) override;

 private:
  std::atomic<int32_t> f_error{-1};
  std::atomic<uint32_t> f_ip4{0};
  std::atomic<uint16_t> f_mappedPort{0};
  std::atomic<uint16_t> f_boundPort{0};
};

// One Binding request through a mySTUNClient, waiting up to `timeout` ms: true with the
// mapped address (host order), the mapped port and the local port when the code is 200; the
// outputs are left as they were otherwise. `code`, when given, receives the request's code
// (kStunNoAnswer also when the time-out passed first).
bool getMappedIPPort4(std::string_view host, uint32_t& ip, uint16_t& port, uint16_t& boundPort,
                      std::string_view serverPort = "3478", int32_t proto = 1,
                      int32_t timeout = 6000, bool useDNSSRV = true,
                      unaUdpSocket* socket = nullptr, std::string_view bind2ip = "0.0.0.0",
                      std::string_view bind2port = "0", int32_t* code = nullptr);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_STUN_CLIENT_H_
