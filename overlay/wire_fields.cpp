/*
 * Parses zero-terminated texts and strict decimal numbers, answering false on bad input.
 */
#include "overlay/wire_fields.h"

#include <charconv>

namespace taliq::overlay::wire {

bool ZeroText(std::string_view data, size_t* at, std::string* text) {
  if (*at > data.size()) return false;
  const size_t zero = data.find('\0', *at);
  if (zero == std::string_view::npos) return false;
  // From 0, "ab\0c" gives "ab" and moves `*at` to 3.
  text->assign(data.substr(*at, zero - *at));
  *at = zero + 1;
  return true;
}

bool Decimal(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // Digits alone can still overflow: 18446744073709551616 fails here and leaves `*value`
  // unchanged.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace taliq::overlay::wire
