/*
 * Checks which strings pass as an update host and where the chosen server comes from. Two table
 * tests feed literals to the host predicates and print the literal that fails. The fixture tests
 * then resolve a server from a settings reader and two environment variables. Those variables
 * belong to the whole process, so the fixture clears them around each test.
 */
#include "setup/engine/update_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "tests/support/temp_home.h"

namespace taliq::setup {
namespace {

TEST(UpdateHostTest, Table) {
  for (const char* good : {"updates.example.org", "127.0.0.1", "127.0.0.1:8443", "localhost:1",
                           "[::1]", "[::1]:65535", "a-b.c"}) {
    EXPECT_TRUE(IsValidUpdateHost(good)) << good;
  }
  // Ports 0 and 65536 sit just outside the range 1 to 65535. The CR LF entry matters because such
  // a host, copied into a request, would start a header line of its own.
  for (const char* bad : {"",
                          ":443",
                          "host:",
                          "host:0",
                          "host:65536",
                          "host:123456",
                          "host:12a",
                          "user@host",
                          "host/path",
                          "host?x",
                          "host#x",
                          "ho st",
                          "host\r\nX: y",
                          "-host",
                          ".host",
                          "[::1",
                          "[::1]x",
                          "[]",
                          "[::1]:",
                          "[::1]:0",
                          "h:1:2",
                          "https://host",
                          "host\\x",
                          "[::1%eth0]"}) {
    EXPECT_FALSE(IsValidUpdateHost(bad)) << bad;
  }
  // Each letter is permitted, so size alone must refuse this one; a DNS name in text form has at
  // most 253 characters.
  EXPECT_FALSE(IsValidUpdateHost(std::string(254, 'a')));
}

TEST(UpdateHostTest, TheInvalidDomainIsNeverAsked) {
  // The last label decides, whatever its case, a trailing dot or a port: "x.invalid:443" matches,
  // while "invalid.example.org" and "notinvalid" do not.
  for (const char* never : {"updates.taliq.invalid", "UPDATES.TALIQ.INVALID", "invalid",
                            "x.invalid.", "x.invalid:443"}) {
    EXPECT_TRUE(IsNeverResolvedHost(never)) << never;
    EXPECT_FALSE(IsUsableUpdateHost(never)) << never;
  }
  for (const char* asked : {"127.0.0.1:8443", "updates.example.org", "invalid.example.org",
                            "notinvalid", "[::1]:443", "x.invalidx"}) {
    EXPECT_FALSE(IsNeverResolvedHost(asked)) << asked;
    EXPECT_TRUE(IsUsableUpdateHost(asked)) << asked;
  }
}

class UpdateServerTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    unsetenv("TALIQ_UPDATE_HOST");
    unsetenv("TALIQ_UPDATE_CA");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(UpdateServerTest, EnvironmentOverridesSettings) {
  const std::map<std::string, std::string, std::less<>> values = {
      {"update_host", "settings.example:9000"}, {"update_ca_file", "/settings/ca.pem"}};
  const SettingsReader settings = [&values](std::string_view name) {
    const auto it = values.find(name);
    // An absent key reads as an empty string, so the reader has no separate way to report a
    // missing setting.
    return it == values.end() ? std::string() : it->second;
  };
  UpdateServer server = ResolveUpdateServer(settings);
  EXPECT_EQ(server.host, "settings.example:9000");
  EXPECT_EQ(server.ca_file, "/settings/ca.pem");
  EXPECT_EQ(UpdateUrl(server, "/software/update.xml"),
            "https://settings.example:9000/software/update.xml");

  setenv("TALIQ_UPDATE_HOST", "127.0.0.1:4443", 1);
  setenv("TALIQ_UPDATE_CA", "/tmp/ca.pem", 1);
  // The reader is unchanged, so the new values can only come from the variables, which are read
  // again on this call.
  server = ResolveUpdateServer(settings);
  EXPECT_EQ(server.host, "127.0.0.1:4443");
  EXPECT_EQ(server.ca_file, "/tmp/ca.pem");

  // An empty variable does not override.
  setenv("TALIQ_UPDATE_HOST", "", 1);
  EXPECT_EQ(ResolveUpdateServer(settings).host, "settings.example:9000");
}

TEST_F(UpdateServerTest, NoReaderAndNoVariablesNameNoServer) {
  const UpdateServer server = ResolveUpdateServer(nullptr);
  EXPECT_EQ(server.host, "");
  EXPECT_EQ(server.ca_file, "");
  EXPECT_FALSE(IsValidUpdateHost(server.host));
}

}  // namespace
}  // namespace taliq::setup
