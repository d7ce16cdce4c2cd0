// The configuration page's Connect and Disconnect against nginx's WebDAV
// over https on 127.0.0.1: the button turns red "Disconnect" and back to
// green "Connect"; a folder that answers OPTIONS but cannot be listed leaves
// it green with an error box.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/windows/settings_remote_fixture.h"
#include "tests/servers/nginx_dav.h"

namespace taliq::windows {
namespace {

class SettingsRemoteDavTest : public testing::SettingsRemoteTest {
 protected:
  SettingsRemoteDavTest() : SettingsRemoteTest(test::HttpsCertificates::Get().ca()) {}
};

TEST_F(SettingsRemoteDavTest, ConnectTurnsRedAndDisconnectGreen) {
  test::NginxDavServer dav;
  ASSERT_EQ(dav.Start({}), "");
  TypeService(ltWebDav, "https://127.0.0.1/dav", dav.port(), "alice", "secret");
  ExpectConnectAndDisconnect(dav.port(), {});
}

TEST_F(SettingsRemoteDavTest, UnlistableFolderStaysGreen) {
  test::NginxDavServer dav;
  ASSERT_EQ(dav.Start({}), "");
  TypeService(ltWebDav, "https://127.0.0.1/dav/missing", dav.port(), "alice", "secret");
  ExpectConnectFails();
}

}  // namespace
}  // namespace taliq::windows
