/*
 * Drives the FTP adapter against local servers and checks both ends: what the adapter and its host
 * report, and what the server has on disk and in its log. The main fixture shares one TLS server
 * among its tests, while each test gets its own host, account rows and adapter. The later tests
 * start servers of their own that lack TLS, show an untrusted certificate or stay silent. Commands
 * in the log are matched with their opening quote where a bare word could appear elsewhere.
 * Transfers run under an installed operation that records progress and can cancel.
 */
#include "fs/ftp_adapter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "fs/cloud_http.h"
#include "fs/local_adapter.h"
#include "tests/fs/account_fakes.h"
#include "tests/fs/ftp_transfer_fakes.h"
#include "tests/fs/listing_helpers.h"
#include "tests/fs/recording_host.h"
#include "tests/servers/ftps_server.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

using test::FtpsServer;
using test::ReadTextFile;
using test::WriteTextFile;

// The same id stands in the account row and in the adapter's settings, which is how the two are
// matched.
constexpr char kLocationId[] = "ftp-location-1";

// Files made on the shared server stay there for the following tests, so each test uses names of
// its own.
class FtpAdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallStorageCaFileReader([] { return FtpsServer::ca(); });
    server_ = new FtpsServer();
    // The outcome is kept for SetUp, which makes every test of the suite fail with the server's
    // own message if it did not start.
    start_error_ = new std::string(server_->Start());
  }
  static void TearDownTestSuite() {
    InstallStorageCaFileReader(nullptr);
    delete server_;
    delete start_error_;
  }

  void SetUp() override {
    ASSERT_EQ(*start_error_, "");
    // The adapter lists only locations the account still has, so its id needs a row here.
    rows_.rows.push_back({{"location_id", kLocationId}, {"alias", "ftp"}});
    InstallAccountLocations(&rows_);
    local_ = std::make_unique<tfs_local_adapter>(&host_, AdapterSettings());
    host_.local = local_.get();
    host_.removed_handler = true;
    host_.remote_handler = true;
  }
  // The installed pointer refers to a member of this fixture and must be withdrawn before the
  // fixture goes away.
  void TearDown() override { InstallAccountLocations(nullptr); }

  std::string Address() const { return "ftp://127.0.0.1:" + std::to_string(server_->port()); }

  // An empty address means the shared server, and port 0 leaves the choice of port to the address.
  // The adapter is returned unconnected.
  std::unique_ptr<tfs_ftp_adapter> MakeAdapter(const std::string& password = test::kFixturePassword,
                                               std::string address = "", uint16_t port = 0) {
    AdapterSettings settings;
    settings.ID = kLocationId;
    settings.Address = address.empty() ? Address() : address;
    settings.Port = port;
    settings.Key = test::kFixtureUser;
    settings.Secret = password;
    RemoteStorageOptions options;
    // Limits of ten seconds let a stuck connection fail the test instead of holding up the run.
    options.connect_timeout_ms = 10000;
    options.stall_seconds = 10;
    return std::make_unique<tfs_ftp_adapter>(&host_, settings, options);
  }

  // The path on the server's disk, used to prepare and inspect files without going through the
  // adapter under test.
  std::string Root(const std::string& relative) const { return server_->root() + "/" + relative; }

  static FtpsServer* server_;
  static std::string* start_error_;
  test::RecordingHost host_;
  test::Rows rows_;
  std::unique_ptr<tfs_local_adapter> local_;
  test::TempDir local_dir_;
};

FtpsServer* FtpAdapterTest::server_ = nullptr;
std::string* FtpAdapterTest::start_error_ = nullptr;

