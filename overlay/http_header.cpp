/*
 * Turns a received header into pairs and hands them out one at a time. Looking a value up consumes
 * its pair, so the list shrinks as the caller reads it, and asking again for a repeated name gives
 * its next value.
 */
#include "overlay/http_header.h"

#include <algorithm>

#include "foundation/socket_text.h"
#include "foundation/text_clean.h"

namespace taliq::overlay {

void ParseHTTPHeader(HttpHeaderList& list, std::string_view header) {
  size_t start = 0;
  for (size_t end = header.find("\r\n"); end != std::string_view::npos;
       start = end + 2, end = header.find("\r\n", start)) {
    const std::string_view line = header.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = AsciiLower(net::TrimText(line.substr(0, colon)));
    std::string value = net::TrimText(line.substr(colon + 1));
    if (!name.empty() && !value.empty()) list.emplace_back(std::move(name), std::move(value));
  }
}

std::string FindHTTPValue(HttpHeaderList& list, std::string_view name) {
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const auto& pair) { return pair.first == name; });
  if (it == list.end()) return {};
  // The text is moved out first, since erasing the pair invalidates `it`.
  std::string value = std::move(it->second);
  list.erase(it);
  return value;
}

}  // namespace taliq::overlay
