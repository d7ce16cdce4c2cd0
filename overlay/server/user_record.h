// tlocal: the supernode server's record of one connected user, with its socket, its receive
// state, its send queue and what it reported at login.
//
// Ownership: the server's user list owns each record; a record owns its socket, its send queue
// and its shared files. Touched by the server thread only.
#ifndef TALIQ_OVERLAY_SERVER_USER_RECORD_H_
#define TALIQ_OVERLAY_SERVER_USER_RECORD_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "overlay/server/index_tables.h"
#include "overlay/server/stream_cipher.h"
#include "platform/unique_fd.h"

namespace taliq::overlay::server {

// The firewall status byte of a user before any test: "a".
inline constexpr uint8_t kUntestedFirewall = 0x61;
// The most PINs a user's departure list holds; the oldest goes first.
inline constexpr size_t kMaxUserPins = 1024;

// The PINs a user named (its contacts at login, the PINs it looked up): each held once, in the
// order they came, found through a hash set.
class UserPins {
 public:
  // Adds `pin` unless it is held; past kMaxUserPins the oldest is dropped.
  void Add(std::string_view pin) {
    if (pin.empty() || !set_.emplace(pin).second) return;
    order_.emplace_back(pin);
    if (order_.size() > kMaxUserPins) {
      set_.erase(order_.front());
      order_.pop_front();
    }
  }
  // Takes the oldest PIN out.
  std::string TakeFirst() {
    std::string pin = std::move(order_.front());
    order_.pop_front();
    set_.erase(pin);
    return pin;
  }
  bool contains(std::string_view pin) const { return set_.count(std::string(pin)) != 0; }
  bool empty() const { return order_.empty(); }
  size_t size() const { return order_.size(); }
  void clear() {
    order_.clear();
    set_.clear();
  }
  std::vector<std::string> Items() const { return {order_.begin(), order_.end()}; }

 private:
  std::deque<std::string> order_;
  std::unordered_set<std::string> set_;
};

struct tlocal {
  platform::UniqueFd socket;
  bool shareBlocked = false;
  uint32_t last_Search = 0;
  bool noCrypt = false;
  bool supportDirectChat = false;
  bool disconnect = false;
  std::string his_local_ip;
  std::string agent;
  std::string result_str;
  std::string nick;
  // The nickname as the login named it, before any suffix: what a new login of the same
  // device is matched by.
  std::string login_nick;
  std::string result_hash_str;
  uint32_t ip = 0;  // first octet in the low byte
  uint16_t port = 0;
  uint16_t NATport = 0;
  uint32_t logtime = 0;
  uint32_t LastFailedFlush = 0;
  uint32_t last_stats_click = 0;
  uint32_t last_cache_patch = 0;
  uint16_t UDPTransferPort = 0;
  bool encrypted_in = false;
  bool encrypted_out = false;
  StreamScrambler in_stream;
  StreamScrambler out_stream;
  std::deque<std::string> out_buffer;
  uint16_t speed = 0;
  int16_t result_id = -1;
  uint16_t shared_count = 0;
  int64_t shared_size = 0;
  uint16_t numBigVideos = 0;
  uint8_t queue_length = 0;
  uint8_t upload_count = 0;
  uint8_t max_uploads = 0;
  uint8_t num_special = kUntestedFirewall;
  std::vector<std::unique_ptr<record_user_share>> shared_file_list;
  // Open searches, oldest first.
  std::vector<record_user_search> searches;
  // Addresses this user was asked to test and has not reported on.
  std::vector<uint32_t> firewall_asked;
  // Received bytes (unscrambled) not yet handled, from `in_at` on: at most one frame is taken
  // from them per pass, and the socket is read again only when no whole frame is left.
  std::string in_buffer;
  size_t in_at = 0;
  UserPins pins;
  std::string location_id;
  uint16_t SSRC[4] = {0, 0, 0, 0};
  // The login proved the account behind the nickname: `nick` is that PIN, which relays and the
  // profile store act on. An unproven user (signed out) is never a relay target.
  bool proven = false;
  // The challenge of this connection's handshake reply, and the server address the
  // connection reached (first octet in the low byte): what a login proof signs.
  std::string challenge;
  uint32_t server_ip = 0;
  uint16_t server_port = 0;
  // The inner packets of a compressed frame not handled yet, from `inner_at` on: a few are
  // handled per visit, so one frame never holds the loop.
  std::string inner;
  size_t inner_at = 0;
  // The frame held more inner packets than are handled: the user goes once they are done.
  bool end_after_inner = false;

  // Whether a whole frame is buffered.
  bool HasFrame() const {
    const size_t left = in_buffer.size() - in_at;
    if (left < 3) return false;
    const size_t length = static_cast<uint8_t>(in_buffer[in_at]) |
                          (static_cast<size_t>(static_cast<uint8_t>(in_buffer[in_at + 1])) << 8);
    return left >= 3 + length;
  }
  bool HasInnerPackets() const { return inner_at < inner.size(); }
  // Whether the user holds work for the next visit: a whole frame or inner packets.
  bool HasWork() const { return HasInnerPackets() || HasFrame(); }
};

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_USER_RECORD_H_
