// Builds bencoded texts for the tests, so each case reads as its structure.
#ifndef TALIQ_TESTS_BITTORRENT_BENCODE_BUILDER_H_
#define TALIQ_TESTS_BITTORRENT_BENCODE_BUILDER_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace taliq::bittorrent::testing {

inline std::string S(std::string_view bytes) {
  return std::to_string(bytes.size()) + ":" + std::string(bytes);
}
inline std::string I(int64_t value) { return "i" + std::to_string(value) + "e"; }
inline std::string L(std::initializer_list<std::string> items) {
  std::string out = "l";
  for (const auto& item : items) out += item;
  return out + "e";
}
// Keys in the given order (the decoder does not need them sorted).
inline std::string D(std::initializer_list<std::pair<std::string, std::string>> items) {
  std::string out = "d";
  for (const auto& [key, value] : items) out += S(key) + value;
  return out + "e";
}

}  // namespace taliq::bittorrent::testing

#endif  // TALIQ_TESTS_BITTORRENT_BENCODE_BUILDER_H_
