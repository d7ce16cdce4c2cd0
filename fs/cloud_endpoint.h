// Service endpoints of the storage-service adapters and the HTTP date.
//
// A location's Address may name the endpoint of an S3- or Azure-compatible
// service (scheme, host, port), for such services and for tests; an empty
// Address means the public endpoints over https.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_FS_CLOUD_ENDPOINT_H_
#define TALIQ_FS_CLOUD_ENDPOINT_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace taliq {

struct CloudEndpoint {
  std::string scheme;  // "http" or "https"
  std::string host;    // a name, an IPv4 address or "[" IPv6 "]"
  uint16_t port = 0;   // 0: the scheme's default

  // scheme "://" host [":" port], without a closing "/".
  std::string Origin() const;
};

// Reads "[scheme://]host[:port][/]" (scheme "http" or "https" in any letter
// case, https when absent). Anything else (a path, a query, user
// information, characters a host name cannot hold, a port outside 1 to
// 65535) gives no endpoint, so an address can never steer a request
// elsewhere than the host it names.
std::optional<CloudEndpoint> ParseCloudEndpoint(std::string_view address);

// `when` as an HTTP date in GMT ("Sun, 06 Nov 1994 08:49:37 GMT"),
// independent of the locale.
std::string CloudHttpDate(std::time_t when);

}  // namespace taliq

#endif  // TALIQ_FS_CLOUD_ENDPOINT_H_
