// The probe with a location on its command line: the SSH server of
// tests/servers on loopback, its host key trusted from a file, the password
// from the environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/servers/sshd_server.h"
#include "tests/support/temp_home.h"
#include "tests/tools/fileops_probe/probe_run.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;
using test::ProbeResult;
using test::RunProbe;

class ProbeLocationTest : public test::TempHomeTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::SshdServer();
    start_error_ = new std::string(server_->Start());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete start_error_;
  }
  void SetUp() override {
    ASSERT_EQ(*start_error_, "");
    address_ = "sftp://127.0.0.1:" + std::to_string(server_->port());
    test::WriteFile(P("host.pub"), server_->PublicKeyLine());
  }

  std::string P(const std::string& relative) const { return (home() / relative).string(); }
  std::string R(const std::string& relative) const { return address_ + "/" + relative; }
  std::string Root(const std::string& relative) const { return server_->root() + "/" + relative; }

  // Runs the probe with the SFTP location; `args` first, then the items.
  json Run(std::vector<std::string> args, const std::vector<std::string>& items) {
    for (const std::string& arg :
         {std::string("--location"), std::string("SFTP"), address_, std::string("--user"),
          std::string(test::kFixtureUser), std::string("--host-key"), P("host.pub")}) {
      args.push_back(arg);
    }
    args.insert(args.end(), items.begin(), items.end());
    const ProbeResult result =
        RunProbe(args, {std::string("FILEOPS_PROBE_SECRET=") + test::kFixturePassword});
    EXPECT_EQ(result.status, 0);
    return result.status == 0 ? json::parse(result.out) : json::object();
  }

  static test::SshdServer* server_;
  static std::string* start_error_;
  std::string address_;
};

test::SshdServer* ProbeLocationTest::server_ = nullptr;
std::string* ProbeLocationTest::start_error_ = nullptr;

// Up to the location and back down, byte-identical, one transfer each way;
// a move down removes the remote item; a download reports its cache copy.
TEST_F(ProbeLocationTest, CopiesMovesAndDownloadsThroughTheLocation) {
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  test::WriteFile(P("src/data.bin"), content);
  json report = Run({"--op", "copy", "--to", R("")}, {P("src/data.bin")});
  EXPECT_TRUE(report["failures"].empty());
  EXPECT_EQ(report["counters"]["transfers"], 1);
  EXPECT_EQ(report["counters"]["TotalProgress"], 300000);
  EXPECT_TRUE(test::ReadFile(Root("data.bin")) == content);

  fsys::create_directories(P("back"));
  report = Run({"--op", "move", "--to", P("back")}, {R("data.bin")});
  EXPECT_TRUE(report["failures"].empty());
  EXPECT_TRUE(test::ReadFile(P("back/data.bin")) == content);
  EXPECT_FALSE(fsys::exists(Root("data.bin")));

  test::WriteFile(Root("open.txt"), "for opening");
  report = Run({"--op", "download"}, {R("open.txt")});
  EXPECT_TRUE(report["failures"].empty());
  ASSERT_EQ(report["downloaded"].size(), 1u);
  EXPECT_EQ(test::ReadFile(report["downloaded"][0].get<std::string>()), "for opening");
}

// Signed out, a remote encryption is refused and the item keeps its name;
// signed in, the item on the location takes an obfuscated name and its rows.
TEST_F(ProbeLocationTest, EncryptsARemoteItemOnlySignedIn) {
  test::WriteFile(Root("plain.txt"), std::string(5000, 'p'));
  json report = Run({"--op", "encrypt", "--fixture", "signed-out"}, {R("plain.txt")});
  ASSERT_EQ(report["failures"].size(), 1u);
  EXPECT_EQ(report["failures"][0]["options"], json({"optTryAgain", "optCancel"}));
  EXPECT_TRUE(fsys::exists(Root("plain.txt")));

  report = Run({"--op", "encrypt", "--fixture", "signed-in"}, {R("plain.txt")});
  EXPECT_TRUE(report["failures"].empty());
  ASSERT_EQ(report["registry"]["uri"].size(), 1u);
  ASSERT_EQ(report["registry"]["crypto"].size(), 1u);
  EXPECT_FALSE(fsys::exists(Root("plain.txt")));
  const std::string stored = report["registry"]["uri"][0]["obfuscated"];
  ASSERT_TRUE(fsys::exists(Root(stored)));
  EXPECT_EQ(fsys::file_size(Root(stored)), 5000u);
  EXPECT_NE(test::ReadFile(Root(stored)), std::string(5000, 'p'));
}

// A download needs a location; a location the probe cannot log in to fails
// the run before any operation.
TEST_F(ProbeLocationTest, RefusesDownloadsWithoutALocationAndBadLogins) {
  EXPECT_EQ(RunProbe({"--op", "download", P("x")}).status, 2);
  const ProbeResult result = RunProbe({"--op", "download", "--location", "SFTP", address_, "--user",
                                       test::kFixtureUser, "--host-key", P("host.pub"), R("x")},
                                      {"FILEOPS_PROBE_SECRET=wrong"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.empty());
}

}  // namespace
}  // namespace taliq
