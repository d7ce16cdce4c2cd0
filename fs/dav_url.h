// The URLs of the WebDAV adapter: the base URL of a location and the path
// parts of hrefs.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_FS_DAV_URL_H_
#define TALIQ_FS_DAV_URL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq {

// The base URL of a WebDAV location: `address` without a leading "dav://";
// "http://" or "https://" (any letter case) kept as the scheme, "http://"
// put in front otherwise; the port follows the host (a port in the address
// gives way to `port`, and port 0 adds none); the path ends in "/".
// "server/dav" with port 80 gives "http://server:80/dav/".
std::string DavBaseUrl(std::string_view address, uint16_t port);

// Whether `url` is an https URL.
bool DavIsHttps(std::string_view url);

// The path of `url_or_path` (the part after "scheme://authority" of an
// absolute URL, else the text itself), without query or fragment,
// percent-decoded and without trailing "/"s, so that "/dav/" and "/dav"
// compare equal (the root gives "").
std::string DavDecodedPath(std::string_view url_or_path);

// The last segment of the path of `href`, percent-decoded; empty for "/".
std::string DavLastSegment(std::string_view href);

}  // namespace taliq

#endif  // TALIQ_FS_DAV_URL_H_
