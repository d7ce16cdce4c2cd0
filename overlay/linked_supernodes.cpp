/*
 * Keeps a mutex-guarded list of linked supernodes, one entry per IPv4 in the order they were first
 * added. The last entry is the one reported as the node's server, and serialising also starts from
 * it. Changes to the list refresh an atomic count that is read without the lock. Pings and pongs
 * only stamp times on entries; nothing here drops an entry for staying silent.
 */
#include "overlay/linked_supernodes.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "overlay/address_policy.h"
#include "overlay/handshake.h"

namespace taliq::overlay {

void LinkedSupernodes::mysupernodes_clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  UpdateCount();
}

void LinkedSupernodes::mysupernodes_add(uint32_t ip, uint16_t port, int32_t id, bool) {
  std::lock_guard lock(mutex_);
  // A known IPv4 keeps its place, port and time stamps; only the id changes. This is what keeps
  // addresses unique in the list.
  for (Entry& entry : entries_) {
    if (entry.ip == ip) {
      entry.id = id;
      return;
    }
  }
  entries_.push_back({ip, port, id, 0, 0});
  UpdateCount();
}

void LinkedSupernodes::mysupernodes_remove(uint32_t ip) {
  std::lock_guard lock(mutex_);
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [ip](const Entry& e) { return e.ip == ip; });
  if (it != entries_.end()) entries_.erase(it);
  UpdateCount();
}

bool LinkedSupernodes::IsSupernodeIP(uint32_t ip) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [ip](const Entry& e) { return e.ip == ip; });
}

bool LinkedSupernodes::IsServerAvailable(uint32_t ip, uint16_t port) const {
  if (ip == 0 || port == 0) return false;
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.ip == ip && e.port == port; });
}

void LinkedSupernodes::GetServerDetails(uint32_t* ip, uint16_t* port) const {
  std::lock_guard lock(mutex_);
  *ip = entries_.empty() ? 0 : entries_.back().ip;
  *port = entries_.empty() ? 0 : entries_.back().port;
}

std::string LinkedSupernodes::GetDotServerStr() const {
  uint32_t ip;
  uint16_t port;
  // No lock is taken here: GetServerDetails takes the mutex itself, and std::mutex must not be
  // locked twice by one thread.
  GetServerDetails(&ip, &port);
  return ipint_to_dotstring(ip) + ":" + std::to_string(port);
}

std::string LinkedSupernodes::mysupernodes_serialize() const {
  std::lock_guard lock(mutex_);
  std::string packed;
  // The limit is counted in bytes: at 24 bytes a fifth 6-byte entry still goes in, at 30 the loop
  // stops.
  for (auto it = entries_.rbegin();
       it != entries_.rend() && packed.size() < kMaxSerialized * kAddressEntrySize; ++it) {
    packed += AddressEntry({it->ip, it->port});
  }
  return packed;
}

void LinkedSupernodes::mySupernodes_ping(uint32_t tick, int socket_fd) {
  if (socket_fd == -1) return;
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    // Unsigned subtraction survives the tick counter wrapping: last ping 0xFFFFFF00 and tick
    // 0x0000EA60 give 60,256, so a ping is due.
    if (entry.id == -1 || static_cast<uint32_t>(tick - entry.last_ping) <= kPingInterval) continue;
    const char datagram[3] = {0, static_cast<char>(entry.id), static_cast<char>(entry.id >> 8)};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = entry.ip;
    to.sin_port = htons(entry.port);
    ::sendto(socket_fd, datagram, sizeof datagram, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // Stamped whatever sendto returned, so a failed send also waits out the full interval.
    entry.last_ping = tick;
  }
}

void LinkedSupernodes::mySupernodes_pong(uint32_t tick, uint32_t ip, uint16_t port) {
  std::lock_guard lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.ip == ip && entry.port == port) {
      entry.last_pong = tick;
      return;
    }
  }
}

std::vector<LinkedSupernodes::Entry> LinkedSupernodes::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace taliq::overlay
