/*
 * Runs STUN transactions on one thread: it picks a server, sends queued requests, matches answers
 * by transaction id and reports each result. req opens the client and queues; startIn waits for
 * the SRV answer, lets nextServer choose and creates the socket, after which execute alternates
 * readData and doYourJob. doYourJob resends, fails over and passes ended requests to
 * notifyResponse, which calls onResponse4 and then signals the event. Where locks nest, the order
 * is f_reqLock, f_srvLock, f_portLock, and no thread may take one of them twice.
 */
#include "media/base/stun_client.h"

#include <arpa/inet.h>

#include <algorithm>

#include "foundation/random.h"
#include "media/base/big_endian.h"
#include "media/base/clock.h"
#include "media/base/socket_layer.h"

namespace taliq::media {
namespace {

// Both sides are in network byte order, so the fields compare without conversion.
bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

constexpr size_t kReceiveSize = 4096;

}  // namespace

std::string stunCodeText(int32_t code) {
  switch (code) {
    case kStunNoAnswer:
      return "no answer";
    case kStunNoMappedAddress:
      return "the answer names no IPv4 address";
    case kStunServerUnresolved:
      return "the server's name has no address";
    case 400:
      return "the answer was a request";
    default:
      return "the server refused with error " + std::to_string(code);
  }
}

// A message shorter than the header returns the default result, code -1 with a zero address.
unaSTUNResult stunParseResponse(std::string_view message) {
  unaSTUNResult result;
  if (message.size() < static_cast<size_t>(kStunHeaderSize)) return result;
  const uint16_t type = be16At(message, 0);
  // The mask keeps the two class bits of the type: a success, 0x0101, leaves 0x0100 and an error,
  // 0x0111, leaves 0x0110, while a request, 0x0001, leaves 0.
  const uint16_t classBits = type & 0x0110;
  if (classBits == 0) {  // a request came back
    result.code = 400;
    return result;
  }
  // An error response carries its code in ERROR-CODE; without one it is a failure, never 200.
  result.code = classBits == 0x0110 ? -1 : 200;
  // The announced length excludes the 20-byte header. Taking the smaller of the two ends keeps the
  // walk inside the bytes received even when the header announces more.
  const size_t end = std::min<size_t>(kStunHeaderSize + be16At(message, 2), message.size());
  bool mapped = false;
  size_t at = kStunHeaderSize;
  while (at + 4 <= end) {
    const uint16_t attribute = be16At(message, at);
    const size_t length = be16At(message, at + 2);
    // An attribute whose value would run past the end stops the walk; what was read before it
    // still counts.
    if (at + 4 + length > end) break;
    const std::string_view value = message.substr(at + 4, length);
    // Only an IPv4 address (family 1) is a mapped address here.
    if ((attribute == kStunAttrMappedAddress || attribute == kStunAttrXorMappedAddress) &&
        length == 8 && static_cast<uint8_t>(value[1]) == 1) {
      uint16_t port = be16At(value, 2);
      uint32_t ip = be32At(value, 4);
      // The XOR form hides the port under the cookie's upper 16 bits and the address under the
      // whole cookie. A port sent as 0x3326 becomes 0x3326 ^ 0x2112 = 0x1234. If both kinds of
      // attribute are present, the later one wins.
      if (attribute == kStunAttrXorMappedAddress) {
        port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
        ip ^= kStunMagicCookie;
      }
      result.port = port;
      result.ip4 = ip;
      mapped = true;
    } else if (attribute == kStunAttrErrorCode && length >= 4) {
      // The hundreds digit is in the low three bits of the third byte and the rest in the fourth:
      // 4 and 1 give 401. This replaces whatever code the message type set.
      result.code = (static_cast<uint8_t>(value[2]) & 0x07) * 100 + static_cast<uint8_t>(value[3]);
    }
    // Values are padded to 4 bytes but the length field does not count the padding: a length of 5
    // advances by 4 + 8 = 12.
    at += 4 + ((length + 3) & ~size_t{3});
  }
  // A success that names no address (or 0.0.0.0) must not read as a mapped address.
  if (result.code == 200 && (!mapped || result.ip4 == 0)) result.code = kStunNoMappedAddress;
  // Callers may use the address only with code 200, so any other outcome clears what an attribute
  // may have set.
  if (result.code != 200) {
    result.ip4 = 0;
    result.port = 0;
  }
  return result;
}

// The header is type (2 bytes), length (2), cookie (4) and id (12), 20 bytes in all. The length
// field holds the padded attribute size without the header, so 5 attribute bytes are announced as
// 8 and the final resize adds the 3 zeros.
std::string stunBuildRequest(std::string_view attributes) {
  const size_t padded = (attributes.size() + 3) & ~size_t{3};
  std::string out;
  appendBe16(out, kStunBindingRequest);
  appendBe16(out, static_cast<uint16_t>(padded));
  appendBe16(out, static_cast<uint16_t>(kStunMagicCookie >> 16));
  appendBe16(out, static_cast<uint16_t>(kStunMagicCookie & 0xFFFF));
  std::string id = SecureRandomBytes(12);
  if (id.size() != 12) {  // getrandom() failed: the ordinary generator still gives fresh ids
    id.clear();
    for (int i = 0; i < 12; ++i) id.push_back(static_cast<char>(Random(256)));
  }
  out += id;
  out.append(attributes);
  out.resize(kStunHeaderSize + padded, '\0');
  return out;
}

// The bytes are built once and every resend reuses them, so a late answer to an earlier send still
// carries the right transaction id. The socket and event are borrowed and have to outlive the
// request.
unaSTUNClient_req::unaSTUNClient_req(uint16_t /*method*/, std::string_view attributes,
                                     unaUdpSocket* socket, unaEvent* event)
    : f_data(stunBuildRequest(attributes)), f_socket(socket), f_event(event) {}

bool unaSTUNClient_req::sameTrans(std::string_view message) {
  if (message.size() < static_cast<size_t>(kStunHeaderSize)) return false;
  // Bytes 4 to 19 are the cookie and the id. A mismatch leaves the request as it was, so the same
  // message can be offered to the next one.
  if (message.substr(4, 16) != std::string_view(f_data).substr(4, 16)) return false;
  f_response.assign(message);
  f_hasResponse = true;
  return true;
}

unaSTUNagent::unaSTUNagent(int32_t proto, std::string port, std::string bind2ip)
    : unaThread(false, 0), f_port(std::move(port)), f_bind2ip(std::move(bind2ip)), f_proto(proto) {}

unaSTUNagent::~unaSTUNagent() { stop(1000, true); }

// The thread has to end before the socket is released, because execute and readData use f_socket
// without a lock.
void unaSTUNagent::BeforeDestruction() {
  close();
  unaThread::BeforeDestruction();
  f_socket.reset();
}

std::string unaSTUNagent::port() const {
  std::lock_guard<std::mutex> guard(f_portLock);
  return f_port;
}

bool unaSTUNagent::open() {
  if (f_active.load() && status() != unatsStopped) return true;
  // doOpen runs while the thread is not running, so it can reset state that the thread will use.
  doOpen();
  // Set before the start because execute clears the flag when it ends; setting it afterwards could
  // mark a thread that has already finished as active.
  f_active = true;
  const bool started = start(10000);
  if (!started) f_active = false;
  return started;
}

void unaSTUNagent::close() {
  stop();
  if (f_socket != nullptr) f_socket->close(true);
  f_active = false;
}

void unaSTUNagent::doOpen() { f_socketError = 0; }

// For TCP the remote port comes from port(), so nextServer has to run first. The casts to
// unaUdpSocket elsewhere rely on protocol 1 creating that type here.
void unaSTUNagent::createSocket() {
  f_socket.reset();
  if (f_proto == 1) {
    f_socket.reset(unaNew<unaUdpSocket>());
  } else {
    f_socket.reset(unaNew<unaTcpSocket>());
    f_socket->setPort(port());
  }
  f_socket->setBindToIP(f_bind2ip);
}

intptr_t unaSTUNagent::execute(int32_t /*globalIndex*/) {
  std::string buffer;
  while (!shouldStop() && f_socket != nullptr) {
    const int32_t count = readData(buffer);
    // The view borrows the buffer and is valid for this pass only, since the next readData
    // overwrites it.
    const std::string_view received(buffer.data(), count > 0 ? static_cast<size_t>(count) : 0);
    if (!doYourJob(received)) sleepThread(100);
  }
  // Clearing the flag lets a later open start the thread again after an idle stop.
  f_active = false;
  return 0;
}

void myDNSClient::onAnswer(unaDNSQuery& query) { f_master->onDNSAnswer(query); }

// The port is copied to the base and kept again in f_defPort, because nextServer overwrites the
// base's f_port with the chosen server's port.
unaSTUNclient::unaSTUNclient(std::string host, int32_t proto, bool useDNSSRV, std::string port,
                             std::string bind2ip)
    : unaSTUNagent(proto, port, std::move(bind2ip)),
      f_defHost(std::move(host)),
      f_defPort(std::move(port)),
      f_useDNSSRV(useDNSSRV) {}

unaSTUNclient::~unaSTUNclient() { stop(1000, true); }

void unaSTUNclient::BeforeDestruction() {
  // The DNS thread calls into this object: it ends first.
  f_dns.reset();
  // The base stops the thread first, so no pass is using the requests cleared below. Those still
  // pending are dropped without onResponse4 or an event signal.
  unaSTUNagent::BeforeDestruction();
  std::lock_guard<std::mutex> guard(f_reqLock);
  f_requests.clear();
}

void unaSTUNclient::doOpen() {
  unaSTUNagent::doOpen();
  {
    std::lock_guard<std::mutex> guard(f_reqLock);
    f_requests.clear();
  }
  if (!f_useDNSSRV) {
    f_dnsDone = true;
    return;
  }
  // Reset before the query goes out: the answer arrives on another thread, and a later reset could
  // erase its completion mark and leave startIn waiting for the full limit.
  f_dnsDone = false;
  {
    std::lock_guard<std::mutex> guard(f_srvLock);
    f_srvList.clear();
    f_srvBrokenList.clear();
  }
  if (f_dns == nullptr) f_dns = unaMake<myDNSClient>(this);
  const std::string name = (f_proto == 1 ? "_stun._udp." : "_stun._tcp.") + f_defHost;
  f_dns->query(name, 33, 0, 1, true);
}

void unaSTUNclient::onDNSAnswer(unaDNSQuery& query) {
  const std::string_view answer = query.resp();
  // The top bit of the third byte marks a DNS message as a response; anything else adds no
  // servers.
  if (query.status() == 0 && answer.size() >= 4 && (static_cast<uint8_t>(answer[2]) & 0x80)) {
    std::vector<const unaDNSRR*> records;
    for (const auto* section : {&query.AN(), &query.NS(), &query.AR()})
      for (const unaDNSRR& record : *section) records.push_back(&record);
    std::lock_guard<std::mutex> guard(f_srvLock);
    for (const unaDNSRR* record : records) {
      const auto* srv = record->isQuestion() ? nullptr : record->rdataAs<unaDNSRR_SRV>();
      if (srv == nullptr) continue;
      // The answer's own A records name the target's address, so it need not be looked up.
      uint32_t ipH = 0;
      for (const unaDNSRR* other : records) {
        const auto* a = other->rdataAs<unaDNSRR_A>();
        if (a != nullptr && other->rname() == srv->target()) ipH = a->ipH();
      }
      f_srvList.emplace_back(srv->target(), std::to_string(srv->port()), srv->priority(),
                             srv->weight(), ipH);
    }
  }
  // Set after the list is filled, and also when the query failed, so that startIn stops waiting
  // and nextServer can fall back to the configured host.
  f_dnsDone = true;
}

std::string unaSTUNclient::currentHost() {
  std::lock_guard<std::mutex> guard(f_srvLock);
  return f_host;
}

sockaddr_in unaSTUNclient::serverAddr() {
  std::lock_guard<std::mutex> guard(f_srvLock);
  return f_srvAddr;
}

std::vector<unaSTUNClient_server> unaSTUNclient::servers() {
  std::lock_guard<std::mutex> guard(f_srvLock);
  return f_srvList;
}

int32_t unaSTUNclient::pendingRequests() {
  std::lock_guard<std::mutex> guard(f_reqLock);
  return static_cast<int32_t>(f_requests.size());
}

// Takes the unbroken SRV entry with the lowest priority number, so 10 goes before 20, and falls
// back to the configured host when none is left. f_srvLock is held throughout, lookups included,
// so callers of serverAddr and currentHost wait until host and address agree.
void unaSTUNclient::nextServer() {
  std::lock_guard<std::mutex> guard(f_srvLock);
  int32_t best = -1;
  uint32_t ipH = 0;
  std::string portText;
  // A listed server whose name has no address is passed over like one that did not answer.
  for (;;) {
    best = -1;
    if (f_useDNSSRV) {
      for (size_t i = 0; i < f_srvList.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        if (std::find(f_srvBrokenList.begin(), f_srvBrokenList.end(), index) !=
            f_srvBrokenList.end())
          continue;
        if (best < 0) {
          best = index;
          continue;
        }
        const unaSTUNClient_server& a = f_srvList[i];
        const unaSTUNClient_server& b = f_srvList[static_cast<size_t>(best)];
        if (a.priority() < b.priority() || (a.priority() == b.priority() && a.weight() < b.weight()))
          best = index;
      }
    }
    if (best < 0) break;
    const unaSTUNClient_server& server = f_srvList[static_cast<size_t>(best)];
    f_host = server.shost();
    portText = server.sport();
    // An address from the answer's own A records saves a lookup; 0 means there was none.
    ipH = server.ipH() != 0 ? server.ipH() : lookupHostH(server.shost());
    if (ipH != 0) break;
    // Each turn marks one more entry as broken, which guarantees that the loop ends.
    f_srvBrokenList.push_back(best);
  }
  if (best < 0) {
    f_host = f_defHost;
    portText = f_defPort;
    f_haveTriedRootSrv = true;
    ipH = lookupHostH(f_defHost);
  }
  // Here -1 stands for the configured host, which has no entry in f_srvList.
  f_srvIndex = best;
  {
    std::lock_guard<std::mutex> portGuard(f_portLock);
    f_port = portText;
  }
  f_srvAddr = {};
  f_srvAddr.sin_family = AF_INET;
  const int32_t port = lookupPort(portText);
  // A port text that cannot be resolved becomes port 0.
  f_srvAddr.sin_port = htons(static_cast<uint16_t>(port < 0 ? 0 : port));
  f_srvAddr.sin_addr.s_addr = htonl(ipH);
}

// Prepares a run on the agent thread. If the SRV answer does not come within kStunSrvWaitMs, the
// list is normally empty and nextServer takes the configured host.
void unaSTUNclient::startIn() {
  if (f_useDNSSRV) {
    const uint64_t mark = timeMarkU();
    while (!f_dnsDone.load() && !shouldStop() && timeElapsed64U(mark) <= kStunSrvWaitMs)
      sleepThread(100);
  }
  // Reset before nextServer, which sets it when it falls back to the configured host.
  f_haveTriedRootSrv = false;
  nextServer();
  createSocket();
  if (f_proto == 1) {
    f_socket->setBindToPort(f_bind2port);
    const int32_t error = f_socket->bind();
    if (error != 0) f_socketError = error;
  } else if (serverAddr().sin_addr.s_addr != 0) {
    // The stream leaves from the bind address (and port) asked for, as a datagram would.
    const sockaddr_in address = serverAddr();
    f_socket->setBindToPort(f_bind2port);
    int32_t error = f_socket->bind();
    if (error == 0) error = f_socket->connect(&address);
    if (error != 0) f_socketError = error;
  }
  // The idle clock starts only now; otherwise a DNS wait of more than 30 s would make the first
  // pass overdue and fail the queued requests.
  f_noJobTM = timeMarkU();
}

void unaSTUNclient::startOut() {
  std::lock_guard<std::mutex> guard(f_srvLock);
  // The next run may try every listed server again.
  f_srvBrokenList.clear();
}

int32_t unaSTUNclient::req(uint16_t method, std::string_view attributes, unaUdpSocket* socket,
                           unaEvent* event) {
  // Requests wait in the list while the thread starts: opening clears the list first.
  if (!open()) return -1;
  std::lock_guard<std::mutex> guard(f_reqLock);
  f_requests.push_back(std::make_unique<unaSTUNClient_req>(method, attributes, socket, event));
  // The index is the position at queueing time; it shifts as doYourJob erases earlier requests.
  return static_cast<int32_t>(f_requests.size()) - 1;
}

// Returns at most one message per pass. Requests with their own socket are polled before the
// agent's socket, under f_reqLock so that req cannot change the vector during the loop.
int32_t unaSTUNclient::readData(std::string& buffer) {
  buffer.resize(kReceiveSize);
  if (f_proto == 2) {
    int32_t size = static_cast<int32_t>(buffer.size());
    if (f_socket->read(buffer.data(), size, 10, false) != 0) return 0;
    return size;
  }
  const sockaddr_in server = serverAddr();
  sockaddr_in from{};
  {
    std::lock_guard<std::mutex> guard(f_reqLock);
    for (const auto& request : f_requests) {
      if (request->hasResponse() || request->socket() == nullptr) continue;
      const int32_t count = request->socket()->recvfrom(
          from, buffer.data(), static_cast<int32_t>(buffer.size()), false, 0, 20);
      // A datagram from another address is dropped and reported as no data.
      if (count > 0) return sameAddress(from, server) ? count : 0;
    }
  }
  auto* socket = static_cast<unaUdpSocket*>(f_socket.get());
  const int32_t count =
      socket->recvfrom(from, buffer.data(), static_cast<int32_t>(buffer.size()), false, 0, 10);
  // Only the current server's answers count.
  return count > 0 && sameAddress(from, server) ? count : 0;
}

bool unaSTUNclient::sendRequest(unaSTUNClient_req& request) {
  int32_t result = 0;
  if (f_proto == 1) {
    unaUdpSocket* socket =
        request.socket() != nullptr ? request.socket() : static_cast<unaUdpSocket*>(f_socket.get());
    result = socket->sendto(serverAddr(), request.f_data.data(),
                            static_cast<int32_t>(request.f_data.size()), 0, 10, false);
  } else {
    result = f_socket->send(request.f_data.data(), static_cast<int32_t>(request.f_data.size()),
                            false);
  }
  // At least 1, so that a sent request never carries the unsent value 0.
  request.f_sentTM = std::max<uint64_t>(timeMarkU(), 1);
  // A failed send counts too, so it is retried on the same schedule and cannot hold off fail-over.
  ++request.f_sentCount;
  return result == 0;
}

bool unaSTUNclient::doYourJob(std::string_view received) {
  const bool overdue = timeElapsed64U(f_noJobTM) > kStunIdleStopMs;
  if (f_proto != 1 && f_proto != 2) received = {};
  bool work = false;
  std::lock_guard<std::mutex> guard(f_reqLock);
  for (auto it = f_requests.begin(); it != f_requests.end();) {
    unaSTUNClient_req& request = **it;
    bool ended = false;
    if (!request.hasResponse() && serverAddr().sin_addr.s_addr == 0) {
      // Sending to 0.0.0.0 would ask this host; a name without an address ends the request.
      request.f_fatalError = true;
      request.f_failCode = kStunServerUnresolved;
      notifyResponse(request);
      ended = true;
    } else if (!request.hasResponse()) {
      if (f_proto == 1) {
        if (request.f_sentCount == 0) {
          // The wait grows with the count: after the third send it is more than 3000 ms. Five
          // sends therefore take 1 + 2 + 3 + 4 + 5 = 15 s before the server is given up.
          sendRequest(request);
        } else if (timeElapsed64U(request.f_sentTM) >
                   static_cast<uint64_t>(request.f_sentCount) * 1000) {
          if (request.f_sentCount < kStunMaxSendsPerServer) {
            sendRequest(request);
          } else if (!f_haveTriedRootSrv) {
            {
              std::lock_guard<std::mutex> srvGuard(f_srvLock);
              // The fallback host has not been tried yet, so f_srvIndex still names a list entry.
              // The inner scope releases f_srvLock before nextServer takes it.
              f_srvBrokenList.push_back(f_srvIndex.load());
            }
            nextServer();
            request.f_sentCount = 0;
            sendRequest(request);
          } else {
            // No server is left; f_failCode still holds its default, kStunNoAnswer.
            request.f_fatalError = true;
          }
        }
      } else if (request.f_sentCount == 0) {
        sendRequest(request);
      }
      if (overdue || !received.empty() || request.f_fatalError) {
        // Each pending request is offered the same bytes, and only the one with the matching id
        // takes them.
        const bool matched = !received.empty() && request.sameTrans(received);
        if (overdue && !matched) request.f_fatalError = true;
        if (matched || request.f_fatalError) {
          notifyResponse(request);
          ended = true;
        }
      }
      if (!ended) work = true;
    }
    // Erasing destroys the request, so this comes after notifyResponse has finished with it.
    it = ended ? f_requests.erase(it) : it + 1;
  }
  if (work) {
    // Any request still pending restarts the idle clock, so the stop below needs 30 s without one.
    f_noJobTM = timeMarkU();
  } else if (overdue) {
    askStop();
  }
  return work;
}

// Runs with f_reqLock held by doYourJob, so an onResponse4 override must not call req or
// pendingRequests: they would lock the same mutex again.
void unaSTUNclient::notifyResponse(unaSTUNClient_req& request) {
  unaSTUNResult result;
  if (!request.f_fatalError && request.hasResponse()) result = stunParseResponse(request.response());
  if (request.f_fatalError) result.code = request.f_failCode;
  unaSocket* socket = request.socket() != nullptr ? request.socket() : f_socket.get();
  sockaddr_in bound{};
  uint16_t boundPort = 0;
  if (socket != nullptr && socket->getSockAddrBound(bound) == 0) boundPort = ntohs(bound.sin_port);
  onResponse4(request, result.code, result.ip4, result.port, boundPort);
  // Signalled last, because the waiting thread reads the results that onResponse4 stored as soon
  // as it wakes.
  if (request.event() != nullptr) request.event()->setState(true);
}

void unaSTUNclient::onResponse4(const unaSTUNClient_req& /*request*/, int32_t /*code*/,
                                uint32_t /*ip4*/, uint16_t /*port*/, uint16_t /*boundPort*/) {}

void mySTUNClient::onResponse4(const unaSTUNClient_req& /*request*/, int32_t code, uint32_t ip4,
                               uint16_t port, uint16_t boundPort) {
  // The fields are atomic because the caller's thread reads them. A failure changes only the code
  // and leaves an earlier address in place.
  f_error = code;
  if (code == 200) {
    f_ip4 = ip4;
    f_mappedPort = port;
    f_boundPort = boundPort;
  }
}

bool getMappedIPPort4(std::string_view host, uint32_t& ip, uint16_t& port, uint16_t& boundPort,
                      std::string_view serverPort, int32_t proto, int32_t timeout, bool useDNSSRV,
                      unaUdpSocket* socket, std::string_view bind2ip, std::string_view bind2port,
                      int32_t* code) {
  // The event outlives the client, whose thread signals it.
  unaEvent event(true, false);
  auto client = unaMake<mySTUNClient>(std::string(host), proto, useDNSSRV,
                                      std::string(serverPort), std::string(bind2ip));
  // Set before req, which starts the thread that reads it in startIn.
  client->setBind2port(std::string(bind2port));
  // Stored up front so that the early returns below already report no answer.
  if (code != nullptr) *code = kStunNoAnswer;
  if (client->req(kStunBindingRequest, {}, socket, &event) < 0) return false;
  // With the default 6000 ms at most the sends at 0, 1 and 3 s fit, so fail-over after 15 s of
  // silence needs a longer time-out.
  if (!event.waitFor(timeout)) return false;
  if (code != nullptr) *code = client->error();
  if (client->error() != 200) return false;
  ip = client->ip4();
  port = client->port4();
  boundPort = client->boundPort();
  return true;
}

}  // namespace taliq::media
