// The Amazon S3 adapter against the s3rver emulator, a recording HTTPS
// server whose logged request is checked with an independent SigV4
// computation, and the facade's listing thread.
#include "fs/s3_adapter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/adapter_list.h"
#include "fs/cloud_http.h"
#include "fs/cloud_xml.h"
#include "fs/tfs.h"
#include "platform/plain_loop.h"
#include "tests/fs/account_fakes.h"
#include "tests/fs/facade_listing.h"
#include "tests/fs/listing_helpers.h"
#include "tests/fs/recording_host.h"
#include "tests/servers/s3rver.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

using namespace std::chrono_literals;

// Gives each test its own recording host and the CA file of the test certificates. The adapters
// are locals of the tests, so they are gone before the host they point to.
class S3AdapterTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    const test::HttpsCertificates& certs = test::HttpsCertificates::Get();
    // A fatal failure here keeps the test body from running without certificates.
    ASSERT_TRUE(certs.ok());
    ca_ = certs.ca();
    // The reader captures this fixture, so TearDown has to take it out again before the fixture is
    // destroyed.
    InstallStorageCaFileReader([this] { return ca_; });
  }
  void TearDown() override { InstallStorageCaFileReader(nullptr); }

  // The id is the same for each adapter and comes back as raised_error_id when a connection fails.
  std::unique_ptr<tfs_amazon_adapter> Make(const std::string& endpoint, const std::string& key,
                                           const std::string& secret) {
    AdapterSettings settings;
    settings.ID = "s3-1";
    settings.Address = endpoint;
    settings.Key = key;
    settings.Secret = secret;
    return std::make_unique<tfs_amazon_adapter>(&host_, settings);
  }

  test::RecordingHost host_;
  std::string ca_;
};

TEST(S3UrlTest, Endpoints) {
  // An empty address means the public endpoint. An address without a scheme gets https, a scheme
  // in capitals is lowered, and the URL ends in exactly one slash whether or not the address had
  // one.
  EXPECT_EQ(S3ListBucketsUrl(""), "https://s3.amazonaws.com/");
  EXPECT_EQ(S3ListBucketsUrl("http://127.0.0.1:9000"), "http://127.0.0.1:9000/");
  EXPECT_EQ(S3ListBucketsUrl("127.0.0.1:9000/"), "https://127.0.0.1:9000/");
  EXPECT_EQ(S3ListBucketsUrl("HTTPS://minio.example.invalid"), "https://minio.example.invalid/");
  EXPECT_EQ(S3ListBucketsUrl("http://[::1]:9000"), "http://[::1]:9000/");
  // An endpoint is only a scheme, a host and a port. A path, a user, a query, another scheme or a
  // malformed bracketed host is refused, and so is a port that is no number or lies outside 1 to
  // 65535.
  for (const char* bad : {"http://host/path", "http://user@host", "http://host:0",
                          "http://host:65536", "http://host:x", "ftp://host", "host?x", "[zz]"}) {
    EXPECT_THROW(S3ListBucketsUrl(bad), CloudStorageError) << bad;
  }
}

TEST(S3UrlTest, BucketNamesKeepTheOrderOfTheAnswer) {
  const char* answer =
      "<?xml version=\"1.0\"?><ListAllMyBucketsResult "
      "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Owner><ID>1</ID></Owner><Buckets>"
      "<Bucket><Name>photos</Name></Bucket><Bucket><Name>backup</Name></Bucket>"
      "</Buckets></ListAllMyBucketsResult>";
  // The path is given in plain element names although the root declares a namespace. The names
  // stay in document order; sorting would put "backup" first.
  EXPECT_EQ(XmlTextsAt(answer, {"ListAllMyBucketsResult", "Buckets", "Bucket", "Name"}),
            (std::vector<std::string>{"photos", "backup"}));
  // A different root element throws instead of giving an empty list, so an error answer cannot
  // pass for an account without buckets.
  EXPECT_THROW(XmlTextsAt("<Error/>", {"ListAllMyBucketsResult", "Buckets", "Bucket", "Name"}),
               CloudStorageError);
  EXPECT_THROW(XmlTextsAt("garbage", {"ListAllMyBucketsResult"}), CloudStorageError);
  CloudAnswer refused{403, {}, "<Error><Code>AccessDenied</Code><Message>No.</Message></Error>"};
  // The code and message come from the XML body. When the body cannot be read as XML, as with
  // "oops", only the status is left to report.
  EXPECT_EQ(CloudAnswerError("Amazon S3", refused), "Amazon S3 answered 403 (AccessDenied: No.)");
  EXPECT_EQ(CloudAnswerError("Amazon S3", CloudAnswer{500, {}, "oops"}), "Amazon S3 answered 500");
}

