// LinkedSupernodes: the supernodes the node is linked to (fMySupernodes), which go into the
// node's contact details and are pinged over UDP. The link thread adds an entry when a
// supernode reports the node's address, removes one when its link ends and clears the list
// when it disconnects.
//
// Threads: every member takes the list's lock; the count is atomic.
#ifndef TALIQ_OVERLAY_LINKED_SUPERNODES_H_
#define TALIQ_OVERLAY_LINKED_SUPERNODES_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace taliq::overlay {

class LinkedSupernodes {
 public:
  struct Entry {
    uint32_t ip = 0;  // first octet in the low byte
    uint16_t port = 0;
    int32_t id = -1;  // the 16-bit identifier the supernode gave, or -1
    uint32_t last_ping = 0;  // ticks
    uint32_t last_pong = 0;
  };

  // The most entries serialised.
  static constexpr size_t kMaxSerialized = 5;
  // The least time between two pings of one supernode, in ticks.
  static constexpr uint32_t kPingInterval = 60000;

  // Empties the list.
  void mysupernodes_clear();
  uint8_t mySupernodes_count() const { return count_.load(); }

  // Replaces the id of the entry with this IPv4, or appends a new entry. The direct-chat flag
  // is not kept.
  void mysupernodes_add(uint32_t ip, uint16_t port, int32_t id, bool supportDirectChat);
  // Removes the first entry with this IPv4.
  void mysupernodes_remove(uint32_t ip);
  bool IsSupernodeIP(uint32_t ip) const;
  // False when the list is empty or `ip` or `port` is 0.
  bool IsServerAvailable(uint32_t ip, uint16_t port) const;
  // The last entry's address, or 0 and 0.
  void GetServerDetails(uint32_t* ip, uint16_t* port) const;
  // "a.b.c.d:port" of the last entry, or "0.0.0.0:0".
  std::string GetDotServerStr() const;
  // The 6-byte entries (IPv4 first octet first, port little-endian) from the last entry up, at
  // most 5; empty for an empty list.
  std::string mysupernodes_serialize() const;
  // Sends every entry with an id whose last ping lies more than 60,000 ms before `tick` the
  // 3-byte datagram 0x00, id low byte, id high byte over the UDP socket `socket_fd` (nothing
  // when it is -1), and stamps its last ping.
  void mySupernodes_ping(uint32_t tick, int socket_fd);
  // Stamps the last pong of the entry with this address.
  void mySupernodes_pong(uint32_t tick, uint32_t ip, uint16_t port);
  // A copy of the entries.
  std::vector<Entry> Entries() const;

 private:
  void UpdateCount() { count_.store(static_cast<uint8_t>(entries_.size())); }

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::atomic<uint8_t> count_{0};
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_LINKED_SUPERNODES_H_
