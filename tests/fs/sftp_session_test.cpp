#include "fs/sftp_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/encodings.h"
#include "fs/known_hosts.h"
#include "tests/fs/ftp_transfer_fakes.h"
#include "tests/servers/sshd_server.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

// A session to `server` that trusts its host key.
class TrustedSession {
 public:
  explicit TrustedSession(const test::SshdServer& server) {
    const std::string line = server.PublicKeyLine();
    const size_t first = line.find(' ');
    const std::string blob =
        DecodeBase64(line.substr(first + 1, line.find(' ', first + 1) - first - 1));
    const std::string known_hosts = dir_ / "known_hosts";
    error_ = KnownHostsFile(known_hosts).TrustHostKey("127.0.0.1", server.port(), blob);
    SftpSession::Login login;
    login.endpoint = {"127.0.0.1", server.port()};
    login.user = test::kFixtureUser;
    login.password = test::kFixturePassword;
    login.known_hosts = known_hosts;
    login.connect_timeout_ms = 10000;
    login.stall_seconds = 10;
    session_ = std::make_unique<SftpSession>(std::move(login));
  }

  const std::string& trust_error() const { return error_; }
  SftpSession& operator*() { return *session_; }
  SftpSession* operator->() { return session_.get(); }

 private:
  test::TempDir dir_;
  std::string error_;
  std::unique_ptr<SftpSession> session_;
};

// Uploads `bytes` to `path` and reads them back.
std::string RoundTrip(SftpSession& session, const std::string& path, const std::string& bytes) {
  size_t given = 0;
  session.Upload(path, [&](char* buffer, size_t capacity) {
    const size_t n = std::min(capacity, bytes.size() - given);
    std::memcpy(buffer, bytes.data() + given, n);
    given += n;
    return static_cast<int64_t>(n);
  });
  std::string back;
  session.Download(
      path, [](int64_t) {},
      [&](std::string_view chunk) {
        back.append(chunk);
        return true;
      });
  return back;
}

// Data that does not compress must not go through deflate: with a server
// that offers compression and none, none is chosen both ways.
TEST(SftpSessionMethods, ServerOfferingCompressionGetsNoneFirst) {
  test::SshdServer server;
  ASSERT_EQ(server.Start(), "");
  TrustedSession session(server);
  ASSERT_EQ(session.trust_error(), "");
  EXPECT_TRUE(session->Methods().cipher_out.empty());
  session->Open();
  const SshMethods methods = session->Methods();
  EXPECT_EQ(methods.compression_out, "none");
  EXPECT_EQ(methods.compression_in, "none");
  EXPECT_EQ(methods.host_key, "ssh-ed25519");
  EXPECT_FALSE(methods.cipher_out.empty());
  EXPECT_FALSE(methods.mac_in.empty());
}

// A server that offers only an older cipher, MAC or key exchange than the
// first ones libssh2 prefers still connects and carries every byte.
TEST(SftpSessionMethods, ServerOfferingOnlyOlderMethodsStillConnects) {
  struct Case {
    const char* config;
    const char* cipher;
    const char* mac;
  };
  const Case cases[] = {
      {"Ciphers aes256-ctr\nMACs hmac-sha1\n", "aes256-ctr", "hmac-sha1"},
      {"Ciphers aes192-ctr\nMACs hmac-sha2-512\nKexAlgorithms diffie-hellman-group14-sha256\n",
       "aes192-ctr", "hmac-sha2-512"},
  };
  const std::string bytes = test::PatternBytes((size_t{1} << 20) + 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    test::SshdServer server;
    server.set_extra_config(c.config);
    ASSERT_EQ(server.Start(), "");
    TrustedSession session(server);
    ASSERT_EQ(session.trust_error(), "");
    session->Open();
    const SshMethods methods = session->Methods();
    EXPECT_EQ(methods.cipher_out, c.cipher);
    EXPECT_EQ(methods.cipher_in, c.cipher);
    EXPECT_EQ(methods.mac_out, c.mac);
    EXPECT_EQ(methods.mac_in, c.mac);
    EXPECT_EQ(RoundTrip(*session, "/files/older.bin", bytes), bytes);
  }
}

}  // namespace
}  // namespace taliq
