// The RTCP session-member table: one record per remote SSRC, each with its own lock, in a list
// with its own lock.
//
// Lock order: the list's lock, then a member's. A record stays valid while its lock is held:
// removal takes the list exclusively and then waits for the member's lock before freeing it.
#ifndef TALIQ_MEDIA_STREAMING_RTCP_MEMBERS_H_
#define TALIQ_MEDIA_STREAMING_RTCP_MEMBERS_H_

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace taliq::media {

// What the stack knows of one member (everything but its lock).
struct rtp_member_info {
  uint32_t r_ssrc = 0;
  std::string r_cname;  // the data of the member's last CNAME item, at most 255 bytes
  uint16_t r_max_seq = 0;
  uint64_t r_cycles = 0;  // sequence wraps shifted left by 16
  uint32_t r_base_seq = 0;
  uint32_t r_bad_seq = 0;
  uint32_t r_probation = 0;
  uint32_t r_received = 0;
  uint32_t r_expected_prior = 0;
  uint32_t r_received_prior = 0;
  uint32_t r_transit = 0;  // last relative transit time, RTP timestamp units
  uint32_t r_jitter = 0;   // interarrival jitter scaled by 16
  bool r_jitterValid = false;
  uint32_t r_rtt = 0;
  uint32_t r_rttMagic = 0;
  uint64_t r_rttTMU = 0;
  bool r_remoteAddrRTCPValid = false;
  sockaddr_in r_remoteAddrRTCP{};
  bool r_remoteAddrRTPValid = false;
  sockaddr_in r_remoteAddrRTP{};
  uint32_t r_lastSRreceived = 0;
  uint64_t r_lastSRreceivedTM = 0;
  uint64_t r_lastRRreceivedTM = 0;
  bool r_timedout = false;
  bool r_hardBye = false;
  bool r_byeReported = false;
  uint64_t r_lastPayloadTM = 0;
  bool r_heardOf = false;
  bool r_isSender = false;
  bool r_noRRsinceLastReport = false;
  int64_t r_stat_lost = 0;
  int64_t r_stat_received = 0;
  int64_t r_stat_lost_prev = 0;
  int64_t r_stat_received_prev = 0;
  int64_t r_stat_lostPercent = 0;
};

struct rtp_site_info : rtp_member_info {
  std::shared_mutex r_acq;
};

// Takes `lock` (shared or exclusive) within `timeoutMs`, trying again every millisecond: a
// plain try loop rather than the timed lock calls, which thread checkers do not follow.
bool lockFor(std::shared_mutex& lock, int32_t timeoutMs);
bool lockSharedFor(std::shared_mutex& lock, int32_t timeoutMs);

// The lock held for a scope once had within a time-out.
class unaTimedLock {
 public:
  unaTimedLock(std::shared_mutex& lock, bool shared, int32_t timeoutMs)
      : f_lock(lock), f_shared(shared),
        f_owns(shared ? lockSharedFor(lock, timeoutMs) : lockFor(lock, timeoutMs)) {}
  ~unaTimedLock() { unlock(); }
  unaTimedLock(const unaTimedLock&) = delete;
  unaTimedLock& operator=(const unaTimedLock&) = delete;
  bool owns_lock() const { return f_owns; }
  void unlock() {
    if (!f_owns) return;
    f_owns = false;
    if (f_shared) {
      f_lock.unlock_shared();
    } else {
      f_lock.unlock();
    }
  }

 private:
  std::shared_mutex& f_lock;
  bool f_shared;
  bool f_owns;
};

// An address matches when the IPv4 addresses are equal and the ports are equal or either is 0.
bool rtcpAddressMatch(const sockaddr_in& a, const sockaddr_in& b);

class unaRTCPSourceList {
 public:
  std::shared_mutex& lock() { return f_lock; }
  // The following need the list's lock (shared for reading, exclusive for changes).
  int32_t count() const { return static_cast<int32_t>(f_items.size()); }
  rtp_site_info* get(int32_t index) const;
  int32_t indexOf(uint32_t ssrc) const;
  int32_t indexByAddrRTCP_(const sockaddr_in& addr) const;
  int32_t indexByAddrRTP_(const sockaddr_in& addr) const;
  rtp_site_info* add(std::unique_ptr<rtp_site_info> item);
  // Waits for the member's lock, then frees it.
  void removeAt(int32_t index);
  void clear();

 private:
  std::shared_mutex f_lock;
  std::vector<std::unique_ptr<rtp_site_info>> f_items;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_STREAMING_RTCP_MEMBERS_H_
