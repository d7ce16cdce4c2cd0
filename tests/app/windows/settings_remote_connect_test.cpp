// The configuration page's Connect and Disconnect against vsftpd with forced
// TLS and OpenSSH's sshd on 127.0.0.1: the user adds the service, types its
// address, port, user name and password and clicks Connect; the button turns
// red "Disconnect", and a second click turns it back to green "Connect". An
// SFTP server's key is trusted only on the user's word, and a changed key is
// refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/encodings.h"
#include "fs/folders.h"
#include "fs/known_hosts.h"
#include "fs/sftp_session.h"
#include "tests/app/windows/settings_remote_fixture.h"
#include "tests/servers/ftps_server.h"
#include "tests/servers/sshd_server.h"

namespace taliq::windows {
namespace {

namespace fsys = std::filesystem;

// The key blob of an OpenSSH public-key line ("type base64 comment").
std::string BlobOfPublicLine(const std::string& line) {
  const size_t first = line.find(' ');
  const size_t second = line.find(' ', first + 1);
  return DecodeBase64(line.substr(first + 1, second - first - 1));
}

class SettingsRemoteConnectTest : public testing::SettingsRemoteTest {
 protected:
  SettingsRemoteConnectTest() : SettingsRemoteTest(test::FtpsServer::ca()) {}

  static std::string KnownHostsPath() { return folders::GetApplicationFolder() + "known_hosts"; }
};

TEST_F(SettingsRemoteConnectTest, FtpsConnectTurnsRedAndDisconnectGreen) {
  test::FtpsServer ftps;
  ASSERT_EQ(ftps.Start(), "");
  TypeService(ltFTP, "ftp://127.0.0.1", ftps.port(), test::kFixtureUser, test::kFixturePassword);
  ExpectConnectAndDisconnect(ftps.port(), {});
}

TEST_F(SettingsRemoteConnectTest, SftpConnectTurnsRedAndDisconnectGreen) {
  test::SshdServer sshd;
  ASSERT_EQ(sshd.Start(), "");
  TypeService(ltSFTP, "sftp://127.0.0.1", sshd.port(), test::kFixtureUser, test::kFixturePassword);
  // The one question: the server's key, trusted.
  ExpectConnectAndDisconnect(sshd.port(), {0});
}

TEST_F(SettingsRemoteConnectTest, SftpKeyIsTrustedOnlyOnTheUsersWord) {
  test::SshdServer sshd;
  ASSERT_EQ(sshd.Start(), "");
  TypeService(ltSFTP, "sftp://127.0.0.1", sshd.port(), test::kFixtureUser, test::kFixturePassword);
  const std::string blob = BlobOfPublicLine(sshd.PublicKeyLine());

  // Declined: nothing connects and nothing is recorded. The question names
  // the server and the key's fingerprint.
  answers_ = {1};
  ClickConnect();
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].text.contains(QString::fromStdString(HostKeyFingerprint(blob))))
      << questions_[0].text.toStdString();
  EXPECT_TRUE(questions_[0].text.contains("[127.0.0.1]:" + QString::number(sshd.port())))
      << questions_[0].text.toStdString();
  EXPECT_FALSE(list_->fServiceAdapter->Connected());
  ExpectButton("Connect", "green");
  EXPECT_FALSE(fsys::exists(KnownHostsPath()));

  // Accepted: connected, and the key is recorded.
  questions_.clear();
  answers_ = {0};
  ClickConnect();
  EXPECT_EQ(questions_.size(), 1u);
  ExpectButton("Disconnect", "red");
  EXPECT_EQ(KnownHostsFile(KnownHostsPath()).Check("127.0.0.1", sshd.port(), blob),
            HostKeyMatch::kTrusted);
  ClickConnect();
  ExpectButton("Connect", "green");

  // The server comes back with another key: an error and no question that
  // could replace the recorded key.
  ASSERT_EQ(sshd.Start(), "");
  questions_.clear();
  answers_ = {0};
  ClickConnect();
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].buttons, "Ok");
  EXPECT_TRUE(questions_[0].text.contains("changed")) << questions_[0].text.toStdString();
  EXPECT_FALSE(list_->fServiceAdapter->Connected());
  ExpectButton("Connect", "green");
  EXPECT_EQ(KnownHostsFile(KnownHostsPath()).Check("127.0.0.1", sshd.port(), blob),
            HostKeyMatch::kTrusted);
}

TEST_F(SettingsRemoteConnectTest, FtpsWrongPasswordStaysGreen) {
  test::FtpsServer ftps;
  ASSERT_EQ(ftps.Start(), "");
  TypeService(ltFTP, "ftp://127.0.0.1", ftps.port(), test::kFixtureUser, "wrong");
  ExpectConnectFails();
}

}  // namespace
}  // namespace taliq::windows
