/*
 * Runs DNS queries through a polling loop on the client thread. A query enters f_incoming under
 * the lock, moves to the thread's own f_queries, and is issued, read and parsed there until pop
 * either ends it or resets it for another try. Its status, send mark and surviving socket are the
 * state that steers this: a mark of 0 means ready to send, a nonzero status means failure, and the
 * socket tells which transport was used last.
 */
#include "media/base/dns_client.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>

#include "foundation/random.h"
#include "media/base/clock.h"
#include "media/base/net_settings.h"
#include "media/base/socket_layer.h"

namespace taliq::media {
namespace {

// CR and LF each end a line, so CRLF yields an extra empty piece, which is dropped along with
// blank lines: "a\r\n b " gives "a" and "b".
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// Reads the id in network byte order, 0x12 0x34 giving 0x1234. The caller must make sure that two
// bytes are there.
uint16_t messageId(std::string_view message) {
  return static_cast<uint16_t>((static_cast<uint8_t>(message[0]) << 8) |
                               static_cast<uint8_t>(message[1]));
}

constexpr size_t kUdpReceiveSize = 4096;
constexpr size_t kTcpGrowStep = 512;

}  // namespace

unaDNSQuery::unaDNSQuery(uint16_t id, std::string_view dnsServers, std::string_view resources,
                         uint16_t qtype, uint8_t opCode, uint16_t qClass, bool recurse,
                         unaDNS_transport transport)
    : f_id(id),
      f_dnsServers(splitLines(dnsServers)),
      f_resources(splitLines(resources)),
      f_qtype(qtype),
      f_opCode(opCode),
      f_qClass(qClass),
      f_recurse(recurse),
      f_transport(transport) {
  uint16_t questions = 0;
  const std::string message =
      dnsBuildRequest(f_id, f_resources, f_qtype, f_opCode, f_qClass, f_recurse, questions);
  // The length goes in front, high byte first, as DNS over TCP requires: a 29-byte message gets 00
  // 1D. UDP sends and req() skip these two bytes.
  f_req.push_back(static_cast<char>(message.size() >> 8));
  f_req.push_back(static_cast<char>(message.size() & 0xFF));
  f_req += message;
  f_prepared = true;
}

unaDNSQuery::~unaDNSQuery() = default;

// The pointer leads into f_sections, so it is good only until reset clears them or the query is
// freed.
const unaDNSRR* unaDNSQuery::getRR(int32_t rindex, int32_t section) const {
  const std::vector<unaDNSRR>* lists[4] = {&f_sections.QD, &f_sections.AN, &f_sections.NS,
                                           &f_sections.AR};
  if (section < 0 || section > 3 || rindex < 0) return nullptr;
  const std::vector<unaDNSRR>& list = *lists[section];
  return static_cast<size_t>(rindex) < list.size() ? &list[static_cast<size_t>(rindex)] : nullptr;
}

std::string_view unaDNSQuery::req() const { return std::string_view(f_req).substr(2); }

std::string_view unaDNSQuery::resp() const {
  if (!f_answered) return {};
  return std::string_view(f_buf).substr(f_respStart, f_respSize);
}

// Takes the first server in the list, so callers check beforehand that the list is not empty. A
// lookup error becomes the status; an unusable or all-zero address gives -1.
bool unaDNSQuery::serverAddress(sockaddr_in& address) {
  std::string ip;
  const int32_t error = lookupHost(f_dnsServers.front(), ip);
  if (error != 0) {
    f_status = error;
    return false;
  }
  address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(kDnsPort);
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 || address.sin_addr.s_addr == 0) {
    f_status = -1;
    return false;
  }
  return true;
}

// The sockets serve as the memory of the last try, because issueUDP drops the TCP socket and
// issueTCP drops the UDP one. With unaDnsTR_UDP_then_TCP the first call finds no UDP socket and
// uses UDP, the second finds one and uses TCP, and the third is back at UDP.
bool unaDNSQuery::issue(unaDNS_transport transport) {
  if (f_issuedCount >= kDnsMaxSends) {
    f_status = kDnsAskAgain;
    return false;
  }
  // Transports 2 and 3 alternate, each starting with its first one.
  bool overTCP = transport == unaDnsTR_TCP;
  if (transport == unaDnsTR_UDP_then_TCP) overTCP = f_sockU != nullptr;
  if (transport == unaDnsTR_TCP_then_UDP) overTCP = f_sockT == nullptr;
  // Counted before the attempt, so tries that fail to go out also use up the limit of 16.
  ++f_issuedCount;
  const bool sentOut = overTCP ? issueTCP() : issueUDP();
  if (!sentOut) return false;
  f_queryWasTCP = overTCP;
  f_buf.clear();
  f_respStart = f_respSize = 0;
  f_answered = false;
  // Kept at 1 or more because 0 stands for "not sent".
  f_timeout = std::max<uint64_t>(timeMarkU(), 1);
  return true;
}

