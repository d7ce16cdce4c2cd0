// SupernodeCache: the node's cache of supernode addresses with their connection statistics
// (aval_nodes). It is loaded from the identity store's routers table or, on a first start,
// from the bootstrap lines; fed with addresses that supernodes, peers and DHT contacts report;
// asked by the link thread for the next supernode to try; told the outcome of every attempt;
// and saved back (one record, the best-rated).
//
// Cache line: host, port, reports, attempts, connects, first_seen, last_seen, last_attempt,
// each followed by one blank, then CR LF; lines holding "<" or "#" are ignored.
//
// Ownership: the cache owns its records. peers_getsuitable hands the link thread a record that
// stays in the cache, marked in_use, so no trim removes it; the link thread keeps using it
// until it reports the attempt's end (peers_putFailed, peers_putDisconnected,
// peers_removenode). The cache must outlive the link thread.
//
// Threads: every member takes the cache's lock, so the link, download, upload and DHT threads
// may call any of them at once; a record's statistics are only changed under that lock. The
// link fields of an in-use record (socket_, out_buf ...) belong to the link thread, except in
// peers_putFailed, which the link thread itself calls.
#ifndef TALIQ_OVERLAY_SUPERNODE_CACHE_H_
#define TALIQ_OVERLAY_SUPERNODE_CACHE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/hard_failed.h"
#include "overlay/node_clocks.h"
#include "overlay/supernode_record.h"

namespace taliq {
class tuid;
}

namespace taliq::overlay {

// Where peers_loadfromdisk found its records.
enum class CacheSource : uint8_t {
  kRouters,    // the identity store's routers table
  kBootstrap,  // a bootstrap line
  kNothing,    // neither: the node cannot go online
};

// Told to the user when no supernode address is known.
inline constexpr std::string_view kNoSupernodeKnown =
    "No supernode address is known: the routers table is empty and no bootstrap is set "
    "(setting \"overlay_bootstrap\", address:port).";

// The cache line of a record.
std::string CacheLine(const tkorv_node& node);

// The cache line of the "overlay_bootstrap" setting's "a.b.c.d:port"; empty for anything else
// (host names included: the node contacts no address nobody configured).
std::string BootstrapLine(std::string_view setting);

// The packed 6-byte entries of the cache file `path` ("nodes.dat"), from its last line up,
// skipping private and blocked addresses and port 0, until `max_count` are held. Empty when
// the file cannot be read.
std::vector<std::string> peers_loadaddresses(const std::string& path, size_t max_count);

class SupernodeCache {
 public:
  // `hard_failed` must outlive the cache.
  SupernodeCache(NodeClocks clocks, HardFailedList& hard_failed);
  SupernodeCache(const SupernodeCache&) = delete;
  SupernodeCache& operator=(const SupernodeCache&) = delete;

  // Loads the hard-failed addresses, then one record per routers row when the store has rows;
  // otherwise the first usable line of `bootstrap_lines` (taken from the last line up: not
  // "127.0.0.1", not cached yet, port not 0), its attempts raised to its connects, a
  // last_attempt in the future or less than 1,200 s old set to now - 1,200, and zero seen
  // times set to three days ago. Non-numbers read as 0.
  CacheSource peers_loadfromdisk(tuid* store, std::string_view bootstrap_lines);
  // Saves the hard-failed addresses, then sorts the cache best-rated first and writes the first
  // record whose host is not "127.0.0.1" into the routers row numbered by its position.
  void peers_savetodisk(tuid* store);
  // The plain-file form: the hard-failed addresses, then that record as the one line of
  // `path`. Returns false (writing nothing) when the file cannot be made.
  bool peers_savetofile(tuid* store, const std::string& path);

  // Counts one report (once per session) and refreshes last_seen of a cached address, or trims
  // the cache and adds it. Skips 0, 127.0.0.1, blocked, private and hard-failed addresses and
  // port 0.
  void peers_add_candidate(uint32_t ip, uint16_t port);
  // The same for each 6-byte entry (IPv4 first octet first, port little-endian) of `packed`,
  // stopping when fewer than 6 bytes remain or after 6 new records.
  void peers_add_candidates(std::string_view packed);
  // The same for each item of `entries`; items of 5 bytes or less are skipped; no limit.
  void peers_add_candidates(const std::vector<std::string>& entries);
  // An address a supernode reported: a cached one is counted and marked reported; a new one
  // is added, marked reported, only while no other record waits with that mark.
  void peers_addreported(std::string_view host, uint16_t port);

  // The record to try next, or null: first, from the last record up, a reported one; else the
  // best-rated; either not in use, due (at least n seconds since its last attempt, n the
  // number of records) and admitted. The record is marked in use, unreported, attempted now.
  tkorv_node* peers_getsuitable();
  // Limits the records peers_getsuitable hands out to those `admit` accepts (host, port); empty
  // admits every record. `admit` runs under the cache's lock and must not call back into it.
  // Set before the link thread asks.
  void SetAdmission(std::function<bool(std::string_view host, uint16_t port)> admit);
  // connects + 1 and last_seen = now.
  void peers_putConnected(tkorv_node& node);
  void peers_putConnected(std::string_view host, uint16_t port);
  // last_seen = now, then as peers_putFailed.
  void peers_putDisconnected(tkorv_node& node);
  // Ends the link fields (state idle, socket and buffers freed, counters zeroed) and clears
  // in_use.
  void peers_putFailed(tkorv_node& node);
  // Records the host as hard-failed, then peers_putDisconnected.
  void peers_removenode(tkorv_node& node);

  // The oldest last_seen met while loading (Unix seconds).
  uint32_t db_nodes_oldest_last_seen() const;
  size_t size() const;
  // A copy of the cache line of every record, in the cache's order (for tests and dumps).
  std::vector<std::string> Lines() const;
  // Calls `visit` with each record under the lock; `visit` must not call back into the cache.
  template <typename Visit>
  void ForEach(Visit visit) const {
    std::lock_guard lock(mutex_);
    for (const auto& node : nodes_) visit(*node);
  }

 private:
  bool Refused(uint32_t ip, uint16_t port) const;
  tkorv_node* FindHost(std::string_view host) const;
  // Counts a report of `node` once per session and refreshes last_seen.
  void CountReport(tkorv_node& node, uint32_t now);
  void Add(uint32_t ip, uint16_t port, bool reported, uint32_t now);
  // Under the lock: removes the worst-rated record not in use.
  void peers_purge_exceeding(uint32_t now);
  void SortBest(uint32_t now);
  // Under the lock: the record to save, or null.
  const tkorv_node* BestToSave(size_t* position);
  bool LoadLine(std::string_view line, uint32_t now);

  NodeClocks clocks_;
  HardFailedList& hard_failed_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<tkorv_node>> nodes_;
  uint32_t oldest_last_seen_ = 0;
  std::function<bool(std::string_view host, uint16_t port)> admit_;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SUPERNODE_CACHE_H_
