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
  uint8_t queue_length = 0;
  uint8_t upload_count = 0;
  uint8_t max_uploads = 0;
  uint8_t num_special = kUntestedFirewall;
  std::vector<std::unique_ptr<record_user_share>> shared_file_list;
  uint8_t bytes_in_header = 0;
  uint8_t buffer_header_ricezione[3] = {0, 0, 0};
  std::string in_buffer;
  std::vector<std::string> pins;
  std::string location_id;
  uint16_t SSRC[4] = {0, 0, 0, 0};

  uint16_t header_length() const {
    return static_cast<uint16_t>(buffer_header_ricezione[0] | (buffer_header_ricezione[1] << 8));
  }
  uint8_t header_command() const { return buffer_header_ricezione[2]; }
};

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_USER_RECORD_H_
