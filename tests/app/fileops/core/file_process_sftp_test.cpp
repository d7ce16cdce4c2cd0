// The worker with an SFTP location: the SSH server of tests/servers on
// loopback, reached through the facade's own adapter for the account's
// location row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/core/download_cache.h"
#include "foundation/encodings.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "fs/adapter_list.h"
#include "fs/folders.h"
#include "fs/ftp_adapter.h"
#include "fs/known_hosts.h"
#include "fs/sftp_adapter.h"
#include "identity/registry_steps.h"
#include "tests/app/fileops/core/remote_location_fixture.h"
#include "tests/servers/ftps_server.h"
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
    // The profile's HOME holds the application's folders, known hosts included.
    if (WantsProfile()) SignIn();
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
    MakeLocations(Locations());
  }
  virtual bool WantsProfile() const { return false; }
  virtual std::vector<test::LocationRow> Locations() const {
    return {{"SFTP", address_, 0, taliq::test::kFixtureUser, taliq::test::kFixturePassword}};
  }
  // The partial files left in the cache folder.
  std::vector<std::string> CacheLeftovers() const {
    std::vector<std::string> left;
    const std::string cache = fs_->GetApplicationCacheFolder();
    if (!fsys::is_directory(cache)) return left;
    for (const auto& entry : fsys::recursive_directory_iterator(cache)) {
      if (entry.path().extension() == ".part") left.push_back(entry.path().string());
    }
    return left;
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

// A remote folder copied home is made on this computer, not on the
// location; a standing Overwrite replaces the local copy that stands there.
TEST_F(FileProcessSftpTest, RemoteFolderComesHomeAndOverwriteReplacesLocalCopies) {
  ASSERT_TRUE(taliq::test::MakeFixtureFolder(Root("")));
  WriteFile(Root("album/one.txt"), "one");
  WriteFile(Root("album/two.txt"), "two");
  WriteFile(P("home/album/two.txt"), "old");
  runner_->policy = {ProcessChoice::kOverwrite, true};
  std::vector<TAdapterFileInfo> items = {FileOperationItem(R("album"), remote_)};
  const ProcessRun run = runner_->RunItems(TZEMProcessType::ptCopy, std::move(items), P("home"));
  // Asked once, for the folder; the file is answered by the standing choice.
  EXPECT_EQ(run.failures.size(), 1u);
  EXPECT_EQ(ReadFile(P("home/album/one.txt")), "one");
  EXPECT_EQ(ReadFile(P("home/album/two.txt")), "two");
  std::vector<std::string> on_location;
  for (const auto& entry : fsys::recursive_directory_iterator(Root(""))) {
    on_location.push_back(fsys::relative(entry.path(), Root("")).string());
  }
  std::sort(on_location.begin(), on_location.end());
  EXPECT_EQ(on_location, (std::vector<std::string>{"album", "album/one.txt", "album/two.txt"}));
  EXPECT_TRUE(CacheLeftovers().empty());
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

// Encrypting a remote item while signed out is refused: it keeps its name
// and its bytes.
TEST_F(FileProcessSftpTest, RemoteEncryptionSignedOutIsRefused) {
  ASSERT_TRUE(taliq::test::MakeFixtureFolder(Root("")));
  WriteFile(Root("plain.txt"), "nothing secret yet");
  runner_->policy = {ProcessChoice::kSkip, false};
  std::vector<TAdapterFileInfo> items = {FileOperationItem(R("plain.txt"), remote_)};
  const ProcessRun run = runner_->RunItems(TZEMProcessType::ptEncrypt, std::move(items), R(""));
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_NE(run.failures[0].error.find("Sign in"), std::string::npos);
  EXPECT_EQ(ReadFile(Root("plain.txt")), "nothing secret yet");
  EXPECT_TRUE(run.crypted.empty());
}

// The worker with an SFTP location and the real identity store signed in.
class FileProcessSftpProfileTest : public FileProcessSftpTest {
 protected:
  bool WantsProfile() const override { return true; }
  tuid& uid() { return profile_->uid(); }
};

// A remote item is encrypted through a cache copy: on its location it ends
// under an obfuscated name with its size, every block enciphered, nothing
// else left beside it; the cache keeps no partial copy. A download of it
// then reports the decrypted cache copy under the original name, while a
// ".qj" item the registry does not know is reported as it is stored.
TEST_F(FileProcessSftpProfileTest, RemoteEncryptionAndDownloadDecryption) {
  ASSERT_TRUE(taliq::test::MakeFixtureFolder(Root("")));
  const std::string plain = Pattern(static_cast<size_t>(kMiB + 100), 21);
  WriteFile(Root("report.txt"), plain);
  std::vector<TAdapterFileInfo> items = {FileOperationItem(R("report.txt"), remote_)};
  ProcessRun run = runner_->RunItems(TZEMProcessType::ptEncrypt, std::move(items), R(""));
  EXPECT_TRUE(run.failures.empty());
  ASSERT_EQ(run.crypted.size(), 1u);
  EXPECT_EQ(run.crypted[0].first, R("report.txt"));
  const std::string encrypted_uri = run.crypted[0].second;
  const std::string encrypted_name = ExtractFileName(encrypted_uri);
  EXPECT_EQ(ExtractFileExt(encrypted_name), ".qj");
  std::vector<std::string> stored;
  for (const auto& entry : fsys::directory_iterator(Root(""))) {
    stored.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(stored, std::vector<std::string>{encrypted_name});
  const std::string enciphered = ReadFile(Root(encrypted_name));
  ASSERT_EQ(enciphered.size(), plain.size());
  // Both blocks changed in their first unit; the 4-byte tail stays plain.
  EXPECT_NE(enciphered.substr(0, 16), plain.substr(0, 16));
  EXPECT_NE(enciphered.substr(kMiB, 16), plain.substr(kMiB, 16));
  EXPECT_EQ(enciphered.substr(kMiB + 96), plain.substr(kMiB + 96));
  EXPECT_TRUE(CacheLeftovers().empty());
  // The store reads what the worker wrote.
  std::string read;
  uid().decrypt_file(Root(encrypted_name), read);
  EXPECT_TRUE(read == plain);

  WriteFile(Root("stray.qj"), "stored as it is");
  items = {FileOperationItem(R(encrypted_name), remote_),
           FileOperationItem(R("stray.qj"), remote_)};
  run = runner_->RunItems(TZEMProcessType::ptDownload, std::move(items), P("unused"));
  EXPECT_TRUE(run.failures.empty());
  ASSERT_EQ(run.downloaded.size(), 2u);
  EXPECT_EQ(run.downloaded[0],
            DecryptedDownloadPath(uid().PINToCache(R(encrypted_name)), "report.txt"));
  EXPECT_TRUE(ReadFile(run.downloaded[0]) == plain);
  EXPECT_EQ(ExtractFileExt(run.downloaded[1]), ".qj");
  EXPECT_EQ(ReadFile(run.downloaded[1]), "stored as it is");
  EXPECT_TRUE(CacheLeftovers().empty());

  // A second item of the same plain name, elsewhere on the location, keeps
  // a plain copy of its own; sign-out's clearing removes both.
  ASSERT_TRUE(taliq::test::MakeFixtureFolder(Root("other")));
  WriteFile(Root("other/report.txt"), "the other report");
  items = {FileOperationItem(R("other/report.txt"), remote_)};
  run = runner_->RunItems(TZEMProcessType::ptEncrypt, std::move(items), R("other"));
  ASSERT_EQ(run.crypted.size(), 1u);
  const std::string other_uri = run.crypted[0].second;
  items = {FileOperationItem(R(encrypted_name), remote_), FileOperationItem(other_uri, remote_)};
  run = runner_->RunItems(TZEMProcessType::ptDownload, std::move(items), P("unused"));
  ASSERT_EQ(run.downloaded.size(), 2u);
  EXPECT_NE(run.downloaded[0], run.downloaded[1]);
  EXPECT_EQ(ExtractFileName(run.downloaded[1]), "report.txt");
  EXPECT_TRUE(ReadFile(run.downloaded[0]) == plain);
  EXPECT_EQ(ReadFile(run.downloaded[1]), "the other report");
  ClearDecryptedDownloads();
  EXPECT_FALSE(fsys::exists(run.downloaded[0]));
  EXPECT_FALSE(fsys::exists(run.downloaded[1]));
}

// Two locations of different kinds: SFTP and FTP over TLS, both on loopback.
class FileProcessTwoLocationsTest : public FileProcessSftpTest {
 protected:
  static void SetUpTestSuite() {
    FileProcessSftpTest::SetUpTestSuite();
    ftp_ = new taliq::test::FtpsServer();
    ftp_error_ = new std::string(ftp_->Start());
  }
  static void TearDownTestSuite() {
    delete ftp_;
    delete ftp_error_;
    FileProcessSftpTest::TearDownTestSuite();
  }
  void SetUp() override {
    ASSERT_EQ(*ftp_error_, "");
    InstallStorageCaFileReader([] { return taliq::test::FtpsServer::ca(); });
    RegisterFtpAdapter(RemoteStorageOptions{.connect_timeout_ms = 10000, .stall_seconds = 10});
    ftp_address_ = "ftp://127.0.0.1:" + std::to_string(ftp_->port());
    FileProcessSftpTest::SetUp();
  }
  std::vector<test::LocationRow> Locations() const override {
    std::vector<test::LocationRow> rows = FileProcessSftpTest::Locations();
    rows.push_back(
        {"FTP", ftp_address_, 0, taliq::test::kFixtureUser, taliq::test::kFixturePassword});
    return rows;
  }
  std::string F(const std::string& relative) const { return ftp_address_ + "/" + relative; }
  std::string FtpRoot(const std::string& relative) const { return ftp_->root() + "/" + relative; }

  static taliq::test::FtpsServer* ftp_;
  static std::string* ftp_error_;
  std::string ftp_address_;
};

taliq::test::FtpsServer* FileProcessTwoLocationsTest::ftp_ = nullptr;
std::string* FileProcessTwoLocationsTest::ftp_error_ = nullptr;

// A copy from one location to another goes through the cache: byte-identical
// at the other end, one reported start per transfer (down, then up), every
// byte counted, no cache copy left. A move the other way removes its source
// once the copy stands.
TEST_F(FileProcessTwoLocationsTest, CopiesAndMovesBetweenLocationsThroughTheCache) {
  ASSERT_TRUE(taliq::test::MakeFixtureFolder(Root("")));
  const std::string content = Pattern(static_cast<size_t>(2 * kMiB + kMiB / 2), 31);
  WriteFile(Root("big.bin"), content);
  std::vector<TAdapterFileInfo> items = {FileOperationItem(R("big.bin"), remotes_[0])};
  ProcessRun run = runner_->RunItems(TZEMProcessType::ptCopy, std::move(items), F(""));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(run.transfers, 2);
  EXPECT_EQ(run.total_progress, run.total_size);
  EXPECT_TRUE(ReadFile(FtpRoot("big.bin")) == content);
  EXPECT_TRUE(ReadFile(Root("big.bin")) == content);
  EXPECT_TRUE(CacheLeftovers().empty());

  WriteFile(FtpRoot("notes.txt"), "from ftp");
  items = {FileOperationItem(F("notes.txt"), remotes_[1])};
  run = runner_->RunItems(TZEMProcessType::ptMove, std::move(items), R(""));
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(ReadFile(Root("notes.txt")), "from ftp");
  EXPECT_FALSE(fsys::exists(FtpRoot("notes.txt")));
  EXPECT_TRUE(CacheLeftovers().empty());
}

// A move whose upload fails keeps its source; a destination that exists
// offers Overwrite, which replaces it, while Skip leaves it.
TEST_F(FileProcessTwoLocationsTest, FailedUploadKeepsTheSourceAndOverwriteReplaces) {
  ASSERT_TRUE(taliq::test::MakeFixtureFolder(Root("")));
  WriteFile(Root("keep.txt"), "keep me");
  runner_->policy = {ProcessChoice::kSkip, true};
  std::vector<TAdapterFileInfo> items = {FileOperationItem(R("keep.txt"), remotes_[0])};
  ProcessRun run = runner_->RunItems(TZEMProcessType::ptMove, std::move(items), F("no/such/"));
  EXPECT_FALSE(run.failures.empty());
  EXPECT_EQ(ReadFile(Root("keep.txt")), "keep me");
  EXPECT_TRUE(CacheLeftovers().empty());

  WriteFile(FtpRoot("keep.txt"), "older");
  for (const ProcessChoice choice : {ProcessChoice::kSkip, ProcessChoice::kOverwrite}) {
    runner_->policy = {choice, false};
    items = {FileOperationItem(R("keep.txt"), remotes_[0])};
    run = runner_->RunItems(TZEMProcessType::ptCopy, std::move(items), F(""));
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_TRUE(run.failures[0].options.Contains(TProcessOption::optOverwrite));
    EXPECT_EQ(ReadFile(FtpRoot("keep.txt")), choice == ProcessChoice::kSkip ? "older" : "keep me");
  }
  EXPECT_EQ(ReadFile(Root("keep.txt")), "keep me");
}

}  // namespace
}  // namespace taliq::fileops