TEST_F(FtpAdapterTest, ConnectListsTheRootOverTls) {
  // The two spaces in a row would be lost by a listing parser that splits the line at white space
  // and joins it again.
  ASSERT_TRUE(test::MakeFixtureFolder(Root("list/My  Folder")));
  WriteTextFile(Root("list/a b.txt"), "twelve bytes");
  WriteTextFile(Root("list/.hidden"), "x");
  auto adapter = MakeAdapter();
  adapter->Connect();
  EXPECT_EQ(host_.raised_error_msg, "");
  EXPECT_TRUE(adapter->Connected());
  EXPECT_TRUE(adapter->AdapterListingAvailable());
  EXPECT_FALSE(adapter->Refreshing());
  EXPECT_NE(test::FindListed(adapter->DirectoryListing, "list"), nullptr);
  EXPECT_EQ(host_.last_uri, Address() + "/");

  // Emptied so that the lookups below can only find entries of the second listing.
  adapter->DirectoryListing.clear();
  std::vector<tfs_entry_information> unused;
  EXPECT_TRUE(adapter->CollectDirectoryEntries(Address() + "/list", "", unused, false, {}, ""));
  const TAdvancedSearchRec* folder = test::FindListed(adapter->DirectoryListing, "My  Folder");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->isDirectory);
  const TAdvancedSearchRec* file = test::FindListed(adapter->DirectoryListing, "a b.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->isDirectory);
  // The text "twelve bytes" is 12 bytes long, so the size was read from the right column.
  EXPECT_EQ(file->Size, 12);
  // Names that begin with a dot are left out of the listing.
  EXPECT_EQ(test::FindListed(adapter->DirectoryListing, ".hidden"), nullptr);
  EXPECT_EQ(host_.last_uri, Address() + "/list");

  // Every command after the greeting travelled inside TLS, which the server
  // forced; its log shows the login came after AUTH TLS.
  const std::string log = server_->LogText();
  // If AUTH TLS were missing, find would give npos, the largest value, and the comparison would
  // fail.
  EXPECT_LT(log.find("\"AUTH TLS\""), log.find("\"USER "));
}

TEST_F(FtpAdapterTest, CollectEntriesReturnsToTheEarlierFolder) {
  ASSERT_TRUE(test::MakeFixtureFolder(Root("back/inner")));
  WriteTextFile(Root("back/inner/f.txt"), "f");
  auto adapter = MakeAdapter();
  adapter->Connect();
  ASSERT_TRUE(adapter->Connected());
  EXPECT_TRUE(adapter->CollectEntries(Address() + "/back/inner"));
  // Just the one file: the "." and ".." entries that a server may send do not show up.
  ASSERT_EQ(adapter->DirectoryListing.size(), 1u);
  EXPECT_EQ(adapter->DirectoryListing[0].Path, "f.txt");
  const std::string log = server_->LogText();
  // The last change into the inner folder is the starting point, and a change back to the root
  // must follow it. The closing quote in "CWD /" keeps longer paths from matching.
  const size_t inner = log.rfind("\"CWD /back/inner\"");
  ASSERT_NE(inner, std::string::npos);
  EXPECT_NE(log.find("\"CWD /\"", inner), std::string::npos);
}

TEST_F(FtpAdapterTest, ListingOfALocationGoneFromTheAccountListsNothing) {
  auto adapter = MakeAdapter();
  adapter->Connect();
  ASSERT_TRUE(adapter->Connected());
  // The account reads these rows through a pointer, so the location disappears while the adapter
  // is still connected.
  rows_.rows.clear();
  adapter->DirectoryListing.clear();
  std::vector<tfs_entry_information> unused;
  adapter->CollectDirectoryEntries(Address() + "/", "", unused, false, {}, "");
  EXPECT_TRUE(adapter->DirectoryListing.empty());
  // An empty result still counts as a finished listing, so a caller waiting for it is released.
  EXPECT_TRUE(adapter->AdapterListingAvailable());
}

TEST_F(FtpAdapterTest, NavigatingToAMissingFolderReportsAndCloses) {
  auto adapter = MakeAdapter();
  adapter->Connect();
  ASSERT_TRUE(adapter->Connected());
  std::vector<tfs_entry_information> unused;
  // The angle brackets are there to test escaping: the message is marked up with <b>, so the name
  // must appear in it as &lt;such&gt;.
  adapter->CollectDirectoryEntries(Address() + "/no<such>", "", unused, false, {}, "");
  // Calling rfind with position 0 tests for a prefix, which leaves the server's own wording after
  // it open.
  EXPECT_EQ(host_.raised_error_msg.rfind(
                "Unable to navigate to <b>" + Address() + "/no&lt;such&gt;</b> ", 0),
            0u)
      << host_.raised_error_msg;
  EXPECT_EQ(host_.raised_error_id, kLocationId);
  // A failed change of folder also ends the connection, so a later listing has to connect again.
  EXPECT_FALSE(adapter->Connected());
}

