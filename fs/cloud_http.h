// CloudHttpSession: the HTTP(S) requests of the storage-service adapters
// (WebDAV, Amazon S3, Azure blob storage) over one libcurl handle with the
// runtime's transport rules (foundation/curl_session.h): TLS 1.2 or later
// with chain and host name verified against the system's roots or the
// installed storage CA file, no proxy from the environment, no redirects,
// 30 s connect and stall time-outs. HTTP/1.1 with keep-alive: the session
// keeps its handle, so consecutive requests reuse the connection.
//
// Answers are capped at kMaxCloudAnswerBytes (headers and body together); a
// larger one fails the request. Credentials travel only in the request's
// authentication and never appear in error texts.
//
// Ownership: a session owns its curl handle. Threads: any; requests of one
// session are serialised by its lock.
#ifndef TALIQ_FS_CLOUD_HTTP_H_
#define TALIQ_FS_CLOUD_HTTP_H_

#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/curl_session.h"

namespace taliq {

inline constexpr size_t kMaxCloudAnswerBytes = 16 * 1024 * 1024;

// A failed storage request: no answer (transport, TLS, time-out, answer too
// large) or an answer the adapter cannot use. The text is safe to show.
class CloudStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a request authenticates.
enum class CloudAuth {
  kNone,
  // HTTP Digest only: for plain http, where Basic would send the password in clear.
  kDigest,
  // HTTP Basic or Digest, whichever the server asks for: for https.
  kBasicOrDigest,
  // AWS Signature Version 4 made by libcurl (user = key id, password = secret).
  kAwsSigV4,
};

struct CloudRequest {
  std::string method = "GET";
  std::string url;
  // Extra header lines ("Name: value").
  std::vector<std::string> headers;
  // Sent as the request body when not empty.
  std::string body;
  CloudAuth auth = CloudAuth::kNone;
  std::string user;
  std::string password;
  // libcurl's provider text for kAwsSigV4, e.g. "aws:amz:us-east-1:s3".
  std::string aws_sigv4;
};

struct CloudAnswer {
  long status = 0;
  // Header fields of the final answer, names as the server sent them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The values of header `name` (any letter case), in order.
  std::vector<std::string> HeaderValues(std::string_view name) const;
};

// Installs where the adapters read the CA bundle they trust instead of the
// system's roots (the setting "storage_ca_file"); the reader runs at each
// request and an empty answer means the system's roots. An empty reader
// removes it. Any thread; the installer keeps what the reader uses alive.
void InstallStorageCaFileReader(std::function<std::string()> reader);

// The CA bundle the next request trusts; empty for the system's roots.
std::string StorageCaFile();

class CloudHttpSession {
 public:
  CloudHttpSession() = default;
  CloudHttpSession(const CloudHttpSession&) = delete;
  CloudHttpSession& operator=(const CloudHttpSession&) = delete;

  // Sends `request` and returns the final answer, whatever its status.
  // Throws CloudStorageError when no complete answer arrives.
  CloudAnswer Perform(const CloudRequest& request);

  // Drops the connection (and the handle); the next request opens anew.
  void Close();

 private:
  std::mutex mutex_;
  CurlEasy easy_;
  std::string ca_file_;
};

// Percent-encodes every byte of `text` outside the unreserved characters
// (letters, digits, "-._~"); with `keep_slash`, "/" stays as it is.
std::string CloudPercentEncode(std::string_view text, bool keep_slash);

// Decodes "%XX" escapes; an escape with a non-hex digit stays as it is.
std::string CloudPercentDecode(std::string_view text);

// `text` cut to at most `limit` bytes (at a UTF-8 character boundary) with
// control characters replaced by blanks: for server texts in error messages.
std::string CloudPrintable(std::string_view text, size_t limit = 300);

}  // namespace taliq

#endif  // TALIQ_FS_CLOUD_HTTP_H_
