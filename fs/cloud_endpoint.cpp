#include "fs/cloud_endpoint.h"
#include "foundation/text_clean.h"

#include <cstdio>

namespace taliq {

namespace {

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string CloudEndpoint::Origin() const {
  std::string origin = scheme + "://" + host;
  // Port 0 stands for an address that named none, so the scheme's default applies.
  if (port != 0) origin += ":" + std::to_string(port);
  return origin;
}

std::optional<CloudEndpoint> ParseCloudEndpoint(std::string_view address) {
  CloudEndpoint endpoint;
  endpoint.scheme = "https";
  if (AsciiStartsWithLowered(address, "https://")) {
    address.remove_prefix(8);
  } else if (AsciiStartsWithLowered(address, "http://")) {
    endpoint.scheme = "http";
    address.remove_prefix(7);
  }
  // Only one slash goes; an address with a path, such as "host/data", fails later because "/" is
  // no host character.
  if (address.ends_with('/')) address.remove_suffix(1);
  std::string_view port;
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    // At least two characters must stand between the brackets: in "[::]" the closing one is at
    // index 3, in "[:]" at 2.
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    for (const char c : address.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return std::nullopt;
    }
    endpoint.host = std::string(address.substr(0, close + 1));
    std::string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    // Without brackets "::1" splits at its first colon, which leaves an empty host that is
    // rejected below.
    const size_t colon = address.find(':');
    std::string_view host = address.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = address.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') {
      return std::nullopt;
    }
    for (const char c : host) {
      if (!IsHostChar(c)) return std::nullopt;
    }
    endpoint.host = std::string(host);
  }
  if (!port.empty()) {
    // At most five digits keep the value at or below 99999, so the sum cannot overflow; the range
    // check after the loop then refuses 65536 and above.
    if (port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    endpoint.port = static_cast<uint16_t>(value);
  }
  return endpoint;
}

std::string CloudHttpDate(std::time_t when) {
  // Fixed English names keep the date independent of the process's locale. Time 0 gives "Thu, 01
  // Jan 1970 00:00:00 GMT", 29 characters.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[40];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

}  // namespace taliq