TEST_F(S3AdapterTest, ListsTheBucketsOfTheEmulator) {
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    test::S3rverServer server;
    ASSERT_EQ(server.Start({.buckets = {"photos", "backup"}, .https = https}), "");
    auto adapter = Make(server.endpoint(), "S3RVER", "S3RVER");

    // Connect also fetches the listing: the buckets are checked below without another request by
    // the test.
    adapter->Connect();
    EXPECT_TRUE(adapter->Connected()) << adapter->LastError();
    EXPECT_FALSE(adapter->Refreshing());
    EXPECT_TRUE(adapter->AdapterListingAvailable());
    // s3rver answers in name order.
    EXPECT_EQ(test::ListedNames(*adapter), (std::vector<std::string>{"backup", "photos"}));
    // Buckets are presented as folders that can be opened, and their size, time and attributes
    // stay zero.
    for (const TAdvancedSearchRec& entry : adapter->DirectoryListing) {
      EXPECT_TRUE(entry.isDirectory);
      EXPECT_TRUE(entry.hasSubfolders);
      EXPECT_EQ(entry.Size, 0);
      EXPECT_EQ(entry.Time, 0u);
      EXPECT_EQ(entry.Attr, 0);
    }
    EXPECT_EQ(host_.raised_errors, 0);

    // Inside a bucket the listing is the top level again.
    adapter->DirectoryListing.clear();
    // The listing and its flag are reset so that the checks below can only pass on what
    // CollectDirectoryEntries brings, not on what Connect left behind.
    adapter->fAdapterListingAvailable = false;
    std::vector<tfs_entry_information> scratch;
    EXPECT_TRUE(adapter->CollectDirectoryEntries(server.endpoint() + "/photos", "", scratch,
                                                 false, {}, ""));
    EXPECT_EQ(test::ListedNames(*adapter), (std::vector<std::string>{"backup", "photos"}));
    EXPECT_TRUE(adapter->AdapterListingAvailable());

    // The bucket exists on the server and the answer is still false, so false from these two
    // checks does not mean that something is absent. Rename and delete refuse with two different
    // codes, which callers have to tell apart.
    EXPECT_FALSE(adapter->FileExists(server.endpoint() + "/photos/a.jpg"));
    EXPECT_FALSE(adapter->DirectoryExists(server.endpoint() + "/photos"));
    EXPECT_EQ(adapter->FileRename("a", "b"), kAdapterFailed);
    EXPECT_EQ(adapter->FileDelete("a"), kAdapterUnsupported);
  }
}

TEST_F(S3AdapterTest, WrongCredentialsRaiseAfterTheFlags) {
  test::S3rverServer server;
  ASSERT_EQ(server.Start({.buckets = {"photos"}}), "");
  // s3rver checks only the key id, so the wrong credentials are an unknown id.
  auto adapter = Make(server.endpoint(), "UNKNOWN", "S3RVER");
  // An entry from an earlier listing is planted to show that a failed connection leaves the old
  // listing in place.
  adapter->DirectoryListing = {TAdvancedSearchRec{true, true, "earlier", 0, 0, 0}};
  // The failure arrives both as an exception and through the host. The flags must be settled
  // before the throw, since nothing after it in Connect would run.
  EXPECT_THROW(adapter->Connect(), CloudStorageError);
  EXPECT_FALSE(adapter->Refreshing());
  EXPECT_TRUE(adapter->AdapterListingAvailable());
  EXPECT_FALSE(adapter->Connected());
  EXPECT_EQ(test::ListedNames(*adapter), (std::vector<std::string>{"earlier"}));
  // LastError keeps the service's own error code, while the host receives a general text and the
  // location's id.
  EXPECT_NE(adapter->LastError().find("InvalidAccessKeyId"), std::string::npos)
      << adapter->LastError();
  EXPECT_EQ(host_.raised_error_msg, "Failed to connect to Amazon S3");
  EXPECT_EQ(host_.raised_error_id, "s3-1");
  // The existence checks run the failing connection check and answer false.
  EXPECT_FALSE(adapter->FileExists(server.endpoint() + "/photos/a"));

  // Nothing listens: the same, with the transport's reason.
  server.Stop();
  EXPECT_THROW(adapter->Connect(), CloudStorageError);
  EXPECT_FALSE(adapter->Refreshing());
  EXPECT_TRUE(adapter->AdapterListingAvailable());
}

