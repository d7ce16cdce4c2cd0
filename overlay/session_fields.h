// The field rule of the contact texts and the number readers their handlers share.
//
// Threads: pure functions; any thread.
#ifndef TALIQ_OVERLAY_SESSION_FIELDS_H_
#define TALIQ_OVERLAY_SESSION_FIELDS_H_

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taliq::overlay {

// The text before the next "|" of `data`, cut from it with its "|"; without a "|" the field is
// empty and `data` stays (its last field is then `data` itself).
inline std::string NextField(std::string& data) {
  const size_t bar = data.find('|');
  if (bar == std::string::npos) return {};
  std::string field = data.substr(0, bar);
  data.erase(0, bar + 1);
  return field;
}

// As NextField, but without a "|" the field is the whole of `data`, which is emptied.
inline std::string FetchField(std::string& data) {
  const size_t bar = data.find('|');
  std::string field = data.substr(0, bar);
  data.erase(0, bar == std::string::npos ? data.size() : bar + 1);
  return field;
}

// A decimal integer of type T (optional "-" for signed types), the whole of `text`.
template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SESSION_FIELDS_H_
