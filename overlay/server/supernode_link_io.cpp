// Servicing the links to other supernodes: send queues, the receive loop, compressed command
// streams, the link's own commands (ping, disconnect, end of sync) and the minute's ping and
// idle checks.
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "foundation/scramblers.h"
#include "overlay/address_policy.h"
#include "overlay/packet.h"
#include "overlay/server/router.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {
namespace {

constexpr size_t kMaxQueued = 1000;
constexpr size_t kSlowQueue = 100;
// A queue of more than kSlowQueue entries ends the link when link.tick is older than this.
// Received bytes move tick as well, so a peer that keeps sending does not trip it.
constexpr uint32_t kSlowQueueAge = 45000;
constexpr uint32_t kDisconnectingFor = 10000;
constexpr int kSendsPerPass = 11;
// A frame takes one step for its header and at least one for its payload, even an empty one, so a
// pass handles at most five frames of a link.
constexpr int kReceiveSteps = 10;
constexpr uint16_t kMaxPayload = 1024;
constexpr size_t kMaxInflated = 256 * 1024;
constexpr size_t kYieldAfterInflated = 300;
constexpr int kYieldEveryPackets = 3;
constexpr size_t kYieldAtPosition = 10;
constexpr uint32_t kSyncWithin = 30000;
constexpr uint32_t kIdleFor = 360000;
constexpr uint32_t kDropAttempts = 5;
constexpr uint16_t kLastOldBuild = 2990;
constexpr size_t kMinPing = 11;
constexpr size_t kPingEntriesTaken = 2;
constexpr size_t kEntrySize = 6;

constexpr uint8_t kCmdCompressed = 101;
// Commands from 100 up carry plain payloads and stand for the number less 100, so 103 is a ping.
// 101 is caught first as a compressed stream, which leaves command 1 without a plain form.
constexpr uint8_t kPlainOffset = 100;
constexpr uint8_t kCmdPing = 3;
constexpr uint8_t kCmdDisconnect = 36;
constexpr uint8_t kCmdEndOfSync = 45;

constexpr uint8_t kErrorLength = 1;
constexpr uint8_t kErrorIdle = 2;
constexpr uint8_t kErrorSlowQueue = 4;
constexpr uint8_t kErrorStream = 5;
constexpr uint8_t kErrorNotSynched = 7;
constexpr uint8_t kErrorOldBuild = 8;
constexpr uint8_t kErrorShortSync = 9;
constexpr uint8_t kErrorQueue = 10;

bool Ending(const Tsupernode& link) {
  return link.state == TSupernodeState::DISCONNECTED ||
         link.state == TSupernodeState::DISCONNECTING;
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// Inflates one zlib stream into `out`; false when it is not a whole stream or inflates to more
// than kMaxInflated bytes.
bool InflateCapped(std::string_view data, std::string* out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  char chunk[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    out->append(chunk, sizeof chunk - stream.avail_out);
    // The test follows each append, so `out` can pass the cap by at most one chunk before the work
    // stops, however far the stream would expand.
    if (out->size() > kMaxInflated) {
      result = Z_BUF_ERROR;
      break;
    }
    // The input is used up and the chunk was not filled, so inflate has no more to give. After a
    // full chunk more output may be waiting, and the loop goes round again.
    if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      result = Z_BUF_ERROR;  // the stream ends before its end marker
    }
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END;
}

}  // namespace

bool trouter::SendToSupernode(Tsupernode& link, uint8_t command, std::string_view payload) {
  if (payload.size() > kMaxPayload || Ending(link)) return false;
  link.outBuffer.push_back(BuildFrame(command, payload));
  return true;
}

size_t trouter::SendToSynchedSupernodes(uint8_t command, std::string_view payload,
                                        const Tsupernode* except) {
  if (payload.size() > kMaxPayload) return 0;
  const std::string frame = BuildFrame(command, payload);
  size_t count = 0;
  for (const auto& link : LinkedSupernodes_) {
    if (link.get() == except || link->state != TSupernodeState::SYNCHED) continue;
    link->outBuffer.push_back(frame);
    ++count;
  }
  return count;
}

// Replaces the queue by one last frame, which supernodesDeal flushes while the link is
// DISCONNECTING. It holds length 1, command 0x88 (136, the plain form of kCmdDisconnect) and the
// code. The explicit size 3 keeps the zero byte of the literal.
void trouter::SupernodeDisconnectWithError(Tsupernode& link, uint8_t code) {
  if (link.state == TSupernodeState::DISCONNECTED) return;
  link.tick = tim_;
  link.outBuffer.clear();
  link.outBuffer.push_back(std::string("\x01\x00\x88", 3) + static_cast<char>(code));
  link.state = TSupernodeState::DISCONNECTING;
  Log("supernode: dropping the link of " + LinkName(link.ip, link.port) + " (error " +
      std::to_string(code) + ")");
}

// Links are freed here, on a pass after their state became DISCONNECTED, so methods that set it
// can go on using their reference. After an erase the index stays, as the next link has moved into
// its place.
void trouter::supernodesDeal() {
  for (size_t i = 0; i < LinkedSupernodes_.size();) {
    if (i % kYieldAtPosition == kYieldAtPosition / 2) CheckSync();
    Tsupernode& link = *LinkedSupernodes_[i];
    switch (link.state) {
      case TSupernodeState::DISCONNECTED:
        Log("supernode: link of " + LinkName(link.ip, link.port) + " closed");
        // Clears in_use on the matching record; while that is set, avSupernodes_GetSuitable skips
        // the supernode.
        avSupernodePutOffline(link.ip, link.port);
        LinkedSupernodes_.erase(LinkedSupernodes_.begin() + static_cast<ptrdiff_t>(i));
        continue;
      case TSupernodeState::DISCONNECTING:
        flushSupernode(link);
        // tick dates from the error call, or from the sending of the notice if that came later.
        if (tim_ - link.tick > kDisconnectingFor) link.state = TSupernodeState::DISCONNECTED;
        break;
      case TSupernodeState::CONNECTED:
      case TSupernodeState::SYNCHED:
        if (link.outBuffer.size() > kMaxQueued) {
          SupernodeDisconnectWithError(link, kErrorQueue);
        } else {
          flushSupernode(link);
          ReceiveSupernode(link);
        }
        break;
    }
    ++i;
  }
}

void trouter::flushSupernode(Tsupernode& link) {
  if (link.state != TSupernodeState::DISCONNECTING && link.outBuffer.size() > kSlowQueue &&
      tim_ - link.tick > kSlowQueueAge) {
    SupernodeDisconnectWithError(link, kErrorSlowQueue);
    return;
  }
  int sent_entries = 0;
  while (!link.outBuffer.empty() && sent_entries < kSendsPerPass) {
    std::string& head = link.outBuffer.front();
    if (head.empty()) {
      link.outBuffer.pop_front();
      continue;
    }
    const ssize_t sent =
        ::send(link.socket.get(), head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      // ReceiveSupernode, which supernodesDeal calls next, sees this state and does nothing; the
      // link is freed on the next pass.
      if (!WouldBlock()) link.state = TSupernodeState::DISCONNECTED;
      return;
    }
    // What the socket did not take stays at the head for the next pass.
    head.erase(0, static_cast<size_t>(sent));
    if (!head.empty()) return;
    link.outBuffer.pop_front();
    link.tick = tim_;
    ++sent_entries;
  }
}

// Resumes a frame where the last pass stopped, from bytes_in_header and inBuffer. The recv calls
// pass no MSG_DONTWAIT, so the socket must already be non-blocking or the pass would stall here.
void trouter::ReceiveSupernode(Tsupernode& link) {
  for (int step = 0; step < kReceiveSteps && !Ending(link); ++step) {
    const int fd = link.socket.get();
    if (link.bytes_in_header < kFrameHeaderSize) {
      const ssize_t got = ::recv(fd, link.header_in + link.bytes_in_header,
                                 kFrameHeaderSize - link.bytes_in_header, 0);
      if (got <= 0) {
        if (got == 0 || !WouldBlock()) link.state = TSupernodeState::DISCONNECTED;
        return;
      }
      link.bytes_in_header = static_cast<uint8_t>(link.bytes_in_header + got);
      link.tick = tim_;
      continue;
    }
    const uint16_t length = static_cast<uint16_t>(link.header_in[0] | (link.header_in[1] << 8));
    // Tested before any payload is read, as it also bounds the read into buffer[kMaxPayload]. The
    // length is little-endian: 0x34 0x02 gives 564.
    if (length > kMaxPayload) {
      SupernodeDisconnectWithError(link, kErrorLength);
      return;
    }
    // Skipped for a frame of length 0: a recv of 0 bytes returns 0, which would pass for a closed
    // peer.
    if (link.inBuffer.size() < length) {
      char buffer[kMaxPayload];
      const ssize_t got = ::recv(fd, buffer, length - link.inBuffer.size(), 0);
      if (got <= 0) {
        if (got == 0 || !WouldBlock()) link.state = TSupernodeState::DISCONNECTED;
        return;
      }
      link.inBuffer.append(buffer, static_cast<size_t>(got));
      link.tick = tim_;
      if (link.inBuffer.size() < length) continue;
    }
    const uint8_t command = link.header_in[2];
    // The payload is moved out and the frame state reset before the handler runs, so the next step
    // starts on a new header.
    const std::string payload = std::move(link.inBuffer);
    link.inBuffer.clear();
    link.bytes_in_header = 0;
    process_supernode_command(link, command, payload, false);
  }
}

void trouter::process_supernode_command(Tsupernode& link, uint8_t command,
                                        std::string_view payload, bool in_stream) {
  std::string deciphered;
  if (command == kCmdCompressed) {
    // A stream inside a stream could multiply its size once more: one level only.
    if (in_stream) {
      SupernodeDisconnectWithError(link, kErrorStream);
    } else {
      decompress_supernode_command(link, payload);
    }
    return;
  }
  if (command < kPlainOffset) {
    deciphered = scramble::D1(my_ca_, my_sc_, payload);
    payload = deciphered;
  } else {
    command = static_cast<uint8_t>(command - kPlainOffset);
  }
  switch (command) {
    case kCmdPing:
      super_handler_ping(link, payload);
      return;
    case kCmdDisconnect:
      link.state = TSupernodeState::DISCONNECTED;
      return;
    case kCmdEndOfSync:
      super_handler_endofsync(link, payload);
      return;
    default:
      break;
  }
  // Until the end of sync has come, commands other than the link's own are dropped without an
  // error.
  if (link.state != TSupernodeState::SYNCHED) return;
  try {
    if (command < supernode_handlers_.size() && supernode_handlers_[command]) {
      supernode_handlers_[command](link, payload);
    } else {
      process_index_command(link, command, payload);
    }
  } catch (const std::exception& error) {
    Log("supernode: command " + std::to_string(command) + " from " +
        LinkName(link.ip, link.port) + " failed: " + error.what());
    // Makes parse_supernode_decompressed_stream give up the rest of the stream. A failing command
    // in a frame of its own is logged, and the link goes on with the next frame.
    if (in_stream) throw;
  }
}

void trouter::decompress_supernode_command(Tsupernode& link, std::string_view payload) {
  std::string stream;
  if (!InflateCapped(payload, &stream) || stream.empty()) {
    SupernodeDisconnectWithError(link, kErrorStream);
    return;
  }
  if (stream.size() > kYieldAfterInflated) CheckSync();
  parse_supernode_decompressed_stream(link, stream);
}

// Walks packets laid out like frames. `at` never passes the end, so the subtraction in the loop
// test cannot wrap. A packet that claims more bytes than are left ends the walk, while those
// before it keep their effect. Ending is tested because a packet can drop the link.
void trouter::parse_supernode_decompressed_stream(Tsupernode& link, std::string_view stream) {
  size_t at = 0;
  int packets = 0;
  // A header-only packet at the very end is a whole packet too.
  while (stream.size() - at >= kFrameHeaderSize && !Ending(link)) {
    const size_t length = wire::U16(stream, at);
    if (at + kFrameHeaderSize + length > stream.size()) break;
    const uint8_t command = wire::U8(stream, at + 2);
    const std::string_view payload = stream.substr(at + kFrameHeaderSize, length);
    at += kFrameHeaderSize + length;
    try {
      process_supernode_command(link, command, payload, true);
    } catch (const std::exception&) {
      break;
    }
    if (++packets % kYieldEveryPackets == 0) CheckSync();
  }
}

void trouter::super_handler_ping(Tsupernode& link, std::string_view payload) {
  if (link.state != TSupernodeState::SYNCHED || payload.size() < kMinPing) return;
  link.users = wire::U16(payload, 0);
  size_t at = kMinPing;
  // An entry is a 4-byte address and a 2-byte port. In a payload of 22 bytes the first entry fits
  // (11 + 6 = 17) and the second does not (23), so one is taken.
  for (size_t taken = 0; taken < kPingEntriesTaken && at + kEntrySize <= payload.size(); ++taken) {
    addAvSupernode(wire::U32(payload, at), wire::U16(payload, at + 4));
    at += kEntrySize;
  }
}

void trouter::super_handler_endofsync(Tsupernode& link, std::string_view payload) {
  // A second end of sync is ignored, which keeps avSupernode_incConnects to one count per link.
  if (link.state == TSupernodeState::SYNCHED) return;
  if (payload.size() <= 4) {
    SupernodeDisconnectWithError(link, kErrorShortSync);
    return;
  }
  link.build_no = wire::U16(payload, 2);
  // Build 2990 is refused and 2991 accepted. The number read here replaces the one from the login
  // reply.
  if (link.build_no <= kLastOldBuild) {
    SupernodeDisconnectWithError(link, kErrorOldBuild);
    return;
  }
  link.state = TSupernodeState::SYNCHED;
  avSupernode_incConnects(link.ip, link.port);
  Log("supernode: link of " + LinkName(link.ip, link.port) + " synched (build " +
      std::to_string(link.build_no) + ")");
}

void trouter::pingSupernodes() {
  std::string ping;
  wire::PutU16(ping, static_cast<uint16_t>(std::min<size_t>(user_list_.size(), UINT16_MAX)));
  ping.append(8, '\0');
  wire::PutU8(ping, static_cast<uint8_t>(LinkedSupernodes_.size()));
  ping += get_4_servers_str();
  SendToSynchedSupernodes(kPlainOffset + kCmdPing, ping);
}

// Links are marked here and erased by supernodesDeal, so the loop stays valid. The time to sync
// counts from logtime, which traffic does not move; idleness counts from tick, which it does.
void trouter::dropunresponsiveServeRs() {
  for (const auto& link : LinkedSupernodes_) {
    if (Ending(*link)) continue;
    if (link->state != TSupernodeState::SYNCHED && tim_ - link->logtime > kSyncWithin) {
      SupernodeDisconnectWithError(*link, kErrorNotSynched);
    } else if (tim_ - link->tick > kIdleFor) {
      SupernodeDisconnectWithError(*link, kErrorIdle);
    }
  }
  // Records in use must stay, because avSupernodesTrying_ holds bare pointers to them. attempts
  // also counts the tries that led to a link, so a supernode that once linked can be forgotten
  // too.
  std::erase_if(avSupernodes_, [](const auto& known) {
    return !known->in_use && known->attempts >= kDropAttempts;
  });
}

std::vector<LinkView> trouter::Links() const {
  std::vector<LinkView> views;
  for (const auto& link : LinkedSupernodes_) {
    views.push_back({link->ip, link->port, link->connType, link->state, link->users,
                     link->build_no, link->outBuffer.size()});
  }
  return views;
}

}  // namespace taliq::overlay::server
