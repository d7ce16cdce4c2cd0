#include "fs/sftp_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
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
  explicit TrustedSession(const test::SshdServer& server, int32_t stall_seconds = 10) {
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
    login.stall_seconds = stall_seconds;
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

// Feeds an upload from `bytes` and calls `at(given)` before each piece.
std::function<int64_t(char*, size_t)> Feed(const std::string& bytes,
                                           const std::function<bool(size_t)>& at) {
  auto given = std::make_shared<size_t>(0);
  return [&bytes, at, given](char* buffer, size_t capacity) -> int64_t {
    if (!at(*given)) return -1;
    const size_t n = std::min(capacity, bytes.size() - *given);
    std::memcpy(buffer, bytes.data() + *given, n);
    *given += n;
    return static_cast<int64_t>(n);
  };
}

// Kills the SFTP session processes that serve this test: the sshd servers
// are children of this process, their sessions further down.
int KillSftpSessions() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> command;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    std::sscanf(line.c_str() + close + 2, "%*c %d", &ppid);
    const pid_t pid = std::stoi(name);
    parent[pid] = ppid;
    std::ifstream cmdline(entry.path() / "cmdline");
    command[pid].assign(std::istreambuf_iterator<char>(cmdline), {});
  }
  std::set<pid_t> ours = {::getpid()};
  for (size_t before = 0; before != ours.size();) {
    before = ours.size();
    for (const auto& [pid, ppid] : parent) {
      if (ours.count(ppid) != 0) ours.insert(pid);
    }
  }
  int killed = 0;
  for (const pid_t pid : ours) {
    if (command[pid].find("@internal-sftp") != std::string::npos && ::kill(pid, SIGKILL) == 0) {
      ++killed;
    }
  }
  return killed;
}

class SftpSessionUpload : public ::testing::Test {
 protected:
  static constexpr int32_t kStallSeconds = 3;

  void SetUp() override {
    ASSERT_EQ(server_.Start(), "");
    // A server whose session died answers nothing: the upload learns it
    // from the stall time-out.
    session_ = std::make_unique<TrustedSession>(server_, kStallSeconds);
    ASSERT_EQ(session_->trust_error(), "");
    (*session_)->Open();
  }

  std::string Root(const std::string& name) const { return server_.root() + "/" + name; }

  test::SshdServer server_;
  std::unique_ptr<TrustedSession> session_;
};

// A cancel from the read callback stops reading at once, but the writes
// already sent are still waited for: the server then holds exactly the
// bytes given before the cancel, and the session goes on serving.
TEST_F(SftpSessionUpload, CancelWaitsForTheWritesInFlightAndKeepsTheSession) {
  const std::string bytes = test::PatternBytes(size_t{12} << 20);
  size_t given_at_cancel = 0;
  try {
    (*session_)->Upload("/files/cancel.bin", Feed(bytes, [&](size_t given) {
                          if (given < (size_t{5} << 20)) return true;
                          given_at_cancel = given;
                          return false;
                        }));
    ADD_FAILURE() << "the cancelled upload did not raise";
  } catch (const RemoteStorageError& error) {
    EXPECT_NE(std::string(error.what()).find("Transfer cancelled"), std::string::npos)
        << error.what();
  }
  ASSERT_GE(given_at_cancel, size_t{5} << 20);
  EXPECT_EQ(std::filesystem::file_size(Root("cancel.bin")), given_at_cancel);
  EXPECT_EQ(test::FileSha256(Root("cancel.bin")),
            test::Sha256Hex(bytes.substr(0, given_at_cancel)));
  EXPECT_TRUE((*session_)->active());
  const std::string small = test::PatternBytes(70001);
  EXPECT_EQ(RoundTrip(**session_, "/files/after.bin", small), small);
}

// The server's session dying halfway through raises the upload's failure
// (never a success) and leaves the session closed, within the stall
// time-out and a short wait for the close (not a second stall time-out).
TEST_F(SftpSessionUpload, ServerLostMidwayFailsTheUpload) {
  const std::string bytes = test::PatternBytes(size_t{24} << 20);
  int killed = 0;
  std::chrono::steady_clock::time_point killed_at;
  try {
    (*session_)->Upload("/files/lost.bin", Feed(bytes, [&](size_t given) {
                          if (given >= (size_t{6} << 20) && killed == 0) {
                            killed = KillSftpSessions();
                            killed_at = std::chrono::steady_clock::now();
                          }
                          return true;
                        }));
    ADD_FAILURE() << "the upload reported success";
  } catch (const RemoteStorageError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Cannot upload /files/lost.bin: ", 0), 0u)
        << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - killed_at,
            std::chrono::seconds(kStallSeconds + 2));
  EXPECT_EQ(killed, 1);
  EXPECT_FALSE((*session_)->active());
  EXPECT_LT(std::filesystem::file_size(Root("lost.bin")), bytes.size());
}

}  // namespace
}  // namespace taliq
