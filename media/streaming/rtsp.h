// unaRTSPClient and unaRTSPServer: RTSP 1.0 (RFC 2326) for the streaming components.
//
// The client queues requests from any thread and sends them one at a time from its own thread
// over one TCP connection per server (scheme, host and port), numbering them with CSeq 1, 2, ...
// per connection. Each request waits up to 14 s (read from gtc, so tests move the clock) for a
// whole response, which goes to onResponse; failures go to onReqError: -2 no connection, -3 not
// writable, -4 no complete response in time. A connection idle for 30 s gets a GET_PARAMETER.
//
// The server runs on unaSocks with four pool threads, keeps one bounded parser per connection
// (http_parser.h), answers OPTIONS, REDIRECT and unknown methods itself, hands the others to
// onRequest, and tears a connection's sessions down through a TEARDOWN when it closes. A request
// that breaks the parser's bounds gets 400 and the connection is dropped. Content-Length counts
// the bytes of the UTF-8 body.
//
// Ownership: make both with unaNew/unaMake and free them with unaFree/unaPtr. Threads: the
// client's onResponse and onReqError run on its thread; the server's onRequest runs on the
// socket server's threads (one connection's requests in order).
#ifndef TALIQ_MEDIA_STREAMING_RTSP_H_
#define TALIQ_MEDIA_STREAMING_RTSP_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "media/base/event.h"
#include "media/base/socket.h"
#include "media/base/socks.h"
#include "media/base/thread.h"
#include "media/streaming/http_parser.h"

namespace taliq::media {

enum unaRTSPMethod : int32_t {
  kRtspDescribe = 0,
  kRtspAnnounce = 1,
  kRtspGetParameter = 2,
  kRtspOptions = 3,
  kRtspPause = 4,
  kRtspPlay = 5,
  kRtspRecord = 6,
  kRtspRedirect = 7,
  kRtspSetup = 8,
  kRtspSetParameter = 9,
  kRtspTeardown = 10,
  kRtspUnknown = 11,
};

inline constexpr int32_t kRtspNoConnection = -2;
inline constexpr int32_t kRtspNotWritable = -3;
inline constexpr int32_t kRtspNoResponse = -4;
inline constexpr uint64_t kRtspResponseWait = 14000;
inline constexpr uint64_t kRtspKeepAlive = 30000;

// The method's name; empty for kRtspUnknown and beyond.
std::string_view rtspMethodName(int32_t method);
// The number of an exact method name; kRtspUnknown when it is none.
int32_t rtspMethodNumber(std::string_view name);

// One connection of the client.
class unaRTSPClientSocket : public unaObject {
 public:
  unaRTSPClientSocket(unaPtr<unaTcpSocket> socket, std::string uri, uint64_t id);
  // Ms since the last activity (the first call marks the time when none was marked).
  uint64_t getIdleTime();
  uint32_t nextSeq() { return f_cseq.fetch_add(1) + 1; }
  bool okSendReq();
  void updateActivityTM();
  static uint64_t uri2id(std::string_view scheme, std::string_view host, int32_t port);

  unaTcpSocket* socket() const { return f_socket.get(); }
  const std::string& uri() const { return f_uri; }
  uint64_t id() const { return f_id; }
  unaHTTPparser& response() { return f_response; }
  int32_t connFailures() const { return f_connFailures; }

 private:
  unaPtr<unaTcpSocket> f_socket;
  uint64_t f_id;
  std::string f_uri;
  unaHTTPparser f_response;
  std::atomic<uint64_t> f_lastActivityTM{0};
  std::atomic<uint32_t> f_cseq{0};
  int32_t f_connFailures = 0;
};

class unaRTSPClient : public unaThread {
 public:
  explicit unaRTSPClient(std::string userAgent);
  ~unaRTSPClient() override;
  // Stops the thread and drops every connection.
  void BeforeDestruction() override;

  // Queues a request (`headers`: extra lines joined by "\r\n", no final one) and starts the
  // thread when it does not run. An empty URI means the URI of the request sent before; a
  // control path is appended after "/". Always 0.
  int32_t sendRequest(int32_t method, std::string_view uri, std::string_view control,
                      std::string_view headers);
  // With an empty URI: stops the thread and drops every connection; otherwise nothing.
  void close(std::string_view uri = {});

