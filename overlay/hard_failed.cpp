/*
 * Keeps the addresses in a plain vector that is searched from front to back; AddHardFailedIP adds
 * no duplicates. Loading builds a fresh vector and moves it in, and saving copies a sorted prefix
 * out, so the mutex is not held during store calls. Adding and asking both test ip_firewalled
 * before they take the lock.
 */
#include "overlay/hard_failed.h"

#include <algorithm>
#include <string>

#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/supernode_record.h"

namespace taliq::overlay {
namespace {

// The 4-byte entry (first octet first) the address ordering reads.
std::string Entry(uint32_t ip) {
  // The first octet sits in the low byte: 0x04030201 gives the bytes 1, 2, 3, 4.
  return {static_cast<char>(ip), static_cast<char>(ip >> 8), static_cast<char>(ip >> 16),
          static_cast<char>(ip >> 24)};
}

}  // namespace

void HardFailedList::LoadHardFailedIPs(tuid* store) {
  std::vector<uint32_t> loaded;
  const int32_t rows = store ? store->failed_routers() : 0;
  for (int32_t row = rows - 1; row >= 0 && loaded.size() < kMaxStored; --row) {
    Value host;
    store->GetFailedRouterValue(row, "host", host);
    // Text that converts to 0 is skipped and does not count towards kMaxStored, so an earlier row
    // can take its place.
    if (const uint32_t ip = dotstring_to_ipint(host.AsText()); ip != 0) loaded.push_back(ip);
  }
  std::lock_guard lock(mutex_);
  ips_ = std::move(loaded);
}

void HardFailedList::SaveHardFailedIPs(tuid* store) {
  std::vector<uint32_t> sorted;
  {
    std::lock_guard lock(mutex_);
    // Sorts the list itself, so its order in memory changes even when the store is null.
    std::sort(ips_.begin(), ips_.end(), [](uint32_t a, uint32_t b) {
      return sort_HardFailed_Comp(Entry(a), Entry(b)) < 0;
    });
    sorted.assign(ips_.begin(), ips_.begin() + std::min(ips_.size(), kMaxStored));
  }
  if (!store) return;
  for (size_t row = 0; row < sorted.size(); ++row) {
    store->SetFailedRouterValue(static_cast<int32_t>(row), "host", ipint_to_dotstring(sorted[row]));
  }
}

void HardFailedList::AddHardFailedIP(uint32_t ip) {
  if (ip_firewalled(ip)) return;
  std::lock_guard lock(mutex_);
  if (std::find(ips_.begin(), ips_.end(), ip) == ips_.end()) ips_.push_back(ip);
}

bool HardFailedList::isHardFailed(uint32_t ip) const {
  if (ip_firewalled(ip)) return true;
  std::lock_guard lock(mutex_);
  return std::find(ips_.begin(), ips_.end(), ip) != ips_.end();
}

size_t HardFailedList::size() const {
  std::lock_guard lock(mutex_);
  return ips_.size();
}

void HardFailedList::Clear() {
  std::lock_guard lock(mutex_);
  ips_.clear();
}

}  // namespace taliq::overlay
