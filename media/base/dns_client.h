// unaDNSClient: a small asynchronous DNS resolver on its own thread, and unaDNSQuery.
//
// A client keeps a queue of queries; its thread sends each over UDP, TCP or both in turn to
// port 53 of a list of name servers (one per line, the first being the current one), waits
// 12 s per send, retries on the next server, stops after 16 sends, parses the answer
// (dns_records.h) and hands each finished query to onAnswer. The thread ends 20 s after its
// last send once the queue is empty; the next query starts it again.
//
// Nothing is contacted that nobody configured: a client made without servers takes
// getDNSServersList, the lines of the deployment's DNS server setting (net_settings.h), empty by
// default, and then finishes every query at once with status -1. Query ids are random; an
// answer counts only when it comes from the queried server's address and port 53 and carries
// the query's id.
//
// Time-outs are measured with gtc (clock.h), whose tick tests may replace.
//
// Ownership and threads: the client owns its queries and frees each after onAnswer returns.
// query, push and the destructor may be called from any thread; onAnswer runs on the client
// thread. Make clients with unaNew/unaMake and free them with unaFree/unaPtr.
#ifndef TALIQ_MEDIA_BASE_DNS_CLIENT_H_
#define TALIQ_MEDIA_BASE_DNS_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/dns_records.h"
#include "media/base/object.h"
#include "media/base/socket.h"
#include "media/base/thread.h"
#include "media/base/udp_socket.h"

namespace taliq::media {

enum unaDNS_transport : int32_t {
  unaDnsTR_UDP = 0,
  unaDnsTR_TCP = 1,
  unaDnsTR_UDP_then_TCP = 2,
  unaDnsTR_TCP_then_UDP = 3,
};

inline constexpr uint16_t kDnsPort = 53;
inline constexpr int32_t kDnsMaxSends = 16;
inline constexpr uint64_t kDnsSendTimeoutMs = 12000;
inline constexpr uint64_t kDnsIdleEndMs = 20000;
// Queries waiting for their answers at one time; later ones wait their turn in the queue.
inline constexpr size_t kDnsSendWindow = 64;

// parse results.
inline constexpr int32_t kDnsParsed = 0;
inline constexpr int32_t kDnsNothing = -1;
inline constexpr int32_t kDnsNeedMore = -2;
inline constexpr int32_t kDnsAskAgain = -3;

class unaDNSQuery {
 public:
  // Keeps the lines of `dnsServers` and `resources` and builds the request.
  unaDNSQuery(uint16_t id, std::string_view dnsServers, std::string_view resources, uint16_t qtype,
              uint8_t opCode, uint16_t qClass, bool recurse, unaDNS_transport transport);
  ~unaDNSQuery();
  unaDNSQuery(const unaDNSQuery&) = delete;
  unaDNSQuery& operator=(const unaDNSQuery&) = delete;

  // The record at `rindex` of a section (0 QD, 1 AN, 2 NS, 3 AR), or null.
  const unaDNSRR* getRR(int32_t rindex, int32_t section) const;
  // Sends the request to the current server over the transport `transport` chooses (see the
  // .cpp). False when nothing went out; the status then tells why (-3 after 16 sends).
  bool issue(unaDNS_transport transport);
  // Waits up to `timeout` ms for bytes of the answer; true when some were kept.
  bool readFrom(int32_t timeout);
  // kDnsParsed, kDnsNothing, kDnsNeedMore (TCP, message incomplete) or kDnsAskAgain.
  int32_t parse(unaDNS_transport transport);
  // Clears the send mark and the answer; drops the current server when asked; status back to 0.
  void reset(bool dropServer);

