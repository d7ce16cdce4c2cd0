/*
 * Drives the SFTP adapter over loopback against one SSH server shared by the suite, and checks the
 * outcome both through the adapter and directly in the server's folder on disk. The adapter
 * accepts a server only if its key is in the known_hosts file of the host's app folder; that
 * folder is new for each test, so a test that needs a connection first calls TrustServer. Errors
 * and notices end up in the recording host, and transfer progress in a recording operation. Files
 * on the server outlive a test, so the tests use different names. The timeout test needs no SSH
 * server and uses a listener that stays silent.
 */
#include "fs/sftp_adapter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/encodings.h"
#include "fs/known_hosts.h"
#include "fs/local_adapter.h"
#include "tests/fs/account_fakes.h"
#include "tests/fs/ftp_transfer_fakes.h"
#include "tests/fs/listing_helpers.h"
#include "tests/fs/recording_host.h"
#include "tests/servers/sshd_server.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

using test::ReadTextFile;
using test::SshdServer;
using test::WriteTextFile;

constexpr char kLocationId[] = "sftp-location-1";

// The key blob of an OpenSSH public-key line ("type base64 comment").
std::string BlobOfPublicLine(const std::string& line) {
  // In "t QUJD c" the spaces are at 1 and 6, so 4 characters from position 2 are decoded, "QUJD".
  // If the line has no comment, second is npos and the count simply runs to the end of the line.
  const size_t first = line.find(' ');
  const size_t second = line.find(' ', first + 1);
  return DecodeBase64(line.substr(first + 1, second - first - 1));
}

// The server is started once for the suite, while the host, the account rows and the folders are
// new for each test.
class SftpAdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new SshdServer();
    // The error text is kept here and asserted in SetUp, so each test fails with the reason when
    // the server did not start.
    start_error_ = new std::string(server_->Start());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete start_error_;
  }

  void SetUp() override {
    ASSERT_EQ(*start_error_, "");
    rows_.rows.push_back({{"location_id", kLocationId}, {"alias", "sftp"}});
    // The rows are installed by pointer, so TearDown must withdraw them before the fixture goes
    // away.
    InstallAccountLocations(&rows_);
    local_ = std::make_unique<tfs_local_adapter>(&host_, AdapterSettings());
    host_.local = local_.get();
    host_.removed_handler = true;
    host_.remote_handler = true;
    // The trailing slash matters: the file name known_hosts is appended to this string directly.
    host_.app_folder = app_dir_ / "Taliq/";
  }
  void TearDown() override { InstallAccountLocations(nullptr); }

  std::string Address() const { return "sftp://127.0.0.1:" + std::to_string(server_->port()); }

  // Writes the server's present key for this address and port straight into known_hosts, without
  // going through an adapter. A key the server takes on later is not covered.
  void TrustServer() {
    KnownHostsFile file(host_.app_folder + "known_hosts");
    ASSERT_EQ(
        file.TrustHostKey("127.0.0.1", server_->port(), BlobOfPublicLine(server_->PublicKeyLine())),
        "");
  }

  // An empty address stands for the shared server, and port 0 leaves the port to the address. The
  // timeouts are limited to 10 seconds so that a stuck server fails a test instead of holding it
  // up.
  std::unique_ptr<tfs_sftp_adapter> MakeAdapter(
      const std::string& password = test::kFixturePassword, std::string address = "",
      uint16_t port = 0) {
    AdapterSettings settings;
    settings.ID = kLocationId;
    settings.Address = address.empty() ? Address() : address;
    settings.Port = port;
    settings.Key = test::kFixtureUser;
    settings.Secret = password;
    RemoteStorageOptions options;
    options.connect_timeout_ms = 10000;
    options.stall_seconds = 10;
    return std::make_unique<tfs_sftp_adapter>(&host_, settings, options);
  }

  // The server's view of the same file: Address() + "/a" in a request is Root("a") on disk.
  std::string Root(const std::string& relative) const { return server_->root() + "/" + relative; }

  static SshdServer* server_;
  static std::string* start_error_;
  test::RecordingHost host_;
  test::Rows rows_;
  // Declared after host_, so it is destroyed first, while the host it points to still exists.
  std::unique_ptr<tfs_local_adapter> local_;
  test::TempDir app_dir_;
  test::TempDir local_dir_;
};

