// FtpSession: one FTP control connection over explicit TLS, through libcurl.
//
// Every request sends AUTH TLS first and protects the control and data
// connections; a server that refuses TLS fails the request before the user
// name or password is sent. Certificates are checked (TLS 1.2 or later,
// chain and host name or address) against the system's roots or the given
// CA bundle; proxy variables of the environment are ignored; data
// connections are passive, to the control connection's address. The
// connection stays open between requests and is logged in again when the
// server dropped it.
//
// Paths are absolute server paths ("/" is the root). A path holding a line
// end or NUL byte is refused, so no path can add FTP commands.
//
// Failures raise RemoteStorageError with curl's text and the server's last
// reply.
//
// Threads: requests take the session's lock, so two threads never drive the
// connection at once; Interrupt may be called from any thread.
#ifndef TALIQ_FS_FTP_SESSION_H_
#define TALIQ_FS_FTP_SESSION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/curl_session.h"
#include "fs/ftp_endpoint.h"

namespace taliq {

class FtpSession {
 public:
  struct Login {
    StorageEndpoint endpoint;
    std::string user;
    std::string password;
    std::string ca_file;  // empty: the system's roots
    int32_t connect_timeout_ms = 30000;
    int32_t stall_seconds = 30;
  };

  explicit FtpSession(Login login);
  // Closes the connection (QUIT when it is still open).
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Opens the connection and logs in (a no-op when already open).
  void Open();
  // Whether the connection was open after the last request.
  bool active() const { return active_.load(); }

  // The session's current folder: the last one changed into ("/" at first).
  std::string CurrentFolder() const;

  // Changes into `folder` and lists it (LIST), one line per call of
  // `on_line` (without the line end).
  void List(const std::string& folder, const std::function<void(std::string_view)>& on_line);

  // Changes into `folder` without listing.
  void ChangeFolder(const std::string& folder);

  // Sends the commands in order (for example "DELE /a", or "RNFR /a" and
  // "RNTO /b"); a reply of 400 or more fails.
  void Commands(const std::vector<std::string>& commands);

  // The size of the file `path` (SIZE); raises when there is no such file.
  int64_t FileSize(const std::string& path);

  // Receives the file `path`: `on_data` gets each chunk and returns false to
  // stop (the request then raises "Transfer cancelled").
  void Download(const std::string& path, const std::function<bool(std::string_view)>& on_data);

  // Sends a file to `path` (STOR, from its start): `on_read` fills the
  // buffer and returns the bytes given, 0 at the end, or -1 to stop
  // (the request then raises "Transfer cancelled").
  void Upload(const std::string& path, int64_t size,
              const std::function<int64_t(char*, size_t)>& on_read);

  // Ends the running request promptly and fails every later one. Any thread.
  void Interrupt();

 private:
  enum class Target { kFolder, kFile };

  // The URL of `path`; raises for a path with a line end or NUL.
  std::string Url(const std::string& path, Target target) const;
  // Sets up the handle for one request (`url`, no body unless the caller
  // changes it). Requires the lock.
  CURL* Prepare(const std::string& url);
  // Runs the prepared request; raises on failure. Requires the lock.
  void Perform(const char* what);
  // Commands() without taking the lock.
  void RunCommands(const std::vector<std::string>& commands);

  static size_t OnListData(char* data, size_t size, size_t count, void* self);
  static size_t OnDownloadData(char* data, size_t size, size_t count, void* self);
  static size_t OnUploadData(char* data, size_t size, size_t count, void* self);
  static size_t OnIgnoreData(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
  static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address);
  static int OnCloseSocket(void* self, curl_socket_t socket);

  const Login login_;
  mutable std::mutex request_mutex_;  // one request at a time
  CurlEasy easy_;
  std::atomic<bool> active_{false};
  std::string current_folder_ = "/";
  char error_buffer_[CURL_ERROR_SIZE] = {};
  // The last reply line of the server, for error texts.
  std::string last_reply_;
  // Per-request callbacks and their state.
  std::string line_buffer_;
  const std::function<void(std::string_view)>* on_line_ = nullptr;
  const std::function<bool(std::string_view)>* on_data_ = nullptr;
  const std::function<int64_t(char*, size_t)>* on_read_ = nullptr;
  bool cancelled_ = false;

  std::atomic<bool> interrupted_{false};
  std::mutex sockets_mutex_;  // guards sockets_
  std::set<curl_socket_t> sockets_;
};

}  // namespace taliq

#endif  // TALIQ_FS_FTP_SESSION_H_