// The signature libcurl makes, checked by an independent computation over
// the request as a server received it; the secret itself never travels.
TEST_F(S3AdapterTest, RequestsCarryAValidSignature) {
  test::HttpsTestServer server;
  test::TempDir root;
  ASSERT_EQ(server.Start({.root = root.path().string()}), "");
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  auto adapter = Make("https://" + server.host(), "AKIDEXAMPLE", secret);
  EXPECT_THROW(adapter->Connect(), CloudStorageError);  // the recorder answers 404
  const std::string requests = server.Requests();
  // Without this check an empty log would also pass the search for the secret below.
  ASSERT_NE(requests.find("GET / HTTP/1.1"), std::string::npos) << requests;
  EXPECT_EQ(requests.find(secret), std::string::npos);

  const std::string script = test::TestSourceDir() + "/tests/servers/s3rver_sigv4_check.py";
  const std::string out = root / "check.out";
  // The script works out the signature again from the logged request and the secret, and its
  // output goes to a file for the checks below.
  const pid_t pid = test::SpawnLogged({"python3", script, server.RequestLog(), secret}, out);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first. The output is
  // shown when the script fails.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::ReadFile(out);
  // The exact text is required too, so a script that ends with 0 but prints anything else does not
  // count as a pass.
  EXPECT_EQ(test::ReadFile(out), "ok\n");
}

// The facade's listing thread ends once the adapter has connected and its
// buckets are delivered, also for a location inside a bucket.
TEST_F(S3AdapterTest, FacadeListingEnds) {
  test::S3rverServer server;
  ASSERT_EQ(server.Start({.buckets = {"photos", "backup"}}), "");
  // The endpoint is passed apart from the row, and the URI at the end is the scheme followed by
  // the row's location_id.
  test::ExpectFacadeListsBackupAndPhotos(server.endpoint(),
                                         {{"alias", "cloud"},
                                          {"location_id", "s3-1"},
                                          {"location_type", "Amazon S3"},
                                          {"key", "S3RVER"},
                                          {"secret", "S3RVER"}},
                                         ltAmazon, RegisterAmazonAdapter, "amazon://s3-1");
}

// A location whose connection fails ends its listing once the failure is
// reported; one on the public endpoint (empty address) is reached by its
// location URI, checked here without a request to the public service.
TEST_F(S3AdapterTest, FailedListingEndsAndThePublicEndpointIsRouted) {
  test::S3rverServer server;
  ASSERT_EQ(server.Start({.buckets = {"photos"}}), "");
  // The unknown key makes the emulator refuse the connection. The same row serves the routing
  // checks, where no credentials are needed.
  const std::map<std::string, std::string> row = {{"alias", "cloud"},
                                                  {"location_id", "s3-1"},
                                                  {"location_type", "Amazon S3"},
                                                  {"key", "UNKNOWN"},
                                                  {"secret", "S3RVER"}};
  test::ExpectFailedFacadeListingEnds(server.endpoint(), row, ltAmazon, RegisterAmazonAdapter,
                                      "Failed to connect to Amazon S3");
  test::WithCloudFacade("", row, ltAmazon, RegisterAmazonAdapter, [](tfs& facade, auto&) {
    tfs_taliq_adapter* adapter = facade.AvailAdapters()[0].get();
    // The scheme and the whole id must match, and a path behind the id leads to the same adapter.
    // "s3-10" begins with "s3-1" but is another location, so comparing prefixes alone would route
    // it wrongly.
    EXPECT_EQ(facade.LocationRemoteAddress("amazon://s3-1"), adapter);
    EXPECT_EQ(facade.LocationRemoteAddress("amazon://s3-1/photos"), adapter);
    EXPECT_EQ(facade.LocationRemoteAddress("amazon://s3-10"), nullptr);
    EXPECT_EQ(facade.LocationRemoteAddress("azure://s3-1"), nullptr);
    EXPECT_EQ(facade.LocationRemoteAddress("/home"), nullptr);
  });
}

}  // namespace
}  // namespace taliq