TEST_F(FtpAdapterTest, RoundTripsKeepEveryByte) {
  auto operation = std::make_shared<test::RecordingOperation>();
  test::OperationInstaller installer(operation);
  auto adapter = MakeAdapter();
  // An empty file, a single byte, and 3 MiB (3145728 bytes), which is large enough to travel in
  // several chunks.
  for (size_t size : {size_t{0}, size_t{1}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::string name = "trip" + std::to_string(size) + ".bin";
    const std::string original = test::PatternBytes(size);
    WriteTextFile(local_dir_ / name, original);
    // Nothing called Connect before this, so a transfer opens the connection it needs.
    adapter->Upload(local_dir_ / name, Address() + "/" + name, 0, FileOperationId{1});
    EXPECT_FALSE(adapter->Transaction);
    // The upload is checked on the server's disk before the download starts. Otherwise two errors
    // that cancel each other out would go unnoticed.
    EXPECT_EQ(test::FileSha256(Root(name)), test::Sha256Hex(original));
    const std::string back = local_dir_ / (name + ".back");
    adapter->Download(Address() + "/" + name, back, 0, FileOperationId{1});
    EXPECT_FALSE(adapter->Transaction);
    EXPECT_EQ(test::FileSha256(back), test::Sha256Hex(original));
  }
  // Each transfer reported its start once, then its chunks up to the end.
  const auto reports = operation->reports();
  ASSERT_FALSE(reports.empty());
  // Reports are pairs of bytes done and total. The last one belongs to the 3 MiB download and must
  // reach its full size.
  EXPECT_EQ(reports.back().first, int64_t{3} << 20);
  // One notice for each round trip, although each consists of two transfers.
  EXPECT_EQ(host_.notices.size(), 3u);
}

TEST_F(FtpAdapterTest, FolderAndFileRequests) {
  auto adapter = MakeAdapter();
  const std::string base = Address();
  // Requests return 0 on success and -1 on failure, and also connect by themselves when needed.
  EXPECT_EQ(adapter->DirectoryMake(base + "/made"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Root("made")));
  // Each existence check answers for its own kind only: a folder is not a file, and further down a
  // file is not a folder.
  EXPECT_TRUE(adapter->DirectoryExists(base + "/made"));
  EXPECT_FALSE(adapter->FileExists(base + "/made"));
  EXPECT_EQ(adapter->DirectoryRename(base + "/made", base + "/renamed dir"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Root("renamed dir")));

  WriteTextFile(Root("file.txt"), "abc");
  EXPECT_TRUE(adapter->FileExists(base + "/file.txt"));
  EXPECT_FALSE(adapter->DirectoryExists(base + "/file.txt"));
  // A rename may also move the file into another folder.
  EXPECT_EQ(adapter->FileRename(base + "/file.txt", base + "/renamed dir/moved.txt"), 0);
  EXPECT_EQ(ReadTextFile(Root("renamed dir/moved.txt")), "abc");

  EXPECT_EQ(adapter->FileDelete(base + "/renamed dir/moved.txt"), 0);
  EXPECT_FALSE(std::filesystem::exists(Root("renamed dir/moved.txt")));
  EXPECT_EQ(adapter->DirectoryRemove(base + "/renamed dir"), 0);
  EXPECT_FALSE(std::filesystem::exists(Root("renamed dir")));
  // The host hears of each removal by bare name, in order. The two renames add nothing to this
  // list.
  EXPECT_EQ(host_.removed, (std::vector<std::string>{"moved.txt", "renamed dir"}));

  EXPECT_EQ(adapter->FileDelete(base + "/missing.txt"), -1);
  // 550 is the FTP reply for a file that is unavailable, so the server's answer is kept in
  // LastError.
  EXPECT_NE(adapter->LastError().find("550"), std::string::npos) << adapter->LastError();
  EXPECT_FALSE(adapter->FileExists(base + "/missing.txt"));
  // A path cannot smuggle a second command onto the control connection.
  EXPECT_EQ(adapter->DirectoryMake(base + "/x\r\nDELE /y"), -1);
  // Still the two earlier removals: failed requests are not announced to the host.
  EXPECT_EQ(host_.removed.size(), 2u);
}

TEST_F(FtpAdapterTest, WrongPasswordLeavesThePendingErrorAndNoRequest) {
  auto adapter = MakeAdapter("wrong password");
  adapter->Connect();
  EXPECT_FALSE(adapter->Connected());
  // Refreshing stays set after a failed connect, whereas a successful one clears it.
  EXPECT_TRUE(adapter->Refreshing());
  EXPECT_EQ(host_.raised_error_msg.rfind("Unable to connect to <b>" + Address() + "</b> ", 0), 0u)
      << host_.raised_error_msg;
  // 530 is the FTP reply for a login that was refused, so the failure came from the password and
  // not from the connection.
  EXPECT_NE(host_.raised_error_msg.find("530"), std::string::npos);
  EXPECT_EQ(host_.raised_error_id, kLocationId);
  // Marks the end of the log so far. The search below starts there and sees only what the delete
  // attempt added.
  const std::string before = server_->LogText();
  // The request fails on the client's side: with no login, no DELE may reach the server.
  EXPECT_EQ(adapter->FileDelete(Address() + "/anything"), -1);
  EXPECT_EQ(server_->LogText().find("DELE", before.size()), std::string::npos);
}

TEST_F(FtpAdapterTest, PortComesFromTheLocationThenTheAddress) {
  const std::string ip = "ftp://127.0.0.1";
  // The endpoint is known without connecting. With no port in the settings or the address it is
  // 21, the standard FTP port.
  EXPECT_EQ(MakeAdapter("", ip + "/pub")->Endpoint().port, 21);
  // The location's port wins over one in the address.
  auto by_field = MakeAdapter(test::kFixturePassword, ip + ":1/pub", server_->port());
  // The address names port 1, so the connection can only succeed through the port field, which
  // holds the server's real port.
  by_field->Connect();
  EXPECT_TRUE(by_field->Connected()) << host_.raised_error_msg;
  auto by_address = MakeAdapter(test::kFixturePassword, Address() + "/pub");
  by_address->Connect();
  EXPECT_TRUE(by_address->Connected()) << host_.raised_error_msg;
}

TEST_F(FtpAdapterTest, CancelAfterTheFirstChunkStopsTheDownload) {
  const std::string original = test::PatternBytes(size_t{3} << 20);
  WriteTextFile(Root("cancel.bin"), original);
  // The argument makes the operation cancel after one chunk; without it, as in the round trips,
  // transfers run to the end.
  auto operation = std::make_shared<test::RecordingOperation>(1);
  test::OperationInstaller installer(operation);
  auto adapter = MakeAdapter();
  const std::string target = local_dir_ / "cancel.bin";
  try {
    adapter->Download(Address() + "/cancel.bin", target, 0, FileOperationId{1});
    // Reached only if Download returns. The try block is used because the error's text is checked
    // as well.
    ADD_FAILURE() << "the cancelled download did not raise";
  } catch (const RemoteStorageError& error) {
    EXPECT_NE(std::string(error.what()).find("Transfer cancelled"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(adapter->Transaction);
  const auto reports = operation->reports();
  // At least the report of the start and the one for the first chunk.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0], std::make_pair(int64_t{0}, int64_t{3} << 20));
  int starts = 0;
  // Counts the reports with zero bytes done. A second one would mean that the transfer was started
  // again after the cancel.
  for (const auto& report : reports) starts += report.first == 0 ? 1 : 0;
  EXPECT_EQ(starts, 1);
  // The partial file stays on disk after a cancel, with more than 0 and fewer than 3145728 bytes.
  // Callers must not take its presence for a complete download.
  EXPECT_LT(std::filesystem::file_size(target), original.size());
  EXPECT_GT(std::filesystem::file_size(target), 0u);
  // The session goes on serving after the cancel.
  EXPECT_TRUE(adapter->FileExists(Address() + "/cancel.bin"));
}

TEST_F(FtpAdapterTest, CancelDuringUploadStops) {
  WriteTextFile(local_dir_ / "up.bin", test::PatternBytes(size_t{3} << 20));
  auto operation = std::make_shared<test::RecordingOperation>(1);
  test::OperationInstaller installer(operation);
  auto adapter = MakeAdapter();
  EXPECT_THROW(adapter->Upload(local_dir_ / "up.bin", Address() + "/up.bin", 0, FileOperationId{1}),
               RemoteStorageError);
  // The flag must be cleared on the error path too, or the adapter would look busy after the
  // exception.
  EXPECT_FALSE(adapter->Transaction);
  // A cancelled upload is not announced to the host as a new file.
  EXPECT_TRUE(host_.notices.empty());
}

TEST(FtpAdapterRefusal, ServerWithoutTlsGetsNoCredentials) {
  FtpsServer plain;
  FtpsServer::Options options;
  // The server offers no TLS, so the adapter has to give up instead of logging in over an open
  // connection.
  options.tls = false;
  ASSERT_EQ(plain.Start(options), "");
  test::RecordingHost host;
  AdapterSettings settings;
  settings.ID = kLocationId;
  settings.Address = "ftp://127.0.0.1:" + std::to_string(plain.port());
  settings.Key = test::kFixtureUser;
  settings.Secret = test::kFixturePassword;
  tfs_ftp_adapter adapter(&host, settings);
  adapter.Connect();
  EXPECT_FALSE(adapter.Connected());
  EXPECT_EQ(host.raised_error_msg.rfind("Unable to connect to <b>", 0), 0u);
  const std::string log = plain.LogText();
  // Shows that the adapter did reach the server and asked for TLS. Without this, the missing USER
  // and PASS could simply mean that no connection was made.
  EXPECT_NE(log.find("AUTH"), std::string::npos) << log;
  EXPECT_EQ(log.find("\"USER "), std::string::npos) << log;
  EXPECT_EQ(log.find("\"PASS "), std::string::npos) << log;
}

TEST(FtpAdapterRefusal, UntrustedCertificateGetsNoCredentials) {
  FtpsServer other;
  FtpsServer::Options options;
  // Here TLS is offered, but with a certificate the adapter must not accept. The login has to wait
  // for that check, so USER may not appear in the log.
  options.untrusted_certificate = true;
  ASSERT_EQ(other.Start(options), "");
  test::RecordingHost host;
  AdapterSettings settings;
  settings.ID = kLocationId;
  settings.Address = "ftp://127.0.0.1:" + std::to_string(other.port());
  settings.Key = test::kFixtureUser;
  settings.Secret = test::kFixturePassword;
  tfs_ftp_adapter adapter(&host, settings);
  adapter.Connect();
  EXPECT_FALSE(adapter.Connected());
  // The message names the certificate, which tells this failure from an ordinary connection error.
  EXPECT_NE(host.raised_error_msg.find("certificate"), std::string::npos) << host.raised_error_msg;
  EXPECT_EQ(other.LogText().find("\"USER "), std::string::npos);
}

// A server that accepts and never answers.
class SilentServer {
 public:
  // The class only listens and has no accept call. The system completes the connection on its own,
  // and the client then waits for a greeting that does not come.
  SilentServer() : fd_(test::ListenLoopback(port_)) {}
  ~SilentServer() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  // Must be declared before fd_: members are initialised in this order, and the call that sets fd_
  // also fills in the port. The other way round, the 0 would overwrite it.
  uint16_t port_ = 0;
  int fd_;
};

TEST(FtpAdapterTimeouts, SilentServerTimesOut) {
  SilentServer silent;
  test::RecordingHost host;
  AdapterSettings settings;
  settings.ID = kLocationId;
  settings.Address = "ftp://127.0.0.1:" + std::to_string(silent.port());
  RemoteStorageOptions options;
  // One second for each limit keeps the test short, since it has to wait for them to run out.
  options.connect_timeout_ms = 1000;
  options.stall_seconds = 1;
  tfs_ftp_adapter adapter(&host, settings, options);
  adapter.Connect();
  EXPECT_FALSE(adapter.Connected());
  EXPECT_EQ(host.raised_error_msg.rfind("Unable to connect to <b>", 0), 0u);
}

TEST(FtpAdapterTimeouts, InterruptEndsAHangingConnectPromptly) {
  SilentServer silent;
  test::RecordingHost host;
  AdapterSettings settings;
  settings.ID = kLocationId;
  settings.Address = "ftp://127.0.0.1:" + std::to_string(silent.port());
  // No options are passed, so the default time limits apply and are long enough for the interrupt
  // to come first.
  tfs_ftp_adapter adapter(&host, settings);
  // Atomic because the listing thread writes it while the test thread reads it.
  std::atomic<bool> done{false};
  std::thread listing([&] {
    adapter.Connect();
    done = true;
  });
  // Gives the thread time to get into its wait. The check that follows shows that Connect has not
  // ended by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  const auto start = std::chrono::steady_clock::now();
  adapter.Interrupt();
  // The join comes before the checks on the adapter and host, so they are not read while Connect
  // may still be writing to them.
  listing.join();
  // Far below the 30 s time-out the request would otherwise wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(adapter.Connected());
  // The reported reason must be the interrupt, which rules out a connection that failed for some
  // other cause at the same moment.
  EXPECT_NE(host.raised_error_msg.find("interrupted"), std::string::npos) << host.raised_error_msg;
}

}  // namespace
}  // namespace taliq
