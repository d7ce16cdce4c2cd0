// The worker with an SFTP location: the SSH server of tests/servers on
// loopback, reached through the facade's own adapter for the account's
// location row.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/process.h"
#include "fs/adapter_list.h"
#include "fs/folders.h"
#include "fs/known_hosts.h"
#include "fs/sftp_adapter.h"
#include "tests/app/fileops/core/remote_location_fixture.h"
#include "tests/servers/sshd_server.h"
#include "tests/support/temp_home.h"

namespace taliq::fileops {
namespace {

namespace fsys = std::filesystem;
using taliq::test::ReadFile;
using taliq::test::WriteFile;
using test::Pattern;
using test::ProcessRun;

constexpr int64_t kMiB = 1048576;

class FileProcessSftpTest : public test::RemoteLocationTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new taliq::test::SshdServer();
    start_error_ = new std::string(server_->Start());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete start_error_;
  }
  void SetUp() override {
    ASSERT_EQ(*start_error_, "");
    RegisterSftpAdapter(RemoteStorageOptions{.connect_timeout_ms = 10000, .stall_seconds = 10});
    address_ = "sftp://127.0.0.1:" + std::to_string(server_->port());
    // The server's key is known, as after the settings window's question.
    const std::string line = server_->PublicKeyLine();
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first + 1);
    KnownHostsFile known(folders::GetApplicationFolder() + "known_hosts");
    ASSERT_EQ(known.TrustHostKey("127.0.0.1", server_->port(),
                                 DecodeBase64(line.substr(first + 1, second - first - 1))),
              "");
    MakeLocation("SFTP", address_, 0, taliq::test::kFixtureUser, taliq::test::kFixturePassword);
  }
  std::string R(const std::string& relative) const { return address_ + "/" + relative; }
  std::string Root(const std::string& relative) const { return server_->root() + "/" + relative; }

  static taliq::test::SshdServer* server_;
  static std::string* start_error_;
  std::string address_;
};

taliq::test::SshdServer* FileProcessSftpTest::server_ = nullptr;
std::string* FileProcessSftpTest::start_error_ = nullptr;

// Local to remote and back is byte-identical; each transfer reports its
// start once, and the totals count every byte once.
TEST_F(FileProcessSftpTest, RoundTripIsByteIdentical) {
  const std::string content = Pattern(static_cast<size_t>(2 * kMiB + kMiB / 2), 11);
  WriteFile(P("src/big.bin"), content);
  ProcessRun run = runner_->Run(TZEMProcessType::ptCopy, {P("src/big.bin")}, R(""));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(run.transfers, 1);
  EXPECT_EQ(run.total_size, static_cast<int64_t>(content.size()));
  EXPECT_EQ(run.total_progress, static_cast<int64_t>(content.size()));
  EXPECT_TRUE(ReadFile(Root("big.bin")) == content);

  fsys::create_directories(P("back"));
  std::vector<TAdapterFileInfo> items = {FileOperationItem(R("big.bin"), remote_)};
  run = runner_->RunItems(TZEMProcessType::ptCopy, std::move(items), P("back"));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(run.transfers, 1);
  EXPECT_EQ(run.total_progress, static_cast<int64_t>(content.size()));
  EXPECT_TRUE(ReadFile(P("back/big.bin")) == content);
  // No partial download is left beside it.
  EXPECT_EQ(std::distance(fsys::directory_iterator(P("back")), fsys::directory_iterator()), 1);
}

// A move whose upload fails keeps its source; one that succeeds removes it
// only once the copy stands complete.
TEST_F(FileProcessSftpTest, MoveKeepsTheSourceUntilTheUploadIsComplete) {
  WriteFile(P("src/keep.txt"), "keep me");
  runner_->policy = {ProcessChoice::kSkip, true};
  ProcessRun run = runner_->Run(TZEMProcessType::ptMove, {P("src/keep.txt")}, R("no/such/"));
  EXPECT_FALSE(run.failures.empty());
  EXPECT_EQ(ReadFile(P("src/keep.txt")), "keep me");

  run = runner_->Run(TZEMProcessType::ptMove, {P("src/keep.txt")}, R(""));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(ReadFile(Root("keep.txt")), "keep me");
  EXPECT_FALSE(fsys::exists(P("src/keep.txt")));
}

// A download fetches the remote file into the cache and reports the copy.
TEST_F(FileProcessSftpTest, DownloadReportsTheCacheCopy) {
  ASSERT_TRUE(taliq::test::MakeFixtureFolder(Root("")));
  const std::string content = Pattern(300000, 5);
  WriteFile(Root("report.pdf"), content);
  std::vector<TAdapterFileInfo> items = {FileOperationItem(R("report.pdf"), remote_)};
  const ProcessRun run =
      runner_->RunItems(TZEMProcessType::ptDownload, std::move(items), P("unused"));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(run.transfers, 1);
  ASSERT_EQ(run.downloaded.size(), 1u);
  EXPECT_TRUE(ReadFile(run.downloaded[0]) == content);
}

// Decrypting an item on a remote location is refused with a reason.
TEST_F(FileProcessSftpTest, RemoteDecryptionIsRefused) {
  ASSERT_TRUE(taliq::test::MakeFixtureFolder(Root("")));
  WriteFile(Root("x.qj"), "stored");
  runner_->policy = {ProcessChoice::kSkip, false};
  std::vector<TAdapterFileInfo> items = {FileOperationItem(R("x.qj"), remote_)};
  const ProcessRun run = runner_->RunItems(TZEMProcessType::ptDecrypt, std::move(items), R(""));
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_NE(run.failures[0].error.find("remote"), std::string::npos);
  EXPECT_EQ(ReadFile(Root("x.qj")), "stored");
}

}  // namespace
}  // namespace taliq::fileops