  uint16_t id() const { return f_id; }
  const std::vector<std::string>& dnsServers() const { return f_dnsServers; }
  const std::vector<std::string>& resources() const { return f_resources; }
  uint16_t qtype() const { return f_qtype; }
  uint8_t opCode() const { return f_opCode; }
  uint16_t qClass() const { return f_qClass; }
  const std::vector<unaDNSRR>& QD() const { return f_sections.QD; }
  const std::vector<unaDNSRR>& AN() const { return f_sections.AN; }
  const std::vector<unaDNSRR>& NS() const { return f_sections.NS; }
  const std::vector<unaDNSRR>& AR() const { return f_sections.AR; }
  // The request message without the TCP length prefix.
  std::string_view req() const;
  // The answer message (after the TCP length prefix), empty before one was taken.
  std::string_view resp() const;
  int32_t respSize() const { return static_cast<int32_t>(resp().size()); }
  uint8_t respCode() const { return f_respCode; }
  int32_t status() const { return f_status; }
  int32_t issuedCount() const { return f_issuedCount; }
  bool sent() const { return f_timeout != 0; }
  uint64_t sentMark() const { return f_timeout; }
  bool queryWasTCP() const { return f_queryWasTCP; }
  bool hasUdpSocket() const { return f_sockU != nullptr; }
  bool hasTcpSocket() const { return f_sockT != nullptr; }
  bool answered() const { return f_answered; }
  // The handle of the socket the answer comes on, -1 when none.
  int answerHandle() const;
  void setStatus(int32_t value) { f_status = value; }

 private:
  bool issueUDP();
  bool issueTCP();
  // The current server's address (port 53); false with the status set when unusable.
  bool serverAddress(sockaddr_in& address);

  uint16_t f_id;
  std::vector<std::string> f_dnsServers;
  std::vector<std::string> f_resources;
  uint16_t f_qtype;
  uint8_t f_opCode;
  uint16_t f_qClass;
  bool f_recurse;
  unaDNSSections f_sections;
  std::string f_req;  // the 2-byte TCP length prefix, then the message
  bool f_prepared = false;
  uint64_t f_timeout = 0;
  unaDNS_transport f_transport;
  bool f_queryWasTCP = false;
  int32_t f_issuedCount = 0;
  int32_t f_status = 0;
  std::string f_buf;       // bytes received
  size_t f_respStart = 0;  // where the answer starts in f_buf
  size_t f_respSize = 0;
  bool f_answered = false;
  sockaddr_in f_server{};
  unaPtr<unaUdpSocket> f_sockU;
  unaPtr<unaTcpSocket> f_sockT;
  uint8_t f_respCode = 0;
};

class unaDNSClient : public unaThread {
 public:
  // Uses `dnsServers` (one per line), or getDNSServersList when empty.
  explicit unaDNSClient(std::string_view dnsServers = {},
                        unaDNS_transport transport = unaDnsTR_UDP_then_TCP);
  ~unaDNSClient() override;
  // Stops the thread while the subclass still stands, then frees the pending queries.
  void BeforeDestruction() override;

  // Queues a query to the client's servers and starts the thread; returns the query's id.
  uint16_t query(std::string_view resources, uint16_t qtype, uint8_t opCode = 0,
                 uint16_t qClass = 1, bool recurse = true);
  uint16_t query(std::string_view dnsServers, std::string_view resources, uint16_t qtype,
                 uint8_t opCode, uint16_t qClass, bool recurse);
  // Queues `query` (the client owns it) and starts the thread; returns its id.
  uint16_t push(std::unique_ptr<unaDNSQuery> query);

  // The deployment's name servers, one per line (empty unless a setting names some).
  static std::string getDNSServersList();

  const std::string& dnsServers() const { return f_dnsServers; }
  unaDNS_transport transport() const { return f_transport; }
  // Queries queued and not yet finished.
  int32_t pendingCount();

 protected:
  // Called once per finished query on the client thread, before it is freed.
  virtual void onAnswer(unaDNSQuery& query);
  intptr_t execute(int32_t globalIndex) override;

 private:
  // Ends `query` (answered, or failed) or sets it up for another try; true when it ended.
  bool pop(unaDNSQuery& query, bool failed);
  uint16_t nextId();

  std::string f_dnsServers;
  unaDNS_transport f_transport;
  std::mutex f_lock;  // guards f_incoming and f_running
  std::vector<std::unique_ptr<unaDNSQuery>> f_incoming;
  bool f_running = false;
  std::vector<std::unique_ptr<unaDNSQuery>> f_queries;  // the thread's own
  std::atomic<int32_t> f_pending{0};
  uint64_t f_idleTM = 0;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_DNS_CLIENT_H_
