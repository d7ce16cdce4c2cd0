// The first bytes of a connection on the peer port and the two-layer envelope that carries
// requests and push greetings.
//
// Envelope on the wire: E3a(outer key) of [byte][byte][n 1..16][n bytes][u16 LE L]
// [E12(inner key) of the L-byte inner block]. The inner block is a kind byte (0 or 1 request,
// 2 push greeting) and the fields.
//
// Threads: pure functions (WrapEnvelope draws its noise from the shared generator when none is
// given); callable from any thread.
#ifndef TALIQ_TRANSFER_PEER_ENVELOPE_H_
#define TALIQ_TRANSFER_PEER_ENVELOPE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::transfer::peer {

inline constexpr uint8_t kKindRequestOld = 0;
inline constexpr uint8_t kKindRequest = 1;
inline constexpr uint8_t kKindPushGreeting = 2;

// A BitTorrent handshake is this long; its first 20 bytes are the byte 19 and the protocol name.
inline constexpr size_t kBitTorrentHandshakeSize = 68;
inline constexpr std::string_view kBitTorrentPrefix = "\x13" "BitTorrent protocol";
// Most bytes a connection may send before it is identified.
inline constexpr size_t kMaxIdentificationBytes = 4096;

enum class EnvelopeStatus {
  kWait,     // more bytes are needed
  kClose,    // not an envelope this side takes
  kMessage,  // `inner` holds the deciphered inner block, kind byte first
};

struct Envelope {
  EnvelopeStatus status = EnvelopeStatus::kWait;
  std::string inner;
  // Bytes of `received` the envelope took (n + L + 5); what follows belongs to the next message.
  size_t consumed = 0;
};

// Unwraps the envelope at the start of `received` (all bytes gathered so far). n above 16 or
// L below 5 close; an inner kind other than 0, 1 or 2 closes too.
Envelope UnwrapEnvelope(std::string_view received);

// The envelope around `inner` with the given prefix noise; `padding` must hold 1 to 16 bytes.
// Throws std::length_error when it does not or when `inner` exceeds 65535 bytes.
std::string WrapEnvelope(std::string_view inner, uint8_t lead, uint8_t second,
                         std::string_view padding);
// The same with noise from the shared random generator.
std::string WrapEnvelope(std::string_view inner);

enum class FirstBytes {
  kWait,        // gather more bytes
  kClose,       // close without a reply (test words, other texts, bad envelopes, too many bytes)
  kBitTorrent,  // a BitTorrent handshake, at least 68 bytes of it in
  kPushedText,  // a plain pushed connection ("PUSH " ... "\n\n")
  kRequest,     // an envelope of kind 0 or 1
  kPushGreeting,
};

struct Identified {
  FirstBytes kind = FirstBytes::kWait;
  std::string inner;  // the inner block of kRequest and kPushGreeting
};

// Tells apart what a freshly accepted connection sent in `received`. A BitTorrent handshake is
// recognised by its first 20 bytes and reported once 68 or more bytes are there (every byte
// received goes with it). More than kMaxIdentificationBytes unidentified bytes close.
Identified IdentifyFirstBytes(std::string_view received);

// What a kept or pushed connection sent: only an envelope of kind 0 or 1 is taken, after at
// least 6 bytes; a push greeting closes.
Identified IdentifyFollowUp(std::string_view received);

}  // namespace taliq::transfer::peer

#endif  // TALIQ_TRANSFER_PEER_ENVELOPE_H_
