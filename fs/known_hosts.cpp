/*
 * Decides whether a server's host key is trusted by reading the text of a known-hosts file, and
 * rewrites that file when a key is accepted. Check and TrustHostKey both form the server's name
 * with KnownHostName, so what one writes the other finds. Matching walks the lines, splits them
 * into fields, tests the host patterns and compares the decoded key bytes. Trusting a key copies
 * the old lines except those it replaces, appends the new one and swaps the file in by a rename.
 * Nothing is cached between calls.
 */
#include "fs/known_hosts.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/paths.h"
#include "foundation/text_clean.h"
#include "fs/adapter_paths.h"

namespace taliq {
namespace {

constexpr uint16_t kDefaultSshPort = 22;

// A run of spaces or tabs counts as one separator and no field is ever empty, which lets callers
// use front() on a field. The views point into `line` and live no longer than its text.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos == line.size()) break;
    size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

// The stored hash cannot be turned back into a name, so the HMAC of `name` is computed with the
// stored salt and the two are compared. The case of `name` matters here; MatchKnownHost passes it
// in lower case.
bool HashedPatternMatches(std::string_view pattern, std::string_view name) {
  // "|1|" Base64(salt) "|" Base64(HMAC-SHA1(salt, name))
  const size_t bar = pattern.find('|', 3);
  if (bar == std::string_view::npos) return false;
  const std::string salt = DecodeBase64(pattern.substr(3, bar - 3));
  const std::string expected = DecodeBase64(pattern.substr(bar + 1));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest,
           &length) == nullptr) {
    return false;
  }
  // The lengths are compared first, so memcmp never reads past the end of a short stored hash.
  return expected.size() == length && std::memcmp(expected.data(), digest, length) == 0;
}

// Whether the comma-separated `patterns` name `name`: one positive pattern
// matches and no negated one does.
bool PatternsMatch(std::string_view patterns, std::string_view name) {
  if (patterns.rfind("|1|", 0) == 0) return HashedPatternMatches(patterns, name);
  bool matched = false;
  size_t pos = 0;
  // The last pattern sets pos to size + 1, which ends the loop. An empty list or a trailing comma
  // gives one empty pattern, which is skipped.
  while (pos <= patterns.size()) {
    size_t comma = patterns.find(',', pos);
    if (comma == std::string_view::npos) comma = patterns.size();
    std::string_view pattern = patterns.substr(pos, comma - pos);
    pos = comma + 1;
    const bool negated = !pattern.empty() && pattern.front() == '!';
    if (negated) pattern.remove_prefix(1);
    if (pattern.empty() || !NameMatchesFileMask(name, pattern, false)) continue;
    // A negated match decides at once, whatever matched before: "*.lan,!db.lan" matches web.lan
    // but not db.lan.
    if (negated) return false;
    matched = true;
  }
  return matched;
}

// A line that names only `name`, plainly: TrustHostKey replaces those.
bool NamesOnly(std::string_view line, std::string_view name) {
  // The whole first field must equal the name, so for "a" a line starting "a,b" or a hashed
  // pattern does not count and is kept.
  const std::vector<std::string_view> fields = SplitFields(line);
  return fields.size() >= 3 && fields[0].front() != '@' && fields[0].front() != '#' &&
         AsciiLower(fields[0]) == AsciiLower(name);
}

// A missing file reads as empty text: Check then answers kUnknown, and TrustHostKey starts a new
// file.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string KnownHostName(std::string_view host, uint16_t port) {
  if (port == kDefaultSshPort) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string HostKeyType(std::string_view blob) {
  // This check also keeps the subtraction below from wrapping around.
  if (blob.size() < 4) return {};
  const uint32_t length = (static_cast<uint32_t>(static_cast<uint8_t>(blob[0])) << 24) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(blob[1])) << 16) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(blob[2])) << 8) |
                          static_cast<uint32_t>(static_cast<uint8_t>(blob[3]));
  // The blob starts with a 32-bit big-endian length and the type name: 0, 0, 0, 11 and then
  // "ssh-ed25519". A length past the end of the blob gives an empty type.
  if (length == 0 || length > blob.size() - 4) return {};
  return std::string(blob.substr(4, length));
}