bool unaDNSQuery::issueUDP() {
  f_sockT.reset();
  // Made before the server check, as in issueTCP: pop takes the presence of a socket as proof that
  // its transport was tried. Without servers, UDP and then TCP fail this way, and pop can end the
  // query.
  if (f_sockU == nullptr) {
    f_sockU = unaMake<unaUdpSocket>();
    f_sockU->setBindToIP("0.0.0.0");
    f_sockU->bindSocketToPort(0);
  }
  if (f_dnsServers.empty() || !f_sockU->bound() || !f_sockU->okToWrite(1, false)) return false;
  if (!serverAddress(f_server)) return false;
  f_status = f_sockU->sendto(f_server, f_req.data() + 2, static_cast<int32_t>(f_req.size() - 2),
                             0, 200, false);
  return f_status == 0;
}

bool unaDNSQuery::issueTCP() {
  f_sockU.reset();
  if (f_sockT == nullptr) f_sockT = unaMake<unaTcpSocket>();
  if (f_dnsServers.empty()) return false;
  if (!serverAddress(f_server)) return false;
  // A connection to an earlier server (or an earlier try) is not reused.
  f_sockT->close(false);
  const int32_t error = f_sockT->connect(&f_server);
  if (error != 0) {
    f_status = error;
    return false;
  }
  f_status = f_sockT->send(f_req.data(), static_cast<int32_t>(f_req.size()), false);
  return f_status == 0;
}

// A result of -1 is harmless in the poll set, since poll skips negative descriptors.
int unaDNSQuery::answerHandle() const {
  if (f_queryWasTCP) return f_sockT != nullptr ? f_sockT->handle() : -1;
  return f_sockU != nullptr ? f_sockU->handle() : -1;
}

// TCP bytes accumulate in f_buf over several calls, up to 512 a call, while a UDP datagram
// replaces the buffer whole. False means that nothing was kept; the query then goes on waiting
// until its time-out.
bool unaDNSQuery::readFrom(int32_t timeout) {
  if (f_queryWasTCP) {
    if (f_sockT == nullptr) return false;
    std::string chunk(kTcpGrowStep, '\0');
    int32_t size = static_cast<int32_t>(chunk.size());
    if (f_sockT->read(chunk.data(), size, timeout, false) != 0 || size <= 0) return false;
    f_buf.append(chunk.data(), static_cast<size_t>(size));
    // A stream whose message carries another id is not ours: it is dropped.
    if (f_buf.size() >= 4 && messageId(std::string_view(f_buf).substr(2)) != f_id) {
      f_buf.clear();
      return false;
    }
    return true;
  }
  if (f_sockU == nullptr) return false;
  std::string datagram(kUdpReceiveSize, '\0');
  sockaddr_in from{};
  const int32_t count = f_sockU->recvfrom(from, datagram.data(),
                                          static_cast<int32_t>(datagram.size()), false, 0, timeout);
  if (count <= 0) return false;
  datagram.resize(static_cast<size_t>(count));
  // Address, port and id must match before the datagram is kept, so a stray one does not disturb
  // the wait for the real answer.
  if (from.sin_addr.s_addr != f_server.sin_addr.s_addr || from.sin_port != htons(kDnsPort))
    return false;
  if (datagram.size() < 2 || messageId(datagram) != f_id) return false;
  f_buf = std::move(datagram);
  return true;
}

