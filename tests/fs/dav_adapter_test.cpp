// The WebDAV adapter against real servers: nginx with the dav-ext module
// over https with Basic authentication, and apache2 with mod_dav_fs over
// http with Digest authentication.
#include "fs/dav_adapter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fs/adapter_list.h"
#include "fs/cloud_http.h"
#include "tests/fs/account_fakes.h"
#include "tests/fs/listing_helpers.h"
#include "tests/fs/recording_host.h"
#include "tests/servers/apache_dav.h"
#include "tests/servers/nginx_dav.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

namespace fsys = std::filesystem;

// 2014-01-02 03:04:05 UTC.
constexpr int64_t kFixedTime = 1388631845;

// Sets access and modification time alike. The status change time cannot be set this way and moves
// to the present, which is why the Apache test sees a later time than this one.
void SetModified(const fsys::path& path, int64_t unix_seconds) {
  const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The served tree: docs/, a.txt (10 bytes), "my file.txt", "Übersicht.txt".
void FillTree(const fsys::path& root) {
  fsys::create_directories(root / "docs");
  test::WriteFile(root / "a.txt", "0123456789");
  test::WriteFile(root / "my file.txt", "x");
  // The literal is split because a hex escape takes in as many hex digits as follow, and the "b"
  // and "e" of the name would count as such.
  test::WriteFile(root / "\xC3\x9C" "bersicht.txt", "yy");
  test::WriteFile(root / "docs" / "inner.txt", "abc");
  // This comes after the writing, since writing the file would move its modification time to the
  // present again.
  SetModified(root / "a.txt", kFixedTime);
}

// Gives each test an account holding the location dav-1 and the test certificate authority. Both
// are installed globally by reference to members, so TearDown has to take them out before the
// fixture is destroyed.
class DavAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The id must equal the one that Make puts into the settings. An adapter whose id is missing
    // from these rows lists nothing, as a later test shows.
    rows_.rows = {{{"alias", "files"}, {"location_id", "dav-1"}, {"location_type", "WebDAV"}}};
    // The account keeps a pointer to rows_, so a test can change the rows while an adapter is
    // already connected.
    InstallAccountLocations(&rows_);
    const test::HttpsCertificates& certs = test::HttpsCertificates::Get();
    ASSERT_TRUE(certs.ok());
    ca_ = certs.ca();
    InstallStorageCaFileReader([this] { return ca_; });
  }
  void TearDown() override {
    InstallStorageCaFileReader(nullptr);
    InstallAccountLocations(nullptr);
  }

  // The port is passed apart from the address, and the adapter puts it behind the host when it
  // forms its base URL. Key is the user name and Secret the password.
  std::unique_ptr<tfs_dav_adapter> Make(const std::string& address, uint16_t port,
                                        const std::string& user, const std::string& password) {
    AdapterSettings settings;
    settings.ID = "dav-1";
    settings.Address = address;
    settings.Port = port;
    settings.Key = user;
    settings.Secret = password;
    return std::make_unique<tfs_dav_adapter>(&host_, settings);
  }

  // Returns a pointer into the adapter's listing, or null when no entry has that name. Clearing or
  // refilling DirectoryListing makes the pointer invalid, so read the entry before the next
  // listing.
  static const TAdvancedSearchRec* Find(const tfs_dav_adapter& adapter, const std::string& name) {
    for (const TAdvancedSearchRec& entry : adapter.DirectoryListing) {
      if (entry.Path == name) return &entry;
    }
    return nullptr;
  }

  test::Rows rows_;
  test::RecordingHost host_;
  std::string ca_;
};

