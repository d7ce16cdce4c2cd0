/*
 * Speaks RTSP from both ends. The client queues requests, and its own thread sends them one at a
 * time over one connection per scheme, host and port, then reports each through onResponse or
 * onReqError. The server reacts to socket events: each connection has a parser that collects
 * bytes, and every complete request goes through handleRequest to onRequest or a built-in answer,
 * then sendResponse. f_queueLock guards the client's queue, f_parsersLock the server's map of
 * parsers, and each parser's feedLock its contents. The client's f_sockets has no lock, as it
 * belongs to the thread and is cleared only after stop.
 */
#include "media/streaming/rtsp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <functional>

#include "media/base/clock.h"
#include "media/base/socket_layer.h"

namespace taliq::media {
namespace {

// The position in this table is the method number, so the order must agree with the kRtsp
// constants that requests are compared with.
constexpr std::array<std::string_view, 11> kMethods = {
    "DESCRIBE", "ANNOUNCE", "GET_PARAMETER", "OPTIONS", "PAUSE", "PLAY",
    "RECORD",   "REDIRECT", "SETUP",         "SET_PARAMETER", "TEARDOWN"};

// The longest sleep of the client's thread: requests and stops wake it at once, so this only
// bounds how late a keep-alive goes out when the media clock jumps.
constexpr uint64_t kLongestSleep = 1000;

// Strips control characters as well as blanks. The cast matters where char is signed: bytes above
// 127 would be negative there and be stripped too. The result points into the caller's text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view rtspMethodName(int32_t method) {
  return method >= 0 && method < static_cast<int32_t>(kMethods.size()) ? kMethods[method]
                                                                        : std::string_view();
}

// The match is exact, including case: "PLAY" is found, "play" gives kRtspUnknown.
int32_t rtspMethodNumber(std::string_view name) {
  for (size_t i = 0; i < kMethods.size(); ++i)
    if (kMethods[i] == name) return static_cast<int32_t>(i);
  return kRtspUnknown;
}

// ---- client connection ----

unaRTSPClientSocket::unaRTSPClientSocket(unaPtr<unaTcpSocket> socket, std::string uri,
                                         uint64_t id)
    : f_socket(std::move(socket)), f_id(id), f_uri(std::move(uri)) {}

uint64_t unaRTSPClientSocket::getIdleTime() {
  uint64_t mark = f_lastActivityTM.load();
  // Zero means no activity has been noted yet. The clock then starts now, so a new connection
  // reads as just used instead of long idle.
  if (mark == 0) {
    updateActivityTM();
    mark = f_lastActivityTM.load();
  }
  return timeElapsed64U(mark);
}

bool unaRTSPClientSocket::okSendReq() {
  return f_socket->isConnected(10) && f_socket->okToWrite(10, false);
}

// At least 1, because getIdleTime takes 0 for "never set".
void unaRTSPClientSocket::updateActivityTM() { f_lastActivityTM = std::max<uint64_t>(1, timeMarkU()); }

uint64_t unaRTSPClientSocket::uri2id(std::string_view scheme, std::string_view host,
                                     int32_t port) {
  // FNV-1a over "scheme://host:port".
  uint64_t hash = 1469598103934665603ull;
  const std::string key = std::string(scheme) + "://" + std::string(host) + ":" +
                          std::to_string(port);
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// ---- client ----

unaRTSPClient::unaRTSPClient(std::string userAgent)
    : unaThread(false, 0), f_userAgent(std::move(userAgent)) {}

unaRTSPClient::~unaRTSPClient() { stop(3000, true); }

void unaRTSPClient::BeforeDestruction() {
  unaThread::BeforeDestruction();
  close();
}

// Returning 0 only means the request is queued; the outcome comes later, on the client's thread.
// The request is queued before the thread is started or woken, so the thread finds it on its next
// look.
int32_t unaRTSPClient::sendRequest(int32_t method, std::string_view uri, std::string_view control,
                                   std::string_view headers) {
  {
    std::lock_guard<std::mutex> lock(f_queueLock);
    f_requests.push_back(
        Request{std::string(uri), std::string(control), std::string(headers), method});
  }
  if (status() == unatsStopped) start(10000);
  wakeUp();
  return 0;
}

void unaRTSPClient::close(std::string_view uri) {
  if (!uri.empty()) return;
  // The thread works with plain pointers into f_sockets, so it has to end before the map is
  // cleared.
  stop(3000, true);
  f_sockets.clear();
}

// Finds or opens the connection for a URI. The map owns what is returned, so the pointer holds
// only until the entry is erased; null means a URI that cannot be parsed, one without a host, or a
// failed connect.
unaRTSPClientSocket* unaRTSPClient::setupSocket(const std::string& uri) {
  unaURICrack crack;
  if (!crackURI(uri, crack) || crack.r_hostName.empty()) return nullptr;
  const int32_t port = crack.r_port > 0 ? crack.r_port : 554;
  const uint64_t id = unaRTSPClientSocket::uri2id(crack.r_scheme, crack.r_hostName, port);
  auto found = f_sockets.find(id);
  if (found != f_sockets.end()) {
    // Looked at, not waited on: a healthy connection shows no error event to wait for.
    if (found->second->socket()->isConnected(0)) return found->second.get();
    f_sockets.erase(found);  // closed by the server: connect again
  }
  auto socket = unaMake<unaTcpSocket>();
  socket->setHost(crack.r_hostName);
  socket->setPort(port);
  if (socket->connect() != 0) return nullptr;
  auto connection = unaMake<unaRTSPClientSocket>(std::move(socket), uri, id);
  unaRTSPClientSocket* result = connection.get();
  f_sockets[id] = std::move(connection);
  return result;
}

// Sends one request and waits for its response before the next is taken. result records how far it
// got, from no connection through not writable and no response to 0, and anything but 0 goes to
// onReqError with the caller's own URI and control, not the joined one.
int32_t unaRTSPClient::handleRequest(const Request& request) {
  std::string uri(trimmed(request.uri));
  // An empty URI repeats the last one sent, which includes any control part it had.
  if (uri.empty()) uri = f_lastURI2;
  if (!request.control.empty()) uri += "/" + request.control;
  int32_t result = kRtspNoConnection;
  if (unaRTSPClientSocket* connection = setupSocket(uri)) {
    std::string text = std::string(rtspMethodName(request.method)) + " " + uri + " RTSP/1.0\r\n";
    text += "CSeq: " + std::to_string(connection->nextSeq()) + "\r\n";
    // Callers pass header lines without the final line break, which is added here. A break of
    // their own at the end would make an empty line and end the header early.
    if (!request.headers.empty()) text += request.headers + "\r\n";
    if (request.method == kRtspDescribe) text += "Accept: application/sdp\r\n";
    text += "User-Agent: " + f_userAgent + "\r\n\r\n";
    unaHTTPparser& response = connection->response();
    // The parser is reused for each request on the connection, so the previous response must go
    // first or it could pass for the answer to this one.
    response.cleanup();
    unaTcpSocket* socket = connection->socket();
    if (!socket->okToWrite(100, false)) {
      result = kRtspNotWritable;
    } else if (socket->send(text, false) != 0) {
      result = kRtspNotWritable;
    } else {
      f_lastURI2 = uri;
      result = kRtspNoResponse;
      const uint64_t start = timeMarkU();
      char buffer[4096];
      // Reads wait in short slices of 50, so a stop is noticed soon and not only after the whole
      // kRtspResponseWait.
      while (!shouldStop() && timeElapsed64U(start) < kRtspResponseWait) {
        int32_t size = sizeof(buffer);
        const int32_t read = socket->read(buffer, size, 50, false);
        if (read == 0 && size > 0) response.feed(buffer, size);
        // Tested before the check for a closed connection, so a response that arrives in full just
        // before the server closes still counts.
        if (response.getPayloadComplete(true, 0)) {
          onResponse(request.uri, request.control, response, request.method);
          connection->updateActivityTM();
          result = 0;
          break;
        }
        if ((read == 0 && size == 0) || !socket->isActive()) break;  // the server closed
      }
    }
  }
  if (result != 0) onReqError(request.uri, request.control, request.method, result);
  return result;
}

// Queues a GET_PARAMETER for each connection idle too long and returns how long the thread may
// sleep before the next one falls due.
int32_t unaRTSPClient::keepAlive() {
  uint64_t next = kRtspKeepAlive;
  for (auto& [id, connection] : f_sockets) {
    const uint64_t idle = connection->getIdleTime();
    if (idle <= kRtspKeepAlive) {
      // The extra 1 is needed because a connection idle for exactly kRtspKeepAlive is not yet due.
      // With 200 left the sleep is 201; with 5000 left, kLongestSleep cuts it to 1000.
      next = std::min(next, kRtspKeepAlive - idle + 1);
    } else if (connection->okSendReq()) {
      std::lock_guard<std::mutex> lock(f_queueLock);
      f_requests.push_back(Request{connection->uri(), "", "", kRtspGetParameter});
      // Marked as active when queued, not when answered, so the next pass does not queue a second
      // keep-alive while this one waits.
      connection->updateActivityTM();
    }
  }
  return static_cast<int32_t>(std::min(next, kLongestSleep));
}

intptr_t unaRTSPClient::execute(int32_t /*globalIndex*/) {
  while (!shouldStop()) {
    bool handled = false;
    Request next;
    {
      std::lock_guard<std::mutex> lock(f_queueLock);
      if (!f_requests.empty()) {
        // The request is moved out and the lock released before it is handled, so sendRequest
        // never waits for a slow server.
        next = std::move(f_requests.front());
        f_requests.pop_front();
        handled = true;
      }
    }
    if (handled) handleRequest(next);
    const int32_t due = keepAlive();
    // sendRequest and stop wake the sleep, so nothing is polled for.
    if (!handled) sleepThread(due);
  }
  return 0;
}

// ---- server ----

void unaRTSPServerParser::markIdle() { f_idleTime = timeMarkU(); }

unaRTSPServer::unaRTSPServer() : unaSocks(4) {}

unaRTSPServer::~unaRTSPServer() = default;

void unaRTSPServer::BeforeDestruction() {
  close();
  unaSocks::BeforeDestruction();
}

// Opens on the given port, or 554 when it is empty or "0", after closing a server already running.
// Returns 0 only once listening is confirmed, otherwise -1.
int32_t unaRTSPServer::open(int32_t transport, std::string_view port, std::string_view bindTo) {
  if (f_threadID.load() != 0) closeThread(f_threadID.exchange(0), 2700);
  std::string_view listenPort = trimmed(port);
  if (listenPort.empty() || listenPort == "0") listenPort = "554";
  // Cleared before createServer, since the new thread may report its outcome at once and a later
  // reset would wipe that out.
  f_listenSettled.setState(false);
  const uint32_t id = createServer(listenPort, transport == 17 ? IPPROTO_UDP : IPPROTO_TCP, true,
                                   kRtspListenBacklog, 60000, bindTo);
  if (id == 0) return -1;
  f_threadID = id;
  // A port that is taken or an address that is not this machine's must not read as success.
  f_listenSettled.waitFor(10000);
  if (!f_active.load()) {
    closeThread(f_threadID.exchange(0), 2700);
    return -1;
  }
  return 0;
}

// Says whether an idle connection may stay. Below kRtspRequestReadTimeout it may, and at
// kRtspConnectionIdleTimeout it may not; in between it stays only if no partly received request is
// waiting in its parser.
bool unaRTSPServer::keepConnection(uint32_t /*id*/, uint32_t connId, uint64_t idleMs) {
  if (idleMs >= kRtspConnectionIdleTimeout) return false;
  if (idleMs < kRtspRequestReadTimeout) return true;
  auto request = parser(connId & kSocksConnIdMask);
  if (request == nullptr) return true;
  std::lock_guard<std::mutex> lock(request->feedLock());
  return request->dataSize() == 0;
}

void unaRTSPServer::close() {
  // The exchange hands the id to one caller only, so two calls of close cannot both close the same
  // thread.
  const uint32_t id = f_threadID.exchange(0);
  if (id != 0) closeThread(id, 2700);
  clear();
}

// Returns a shared pointer so that the parser outlives the lock, even if a disconnect erases it
// from the map meanwhile.
std::shared_ptr<unaRTSPServerParser> unaRTSPServer::parser(uint32_t connId) {
  std::lock_guard<std::mutex> lock(f_parsersLock);
  auto found = f_parsers.find(connId);
  return found == f_parsers.end() ? nullptr : found->second;
}

void unaRTSPServer::event(unaSocketEvent event, uint32_t id, uint32_t connId, const void* data,
                          uint32_t size) {
  unaSocks::event(event, id, connId, data, size);
  // Parsers are filed under the masked id, so each lookup has to use the same form.
  connId &= kSocksConnIdMask;
  switch (event) {
    case unaseServerListen:
      // Set before the signal: open() reads f_active as soon as it wakes and would shut the server
      // down if it were still false.
      f_active = true;
      f_listenSettled.setState(true);
      break;
    case unaseThreadStartupError:
      // Signals without setting f_active, so open() fails at once and does not sit out its wait.
      f_listenSettled.setState(true);
      break;
    case unaseServerStop:
      f_active = false;
      break;
    case unaseServerConnect: {
      std::lock_guard<std::mutex> lock(f_parsersLock);
      f_parsers[connId] = std::make_shared<unaRTSPServerParser>(connId);
      break;
    }
    case unaseServerData: {
      auto request = parser(connId);
      if (request == nullptr) break;
      bool unusable = false;
      {
        std::lock_guard<std::mutex> lock(request->feedLock());
        request->feed(data, static_cast<int32_t>(size));
        sockaddr_in peer{};
        getRemoteHostAddr(id, connId, peer);
        const std::string address = ipN2str(peer.sin_addr.s_addr);
        // One block of data may hold several requests, or only part of one. Two complete ones give
        // two responses in order; a remainder stays in the parser until more arrives.
        while (request->getPayloadComplete(true, 0)) {
          handleRequest(rtspMethodNumber(request->getReqMethod()), address, *request);
          // Comes after handleRequest, which still reads the request's headers for the response.
          // Without it the loop would find the same request again and never end.
          request->dropIfComplete(0);
        }
        unusable = request->unusable();
        if (unusable) sendResponse(*request, 400, "", "", "Bad Request");
      }
      // Dropping the connection tears its sessions down, which takes the parser again.
      if (unusable) removeConnection(id, connId);
      break;
    }
    case unaseServerDisconnect: {
      auto request = parser(connId);
      if (request == nullptr) break;
      {
        std::lock_guard<std::mutex> lock(request->feedLock());
        // A lost connection is handled as if the client had sent TEARDOWN, so onRequest can end
        // its sessions while the parser still exists. The address is empty here.
        handleRequest(kRtspTeardown, "", *request);
      }
      std::lock_guard<std::mutex> lock(f_parsersLock);
      f_parsers.erase(connId);
      break;
    }
    default:
      break;
  }
}

// Starts from 200 "OK", which onRequest may replace. OPTIONS and REDIRECT are answered here
// without asking it, and so is any method number above kRtspTeardown, with 400.
void unaRTSPServer::handleRequest(int32_t method, const std::string& address,
                                  unaRTSPServerParser& request) {
  request.markIdle();
  int32_t code = 200;
  std::string message = "OK";
  std::string headers;
  std::string body;
  switch (method) {
    case kRtspOptions:
      headers =
          "Public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER, SET_PARAMETER";
      break;
    case kRtspRedirect:
      code = 405;
      message = "S->C only";
      break;
    case kRtspDescribe:
      onRequest(method, address, request, headers, body, message, code);
      // The standard DESCRIBE headers are filled in only if onRequest supplied none; one that sets
      // any must set them all.
      if (headers.empty())
        headers = "Content-Base: " + request.getReqURI() + "\r\nContent-Type: application/sdp";
      break;
    default:
      if (method > kRtspTeardown) {
        code = 400;
        message = "Cant handle " + request.getReqMethod();
      } else {
        onRequest(method, address, request, headers, body, message, code);
      }
      break;
  }
  sendResponse(request, code, headers, body, message);
}

// Builds the reply in one string and sends it to the request's connection. CSeq is copied from the
// request because the client pairs replies with requests by it; Session is copied only if the
// client sent one. Once close() has zeroed f_threadID, nothing is sent.
void unaRTSPServer::sendResponse(unaRTSPServerParser& request, int32_t code,
                                 const std::string& headers, const std::string& body,
                                 const std::string& message) {
  const uint32_t thread = f_threadID.load();
  if (thread == 0) return;
  std::string response = "RTSP/1.0 " + std::to_string(code) + " " + message + "\r\n";
  if (!headers.empty()) response += headers + "\r\n";
  response += "CSeq: " + request.getHeaderValue("CSeq", true) + "\r\n";
  const std::string session = request.getHeaderValue("Session", true);
  if (!session.empty()) response += "Session: " + session + "\r\n";
  // The length counts bytes of the body alone, so a 120-byte description gives "Content-Length:
  // 120".
  if (!body.empty()) response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  response += "\r\n" + body;
  sendData(thread, response.data(), static_cast<int32_t>(response.size()), request.id(), false,
           false, 300);
}

}  // namespace taliq::media