std::string HostKeyFingerprint(std::string_view blob) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(blob.data(), blob.size(), digest, &length, EVP_sha256(), nullptr);
  std::string text = EncodeBase64(std::string_view(reinterpret_cast<char*>(digest), length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

// Every line is read, with no early return on a match, because a later "@revoked" line can still
// overrule a key found earlier.
HostKeyMatch MatchKnownHost(std::string_view known_hosts, std::string_view name,
                            std::string_view blob) {
  const std::string lower_name = AsciiLower(name);
  bool named = false;
  bool trusted = false;
  bool revoked = false;
  size_t pos = 0;
  while (pos < known_hosts.size()) {
    size_t end = known_hosts.find('\n', pos);
    if (end == std::string_view::npos) end = known_hosts.size();
    std::string_view line = known_hosts.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> fields = SplitFields(line);
    if (fields.empty() || fields[0].front() == '#') continue;
    bool revocation = false;
    if (fields[0].front() == '@') {
      // Lines with other markers are skipped whole, so their key neither trusts nor names a
      // server.
      if (fields[0] != "@revoked") continue;
      revocation = true;
      // With the marker gone, the key is the third field in both kinds of line.
      fields.erase(fields.begin());
    }
    if (fields.size() < 3) continue;
    const std::string key = DecodeBase64(fields[2]);
    if (revocation) {
      // The host patterns of a revocation are not looked at: a revoked key is refused for
      // whichever server offers it.
      if (key == blob) revoked = true;
      continue;
    }
    if (!PatternsMatch(fields[0], lower_name)) continue;
    // Set even when the key differs; this is what tells a changed key from an unknown server.
    // Among several lines for one server, a single matching key is enough.
    named = true;
    // The type written in the line must also agree with the type inside the key.
    if (key == blob && HostKeyType(key) == fields[1]) trusted = true;
  }
  if (trusted && !revoked) return HostKeyMatch::kTrusted;
  return named || revoked ? HostKeyMatch::kChanged : HostKeyMatch::kUnknown;
}

HostKeyMatch KnownHostsFile::Check(std::string_view host, uint16_t port,
                                   std::string_view blob) const {
  return MatchKnownHost(ReadWhole(path_), KnownHostName(host, port), blob);
}

std::string KnownHostsFile::TrustHostKey(std::string_view host, uint16_t port,
                                         std::string_view blob) const {
  const std::string type = HostKeyType(blob);
  if (type.empty()) return "The host key is malformed";
  const std::string name = KnownHostName(host, port);
  // A blank, comma or line end in the name would break the new line into other fields, patterns or
  // lines.
  if (name.find_first_of(" \t\r\n,") != std::string::npos) return "The host name is malformed";

  std::string content;
  const std::string old_content = ReadWhole(path_);
  size_t pos = 0;
  while (pos < old_content.size()) {
    size_t end = old_content.find('\n', pos);
    if (end == std::string::npos) end = old_content.size();
    std::string_view line = std::string_view(old_content).substr(pos, end - pos);
    pos = end + 1;
    if (NamesOnly(line, name)) continue;
    content.append(line);
    // Added even when the last old line had no line end, so the new record starts on a line of its
    // own.
    content += '\n';
  }
  content += name + " " + type + " " + EncodeBase64(blob) + "\n";

  const size_t slash = path_.rfind('/');
  // A bare file name, or a file directly under "/", has no folder to make.
  if (slash != std::string::npos && slash > 0) {
    try {
      MakePrivateFolder(path_.substr(0, slash + 1));
    } catch (const std::exception& error) {
      return error.what();
    }
  }
  // The temporary file lies beside the target, so the rename stays within one folder. The 4 passed
  // to mkstemps is the length of ".tmp", which follows the replaced X characters.
  std::string temp = path_ + ".XXXXXX.tmp";
  const int fd = ::mkstemps(temp.data(), 4);
  if (fd < 0) return ErrnoText("Cannot write " + path_);
  bool ok = ::fchmod(fd, 0600) == 0;
  // write may take only part of the data, so the loop goes on from what was written. An
  // interrupted call is repeated; a result of 0 counts as failure, or the loop might never end.
  for (size_t written = 0; ok && written < content.size();) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the final name is not given to content still waiting
  // to be written.
  ok = ok && ::fsync(fd) == 0;
  // The text is made before close, which may change errno.
  std::string error = ok ? std::string() : ErrnoText("Cannot write " + path_);
  ::close(fd);
  if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) {
    error = ErrnoText("Cannot write " + path_);
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return error;
}

}  // namespace taliq
