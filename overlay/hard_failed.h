// HardFailedList: the supernode addresses that failed hard this session and before, kept in
// the identity store's failed-routers table between sessions, and refused by the supernode
// cache. A private address counts as hard-failed without being listed.
//
// Threads: every member takes the list's own lock; the link, download, upload and DHT threads
// share one list through the node.
#ifndef TALIQ_OVERLAY_HARD_FAILED_H_
#define TALIQ_OVERLAY_HARD_FAILED_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace taliq {
class tuid;
}

namespace taliq::overlay {

class HardFailedList {
 public:
  // The most addresses read from or written to the store.
  static constexpr size_t kMaxStored = 1000;

  // Replaces the list with the "host" values of the failed-routers rows, taken from the last
  // row, until kMaxStored are held. A store without rows (or none) leaves the list empty.
  void LoadHardFailedIPs(tuid* store);
  // Sorts the list by address (first octet most significant) and writes at most the first
  // kMaxStored as dotted text into rows 0, 1, 2 ... of the failed-routers table.
  void SaveHardFailedIPs(tuid* store);
  // Adds `ip` unless isHardFailed already says so.
  void AddHardFailedIP(uint32_t ip);
  // True for a private address (ip_firewalled) or a listed one.
  bool isHardFailed(uint32_t ip) const;
  size_t size() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<uint32_t> ips_;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_HARD_FAILED_H_
