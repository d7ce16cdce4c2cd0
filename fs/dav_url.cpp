/*
 * Builds base URLs and reduces hrefs to paths that can be compared or shown. PathPart cuts the raw
 * text before anything is percent-decoded, so an encoded "?" or "#" stays part of a name.
 */
#include "fs/dav_url.h"

#include "foundation/text_clean.h"
#include "fs/cloud_http.h"

namespace taliq {

namespace {

// The path part of an absolute URL, or the text itself.
std::string_view PathPart(std::string_view text) {
  const size_t scheme = text.find("://");
  if (scheme != std::string_view::npos && text.find('/') > scheme) {
    const size_t slash = text.find('/', scheme + 3);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  const size_t end = text.find_first_of("?#");
  return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace

std::string DavBaseUrl(std::string_view address, uint16_t port) {
  if (address.starts_with("dav://")) address.remove_prefix(6);
  std::string scheme = "http://";
  if (AsciiStartsWithLowered(address, "https://")) {
    scheme = "https://";
    address.remove_prefix(8);
  } else if (AsciiStartsWithLowered(address, "http://")) {
    address.remove_prefix(7);
  }
  const size_t slash = address.find('/');
  std::string_view authority = address.substr(0, slash);
  std::string path(slash == std::string_view::npos ? std::string_view() : address.substr(slash));
  if (port != 0) {
    // Drop a port the address names: after "]" for an IPv6 literal, else
    // after the last ":".
    const size_t close = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    // In "[::1]" the last colon lies before the bracket and is kept; in "[::1]:8080" it follows
    // the bracket and the port is cut.
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
      authority = authority.substr(0, colon);
    }
  }
  std::string url = scheme + std::string(authority);
  if (port != 0) url += ":" + std::to_string(port);
  if (path.empty() || path.back() != '/') path.push_back('/');
  return url + path;
}

bool DavIsHttps(std::string_view url) { return AsciiStartsWithLowered(url, "https://"); }

std::string DavDecodedPath(std::string_view url_or_path) {
  std::string path = CloudPercentDecode(PathPart(url_or_path));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string DavLastSegment(std::string_view href) {
  std::string_view path = PathPart(href);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  // Splitting comes before decoding, so "a%2Fb" remains one segment and decodes to "a/b", a name
  // that DavListingEntries leaves out.
  return CloudPercentDecode(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace taliq
