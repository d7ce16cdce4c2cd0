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
#include <vector>

#include "overlay/server/index_tables.h"
#include "overlay/server/stream_cipher.h"
#include "platform/unique_fd.h"

namespace taliq::overlay::server {

// The firewall status byte of a user before any test: "a".
inline constexpr uint8_t kUntestedFirewall = 0x61;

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
  std::vector<std::string> pins;
  std::string location_id;
  uint16_t SSRC[4] = {0, 0, 0, 0};

  // Whether a whole frame is buffered.
  bool HasFrame() const {
    const size_t left = in_buffer.size() - in_at;
    if (left < 3) return false;
    const size_t length = static_cast<uint8_t>(in_buffer[in_at]) |
                          (static_cast<size_t>(static_cast<uint8_t>(in_buffer[in_at + 1])) << 8);
    return left >= 3 + length;
  }
};

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_USER_RECORD_H_
