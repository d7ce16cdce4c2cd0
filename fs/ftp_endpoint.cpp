/*
 * Turns a location's address into host and port, looks up locations in the account, and makes
 * server texts fit for display. ParseStorageEndpoint first cuts the address with HostPartOfUrl,
 * then splits off a port that PortNumber checks. The functions keep no state of their own;
 * LocationInAccount reads the installed account locations.
 */
#include "fs/ftp_endpoint.h"

#include <charconv>

#include "foundation/text_utf8.h"
#include "fs/adapter_list.h"

namespace taliq {
namespace {

// 0 when `text` is not a port number.
uint16_t PortNumber(std::string_view text) {
  // The number must fill the whole text: "21x", an empty text, "0" and "70000" each give 0, which
  // callers treat as no port.
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return 0;
  }
  return static_cast<uint16_t>(value);
}

bool IsValidUtf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t length = Utf8SequenceLength(bytes, pos);
    // UTF-8 uses single bytes for ASCII only, so a length of 1 on a byte from 0x80 up marks a
    // broken sequence.
    if (length == 1 && static_cast<unsigned char>(bytes[pos]) >= 0x80) return false;
    pos += length;
  }
  return true;
}

}  // namespace

std::string HostPartOfUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find('/')));
}

StorageEndpoint ParseStorageEndpoint(std::string_view address, uint16_t location_port,
                                     uint16_t default_port) {
  // `host` is a view into this string, which therefore has to live until the endpoint copies it.
  const std::string host_part = HostPartOfUrl(address);
  std::string_view host = host_part;
  uint16_t port = 0;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close != std::string_view::npos) {
      // Taken before `host` is narrowed. "[::1]:2121" gives ":2121" here, then the host "::1".
      std::string_view rest = host.substr(close + 1);
      if (rest.size() > 1 && rest.front() == ':') port = PortNumber(rest.substr(1));
      host = host.substr(1, close - 1);
    }
  } else if (const size_t colon = host.rfind(':');
             colon != std::string_view::npos && host.find(':') == colon) {
    // Reached only with exactly one colon; a bare IPv6 address such as "::1" has more and stays
    // whole. For "host:abc" the port is 0, so the default applies, and the host is still "host".
    port = PortNumber(host.substr(colon + 1));
    host = host.substr(0, colon);
  }
  StorageEndpoint endpoint;
  endpoint.host = std::string(host);
  endpoint.port = location_port != 0 ? location_port : port != 0 ? port : default_port;
  return endpoint;
}

bool LocationInAccount(const std::string& id) {
  AccountLocations* locations = InstalledAccountLocations();
  if (locations == nullptr) return false;
  const int32_t count = locations->locations();
  for (int32_t index = 0; index < count; ++index) {
    if (locations->GetLocationByIndexValue(index, "location_id") == id) return true;
  }
  return false;
}

std::string EscapeCaptionText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // A single pass over the source keeps the ampersands of entities already written from being
  // escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string ServerNameToUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string text;
  // A Latin-1 character takes at most two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9.
  text.reserve(bytes.size() * 2);
  for (char c : bytes) text += Utf8FromCodePoint(static_cast<unsigned char>(c));
  return text;
}

}  // namespace taliq
