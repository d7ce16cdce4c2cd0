/*
 * Sorts the first bytes of a peer connection into handshake, text or enciphered envelope, and
 * builds and opens those envelopes. Nothing is kept between calls: the caller gathers bytes,
 * passes the whole buffer again after each kWait, and stops on any other result. Fresh connections
 * go through IdentifyFirstBytes, later messages through IdentifyFollowUp; both end in
 * UnwrapEnvelope and FromEnvelope, which differ for them only in whether a push greeting is
 * allowed.
 */
#include "transfer/peer/envelope.h"

#include <stdexcept>

#include "foundation/random.h"
#include "foundation/scramblers.h"
#include "foundation/transfer_request.h"

namespace taliq::transfer::peer {
namespace {

constexpr size_t kMaxPadding = 16;
constexpr size_t kMinInner = 5;
constexpr size_t kTestWordSize = 7;
constexpr size_t kShortestText = 10;
constexpr size_t kFollowUpMinimum = 6;

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

Identified FromEnvelope(const Envelope& envelope, bool push_allowed) {
  if (envelope.status == EnvelopeStatus::kWait) return {FirstBytes::kWait, {}};
  if (envelope.status == EnvelopeStatus::kClose) return {FirstBytes::kClose, {}};
  // Reading the first byte is valid because a kMessage envelope has an inner block of at least
  // kMinInner bytes.
  const auto kind = static_cast<uint8_t>(envelope.inner[0]);
  if (kind == kKindPushGreeting) {
    if (!push_allowed) return {FirstBytes::kClose, {}};
    return {FirstBytes::kPushGreeting, envelope.inner};
  }
  return {FirstBytes::kRequest, envelope.inner};
}

}  // namespace

Envelope UnwrapEnvelope(std::string_view received) {
  Envelope out;
  if (received.size() < 3) return out;
  // Deciphering starts from the fixed key on each call, so `received` must begin at the first byte
  // of an envelope.
  const std::string plain = scramble::D3a(received, kTransferOuterKey);
  const auto n = static_cast<uint8_t>(plain[2]);
  if (n > kMaxPadding) {
    out.status = EnvelopeStatus::kClose;
    return out;
  }
  // Three bytes, n of padding and the two-byte length must be in before the length can be read.
  if (plain.size() < size_t{n} + 5) return out;
  const size_t length = static_cast<uint8_t>(plain[n + 3]) |
                        (size_t{static_cast<uint8_t>(plain[n + 4])} << 8);
  if (length < kMinInner) {
    out.status = EnvelopeStatus::kClose;
    return out;
  }
  if (plain.size() < size_t{n} + length + 5) return out;
  // With n = 4 and L = 20 the length is at 7 and 8, the inner block starts at 9, and 29 bytes are
  // consumed.
  out.inner = scramble::D12(std::string_view(plain).substr(n + 5, length), kTransferInnerKey);
  out.consumed = size_t{n} + length + 5;
  const auto kind = static_cast<uint8_t>(out.inner[0]);
  out.status = kind <= kKindPushGreeting ? EnvelopeStatus::kMessage : EnvelopeStatus::kClose;
  if (out.status == EnvelopeStatus::kClose) out.inner.clear();
  return out;
}

// An inner block under 5 bytes is not refused here, but UnwrapEnvelope closes on it, so callers
// must pass a kind byte and at least four more.
std::string WrapEnvelope(std::string_view inner, uint8_t lead, uint8_t second,
                         std::string_view padding) {
  if (padding.empty() || padding.size() > kMaxPadding) {
    throw std::length_error("envelope padding must hold 1 to 16 bytes");
  }
  if (inner.size() > 0xFFFF) throw std::length_error("envelope inner block too long");
  std::string message;
  message.push_back(static_cast<char>(lead));
  message.push_back(static_cast<char>(second));
  message.push_back(static_cast<char>(padding.size()));
  message.append(padding);
  message.push_back(static_cast<char>(inner.size() & 0xFF));
  message.push_back(static_cast<char>(inner.size() >> 8));
  message += scramble::E12(inner, kTransferInnerKey);
  return scramble::E3a(message, kTransferOuterKey);
}

std::string WrapEnvelope(std::string_view inner) {
  std::string padding(static_cast<size_t>(RandomRange(1, 16)), '\0');
  for (char& c : padding) c = static_cast<char>(Random(255));
  return WrapEnvelope(inner, static_cast<uint8_t>(Random(255)), static_cast<uint8_t>(Random(255)),
                      padding);
}

Identified IdentifyFirstBytes(std::string_view received) {
  const size_t size = received.size();
  if (size > kMaxIdentificationBytes) return {FirstBytes::kClose, {}};
  // A handshake split anywhere in its first 20 bytes still reads as one.
  const size_t head = std::min(size, kBitTorrentPrefix.size());
  // Checked first, and on a partial match too: a lone byte 19 waits until later bytes confirm or
  // rule out the handshake.
  if (head > 0 && received.substr(0, head) == kBitTorrentPrefix.substr(0, head)) {
    if (size < kBitTorrentHandshakeSize) return {FirstBytes::kWait, {}};
    return {FirstBytes::kBitTorrent, {}};
  }
  if (size == kTestWordSize &&
      (StartsWith(received, "FIRETST") || StartsWith(received, "KORVPGT"))) {
    return {FirstBytes::kClose, {}};
  }
  // Seven bytes go on because a test word has that length; as an envelope they can only wait or
  // close, since the smallest complete one is longer.
  if (size != kTestWordSize && size < kShortestText) return {FirstBytes::kWait, {}};
  const std::string_view word = received.substr(0, 4);
  if (word == "GET " || word == "CHAT" || word == "PUSH") {
    const bool crlf = received.find("\r\n\r\n") != std::string_view::npos;
    if (!crlf && received.find("\n\n") == std::string_view::npos) return {FirstBytes::kWait, {}};
    // Only "PUSH " ended by bare line feeds is taken. The same text with a CR LF blank line
    // closes, as do GET and CHAT.
    if (StartsWith(received, "PUSH ") && !crlf) return {FirstBytes::kPushedText, {}};
    return {FirstBytes::kClose, {}};
  }
  return FromEnvelope(UnwrapEnvelope(received), true);
}

Identified IdentifyFollowUp(std::string_view received) {
  if (received.size() > kMaxIdentificationBytes) return {FirstBytes::kClose, {}};
  if (received.size() < kFollowUpMinimum) return {FirstBytes::kWait, {}};
  return FromEnvelope(UnwrapEnvelope(received), false);
}

}  // namespace taliq::transfer::peer