SshdServer* SftpAdapterTest::server_ = nullptr;
std::string* SftpAdapterTest::start_error_ = nullptr;

TEST_F(SftpAdapterTest, UnknownHostKeyIsRefusedWithItsFingerprint) {
  auto adapter = MakeAdapter();
  // Connect does not throw here; the outcome is read from Connected() and from the error raised on
  // the host.
  adapter->Connect();
  EXPECT_FALSE(adapter->Connected());
  // ssh-keygen's own fingerprint of the server's key is the expected text.
  test::ScratchDir scratch;
  WriteTextFile(scratch / "key.pub", server_->PublicKeyLine());
  ASSERT_TRUE(test::RunCommand({"ssh-keygen", "-l", "-E", "sha256", "-f", scratch / "key.pub"},
                               scratch / "fingerprint"));
  const std::string listed = ReadTextFile(scratch / "fingerprint");
  // The fingerprint runs from "SHA256:" to the next space, since ssh-keygen prints the key's
  // comment and type behind it.
  const size_t start = listed.find("SHA256:");
  const std::string fingerprint = listed.substr(start, listed.find(' ', start) - start);
  EXPECT_EQ(host_.raised_error_msg,
            "SFTP connection failed with message [The host key of [127.0.0.1]:" +
                std::to_string(server_->port()) + " is not trusted yet (ssh-ed25519 " +
                fingerprint + ")]");
  EXPECT_EQ(host_.raised_error_id, kLocationId);
  // A refused connection must not record the key by itself; that takes an explicit TrustHostKey.
  EXPECT_FALSE(std::filesystem::exists(host_.app_folder + "known_hosts"));

  // The settings window's way in: fetch the key, show it, record it.
  const ServerHostKey key = adapter->FetchHostKey();
  EXPECT_EQ(key.fingerprint, fingerprint);
  EXPECT_EQ(key.type, "ssh-ed25519");
  ASSERT_EQ(adapter->TrustHostKey(key.blob), "");
  struct stat info {};
  ASSERT_EQ(::stat((host_.app_folder + "known_hosts").c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type; 0600 lets only the owner read and
  // write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  adapter->Connect();
  EXPECT_TRUE(adapter->Connected()) << host_.raised_error_msg;
}

TEST_F(SftpAdapterTest, ConnectListsTheStartFolder) {
  TrustServer();
  // The two spaces in a row show whether names pass through listings and paths unchanged.
  ASSERT_TRUE(test::MakeFixtureFolder(Root("My  Folder")));
  WriteTextFile(Root("data.txt"), "twelve bytes");
  WriteTextFile(Root(".profile"), "hidden");
  auto adapter = MakeAdapter();
  adapter->Connect();
  ASSERT_TRUE(adapter->Connected()) << host_.raised_error_msg;
  EXPECT_EQ(adapter->FCurrentDir, "/files");
  EXPECT_TRUE(adapter->AdapterListingAvailable());
  EXPECT_FALSE(adapter->Refreshing());
  const TAdvancedSearchRec* folder = test::FindListed(adapter->DirectoryListing, "My  Folder");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->isDirectory);
  const TAdvancedSearchRec* file = test::FindListed(adapter->DirectoryListing, "data.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size, 12);
  // Ten minutes of leeway allow for slow runs, yet an error of a whole hour from a time zone would
  // still be noticed.
  EXPECT_NEAR(static_cast<double>(file->Time),
              static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()),
              600.0);
  EXPECT_EQ(test::FindListed(adapter->DirectoryListing, ".profile"), nullptr);

  WriteTextFile(Root("My  Folder/inner.txt"), "x");
  EXPECT_TRUE(adapter->CollectEntries(Address() + "/My  Folder"));
  // One entry means that the new listing replaced the start folder's entries and was not added to
  // them.
  ASSERT_EQ(adapter->DirectoryListing.size(), 1u);
  EXPECT_EQ(adapter->DirectoryListing[0].Path, "inner.txt");
  EXPECT_EQ(host_.last_uri, Address() + "/My  Folder");
}

TEST_F(SftpAdapterTest, MissingFolderFailsTheListing) {
  TrustServer();
  auto adapter = MakeAdapter();
  adapter->Connect();
  ASSERT_TRUE(adapter->Connected());
  std::vector<tfs_entry_information> unused;
  // A failed listing drops the connected state but still marks the listing as available. A failed
  // delete, in contrast, leaves the adapter connected.
  adapter->CollectDirectoryEntries(Address() + "/nowhere", "", unused, false, {}, "");
  EXPECT_EQ(host_.raised_error_msg, "Failed to retrieve file list");
  EXPECT_FALSE(adapter->Connected());
  EXPECT_TRUE(adapter->AdapterListingAvailable());
}

TEST_F(SftpAdapterTest, RoundTripsKeepEveryByte) {
  TrustServer();
  auto operation = std::make_shared<test::RecordingOperation>();
  // The transfers report to this operation, which is how the test can read their progress
  // afterwards.
  test::OperationInstaller installer(operation);
  auto adapter = MakeAdapter();
  // 9 MiB and 5 bytes outrun the upload's window of writes in flight, which then slides.
  for (size_t size : {size_t{0}, size_t{1}, (size_t{9} << 20) + 5, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::string name = "trip" + std::to_string(size) + ".bin";
    const std::string original = test::PatternBytes(size);
    WriteTextFile(local_dir_ / name, original);
    adapter->Upload(local_dir_ / name, Address() + "/" + name, 0, FileOperationId{1});
    EXPECT_FALSE(adapter->Transaction);
    // The upload is checked on the server's disk before the download starts, so an error that both
    // directions make and undo would still show.
    EXPECT_EQ(test::FileSha256(Root(name)), test::Sha256Hex(original));
    const std::string back = local_dir_ / (name + ".back");
    adapter->Download(Address() + "/" + name, back, 0, FileOperationId{1});
    EXPECT_FALSE(adapter->Transaction);
    EXPECT_EQ(test::FileSha256(back), test::Sha256Hex(original));
  }
  // The last size in the loop is 3 MiB, so the final report must have reached 3145728 bytes.
  EXPECT_EQ(operation->reports().back().first, int64_t{3} << 20);
  // Four sizes make eight transfers but four notices, so not each transfer sends one.
  EXPECT_EQ(host_.notices.size(), 4u);
}

TEST_F(SftpAdapterTest, FolderAndFileRequests) {
  TrustServer();
  auto adapter = MakeAdapter();
  const std::string base = Address();
  EXPECT_EQ(adapter->DirectoryMake(base + "/made"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Root("made")));
  EXPECT_TRUE(adapter->DirectoryExists(base + "/made"));
  // The check looks at the kind of entry: an existing folder is not a file.
  EXPECT_FALSE(adapter->FileExists(base + "/made"));
  EXPECT_EQ(adapter->DirectoryRename(base + "/made", base + "/renamed dir"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Root("renamed dir")));

  WriteTextFile(Root("file.txt"), "abc");
  EXPECT_TRUE(adapter->FileExists(base + "/file.txt"));
  // A rename may also move the file into another folder.
  EXPECT_EQ(adapter->FileRename(base + "/file.txt", base + "/renamed dir/moved.txt"), 0);
  EXPECT_EQ(ReadTextFile(Root("renamed dir/moved.txt")), "abc");
  EXPECT_EQ(adapter->FileDelete(base + "/renamed dir/moved.txt"), 0);
  EXPECT_FALSE(std::filesystem::exists(Root("renamed dir/moved.txt")));
  EXPECT_EQ(adapter->DirectoryRemove(base + "/renamed dir"), 0);
  EXPECT_FALSE(std::filesystem::exists(Root("renamed dir")));
  // Removals are noted in order by their last path element. The failing delete comes after this
  // check.
  EXPECT_EQ(host_.removed, (std::vector<std::string>{"moved.txt", "renamed dir"}));

  // A request that the server turns down returns -1 with the server's reason in LastError, and the
  // connection stays usable.
  EXPECT_EQ(adapter->FileDelete(base + "/missing.txt"), -1);
  EXPECT_NE(adapter->LastError().find("No such file"), std::string::npos) << adapter->LastError();
  EXPECT_TRUE(adapter->Connected());
}

TEST_F(SftpAdapterTest, WrongPasswordLeavesThePendingErrorAndNoRequest) {
  TrustServer();
  WriteTextFile(Root("keep.txt"), "keep");
  auto adapter = MakeAdapter("wrong password");
  adapter->Connect();
  EXPECT_FALSE(adapter->Connected());
  // rfind with position 0 matches only at the start, so this tests for a prefix; the text after it
  // is left open.
  EXPECT_EQ(host_.raised_error_msg.rfind("SFTP connection failed with message [Login refused", 0),
            0u)
      << host_.raised_error_msg;
  // A request after a refused login fails as well, and the file still on disk proves that nothing
  // was deleted.
  EXPECT_EQ(adapter->FileDelete(Address() + "/keep.txt"), -1);
  EXPECT_TRUE(std::filesystem::exists(Root("keep.txt")));
}

TEST_F(SftpAdapterTest, PortComesFromTheLocationThenTheAddress) {
  TrustServer();
  // No connection is made here. With port 0 in the settings and none in the address, the SSH
  // default 22 applies.
  EXPECT_EQ(MakeAdapter("", "sftp://127.0.0.1/x")->Endpoint().port, 22);
  // The address names port 1, so connecting succeeds only if the port of the settings wins.
  auto by_field = MakeAdapter(test::kFixturePassword, "sftp://127.0.0.1:1", server_->port());
  by_field->Connect();
  EXPECT_TRUE(by_field->Connected()) << host_.raised_error_msg;
  auto by_address = MakeAdapter(test::kFixturePassword, Address() + "/x");
  by_address->Connect();
  EXPECT_TRUE(by_address->Connected()) << host_.raised_error_msg;
  // A key recorded for the same host on another port does not vouch here.
  ASSERT_EQ(KnownHostsFile(host_.app_folder + "known_hosts")
                .TrustHostKey("127.0.0.1", 22, BlobOfPublicLine(server_->PublicKeyLine())),
            "");
  // The file still holds the entry TrustServer made for the real port. It is deleted and only the
  // entry for port 22 written again, otherwise the connection below would be accepted.
  std::filesystem::remove(host_.app_folder + "known_hosts");
  ASSERT_EQ(KnownHostsFile(host_.app_folder + "known_hosts")
                .TrustHostKey("127.0.0.1", 22, BlobOfPublicLine(server_->PublicKeyLine())),
            "");
  auto other_port = MakeAdapter();
  other_port->Connect();
  EXPECT_FALSE(other_port->Connected());
}

TEST_F(SftpAdapterTest, CancelAfterTheFirstChunkStopsTheDownload) {
  TrustServer();
  const std::string original = test::PatternBytes(size_t{3} << 20);
  WriteTextFile(Root("cancel.bin"), original);
  // The argument 1 makes the operation ask for cancellation after the first chunk.
  auto operation = std::make_shared<test::RecordingOperation>(1);
  test::OperationInstaller installer(operation);
  auto adapter = MakeAdapter();
  const std::string target = local_dir_ / "cancel.bin";
  try {
    adapter->Download(Address() + "/cancel.bin", target, 0, FileOperationId{1});
    // Reached only if no exception came. ADD_FAILURE records the failure and lets the checks below
    // go on.
    ADD_FAILURE() << "the cancelled download did not raise";
  } catch (const RemoteStorageError& error) {
    EXPECT_NE(std::string(error.what()).find("Transfer cancelled"), std::string::npos);
  }
  EXPECT_FALSE(adapter->Transaction);
  const auto reports = operation->reports();
  ASSERT_GE(reports.size(), 2u);
  // A report is a pair of bytes done and bytes in all, and the first one comes before any data: 0
  // of 3145728.
  EXPECT_EQ(reports[0], std::make_pair(int64_t{0}, int64_t{3} << 20));
  int starts = 0;
  for (const auto& report : reports) starts += report.first == 0 ? 1 : 0;
  // A second report at zero would mean that the cancelled transfer had been started again.
  EXPECT_EQ(starts, 1);
  // The partial file stays on disk, neither empty nor complete.
  EXPECT_LT(std::filesystem::file_size(target), original.size());
  EXPECT_GT(std::filesystem::file_size(target), 0u);
  // The adapter can still answer requests after the cancelled transfer.
  EXPECT_TRUE(adapter->FileExists(Address() + "/cancel.bin"));
}

TEST_F(SftpAdapterTest, CancelDuringUploadStops) {
  TrustServer();
  WriteTextFile(local_dir_ / "up.bin", test::PatternBytes(size_t{3} << 20));
  auto operation = std::make_shared<test::RecordingOperation>(1);
  test::OperationInstaller installer(operation);
  auto adapter = MakeAdapter();
  EXPECT_THROW(adapter->Upload(local_dir_ / "up.bin", Address() + "/up.bin", 0, FileOperationId{1}),
               RemoteStorageError);
  EXPECT_FALSE(adapter->Transaction);
  // A cancelled upload must not be announced as a finished one.
  EXPECT_TRUE(host_.notices.empty());
}

// Runs last in the suite: it gives the server a new key.
TEST_F(SftpAdapterTest, ZChangedHostKeyIsRefused) {
  // The order matters: this records the old key, and the second Start then brings a new one. The
  // port has to stay the same, because entries are kept per port and another port would count as
  // unknown instead of changed.
  TrustServer();
  SshdServer& server = *server_;
  ASSERT_EQ(server.Start(), "");
  auto adapter = MakeAdapter();
  adapter->Connect();
  EXPECT_FALSE(adapter->Connected());
  EXPECT_NE(host_.raised_error_msg.find("has changed (ssh-ed25519 SHA256:"), std::string::npos)
      << host_.raised_error_msg;
}

// Listens but never accepts. The kernel still completes the TCP connection from the backlog, so a
// client connects and then waits for a greeting that does not come.
class SilentServer {
 public:
  SilentServer() : fd_(test::ListenLoopback(port_)) {}
  ~SilentServer() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  // Must be declared before fd_. Members are initialised in this order, so the port that
  // ListenLoopback stores here would be reset to 0 if fd_ came first.
  uint16_t port_ = 0;
  int fd_;
};

TEST(SftpAdapterTimeouts, SilentServerTimesOutAndInterruptIsPrompt) {
  SilentServer silent;
  test::RecordingHost host;
  test::TempDir app;
  host.app_folder = app / "";
  AdapterSettings settings;
  settings.ID = kLocationId;
  settings.Address = "sftp://127.0.0.1:" + std::to_string(silent.port());
  // One second for each limit lets the first half end quickly by timeout.
  RemoteStorageOptions quick;
  quick.connect_timeout_ms = 1000;
  quick.stall_seconds = 1;
  tfs_sftp_adapter timing_out(&host, settings, quick);
  timing_out.Connect();
  EXPECT_FALSE(timing_out.Connected());
  EXPECT_EQ(host.raised_error_msg.rfind("SFTP connection failed with message [", 0), 0u);

  // Built with the default options, so it is meant to be still waiting when Interrupt comes.
  tfs_sftp_adapter hanging(&host, settings);
  // Atomic because the listing thread sets it while this thread reads it.
  std::atomic<bool> done{false};
  std::thread listing([&] {
    hanging.Connect();
    done = true;
  });
  // Gives the thread time to get into the blocking connect before it is interrupted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // EXPECT and not ASSERT: leaving the function with the thread unjoined would end the program
  // through std::terminate.
  EXPECT_FALSE(done.load());
  const auto start = std::chrono::steady_clock::now();
  hanging.Interrupt();
  // The join comes before the error text is read, since the listing thread is the one that causes
  // it to be written.
  listing.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(host.raised_error_msg.find("interrupted"), std::string::npos) << host.raised_error_msg;
}

}  // namespace
}  // namespace taliq