int32_t unaDNSQuery::parse(unaDNS_transport transport) {
  if (f_buf.empty()) return kDnsNothing;
  size_t start = 0;
  size_t size = f_buf.size();
  if (f_queryWasTCP) {
    if (f_buf.size() < 2) return kDnsNeedMore;
    const size_t length = (static_cast<uint8_t>(f_buf[0]) << 8) | static_cast<uint8_t>(f_buf[1]);
    // With a prefix of 00 1D, parsing waits until 31 bytes are in. Bytes beyond the stated length
    // are left out of the message.
    if (f_buf.size() - 2 < length) return kDnsNeedMore;
    start = 2;
    size = length;
  }
  // A DNS header alone takes 12 bytes, and the flag bytes read below lie within it.
  if (size < 12) return kDnsNothing;
  const std::string_view message = std::string_view(f_buf).substr(start, size);
  f_respCode = static_cast<uint8_t>(message[3]) & 0x0F;
  // Bit 0x02 of the third byte is the truncation flag, which matters for UDP only.
  const bool truncated = !f_queryWasTCP && (static_cast<uint8_t>(message[2]) & 0x02) != 0;
  // Server failure, not implemented and refused: answers that another transport might better.
  const bool serverTrouble = f_respCode == 2 || f_respCode == 4 || f_respCode == 5;
  if (truncated || serverTrouble) {
    // Asks again only after the first transport of a pair. After the second, or with a single
    // transport, the message is parsed as it stands, so the caller still gets its response code
    // and records.
    if ((transport == unaDnsTR_UDP_then_TCP && !f_queryWasTCP) ||
        (transport == unaDnsTR_TCP_then_UDP && f_queryWasTCP))
      return kDnsAskAgain;
  }
  dnsParseSections(message, f_sections);
  f_respStart = start;
  f_respSize = size;
  f_answered = true;
  return kDnsParsed;
}

// The send count and the sockets stay as they are: the limit of 16 therefore spans all servers,
// and the next issue can still tell which transport comes next.
void unaDNSQuery::reset(bool dropServer) {
  f_timeout = 0;
  f_buf.clear();
  f_respStart = f_respSize = 0;
  f_answered = false;
  f_sections = {};
  if (dropServer && !f_dnsServers.empty()) f_dnsServers.erase(f_dnsServers.begin());
  if (f_prepared) f_status = 0;
}

unaDNSClient::unaDNSClient(std::string_view dnsServers, unaDNS_transport transport)
    : unaThread(false, 0),
      f_dnsServers(dnsServers.empty() ? getDNSServersList() : std::string(dnsServers)),
      f_transport(transport) {}

unaDNSClient::~unaDNSClient() { stop(1000, true); }

void unaDNSClient::BeforeDestruction() {
  // Called first because the thread uses f_queries without the lock; the lists may be cleared only
  // once it no longer runs.
  unaThread::BeforeDestruction();
  std::lock_guard<std::mutex> guard(f_lock);
  f_incoming.clear();
  f_queries.clear();
}

std::string unaDNSClient::getDNSServersList() {
  std::string text;
  for (const std::string& line : splitLines(netSettings().dnsServers)) text += line + "\r\n";
  return text;
}

uint16_t unaDNSClient::nextId() {
  // Random rather than counted, so that an off-path sender cannot guess the next id.
  uint16_t id = 0;
  if (!SecureRandomFill(&id, sizeof(id))) id = static_cast<uint16_t>(Random(65536));
  return id;
}

uint16_t unaDNSClient::query(std::string_view resources, uint16_t qtype, uint8_t opCode,
                             uint16_t qClass, bool recurse) {
  return query(f_dnsServers, resources, qtype, opCode, qClass, recurse);
}

uint16_t unaDNSClient::query(std::string_view dnsServers, std::string_view resources,
                             uint16_t qtype, uint8_t opCode, uint16_t qClass, bool recurse) {
  return push(std::make_unique<unaDNSQuery>(nextId(), dnsServers, resources, qtype, opCode, qClass,
                                            recurse, f_transport));
}

uint16_t unaDNSClient::push(std::unique_ptr<unaDNSQuery> query) {
  // Read now, since the pointer is empty after the move below.
  const uint16_t id = query->id();
  bool needStart = false;
  {
    std::lock_guard<std::mutex> guard(f_lock);
    f_incoming.push_back(std::move(query));
    f_pending.fetch_add(1);
    // The thread clears f_running under the same lock when it finds nothing left to do. So either
    // it still picks up this query, or this call sees false and starts a new run.
    needStart = !f_running;
    f_running = true;
  }
  if (needStart && !start(10000)) {
    std::lock_guard<std::mutex> guard(f_lock);
    // The query stays queued after a failed start, and the next push tries to start the thread
    // again.
    f_running = false;
  }
  return id;
}

int32_t unaDNSClient::pendingCount() { return f_pending.load(); }

void unaDNSClient::onAnswer(unaDNSQuery& /*query*/) {}

