// SftpSession: one SSH connection with its SFTP channel, through libssh2.
//
// Opening connects (bounded by the connect time-out), handshakes with zlib
// compression allowed (offered after "none") and libssh2's own order of
// ciphers and MACs (its fastest first, every one it has after them), accepts
// the server only when its host key is recorded for that host and port in
// the known-hosts file (fs/known_hosts.h), logs in with the password and
// starts SFTP. Every later wait for the server is bounded by the stall
// time-out.
//
// Failures raise RemoteStorageError with libssh2's text (and the SFTP status
// where there is one).
//
// Threads: requests take the session's lock, so two threads never drive the
// connection at once; Interrupt may be called from any thread.
#ifndef TALIQ_FS_SFTP_SESSION_H_
#define TALIQ_FS_SFTP_SESSION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fs/ftp_endpoint.h"

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;

namespace taliq {

class Ssh2Memory;

// What a session and its server agreed on, each as its SSH name; "out" is
// client to server, "in" server to client.
struct SshMethods {
  std::string kex;
  std::string host_key;
  std::string cipher_out, cipher_in;
  std::string mac_out, mac_in;
  std::string compression_out, compression_in;
};

// A server's host key as it presented it.
struct ServerHostKey {
  std::string blob;         // the SSH wire form of the public key
  std::string type;         // "ssh-ed25519", "ssh-rsa", ...
  std::string fingerprint;  // "SHA256:..."
};

class SftpSession {
 public:
  struct Login {
    StorageEndpoint endpoint;
    std::string user;
    std::string password;
    std::string known_hosts;  // path of the known-hosts file
    int32_t connect_timeout_ms = 30000;
    int32_t stall_seconds = 30;
  };

  // One entry of a folder, or the attributes of one path.
  struct Entry {
    std::string name;  // UTF-8 (Latin-1 when the server's bytes are not UTF-8)
    bool is_directory = false;
    int64_t size = 0;
    uint32_t modified = 0;  // seconds since 1970 (UTC)
  };

  explicit SftpSession(Login login);
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  // Connects and logs in; raises on failure (the session is then closed).
  void Open();
  bool active() const { return active_.load(); }
  // What the open session negotiated (all empty when it is not open); waits
  // for a running request like any other.
  SshMethods Methods();

  // The absolute form of `path`.
  std::string RealPath(const std::string& path);
  // The entries of `folder`, "." and ".." included.
  std::vector<Entry> List(const std::string& folder);
  // The attributes of `path`, following links.
  Entry Stat(const std::string& path);
  void Unlink(const std::string& path);
  void RemoveFolder(const std::string& path);
  void MakeFolder(const std::string& path);
  void Rename(const std::string& from, const std::string& to);

  // Receives the file `path`, with reads requested well ahead of the one
  // being answered: `on_data` gets each chunk and returns false to
  // stop (the request then raises "Transfer cancelled"). `on_size` learns the
  // size first.
  void Download(const std::string& path, const std::function<void(int64_t)>& on_size,
                const std::function<bool(std::string_view)>& on_data);

  // Writes a file at `path` from its start, with about 1 MiB of writes in
  // flight (so `on_read` runs ahead of what the server has acknowledged):
  // `on_read` fills the buffer and returns the bytes given, 0 at the end, or
  // -1 to stop. After a stop the writes already sent are still waited for,
  // so the server holds exactly the bytes given, and the request then raises
  // "Transfer cancelled"; the session stays usable.
  void Upload(const std::string& path, const std::function<int64_t(char*, size_t)>& on_read);

  // Ends the running request promptly and fails every later one. Any thread.
  void Interrupt();

  // Connects to `endpoint` and returns the host key it presents, without
  // logging in; for the settings window, which asks the user before the key
  // is trusted. Raises on failure.
  static ServerHostKey FetchHostKey(const StorageEndpoint& endpoint, int32_t connect_timeout_ms,
                                    int32_t stall_seconds);

 private:
  // Opens the TCP connection and the SSH session up to the host key.
  void Handshake();
  ServerHostKey PresentedKey() const;
  struct Failure {
    std::string text;
    bool drops;  // the connection is unusable after it
  };
  // The session's last error as "<what>: <text>".
  Failure Describe(const std::string& what) const;
  // Closes the session when the failure drops it, then raises it.
  [[noreturn]] void Raise(const Failure& failure);
  [[noreturn]] void Fail(const std::string& what);
  void CloseLocked();
  void CheckOpen();

  const Login login_;
  std::mutex request_mutex_;  // one request at a time
  std::atomic<bool> active_{false};
  std::atomic<bool> interrupted_{false};
  std::mutex socket_mutex_;  // guards socket_ against Interrupt
  int socket_ = -1;
  std::unique_ptr<Ssh2Memory> memory_;  // libssh2's blocks; outlives session_
  LIBSSH2_SESSION* session_ = nullptr;
  LIBSSH2_SFTP* sftp_ = nullptr;
  SshMethods methods_;  // set by the handshake
};

}  // namespace taliq

#endif  // TALIQ_FS_SFTP_SESSION_H_
