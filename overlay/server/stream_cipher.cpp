#include "overlay/server/stream_cipher.h"

#include "foundation/scrambler_key.h"
#include "foundation/scramblers.h"
#include "foundation/sha1.h"

namespace taliq::overlay::server {
namespace {

struct Step {
  uint16_t m;
  uint16_t a;
};

// The key E2 reaches from `key` after scrambling one zero byte. E2 shows only the high byte of a
// key, so the low byte is the one of 256 candidates under which the following scrambled zeros
// come out the same.
uint16_t KeyAfterZero(uint16_t key) {
  constexpr size_t kProbe = 32;
  const std::string scrambled = scramble::E2(std::string(1 + kProbe, '\0'), key);
  const std::string_view rest = std::string_view(scrambled).substr(1);
  const auto high = static_cast<uint16_t>(static_cast<uint8_t>(rest[0]) << 8);
  for (uint16_t low = 0; low < 256; ++low) {
    const auto candidate = static_cast<uint16_t>(high | low);
    if (scramble::E2(std::string(kProbe, '\0'), candidate) == rest) return candidate;
  }
  return high;
}

// E2's multiply-add, recovered from E2 itself so that the stream form can never drift from
// the whole-text form: from key 0 the step gives a, from key 1 it gives m + a (the scrambled
// zero byte is 0 for both keys, whose high byte is 0).
const Step& E2Step() {
  static const Step step = [] {
    const uint16_t a = KeyAfterZero(0);
    return Step{static_cast<uint16_t>(KeyAfterZero(1) - a), a};
  }();
  return step;
}

}  // namespace

std::string StreamScrambler::Scramble(std::string_view plain) {
  const Step& step = E2Step();
  std::string out(plain.size(), '\0');
  for (size_t i = 0; i < plain.size(); ++i) {
    const auto c = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ (key_ >> 8));
    out[i] = static_cast<char>(c);
    key_ = scramble::NextScrambleKey(key_, c, step.m, step.a);
  }
  return out;
}

std::string StreamScrambler::Unscramble(std::string_view scrambled) {
  const Step& step = E2Step();
  std::string out(scrambled.size(), '\0');
  for (size_t i = 0; i < scrambled.size(); ++i) {
    const auto c = static_cast<uint8_t>(scrambled[i]);
    out[i] = static_cast<char>(c ^ (key_ >> 8));
    key_ = scramble::NextScrambleKey(key_, c, step.m, step.a);
  }
  return out;
}

uint16_t SaltKey(std::string_view salt) {
  const std::string digest = Sha1Str(salt);
  uint16_t sum = 0;
  for (size_t at : {4, 8, 12, 16}) {
    sum = static_cast<uint16_t>(sum + (static_cast<uint8_t>(digest[at]) |
                                       (static_cast<uint8_t>(digest[at + 1]) << 8)));
  }
  return sum;
}

}  // namespace taliq::overlay::server