// A failed query first tries the other transport on the same server, then moves to the next
// server. With two servers and unaDnsTR_UDP_then_TCP that is UDP and TCP to the first, then UDP
// and TCP to the second, and the fourth failure ends it.
bool unaDNSClient::pop(unaDNSQuery& query, bool failed) {
  bool bothTried = true;
  if (f_transport == unaDnsTR_UDP_then_TCP) bothTried = query.hasTcpSocket();
  if (f_transport == unaDnsTR_TCP_then_UDP) bothTried = query.hasUdpSocket();
  // A query out of sends ends here, whatever servers are left.
  const bool outOfSends = query.status() == kDnsAskAgain;
  if (failed && !outOfSends && !(bothTried && query.dnsServers().size() < 2)) {
    query.reset(bothTried);
    return false;
  }
  // Gives a failure without its own code, such as a time-out, a nonzero status, so onAnswer can
  // tell it from success.
  if (!query.answered() && query.status() == 0) query.setStatus(-1);
  onAnswer(query);
  return true;
}

intptr_t unaDNSClient::execute(int32_t /*globalIndex*/) {
  f_idleTM = timeMarkU();
  while (!shouldStop()) {
    {
      std::lock_guard<std::mutex> guard(f_lock);
      // Moved over under the lock, so the rest of the pass, including onAnswer, runs without it
      // and onAnswer may push new queries.
      for (auto& query : f_incoming) f_queries.push_back(std::move(query));
      f_incoming.clear();
      if (f_queries.empty() && timeElapsed64U(f_idleTM) > kDnsIdleEndMs) {
        f_running = false;
        return 0;
      }
    }
    if (f_queries.empty()) {
      sleepThread(50);
      continue;
    }
    // One wait of at most 10 ms over every query that waits for its answer, rather than 10 ms
    // per query: the queries whose sockets have bytes are read at once.
    std::vector<pollfd> waiting;
    // Entries follow the order of f_queries, and the loop below walks them with next under the
    // same condition. The two conditions must stay alike, or a query would read another one's poll
    // result.
    for (const auto& query : f_queries)
      if (query->sent() && query->status() == 0)
        waiting.push_back({query->answerHandle(), POLLIN, 0});
    if (!waiting.empty()) ::poll(waiting.data(), waiting.size(), 10);
    size_t next = 0;
    bool readSome = false;
    // A burst of queries goes out in windows, so that a server's receive queue does not drop
    // most of it and leave those queries to their 12 s time-outs.
    size_t inFlight = waiting.size();
    for (auto it = f_queries.begin(); it != f_queries.end() && !shouldStop();) {
      unaDNSQuery& query = **it;
      bool ready = false;
      // Errors and hang-ups count as ready too, so that the read gets to deal with them.
      if (query.sent() && query.status() == 0 && next < waiting.size())
        ready = (waiting[next++].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      bool ended = false;
      if (!query.sent() && query.status() == 0) {
        // Queries ended in this pass do not free a place until the next one. Of 100 new queries,
        // 64 can go out at first while 36 stay unsent, their time-outs not yet running.
        if (inFlight < kDnsSendWindow) {
          f_idleTM = timeMarkU();
          if (query.issue(f_transport)) {
            ++inFlight;
          } else {
            ended = pop(query, true);
          }
        }
      } else if (query.status() != 0) {
        ended = pop(query, true);
      } else if (timeElapsed64U(query.sentMark()) > kDnsSendTimeoutMs) {
        ended = pop(query, true);
      } else if (ready && query.readFrom(0)) {
        readSome = true;
        const int32_t result = query.parse(f_transport);
        if (result == kDnsParsed) {
          ended = pop(query, false);
        } else if (result == kDnsAskAgain) {
          // Keeps the server and its socket, so the next pass issues over the other transport.
          query.reset(false);
        } else if (result != kDnsNeedMore) {
          ended = pop(query, true);
        }
      }
      if (ended) {
        it = f_queries.erase(it);
        // Lowered after onAnswer has returned, so the query still counts as pending inside that
        // call.
        f_pending.fetch_sub(1);
      } else {
        ++it;
      }
    }
    // A pass that read something goes round again at once to drain further answers.
    if (!readSome) sleepThread(10);
  }
  std::lock_guard<std::mutex> guard(f_lock);
  // Lets a later push start the thread again after a requested stop.
  f_running = false;
  return 0;
}

}  // namespace taliq::media
