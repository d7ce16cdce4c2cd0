// The DHT datagram envelope: byte 0 is 0xE9 (plain) or 0xEA (bytes 2 on are one zlib stream),
// byte 1 the opcode, then the payload. All integers are little-endian.
//
// Threads: pure functions.
#ifndef TALIQ_TRANSFER_DHT_CODEC_H_
#define TALIQ_TRANSFER_DHT_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taliq::transfer::dht {

inline constexpr uint8_t kPlain = 0xE9;
inline constexpr uint8_t kPacked = 0xEA;
inline constexpr size_t kMaxDatagram = 10000;

// The opcodes of the protocol.
enum Opcode : uint8_t {
  kBootstrapRequest = 80,
  kBootstrapResponse = 81,
  kHelloRequest = 85,
  kHelloResponse = 86,
  kNodeRequest = 96,
  kNodeResponse = 97,
  kNodeRequestCount = 98,
  kKeywordSearch = 112,
  kKeywordResults = 113,
  kPublishKeywords = 117,
  kPublishKeywordsAck = 118,
  kSourceSearch = 128,
  kSources = 129,
  kPublishSources = 130,
  kPublishSourcesAck = 131,
  kPartialSources = 132,
  kAddressRequest = 144,
  kAddressReply = 145,
  kCacheCheck = 146,
  kFirewallCheck = 149,
  kFirewallCheckStarted = 150,
  kFirewallCheckResult = 151,
};

// The plain datagram (0xE9 first) of a received one: nothing for fewer than 2 bytes, another
// protocol's first byte, an unknown marker, a stream that does not inflate or inflates to
// nothing or to more than 9998 bytes.
std::optional<std::string> OpenEnvelope(std::string_view datagram);

// The datagram to send: the marker set to 0xE9, or with `compress` to 0xEA with bytes 2 on
// deflated at the default level. Nothing for fewer than 2 bytes or when deflating fails.
std::optional<std::string> SealEnvelope(std::string datagram, bool compress);

// Little-endian field access; readers require the bytes to be there.
inline uint16_t Get16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}
inline uint32_t Get32(std::string_view d, size_t at) {
  return uint32_t{Get16(d, at)} | uint32_t{Get16(d, at + 2)} << 16;
}
inline uint64_t Get64(std::string_view d, size_t at) {
  return uint64_t{Get32(d, at)} | uint64_t{Get32(d, at + 4)} << 32;
}
inline void Put16(std::string& d, uint16_t v) {
  d.push_back(static_cast<char>(v & 0xFF));
  d.push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string& d, uint32_t v) {
  Put16(d, static_cast<uint16_t>(v));
  Put16(d, static_cast<uint16_t>(v >> 16));
}
inline void Put64(std::string& d, uint64_t v) {
  Put32(d, static_cast<uint32_t>(v));
  Put32(d, static_cast<uint32_t>(v >> 32));
}
inline void Set16(std::string& d, size_t at, uint16_t v) {
  d[at] = static_cast<char>(v & 0xFF);
  d[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_CODEC_H_
