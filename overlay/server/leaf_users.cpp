// Receiving from, sending to and dispatching for the logged-in (and logging-in) users.
#include <sys/socket.h>
#include <sys/uio.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "overlay/commands.h"
#include "overlay/packet.h"
#include "overlay/server/router.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {
namespace {

constexpr size_t kMaxQueuedFrames = 1000;
constexpr size_t kReadChunk = 65536;
constexpr size_t kFramesPerSend = 256;
constexpr uint32_t kBlockedQueueLimit = 180000;
constexpr size_t kSyncEvery = 20;
constexpr size_t kSyncAt = 10;
constexpr size_t kMaxInnerPacket = 699;
constexpr size_t kMaxInflated = 1 << 20;
// Inner packets of one compressed frame: at most this many are handled, a few per visit of the
// user, so the loop serves everyone else (and a stop) in between.
constexpr size_t kMaxInnerPackets = 4096;
constexpr size_t kInnerPacketsPerVisit = 64;
constexpr uint32_t kGhostGrace = 300000;
constexpr uint32_t kGhostSilence = 600000;

enum class Io { kDone, kWouldBlock, kFailed };

Io Receive(int fd, char* into, size_t wanted, size_t* got) {
  const ssize_t n = ::recv(fd, into, wanted, 0);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return Io::kDone;
  }
  *got = 0;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return Io::kWouldBlock;
  }
  return Io::kFailed;
}

// The inflated `data`; false on an inflate error, an unfinished stream or more than `limit`
// bytes.
bool Inflate(std::string_view data, size_t limit, std::string* out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string result;
  char chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    result.append(chunk, sizeof chunk - stream.avail_out);
    if (result.size() > limit) {
      status = Z_MEM_ERROR;
      break;
    }
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return false;
  *out = std::move(result);
  return true;
}

}  // namespace

void trouter::free_user_stuff(tlocal& user) {
  index_.release_result_id(user);
  if (profile_store_) profile_store_->Abandon(&user);
  free_id_in_shared_list(user);
  user.searches.clear();
  // A tunnel outlives no user: its maker's record is what a later 193 is checked against.
  for (auto it = tunnels_.begin(); it != tunnels_.end();) {
    if (it->second != &user) {
      ++it;
      continue;
    }
    if (options_.rtp_relay != nullptr) {
      options_.rtp_relay->RemoveTunnel(it->first.first, it->first.second);
    }
    it = tunnels_.erase(it);
  }
  free_user_relays(user);
}

void trouter::RemoveUser(size_t index) {
  free_user_stuff(*user_list_[index]);
  user_list_.erase(user_list_.begin() + static_cast<ptrdiff_t>(index));
}

void trouter::receive_users() {
  // Frames still held by users later in the walk keep the throttle from waiting.
  buffered_work_ = std::any_of(user_list_.begin(), user_list_.end(),
                               [](const auto& user) { return user->HasWork(); });
  walk_frames_left_ = false;
  size_t i = 0;
  for (; i < user_list_.size() && !Terminated();) {
    if (i % kSyncEvery == kSyncAt) CheckSync();
    if (user_list_[i]->disconnect) {
      RemoveUser(i);
      continue;
    }
    receive_user(*user_list_[i]);
    walk_frames_left_ = walk_frames_left_ || user_list_[i]->HasWork();
    ++i;
  }
  // A walk cut short by termination leaves the rest unvisited; their frames count too.
  for (; i < user_list_.size() && !walk_frames_left_; ++i) {
    walk_frames_left_ = user_list_[i]->HasWork();
  }
  buffered_work_ = walk_frames_left_;
  // Output held while frames were in hand goes out once they are all handled, and at the
  // latest before the next full pass, so a burst reaches each receiver in few sends (each
  // send wakes the receiver).
  if (walk_frames_left_ && socket_pass_countdown_ != 0) return;
  for (auto& user : user_list_) {
    if (!user->disconnect && !user->out_buffer.empty()) flush_tcp(*user);
  }
}

