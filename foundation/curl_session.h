// One place for the settings every libcurl client of the runtime starts from
// (update downloads, storage adapters): TLS 1.2 or later with the chain and
// the host name checked, no proxy taken from the environment, no redirects,
// no signals, and connect and stall time-outs.
//
// Ownership: a CurlEasy owns its handle. Threads: any; a handle is used by
// one thread at a time, as libcurl requires.
#ifndef TALIQ_FOUNDATION_CURL_SESSION_H_
#define TALIQ_FOUNDATION_CURL_SESSION_H_

#include <curl/curl.h>

#include <memory>
#include <string>

namespace taliq {

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSafety {
  // libcurl's protocol list for the request and, where allowed, redirects
  // (for example "https", "ftp", "sftp", "http,https").
  std::string protocols = "https";
  // A CA bundle to trust instead of the system's roots; empty for the roots.
  std::string ca_file;
  long connect_timeout_ms = 30000;
  // A transfer that moves no byte for this long fails.
  long stall_seconds = 30;
};

// Runs curl_global_init once per process (it is not thread-safe before
// libcurl 7.84). MakeCurlEasy calls it; callers of other curl functions that
// need it may too.
void InitCurlOnce();

// A new easy handle with the settings above applied, or null when libcurl
// cannot make one or refuses a setting.
CurlEasy MakeCurlEasy(const CurlSafety& safety);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_CURL_SESSION_H_
