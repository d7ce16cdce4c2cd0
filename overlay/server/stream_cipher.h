// The stream scrambling of a server connection whose client asked for it: the running-key
// scrambler of scramble::E2 carried across the pieces of one direction's byte stream, and the
// key made from a salt.
//
// A StreamScrambler is a value owned by one connection; the derived step behind it is computed
// once per process and is safe to share.
#ifndef TALIQ_OVERLAY_SERVER_STREAM_CIPHER_H_
#define TALIQ_OVERLAY_SERVER_STREAM_CIPHER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::overlay::server {

class StreamScrambler {
 public:
  StreamScrambler() = default;
  explicit StreamScrambler(uint16_t key) : key_(key) {}

  // Each call continues where the previous one stopped: Scramble(a) + Scramble(b) equals
  // scramble::E2(a + b, starting key), and Unscramble likewise undoes it piece by piece.
  std::string Scramble(std::string_view plain);
  std::string Unscramble(std::string_view scrambled);
  uint16_t key() const { return key_; }

 private:
  uint16_t key_ = 0;
};

// The stream key of a salt: the sum mod 2^16 of the little-endian 16-bit words at bytes 4, 8,
// 12 and 16 of the salt's SHA-1.
uint16_t SaltKey(std::string_view salt);

}  // namespace taliq::overlay::server

#endif  // TALIQ_OVERLAY_SERVER_STREAM_CIPHER_H_
