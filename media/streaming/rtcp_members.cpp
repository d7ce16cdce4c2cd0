/*
 * Takes shared mutexes by polling within a time-out, and searches and edits the table of remote
 * members. The finders return a position or -1, which get() turns into a record or null, so
 * lookups chain without a check in between. The table never takes its own lock: callers hold it,
 * and removal also waits for the member's own.
 */
#include "media/streaming/rtcp_members.h"

#include <chrono>
#include <thread>

namespace taliq::media {

namespace {

template <class TryLock>
bool retryFor(int32_t timeoutMs, TryLock tryLock) {
  // The first try comes before the deadline test, so a time-out of 0 still takes a free lock.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!tryLock()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace

bool lockFor(std::shared_mutex& lock, int32_t timeoutMs) {
  return retryFor(timeoutMs, [&] { return lock.try_lock(); });
}

bool lockSharedFor(std::shared_mutex& lock, int32_t timeoutMs) {
  return retryFor(timeoutMs, [&] { return lock.try_lock_shared(); });
}

bool rtcpAddressMatch(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr &&
         (a.sin_port == b.sin_port || a.sin_port == 0 || b.sin_port == 0);
}

rtp_site_info* unaRTCPSourceList::get(int32_t index) const {
  return index >= 0 && index < count() ? f_items[static_cast<size_t>(index)].get() : nullptr;
}

int32_t unaRTCPSourceList::indexOf(uint32_t ssrc) const {
  for (size_t i = 0; i < f_items.size(); ++i)
    if (f_items[i]->r_ssrc == ssrc) return static_cast<int32_t>(i);
  return -1;
}

int32_t unaRTCPSourceList::indexByAddrRTCP_(const sockaddr_in& addr) const {
  for (size_t i = 0; i < f_items.size(); ++i)
    if (f_items[i]->r_remoteAddrRTCPValid && rtcpAddressMatch(f_items[i]->r_remoteAddrRTCP, addr))
      return static_cast<int32_t>(i);
  return -1;
}

int32_t unaRTCPSourceList::indexByAddrRTP_(const sockaddr_in& addr) const {
  for (size_t i = 0; i < f_items.size(); ++i)
    if (f_items[i]->r_remoteAddrRTPValid && rtcpAddressMatch(f_items[i]->r_remoteAddrRTP, addr))
      return static_cast<int32_t>(i);
  return -1;
}

// The record sits behind a pointer, so its address survives the vector's growth.
rtp_site_info* unaRTCPSourceList::add(std::unique_ptr<rtp_site_info> item) {
  f_items.push_back(std::move(item));
  return f_items.back().get();
}

void unaRTCPSourceList::removeAt(int32_t index) {
  if (index < 0 || index >= count()) return;
  rtp_site_info* item = f_items[static_cast<size_t>(index)].get();
  // Holders keep a member only briefly: the record goes once the last one let go.
  while (!lockFor(item->r_acq, 100)) {
  }
  // A mutex must not be destroyed while held, so it is unlocked first; the caller's exclusive list
  // lock keeps others from finding the record before the erase.
  item->r_acq.unlock();
  f_items.erase(f_items.begin() + index);
}

void unaRTCPSourceList::clear() {
  while (count() > 0) removeAt(count() - 1);
}

}  // namespace taliq::media