// What a listing of the served tree must hold, whichever server answered.
void ExpectBaseListing(const tfs_dav_adapter& adapter) {
  std::vector<std::string> names;
  for (const TAdvancedSearchRec& entry : adapter.DirectoryListing) names.push_back(entry.Path);
  // Sorted because servers may answer in any order.
  std::sort(names.begin(), names.end());
  // The list also shows what has to be absent: the served folder itself, which servers report
  // along with its contents, and docs/inner.txt, which lies one level deeper.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "docs", "my file.txt",
                                             "\xC3\x9C" "bersicht.txt"}));
  for (const TAdvancedSearchRec& entry : adapter.DirectoryListing) {
    EXPECT_FALSE(entry.hasSubfolders) << entry.Path;
    EXPECT_EQ(entry.Attr, 0) << entry.Path;
    // A folder must show size 0 whatever the server says about its length.
    if (entry.Path == "docs") {
      EXPECT_TRUE(entry.isDirectory);
      EXPECT_EQ(entry.Size, 0);
    } else {
      EXPECT_FALSE(entry.isDirectory) << entry.Path;
    }
    if (entry.Path == "a.txt") {
      EXPECT_EQ(entry.Size, 10);
    }
    if (entry.Path == "my file.txt") {
      EXPECT_EQ(entry.Size, 1);
    }
  }
}

TEST_F(DavAdapterTest, NginxOverHttpsWithBasic) {
  test::NginxDavServer server;
  FillTree(server.root());
  ASSERT_EQ(server.Start({}), "");
  auto adapter = Make("https://127.0.0.1/dav", server.port(), "alice", "secret");

  adapter->Connect();
  EXPECT_TRUE(adapter->Connected()) << adapter->LastError();
  // The port stands between host and path, and the path gains a closing slash.
  EXPECT_EQ(adapter->BaseUrl(), "https://127.0.0.1:" + std::to_string(server.port()) + "/dav/");
  EXPECT_TRUE(host_.raised_error_id.empty());
  EXPECT_FALSE(adapter->Refreshing());
  EXPECT_TRUE(adapter->AdapterListingAvailable());
  ExpectBaseListing(*adapter);
  // nginx sends no creation date: the time is the last modification.
  const TAdvancedSearchRec* a = Find(*adapter, "a.txt");
  ASSERT_NE(a, nullptr);
  // Entry times are unsigned 32-bit seconds since 1970, hence the cast.
  EXPECT_EQ(a->Time, static_cast<uint32_t>(kFixedTime));

  // A sub-folder, as the listing thread asks for it.
  adapter->DirectoryListing.clear();
  std::vector<tfs_entry_information> scratch;
  // The folder is named by the location's address without the port, and the adapter still reaches
  // the server on the port from its settings. The entries arrive in DirectoryListing, which was
  // cleared first because the old ones would hide a failure.
  EXPECT_TRUE(adapter->CollectDirectoryEntries("https://127.0.0.1/dav/docs", "", scratch, false,
                                               {}, ""));
  EXPECT_EQ(test::SortedListedNames(*adapter), (std::vector<std::string>{"inner.txt"}));
  // The host is told the address as the caller wrote it, without the port or an added slash.
  EXPECT_EQ(host_.LastURI(), "https://127.0.0.1/dav/docs");

  // Existence, true and false.
  EXPECT_TRUE(adapter->FileExists("https://127.0.0.1/dav/a.txt"));
  // Callers pass names in plain form. The space has to be encoded on its way to the server and is
  // not the caller's concern.
  EXPECT_TRUE(adapter->FileExists("https://127.0.0.1/dav/my file.txt"));
  EXPECT_TRUE(adapter->DirectoryExists("https://127.0.0.1/dav/docs"));
  // Each check also looks at the kind of entry: a folder is not an existing file, and a file is
  // not an existing folder.
  EXPECT_FALSE(adapter->FileExists("https://127.0.0.1/dav/docs"));
  EXPECT_FALSE(adapter->DirectoryExists("https://127.0.0.1/dav/a.txt"));
  EXPECT_FALSE(adapter->FileExists("https://127.0.0.1/dav/missing.txt"));
  EXPECT_FALSE(adapter->DirectoryExists("https://127.0.0.1/dav/missing"));

  // Renaming is refused without a request.
  EXPECT_EQ(adapter->FileRename("https://127.0.0.1/dav/a.txt", "https://127.0.0.1/dav/b.txt"),
            kAdapterFailed);
  // The return value alone would not show that the server left the file in place, so the disk is
  // checked too.
  EXPECT_TRUE(fsys::exists(server.root() / "a.txt"));
}