void trouter::receive_user(tlocal& user) {
  // Output goes out before reading on a pass with no frames in hand; otherwise it is held
  // until the walk ends, or until one send's worth is queued.
  const bool holding = in_burst_ || buffered_work_ || walk_frames_left_;
  if (!user.out_buffer.empty() && (!holding || user.out_buffer.size() >= kFramesPerSend)) {
    flush_tcp(user);
    if (user.disconnect) return;
  }
  if (user.HasInnerPackets()) {
    worked_ = true;
    run_inner_packets(user);
    return;
  }
  if (!user.HasFrame()) {
    if (in_burst_) return;
    if (user.in_at > 0) {
      user.in_buffer.erase(0, user.in_at);
      user.in_at = 0;
    }
    const size_t before = user.in_buffer.size();
    // Reads land in the server's scratch first: most reads of an idle user find nothing, and
    // growing the user's buffer for each would clear a whole chunk every time.
    read_scratch_.resize(kReadChunk);
    size_t got = 0;
    const Io io = Receive(user.socket.get(), read_scratch_.data(), kReadChunk, &got);
    if (io == Io::kFailed) user.disconnect = true;
    if (io != Io::kDone) return;
    user.in_buffer.append(read_scratch_.data(), got);
    if (user.encrypted_in) {
      const std::string plain =
          user.in_stream.Unscramble(std::string_view(user.in_buffer).substr(before));
      user.in_buffer.replace(before, std::string::npos, plain);
    }
    if (!user.HasFrame()) return;
  }
  const std::string_view buffered = std::string_view(user.in_buffer).substr(user.in_at);
  const size_t length = wire::U16(buffered, 0);
  const uint8_t command = wire::U8(buffered, 2);
  // The payload stays in the user's buffer, which nothing changes until the next read.
  const std::string_view payload = buffered.substr(kFrameHeaderSize, length);
  user.in_at += kFrameHeaderSize + length;
  worked_ = true;
  CheckSync();
  process_command1(user, command, payload);
}

void trouter::flush_tcp(tlocal& user) {
  if (user.out_buffer.empty()) {
    user.LastFailedFlush = 0;
    return;
  }
  if (user.out_buffer.size() >= kMaxQueuedFrames ||
      (user.LastFailedFlush != 0 && tim_ - user.LastFailedFlush > kBlockedQueueLimit)) {
    user.disconnect = true;
    return;
  }
  CheckSync();
  while (!user.out_buffer.empty()) {
    // The frames at the head go out in one call; empty ones are simply dropped.
    iovec pieces[kFramesPerSend];
    size_t count = 0;
    for (auto it = user.out_buffer.begin(); it != user.out_buffer.end() && count < kFramesPerSend;
         ++it) {
      if (!it->empty()) pieces[count++] = {it->data(), it->size()};
    }
    if (count == 0) {
      user.out_buffer.clear();
      user.LastFailedFlush = 0;
      return;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(user.socket.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (user.LastFailedFlush == 0) user.LastFailedFlush = tim_;
      } else {
        user.disconnect = true;
      }
      return;
    }
    if (sent > 0) worked_ = true;
    size_t left = static_cast<size_t>(sent);
    while (!user.out_buffer.empty() && left >= user.out_buffer.front().size()) {
      left -= user.out_buffer.front().size();
      user.out_buffer.pop_front();
      user.LastFailedFlush = 0;
    }
    if (left > 0) {
      user.out_buffer.front().erase(0, left);
      if (user.LastFailedFlush == 0) user.LastFailedFlush = tim_;
      return;
    }
  }
}

void trouter::send_back_user(tlocal& user, uint8_t command, std::string_view payload) {
  try {
    std::string frame;
    if (user.encrypted_out) {
      frame = user.out_stream.Scramble(BuildFrame(command, payload));
    } else if (user.noCrypt) {
      frame = BuildFrame(command, payload);
    } else {
      frame = LinkCipher(my_ca_, my_sc_).LinkFrame(command, payload);
    }
    user.out_buffer.push_back(std::move(frame));
  } catch (const std::length_error&) {
    // A payload too long for one frame is not sent.
  }
}

void trouter::process_command1(tlocal& user, uint8_t command, std::string_view payload) {
  if (command == CMD_SHARED_FILE_LIST) {
    handler_compressed(user, payload);
    return;
  }
  if (user.noCrypt) {
    process_command2(user, command, payload);
    return;
  }
  process_command2(user, command, LinkCipher(my_ca_, my_sc_).Decipher(payload));
}

