// One HTTPS GET over libcurl with the updater's transport rules.
//
// HTTPS only, HTTP/1.1, TLS 1.2 or later, the peer's certificate and host
// name verified (against `ca_file` alone when it is set, else the system's
// trusted roots), no redirects followed, no proxy (the environment's proxy
// variables included), no TLS session resumption, no connection reuse, the
// given agent text. The transfer fails when connecting takes longer than
// `connect_timeout` or no byte arrives for `stall_timeout`, and it is
// cancelled within about 100 ms of `stop` being requested.
//
// Thread safety: each call is independent; any thread.
#ifndef TALIQ_SETUP_ENGINE_HTTPS_GET_H_
#define TALIQ_SETUP_ENGINE_HTTPS_GET_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace taliq::setup {

struct HttpsGetOptions {
  std::string url;
  std::string ca_file;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{60000};
  std::chrono::milliseconds stall_timeout{60000};
  // The body may not exceed this many bytes; 0: no limit.
  uint64_t max_body = 0;
};

enum class HttpsOutcome {
  kOk,          // a 2xx answer, body delivered completely
  kHttpStatus,  // an answer outside 2xx; no body byte delivered
  kTransport,   // connection, TLS, time-out, truncated or malformed answer
  kTooLarge,    // the body passed max_body
  kRefused,     // the receiver declined a chunk
  kCancelled,   // `stop` was requested
};

struct HttpsResult {
  HttpsOutcome outcome = HttpsOutcome::kTransport;
  long status = 0;    // the HTTP status, 0 without an answer
  std::string error;  // what went wrong, for logs
};

// Receives the body in chunks as they arrive, only from a 2xx answer.
// Returns false to end the transfer (kRefused).
using HttpsBodySink = std::function<bool(std::string_view chunk)>;

HttpsResult HttpsGet(const HttpsGetOptions& options, const HttpsBodySink& sink,
                     std::stop_token stop);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_HTTPS_GET_H_
