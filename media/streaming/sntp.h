// SNTP (RFC 4330) time measurement and NTP timestamp conversions.
//
// unaSNTP measures the local clock's offset against the SNTP server address of the deployment's
// settings (net_settings.h, empty by default: then synch measures nothing and nowNTP gives the
// local clock). synch counts the addresses of a server name and runs one measurement on the
// object's thread, one request per address; an answer counts only when it comes from the server
// address and port 123, has at least 48 bytes and carries our transmit timestamp as its
// originate timestamp. Waits are measured with gtc (media/base/clock.h).
//
// Thread safety: the measurement writes the results as atomics; readers take no lock. synch
// is for one caller at a time (the RTP unit's getNTP serialises it). Make the object with
// unaNew/unaMake and free it with unaFree/unaPtr.
#ifndef TALIQ_MEDIA_STREAMING_SNTP_H_
#define TALIQ_MEDIA_STREAMING_SNTP_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/base/thread.h"

namespace taliq::media {

inline constexpr uint16_t kSntpPort = 123;
inline constexpr size_t kSntpPacketSize = 48;
inline constexpr uint64_t kSntpAnswerWaitMs = 3000;

struct unaNTP_timestamp {
  uint32_t r_seconds = 0;   // since 1 January 1900 UTC
  uint32_t r_fraction = 0;  // binary fraction of a second
};

// r_seconds * 1000 + round(r_fraction * 1000 / 2^32).
uint64_t NTP2ms(const unaNTP_timestamp& ntp);
// Seconds and the fraction table's entry of ms mod 1000.
void ms2NTP(unaNTP_timestamp& ntp, uint64_t ms);
void swapNTP(unaNTP_timestamp& ntp);
// The fraction table's entry for 0..999 ms (bit 0 always clear).
uint32_t msFraction(uint32_t ms);

// The 48-byte client request carrying `transmit` (host order) as its transmit timestamp.
std::string sntpBuildRequest(const unaNTP_timestamp& transmit);
// True when `datagram` from `from` answers a request sent to `server` with `transmit`.
bool sntpAcceptAnswer(const sockaddr_in& from, const sockaddr_in& server,
                      std::string_view datagram, const unaNTP_timestamp& transmit);
// A big-endian timestamp at `at` of a 48-byte message.
unaNTP_timestamp sntpTimestampAt(std::string_view message, size_t at);

// Delay and offset of one answer, all times in ms: d = (T4 - T1) - (T3 - T2), at least 0,
// o = ((T2 - T1) + (T3 - T4)) / 2 (truncated).
void sntpRound(int64_t t1, int64_t t2, int64_t t3, int64_t t4, int64_t& delay, int64_t& offset);
// A running value: the first non-zero sample, then the mean of running value and sample.
int64_t sntpRunning(int64_t running, int64_t sample);

class unaSNTP : public unaThread {
 public:
  unaSNTP();
  ~unaSNTP() override;

  // Counts the IPv4 addresses of `server` and, when there is at least one and the settings name
  // an SNTP server address, starts one measurement. Returns the count of addresses (0 when the
  // name does not resolve or no SNTP address is set).
  int32_t synch(std::string_view server);
  // The current UTC time as an NTP timestamp, plus the measured offset when `adjustOffset`.
  bool nowNTP(unaNTP_timestamp& ntp, bool adjustOffset);
  // "KoD, XXXX", "Primary, XXXX", "Src=a.b.c.d" (strata 2 to 15) or "0x" and eight hex digits.
  std::string getRefCodeAsString() const;

  int64_t roundtripDelay() const { return f_rtd.load(); }
  int64_t clockOffset() const { return f_co.load(); }
  uint32_t stratum() const { return f_stratum.load(); }
  // The reference identifier's four bytes as received (first byte lowest).
  uint32_t refCode() const { return f_refCode.load(); }

 protected:
  intptr_t execute(int32_t globalIndex) override;

 private:
  std::atomic<int32_t> f_rounds{0};
  std::atomic<int64_t> f_rtd{0};
  std::atomic<int64_t> f_co{0};
  std::atomic<uint32_t> f_stratum{1};
  std::atomic<uint32_t> f_refCode{0};
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_SNTP_H_
