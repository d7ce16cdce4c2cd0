// The worker with a location whose adapter takes no uploads: nginx's WebDAV
// over HTTPS with a test CA on loopback.
#include <gtest/gtest.h>

#include <string>

#include "fs/dav_adapter.h"
#include "tests/app/fileops/core/remote_location_fixture.h"
// nginx_dav.h names the HTTPS helper's script for https_server.h.
#include "tests/servers/nginx_dav.h"
#include "tests/servers/https_server.h"

namespace taliq::fileops {
namespace {

using taliq::test::ReadFile;
using taliq::test::WriteFile;
using test::ProcessRun;
using test::RemoteLocationTest;

// A location whose adapter takes no uploads (WebDAV here) fails the copy
// with a reason; a move keeps its source.
TEST_F(RemoteLocationTest, LocationWithoutUploadsKeepsTheSource) {
  const taliq::test::HttpsCertificates& certs = taliq::test::HttpsCertificates::Get();
  ASSERT_TRUE(certs.ok());
  const std::string ca = certs.ca();
  InstallStorageCaFileReader([ca] { return ca; });
  taliq::test::NginxDavServer server;
  ASSERT_EQ(server.Start({.https = true}), "");
  RegisterDavAdapter();
  MakeLocation("WebDAV", "https://127.0.0.1/dav", server.port(), "alice", "secret");
  WriteFile(P("src/keep.txt"), "keep me");
  runner_->policy = {ProcessChoice::kSkip, true};
  const ProcessRun run =
      runner_->Run(TZEMProcessType::ptMove, {P("src/keep.txt")}, "https://127.0.0.1/dav/");
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_NE(run.failures[0].error.find("Could not upload"), std::string::npos);
  EXPECT_EQ(ReadFile(P("src/keep.txt")), "keep me");
}

}  // namespace
}  // namespace taliq::fileops