TEST_F(DavAdapterTest, ConnectionFailures) {
  struct Case {
    const char* what;
    bool https;
    const char* certificate;
    const char* password;
    const char* reason;  // a part of LastError
  };
  // Each row breaks one thing and keeps the others right. In the last one the password is correct,
  // but the server offers nothing except Basic, which would send it in readable form over http, so
  // the adapter gives up with its own message.
  const Case cases[] = {
      {"wrong password", true, "server", "wrong", "401"},
      {"certificate from an untrusted CA", true, "untrusted", "secret", "certificate"},
      {"Basic only over http", false, "server", "secret", "only Basic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::NginxDavServer server;
    FillTree(server.root());
    ASSERT_EQ(server.Start({.https = c.https, .certificate = c.certificate}), "");
    const std::string scheme = c.https ? "https://" : "http://";
    // A new host for each case, so that an error recorded by an earlier case cannot satisfy the
    // checks of this one. Make is not used because it ties the adapter to the shared host_.
    test::RecordingHost host;
    AdapterSettings settings;
    settings.ID = "dav-1";
    settings.Address = scheme + "127.0.0.1/dav";
    settings.Port = server.port();
    settings.Key = "alice";
    settings.Secret = c.password;
    tfs_dav_adapter adapter(&host, settings);
    // Connect does not throw here. The failure shows in Connected, in LastError and in what the
    // host was told.
    adapter.Connect();
    EXPECT_FALSE(adapter.Connected());
    EXPECT_EQ(host.raised_error_msg, "Failed to connect to WebDAV server");
    EXPECT_EQ(host.raised_error_id, "dav-1");
    // The host's message is the same for the three cases, so LastError is what tells them apart.
    EXPECT_NE(adapter.LastError().find(c.reason), std::string::npos) << adapter.LastError();
    EXPECT_TRUE(adapter.DirectoryListing.empty());
    // The existence checks connect again and fail the same way.
    EXPECT_FALSE(adapter.FileExists(scheme + "127.0.0.1/dav/a.txt"));
  }
}

TEST_F(DavAdapterTest, LocationNoLongerInTheAccountListsNothing) {
  test::NginxDavServer server;
  FillTree(server.root());
  ASSERT_EQ(server.Start({}), "");
  auto adapter = Make("https://127.0.0.1/dav", server.port(), "alice", "secret");
  adapter->Connect();
  ASSERT_TRUE(adapter->Connected()) << adapter->LastError();

  // The adapter stays connected and the server still has the folder. What changes is the account,
  // which no longer knows dav-1, and that must be enough to keep the listing empty.
  rows_.rows = {{{"alias", "other"}, {"location_id", "dav-2"}, {"location_type", "WebDAV"}}};
  adapter->DirectoryListing.clear();
  adapter->fAdapterListingAvailable = false;
  std::vector<tfs_entry_information> scratch;
  adapter->CollectDirectoryEntries("https://127.0.0.1/dav/docs", "", scratch, false, {}, "");
  EXPECT_TRUE(adapter->DirectoryListing.empty());
  // An empty result still counts as a finished listing. Without the flag it would look like one
  // that is still under way.
  EXPECT_TRUE(adapter->AdapterListingAvailable());
  EXPECT_FALSE(adapter->Refreshing());
}

TEST_F(DavAdapterTest, ApacheOverHttpWithDigest) {
  test::ApacheDavServer server;
  FillTree(server.root());
  server.OpenToAll();
  ASSERT_EQ(server.Start({}), "");
  // The dav scheme stands for plain http, as the base URL below shows. Digest proves the password
  // without sending it, so the adapter accepts it without https.
  auto adapter = Make("dav://127.0.0.1/dav", server.port(), "bob", "secret");

  adapter->Connect();
  ASSERT_TRUE(adapter->Connected()) << adapter->LastError();
  EXPECT_EQ(adapter->BaseUrl(), "http://127.0.0.1:" + std::to_string(server.port()) + "/dav/");
  // mod_dav_fs sends no display names: the names come from the hrefs.
  ExpectBaseListing(*adapter);
  // mod_dav_fs sends creation dates (the file's status change here), so the
  // time is not the fixed modification time but a recent one.
  const TAdvancedSearchRec* a = Find(*adapter, "a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_GT(a->Time, static_cast<uint32_t>(kFixedTime));

  adapter->DirectoryListing.clear();
  std::vector<tfs_entry_information> scratch;
  adapter->CollectDirectoryEntries("dav://127.0.0.1/dav/docs", "", scratch, false, {}, "");
  EXPECT_EQ(test::SortedListedNames(*adapter), (std::vector<std::string>{"inner.txt"}));

  EXPECT_TRUE(adapter->FileExists("dav://127.0.0.1/dav/a.txt"));
  // Names outside ASCII are passed as raw UTF-8 bytes, unencoded like the name with a space in the
  // nginx test.
  EXPECT_TRUE(adapter->FileExists("dav://127.0.0.1/dav/\xC3\x9C" "bersicht.txt"));
  EXPECT_TRUE(adapter->DirectoryExists("dav://127.0.0.1/dav/docs"));
  EXPECT_FALSE(adapter->FileExists("dav://127.0.0.1/dav/missing.txt"));
  EXPECT_FALSE(adapter->DirectoryExists("dav://127.0.0.1/dav/a.txt"));

  // The refused login gets its own host, which keeps its error apart from the successful adapter.
  // The server is still the same one, so the password is the one thing that differs.
  test::RecordingHost host;
  AdapterSettings settings;
  settings.ID = "dav-1";
  settings.Address = "dav://127.0.0.1/dav";
  settings.Port = server.port();
  settings.Key = "bob";
  settings.Secret = "wrong";
  tfs_dav_adapter refused(&host, settings);
  refused.Connect();
  EXPECT_FALSE(refused.Connected());
  EXPECT_EQ(host.raised_error_msg, "Failed to connect to WebDAV server");
  // Digest was on offer and was tried, so the status appears here and not the message about Basic.
  EXPECT_NE(refused.LastError().find("401"), std::string::npos) << refused.LastError();
}

TEST_F(DavAdapterTest, UnsupportedOperationsSendNothing) {
  // No server is started for this test. An operation that tried to connect to port 1 would be
  // expected to fail and replace the planted error text, which is compared at the end.
  auto adapter = Make("dav://127.0.0.1/dav", 1, "bob", "secret");
  adapter->fLastError = "earlier";
  EXPECT_EQ(adapter->FileDelete("dav://127.0.0.1/dav/a.txt"), kAdapterUnsupported);
  EXPECT_EQ(adapter->DirectoryRemove("dav://127.0.0.1/dav/docs"), kAdapterUnsupported);
  EXPECT_EQ(adapter->DirectoryMake("dav://127.0.0.1/dav/new"), kAdapterUnsupported);
  EXPECT_EQ(adapter->FileMove("a", "b"), kAdapterUnsupported);
  EXPECT_EQ(adapter->DirectoryRename("a", "b"), kAdapterUnsupported);
  tfs_entry_information info;
  EXPECT_EQ(adapter->GetEntryInformation("a", info), kAdapterUnsupported);
  EXPECT_EQ(adapter->SetEntryInformation("a", info, kInfoTimes), kAdapterUnsupported);
  double c = 0, m = 0, a = 0;
  EXPECT_EQ(adapter->FileGetTimes("a", c, m, a), kAdapterUnsupported);
  // These two have no status code to return, so false and null are their ways of saying
  // unsupported.
  EXPECT_FALSE(adapter->CollectEntries("dav://127.0.0.1/dav"));
  EXPECT_EQ(adapter->Clone(), nullptr);
  EXPECT_EQ(adapter->LastError(), "earlier");
  EXPECT_EQ(host_.raised_errors, 0);
}

}  // namespace
}  // namespace taliq
