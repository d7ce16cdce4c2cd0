/*
 * Reads the leaf's greeting, and builds and reads the supernode's reply to it. The reply body is
 * scrambled under the supernode's TCP port, so both ends must pass the same port.
 * ReadHandshakeReply keeps no state between calls: the caller passes the whole buffer again as it
 * grows, and removes `*consumed` bytes after kOk.
 */
#include "overlay/handshake.h"

#include <algorithm>

#include "foundation/scramblers.h"
#include "overlay/commands.h"
#include "overlay/packet.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay {

WireError ReadGreetingPayload(std::string_view payload, bool* plain_requested) {
  if (payload.size() < 3) return WireError::kTooShort;
  // On either error `*plain_requested` is left as the caller set it.
  if (wire::U8(payload, 2) != 0x05) return WireError::kBadKind;
  *plain_requested = wire::U8(payload, 0) == 0x06 && wire::U8(payload, 1) == 0x06;
  return WireError::kOk;
}

std::string AddressEntry(const SupernodeAddress& address) {
  std::string entry;
  wire::PutU32(entry, address.ip);
  wire::PutU16(entry, address.port);
  return entry;
}

std::vector<SupernodeAddress> ReadAddressEntries(std::string_view data, size_t limit) {
  std::vector<SupernodeAddress> entries;
  for (size_t at = 0; at + kAddressEntrySize <= data.size() && entries.size() < limit;
       at += kAddressEntrySize) {
    // A zero first octet skips this entry without ending the list, and skipped entries do not
    // count towards `limit`.
    if (wire::U8(data, at) == 0) continue;
    entries.push_back({wire::U32(data, at), wire::U16(data, at + 4)});
  }
  return entries;
}

std::string BuildHandshakeReply(const HandshakeReply& reply, uint16_t tcp_port) {
  std::string body;
  wire::PutU16(body, reply.users);
  std::string challenge = reply.challenge.substr(0, kChallengeSize);
  // The fixed size holds the layout together: 2 bytes of users and 16 of challenge put sc at 18
  // and fc at 20, where ReadFixedFields looks for them.
  challenge.resize(kChallengeSize, '\0');
  body += challenge;
  wire::PutU16(body, reply.sc);
  wire::PutU8(body, reply.fc);
  for (const SupernodeAddress& address : reply.supernodes) body += AddressEntry(address);
  return BuildFrame(reply.kind, scramble::E3a(body, tcp_port));
}

namespace {

// Fills the fixed fields from an unscrambled body that holds at least kReplyFixedSize bytes.
void ReadFixedFields(std::string_view body, HandshakeReply* reply) {
  reply->users = wire::U16(body, 0);
  reply->challenge.assign(body.substr(2, kChallengeSize));
  reply->sc = wire::U16(body, 18);
  reply->fc = wire::U8(body, 20);
}

}  // namespace

WireError ReadHandshakeReply(std::string_view arrived, uint16_t tcp_port, HandshakeReply* reply,
                             size_t* consumed) {
  if (arrived.size() < kFrameHeaderSize) return WireError::kTooShort;
  const uint8_t kind = wire::U8(arrived, 2);
  *reply = HandshakeReply();
  // The kind is stored before the length checks, so `*reply` is already overwritten when kTooShort
  // or kBadLength is returned.
  reply->kind = kind;
  if (kind == REPLY_FULL) {
    const std::string body = scramble::D3a(arrived.substr(kFrameHeaderSize), tcp_port);
    if (body.size() >= kReplyFixedSize) {
      ReadFixedFields(body, reply);
      reply->supernodes = ReadAddressEntries(std::string_view(body).substr(kReplyFixedSize));
    }
    *consumed = arrived.size();
    return WireError::kOk;
  }
  if (kind != REPLY_OLD_PROTOCOL && kind != REPLY_PLAIN && kind != REPLY_NORMAL) {
    return WireError::kBadKind;
  }
  const size_t length = wire::U16(arrived, 0);
  // Checking the length before waiting for the body rejects a bad one at once. The lower bound
  // also meets the size ReadFixedFields relies on.
  if (length < kReplyFixedSize || length > kMaxReplyLength) return WireError::kBadLength;
  if (arrived.size() < kFrameHeaderSize + length) return WireError::kTooShort;
  const std::string body = scramble::D3a(arrived.substr(kFrameHeaderSize, length), tcp_port);
  ReadFixedFields(body, reply);
  // With length 30, the 9 bytes after the fixed fields give one address entry and 3 ignored bytes.
  // For the other two kinds such extra bytes are consumed unread.
  if (kind == REPLY_OLD_PROTOCOL) {
    reply->supernodes = ReadAddressEntries(std::string_view(body).substr(kReplyFixedSize));
  }
  *consumed = kFrameHeaderSize + length;
  return WireError::kOk;
}

}  // namespace taliq::overlay