  virtual void onResponse(const std::string& /*uri*/, const std::string& /*control*/,
                          unaHTTPparser& /*response*/, int32_t /*method*/) {}
  virtual void onReqError(const std::string& /*uri*/, const std::string& /*control*/,
                          int32_t /*method*/, int32_t /*error*/) {}

 protected:
  intptr_t execute(int32_t globalIndex) override;

 private:
  struct Request {
    std::string uri, control, headers;
    int32_t method = 0;
  };
  int32_t handleRequest(const Request& request);
  unaRTSPClientSocket* setupSocket(const std::string& uri);
  // Queues GET_PARAMETER on connections idle for kRtspKeepAlive ms; the ms until the next
  // connection is due, at most a second.
  int32_t keepAlive();

  std::string f_userAgent;
  std::mutex f_queueLock;
  std::deque<Request> f_requests;
  // Only the client's thread touches the connections while it runs.
  std::map<uint64_t, unaPtr<unaRTSPClientSocket>> f_sockets;
  std::string f_lastURI2;
};

// One connection's parser on the server.
class unaRTSPServerParser : public unaHTTPparser {
 public:
  explicit unaRTSPServerParser(uint32_t id) : f_id(id) {}
  uint32_t id() const { return f_id; }
  uint64_t idleTime() const { return f_idleTime.load(); }
  void markIdle();
  std::mutex& feedLock() { return f_feedLock; }

 private:
  uint32_t f_id;
  std::atomic<uint64_t> f_idleTime{0};
  std::mutex f_feedLock;  // one event thread at a time per connection
};

// How long a server waits for the rest of a request that has begun, and for anything at all
// from a connection (clients keep theirs alive well within a minute).
inline constexpr uint64_t kRtspRequestReadTimeout = 5000;
inline constexpr uint64_t kRtspConnectionIdleTimeout = 120000;
// Connections waiting to be taken by a server.
inline constexpr int32_t kRtspListenBacklog = 128;

class unaRTSPServer : public unaSocks {
 public:
  unaRTSPServer();
  ~unaRTSPServer() override;
  void BeforeDestruction() override;

  // Listens on `port` ("554" when empty or "0"), transport 6 (TCP) or 17 (UDP), bound to
  // `bindTo`, with a backlog of kRtspListenBacklog: 0, or -1 when no server thread could be
  // made or the socket could not listen.
  int32_t open(int32_t transport = 6, std::string_view port = {},
               std::string_view bindTo = "0.0.0.0");
  void close();
  bool active() const { return f_active.load(); }
  uint32_t threadID() const { return f_threadID.load(); }

  // Sends the response to the request's connection.
  void sendResponse(unaRTSPServerParser& request, int32_t code, const std::string& headers,
                    const std::string& body, const std::string& message);
  virtual void handleRequest(int32_t method, const std::string& address,
                             unaRTSPServerParser& request);
  // Fills what the response carries; code 200 "OK" and empty headers and body on entry.
  virtual void onRequest(int32_t /*method*/, const std::string& /*address*/,
                         unaRTSPServerParser& /*request*/, std::string& /*headers*/,
                         std::string& /*body*/, std::string& /*message*/, int32_t& /*code*/) {}

  void event(unaSocketEvent event, uint32_t id, uint32_t connId, const void* data,
             uint32_t size) override;
  // Drops a connection that left a request half sent for kRtspRequestReadTimeout ms, or that
  // has sent nothing at all for kRtspConnectionIdleTimeout ms.
  bool keepConnection(uint32_t id, uint32_t connId, uint64_t idleMs) override;

 private:
  std::shared_ptr<unaRTSPServerParser> parser(uint32_t connId);

  std::mutex f_parsersLock;
  std::map<uint32_t, std::shared_ptr<unaRTSPServerParser>> f_parsers;
  std::atomic<bool> f_active{false};
  std::atomic<uint32_t> f_threadID{0};
  unaEvent f_listenSettled{true, false};  // the server thread listens, or could not
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_RTSP_H_