void trouter::process_command2(tlocal& user, uint8_t command, std::string_view payload,
                               bool from_compressed) {
  if (command == CMD_LOGIN) {
    handler_login(user, payload);
    return;
  }
  // Everything but the login needs a logged-in sender: its nickname is what relays name.
  if (user.logtime == 0) return;
  switch (command) {
    case CMD_STATUS:
      handler_status(user, payload);
      break;
    case CMD_NICKNAME_CHANGE:
      handle_update_my_nick(user, payload);
      break;
    case CMD_SYNC:
      handler_sync(user, payload);
      break;
    case CMD_CLIENT_SYNC:
      handler_client_sync(user, payload);
      break;
    case CMD_RTP_START:
      handler_rtp_start(user, payload);
      break;
    case CMD_RTP_STOP:
      handler_rtp_stop(user, payload);
      break;
    case CMD_DOWNLOAD_HASH_REQUEST:
      handler_add_hashrequest(user, payload);
      break;
    case CMD_FIREWALL_TEST_RESULT:
      handler_firewall_test_result(user, payload);
      break;
    case CMD_KEYWORD_SEARCH:
      handler_add_key_search_new(user, payload);
      break;
    case CMD_END_OF_SEARCH:
      handler_client_endofsearch(user, payload);
      break;
    case CMD_WITHDRAW_SHARED_LIST:
      handler_rem_shared(user, payload);
      break;
    case CMD_SHARED_FILE:
      handler_add_shared_key(user, payload, true);
      break;
    case CMD_SHARED_FILE_KEYWORDS:
      handler_add_shared_key(user, payload, false);
      break;
    case CMD_DOWNLOAD_HASH_REMOVE:
      break;
    case CMD_RELAY_DROP:
      handler_releayDrop(user, payload);
      break;
    case CMD_RELAY_PACKET:
      handler_relayPacket(user, payload);
      break;
    case CMD_PIN_LOOKUP:
      handler_pin_lookup(user, payload);
      break;
    case CMD_PROFILE_LOOKUP:
      handler_profile_lookup(user, payload);
      break;
    case CMD_PROFILE_PING:
    case CMD_PROFILE_PING_REMOTE:
      handler_profile_ping(user, payload);
      break;
    case CMD_PROFILE_SYNC:
      handler_profile_syncup(user, payload, true);
      break;
    case CMD_PROFILE_SYNCUP:
      handler_profile_syncup(user, payload, false);
      break;
    default:
      if (!from_compressed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      break;
  }
}

void trouter::handler_compressed(tlocal& user, std::string_view payload) {
  std::string inflated;
  if (!Inflate(payload, kMaxInflated, &inflated) || inflated.empty()) return;
  CheckSync();
  // Only whole packets within the size limit count; the walk stops at the first other one, as
  // the handling will. Past kMaxInnerPackets the rest is refused and the user ends. A packet
  // whose payload is empty is its header alone, so the walk goes on while a header fits.
  size_t at = 0;
  size_t packets = 0;
  while (inflated.size() - at >= kFrameHeaderSize) {
    const size_t length = wire::U16(inflated, at);
    if (length > kMaxInnerPacket || at + kFrameHeaderSize + length > inflated.size()) break;
    if (packets == kMaxInnerPackets) {
      user.end_after_inner = true;
      break;
    }
    at += kFrameHeaderSize + length;
    ++packets;
  }
  inflated.resize(at);
  if (inflated.empty()) {
    if (user.end_after_inner) user.disconnect = true;
    return;
  }
  user.inner = std::move(inflated);
  user.inner_at = 0;
  run_inner_packets(user);
}

void trouter::run_inner_packets(tlocal& user) {
  for (size_t handled = 0; handled < kInnerPacketsPerVisit && user.HasInnerPackets() &&
                           !user.disconnect;
       ++handled) {
    const std::string_view packet = std::string_view(user.inner).substr(user.inner_at);
    const size_t length = wire::U16(packet, 0);
    user.inner_at += kFrameHeaderSize + length;
    process_command2(user, wire::U8(packet, 2), packet.substr(kFrameHeaderSize, length), true);
  }
  if (user.HasInnerPackets() && !user.disconnect) return;
  user.inner.clear();
  user.inner_at = 0;
  if (user.end_after_inner) user.disconnect = true;
}

void trouter::check_ghost() {
  if (tim_ < kGhostGrace) return;
  for (auto& user : user_list_) {
    if (tim_ - user->logtime >= kGhostSilence && tim_ - user->last_stats_click > kGhostSilence) {
      user->disconnect = true;
    }
  }
}

}  // namespace taliq::overlay::server
