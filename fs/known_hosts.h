// The store of trusted SFTP host keys: an OpenSSH-format "known_hosts" file
// (mode 0600) in the application folder.
//
// Each line is "host-patterns key-type base64-key [comment]"; a server is
// named "host" on port 22 and "[host]:port" on any other port. Patterns may
// be comma-separated, use "*" and "?", be negated with "!", or be hashed
// ("|1|salt|hash", HMAC-SHA1 as OpenSSH writes them). "@revoked" lines
// refuse their key; "@cert-authority" lines and malformed lines are ignored.
//
// A key enters the file only through TrustHostKey (the settings window's
// explicit choice), never on first use.
//
// Thread safety: the parsing functions are pure; KnownHostsFile reads and
// writes its file on each call, so callers on different threads see each
// other's changes (writes replace the file whole, atomically).
#ifndef TALIQ_FS_KNOWN_HOSTS_H_
#define TALIQ_FS_KNOWN_HOSTS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq {

// The name of a server in the file: "host", or "[host]:port" when the port
// is not 22.
std::string KnownHostName(std::string_view host, uint16_t port);

// The key type named at the front of an SSH public-key blob ("ssh-ed25519",
// "ssh-rsa", ...); empty when the blob is malformed.
std::string HostKeyType(std::string_view blob);

// OpenSSH's fingerprint of a public-key blob: "SHA256:" and the unpadded
// Base64 of the blob's SHA-256.
std::string HostKeyFingerprint(std::string_view blob);

enum class HostKeyMatch : uint8_t {
  kTrusted,  // a line for the server holds this key
  kChanged,  // lines for the server exist, none with this key (or it is revoked)
  kUnknown,  // no line names the server
};

// The verdict of the file content `known_hosts` on `blob` for the server
// named `name` (see KnownHostName).
HostKeyMatch MatchKnownHost(std::string_view known_hosts, std::string_view name,
                            std::string_view blob);

class KnownHostsFile {
 public:
  explicit KnownHostsFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The verdict for the server `host`:`port`; a missing or unreadable file
  // knows no server.
  HostKeyMatch Check(std::string_view host, uint16_t port, std::string_view blob) const;

  // Records `blob` as the key of `host`:`port`, replacing the plain lines
  // that name only that server; the file is made (0600) when missing.
  // Returns an empty text, or what went wrong.
  std::string TrustHostKey(std::string_view host, uint16_t port, std::string_view blob) const;

 private:
  std::string path_;
};

}  // namespace taliq

#endif  // TALIQ_FS_KNOWN_HOSTS_H_
