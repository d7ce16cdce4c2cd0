// What the DNS and STUN client tests share: DNS message builders, a client that records its
// finished queries, and a clock whose tick the test moves on.
#ifndef TALIQ_TESTS_MEDIA_BASE_DNS_FIXTURES_H_
#define TALIQ_TESTS_MEDIA_BASE_DNS_FIXTURES_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/base/clock.h"
#include "media/base/dns_client.h"

namespace taliq::media::test {

inline std::string Be16(uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}
inline std::string Be32(uint32_t value) { return Be16(value >> 16) + Be16(value & 0xFFFF); }

inline std::string DnsHeader(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns,
                             uint16_t ar) {
  return Be16(id) + Be16(flags) + Be16(qd) + Be16(an) + Be16(ns) + Be16(ar);
}

// A record: owner name (encoded), type, class 1, TTL, and the data.
inline std::string DnsRecord(const std::string& name, uint16_t type, uint32_t ttl,
                             const std::string& rdata) {
  return name + Be16(type) + Be16(1) + Be32(ttl) + Be16(static_cast<uint16_t>(rdata.size())) +
         rdata;
}

// The question section of a request message (from offset 12 to its end).
inline std::string QuestionOf(const std::string& request) { return request.substr(12); }

// A reply to `request` with `flags` (the response bit added) and the answer records given.
inline std::string DnsReply(const std::string& request, uint16_t flags,
                            const std::vector<std::string>& answers) {
  const uint16_t id = static_cast<uint16_t>((static_cast<uint8_t>(request[0]) << 8) |
                                            static_cast<uint8_t>(request[1]));
  std::string out = DnsHeader(id, static_cast<uint16_t>(flags | 0x8000), 1,
                              static_cast<uint16_t>(answers.size()), 0, 0) +
                    QuestionOf(request);
  for (const std::string& answer : answers) out += answer;
  return out;
}

inline std::string Label(const std::string& text) {
  return std::string(1, static_cast<char>(text.size())) + text;
}

// An answer with one record of each typed kind, names compressed against the question.
inline std::string TypedAnswer() {
  const std::string qname = Label("example") + Label("test") + std::string(1, '\0');
  const std::string at12 = "\xC0\x0C";  // the question's name
  std::string m = DnsHeader(0x1234, 0x8180, 1, 15, 0, 0) + qname + Be16(255) + Be16(1);
  const size_t targetOffset = m.size() + 12 + 6;  // where the SRV target's first label lands
  std::vector<std::string> records = {
      DnsRecord(at12, 33, 60, Be16(10) + Be16(20) + Be16(3478) + Label("stun") + at12),
      DnsRecord(at12, 1, 60, Be32(0x7F000048)),
      DnsRecord(at12, 15, 60, Be16(0xFFFE) + Label("mail") + at12),
      DnsRecord(at12, 16, 60, Label("hello world") + Label("second")),
      DnsRecord(at12, 5, 60,
                Label("alias") + "\xC0" + std::string(1, static_cast<char>(targetOffset))),
      DnsRecord(at12, 2, 60, Label("ns1") + at12),
      DnsRecord(at12, 12, 60, Label("host") + at12),
      DnsRecord(at12, 17, 60, Label("admin") + at12 + Label("info") + at12),
      DnsRecord(at12, 28, 60, std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01"),
      DnsRecord(at12, 6, 60,
                Label("ns1") + at12 + Label("host") + at12 + Be32(2024) + Be32(3600) + Be32(600) +
                    Be32(86400) + Be32(300)),
      DnsRecord(at12, 35, 60,
                Be16(100) + Be16(10) + Label("S") + Label("SIP+D2U") + Label("") + Label("_sip") +
                    Label("_udp") + at12),
      DnsRecord(at12, 46, 60,
                Be16(1) + "\x08\x02" + Be32(300) + Be32(1700000000) + Be32(1690000000) +
                    Be16(4242) + at12 + "SIGNATURE"),
      DnsRecord(at12, 48, 60, Be16(0x0101) + "\x03\x08" + "KEYBYTES"),
      DnsRecord(at12, 47, 60, Label("next") + at12 + std::string("\x00\x01\x40", 3)),
      DnsRecord(at12, 51, 60, std::string("\x01\x00", 2) + Be16(10) + std::string(1, '\0')),
  };
  for (const std::string& r : records) m += r;
  return m;
}

// The tick under gtc: the monotonic clock plus what the test has moved on.
inline std::atomic<uint32_t> g_tickSkew{0};
inline uint32_t SkewedTick() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) +
         g_tickSkew.load();
}

// What a finished query left.
struct FinishedQuery {
  uint16_t id = 0;
  int32_t status = 0;
  uint8_t respCode = 0;
  bool wasTCP = false;
  int32_t issued = 0;
  std::vector<std::string> answerNames;
  std::vector<uint16_t> answerTypes;
  std::string resp;
};

// Records every finished query; Wait blocks (real time, a safety bound) until `count` came.
class RecordingDnsClient : public unaDNSClient {
 public:
  using unaDNSClient::unaDNSClient;

  bool Wait(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return finished_.size() >= count; });
  }
  std::vector<FinishedQuery> Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  // The raw answers are kept for the typed checks made by the test.
  std::vector<std::string> Answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const FinishedQuery& query : finished_) out.push_back(query.resp);
    return out;
  }

 protected:
  void onAnswer(unaDNSQuery& query) override {
    FinishedQuery done;
    done.id = query.id();
    done.status = query.status();
    done.respCode = query.respCode();
    done.wasTCP = query.queryWasTCP();
    done.issued = query.issuedCount();
    for (const unaDNSRR& record : query.AN()) {
      done.answerNames.push_back(record.rname());
      done.answerTypes.push_back(record.rtype());
    }
    done.resp = std::string(query.resp());
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.push_back(std::move(done));
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FinishedQuery> finished_;
};

}  // namespace taliq::media::test

#endif  // TALIQ_TESTS_MEDIA_BASE_DNS_FIXTURES_H_
