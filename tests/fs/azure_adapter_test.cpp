// The Azure adapter: Shared Key signing, and listings against the azurite
// emulator (which checks the signatures) and through the facade's listing
// thread.
#include "fs/azure_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "fs/adapter_list.h"
#include "fs/azure_shared_key.h"
#include "fs/cloud_endpoint.h"
#include "fs/cloud_http.h"
#include "fs/tfs.h"
#include "platform/plain_loop.h"
#include "tests/fs/account_fakes.h"
#include "tests/fs/facade_listing.h"
#include "tests/fs/listing_helpers.h"
#include "tests/fs/recording_host.h"
#include "tests/servers/azurite.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

using namespace std::chrono_literals;
using test::kAzuriteAccount;
using test::kAzuriteKey;

// Makes a container through the emulator's REST interface, signed as the
// adapter signs.
void CreateContainer(const std::string& endpoint, const std::string& name) {
  // The date is taken once and used twice, in the signed text and in the header, because the
  // signature covers it. Calling the clock again for the header could give another second, and the
  // server would then compute a different signature.
  const std::string date = CloudHttpDate(std::time(nullptr));
  const std::string path = "/" + std::string(kAzuriteAccount) + "/" + name;
  // The signed text repeats what the request sends: the verb, the two x-ms headers and the query.
  // Path-style URLs hold the account in their path and the canonical form puts it in front once
  // more, so "photos" is signed as the account name twice, then /photos, then the line
  // restype:container. A change to the URL below has to be made here too.
  const std::string to_sign = AzureStringToSign(
      "PUT", {{"x-ms-date", date}, {"x-ms-version", kAzureServiceVersion}},
      AzureCanonicalResource(kAzuriteAccount, path, {{"restype", "container"}}));
  CloudRequest request;
  request.method = "PUT";
  request.url = endpoint + path + "?restype=container";
  request.headers = {"x-ms-date: " + date,
                     std::string("x-ms-version: ") + kAzureServiceVersion,
                     "Authorization: SharedKey " + std::string(kAzuriteAccount) + ":" +
                         AzureSharedKeySignature(kAzuriteKey, to_sign).value()};
  CloudHttpSession session;
  CloudAnswer answer = session.Perform(request);
  // A failed assertion returns from this helper alone. The calling test runs on, and its listing
  // checks then fail as well.
  ASSERT_EQ(answer.status, 201) << answer.body;
}

TEST(AzureSharedKeyTest, CanonicalForms) {
  // Query parameters go one to a line after the path, with the name in lower case, sorted by name,
  // and the value not percent-encoded: "Marker" with "m 1" becomes marker:m 1.
  EXPECT_EQ(AzureCanonicalResource("acct", "/", {{"comp", "list"}}), "/acct/\ncomp:list");
  // Path-style endpoints name the account twice.
  EXPECT_EQ(AzureCanonicalResource("acct", "/acct/", {{"Marker", "m 1"}, {"comp", "list"}}),
            "/acct/acct/\ncomp:list\nmarker:m 1");
  // The headers are passed in the wrong order and in mixed case, yet come out in lower case with
  // the date first. The run of empty lines after the verb holds the places of standard headers
  // that these requests leave unset.
  EXPECT_EQ(AzureStringToSign("GET", {{"x-ms-version", "v"}, {"X-MS-Date", "d"}}, "/acct/"),
            "GET\n\n\n\n\n\n\n\n\n\n\n\nx-ms-date:d\nx-ms-version:v\n/acct/");
}

TEST(AzureSharedKeyTest, AccountNamesAndKeys) {
  // Accepted names have 3 to 24 characters, lower-case letters and digits. The list below steps
  // just outside: "ab" has two characters and the last entry 25.
  EXPECT_TRUE(IsValidAzureAccountName("devstoreaccount1"));
  EXPECT_TRUE(IsValidAzureAccountName("abc"));
  // The account name becomes the first label of the public host name, so a dot or "#" inside it
  // would change which host the URL points to.
  for (const char* bad : {"", "ab", "Upper", "with-dash", "evil.example.invalid#",
                          "a234567890123456789012345"}) {
    EXPECT_FALSE(IsValidAzureAccountName(bad)) << bad;
  }
  // The key must be Base64 before it can sign anything. Keys that are empty, cut short, wrongly
  // padded or hold foreign characters give no signature instead of one made from a partial key.
  EXPECT_TRUE(AzureSharedKeySignature(kAzuriteKey, "text").has_value());
  for (const char* bad : {"", "abc", "ab$=", "a===", "not base64 at all"}) {
    EXPECT_FALSE(AzureSharedKeySignature(bad, "text").has_value()) << bad;
  }
  // A bad account name, a bad key and an endpoint with a path of its own are each refused while
  // the request is being built, so nothing is sent for them.
  EXPECT_THROW(AzureListContainersRequest("", "Bad.Name", kAzuriteKey, "", 0), CloudStorageError);
  EXPECT_THROW(AzureListContainersRequest("", "acct", "!!", "", 0), CloudStorageError);
  EXPECT_THROW(AzureListContainersRequest("http://host/path", "acct", kAzuriteKey, "", 0),
               CloudStorageError);
}

TEST(AzureSharedKeyTest, ListRequests) {
  // 2014-01-02 03:04:05 UTC.
  const std::time_t when = 1388631845;
  // An empty endpoint selects the public service, where the account is part of the host name and
  // the path is just "/".
  CloudRequest public_endpoint = AzureListContainersRequest("", "acct", kAzuriteKey, "", when);
  EXPECT_EQ(public_endpoint.url, "https://acct.blob.core.windows.net/?comp=list");
  ASSERT_EQ(public_endpoint.headers.size(), 3u);
  EXPECT_EQ(public_endpoint.headers[0], "x-ms-date: Thu, 02 Jan 2014 03:04:05 GMT");
  EXPECT_EQ(public_endpoint.headers[1], std::string("x-ms-version: ") + kAzureServiceVersion);
  // The expected signature comes from the same helper functions, so this pins down which text is
  // signed, not the signature arithmetic. The emulator tests cover that, since the server verifies
  // it independently.
  const std::string to_sign =
      AzureStringToSign("GET",
                        {{"x-ms-date", "Thu, 02 Jan 2014 03:04:05 GMT"},
                         {"x-ms-version", kAzureServiceVersion}},
                        "/acct/\ncomp:list");
  EXPECT_EQ(public_endpoint.headers[2],
            "Authorization: SharedKey acct:" + AzureSharedKeySignature(kAzuriteKey, to_sign).value());

  // With an explicit endpoint the account moves into the path, and the endpoint's trailing slash
  // is not doubled. The marker is percent-encoded in the URL, including its slash: "a b/c" becomes
  // a%20b%2Fc.
  CloudRequest emulator =
      AzureListContainersRequest("http://127.0.0.1:10000/", "acct", kAzuriteKey, "a b/c", when);
  EXPECT_EQ(emulator.url, "http://127.0.0.1:10000/acct/?comp=list&marker=a%20b%2Fc");
  EXPECT_EQ(emulator.auth, CloudAuth::kNone);
}

// Runs adapters against a local emulator, with the test certificate authority installed so that
// https connections can be verified. Adapters report their errors to host_, where the tests read
// them back.
class AzureAdapterTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    const test::HttpsCertificates& certs = test::HttpsCertificates::Get();
    ASSERT_TRUE(certs.ok());
    ca_ = certs.ca();
    // The reader captures this and reads ca_ when it is called, so it must not outlive the
    // fixture. TearDown removes it for that reason.
    InstallStorageCaFileReader([this] { return ca_; });
  }
  void TearDown() override { InstallStorageCaFileReader(nullptr); }

  // Key carries the account name and Secret the Base64 key, while the endpoint already includes
  // its port. The adapter gets a pointer to host_ and must be gone before the fixture is.
  std::unique_ptr<tfs_azure_adapter> Make(const std::string& endpoint, const std::string& key) {
    AdapterSettings settings;
    settings.ID = "az-1";
    settings.Address = endpoint;
    settings.Key = kAzuriteAccount;
    settings.Secret = key;
    return std::make_unique<tfs_azure_adapter>(&host_, settings);
  }

  test::RecordingHost host_;
  std::string ca_;
};

TEST_F(AzureAdapterTest, ListsTheContainersOfTheEmulator) {
  // Both schemes run the same steps with a new server and adapter, so the first round's containers
  // cannot show up in the second.
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    test::AzuriteServer server;
    // Start returns an error text, and the empty string means success.
    ASSERT_EQ(server.Start({.https = https}), "");
    auto adapter = Make(server.endpoint(), kAzuriteKey);

    // No container yet: an empty listing, available.
    adapter->Connect();
    EXPECT_TRUE(adapter->Connected()) << adapter->LastError();
    EXPECT_TRUE(adapter->DirectoryListing.empty());
    EXPECT_TRUE(adapter->AdapterListingAvailable());
    EXPECT_FALSE(adapter->Refreshing());

    // The containers are made in reverse name order, so the expected list differs from the order
    // of creation.
    CreateContainer(server.endpoint(), "photos");
    CreateContainer(server.endpoint(), "backup");
    adapter->Connect();
    // azurite answers in name order.
    EXPECT_EQ(test::ListedNames(*adapter), (std::vector<std::string>{"backup", "photos"}));
    for (const TAdvancedSearchRec& entry : adapter->DirectoryListing) {
      EXPECT_TRUE(entry.isDirectory);
      EXPECT_TRUE(entry.hasSubfolders);
      EXPECT_EQ(entry.Size, 0);
    }

    // Inside a container the listing is the top level again.
    adapter->DirectoryListing.clear();
    // The earlier Connect left this flag true. Clearing it shows that the call below sets it again
    // by itself.
    adapter->fAdapterListingAvailable = false;
    std::vector<tfs_entry_information> scratch;
    EXPECT_TRUE(adapter->CollectDirectoryEntries(server.endpoint() + "/photos", "", scratch,
                                                 false, {}, ""));
    EXPECT_EQ(test::ListedNames(*adapter), (std::vector<std::string>{"backup", "photos"}));
    EXPECT_TRUE(adapter->AdapterListingAvailable());
    EXPECT_EQ(host_.raised_errors, 0);

    // The existence checks are unsupported: false without a request.
    adapter->fLastError = "earlier";
    EXPECT_FALSE(adapter->FileExists(server.endpoint() + "/photos/a"));
    EXPECT_FALSE(adapter->DirectoryExists(server.endpoint() + "/photos"));
    // The planted text survives, so neither check has touched the error state.
    EXPECT_EQ(adapter->LastError(), "earlier");
  }
}

TEST_F(AzureAdapterTest, WrongKeyRaisesAfterTheFlags) {
  test::AzuriteServer server;
  ASSERT_EQ(server.Start({}), "");
  CreateContainer(server.endpoint(), "photos");
  // A valid Base64 key that is not the account's.
  std::string wrong = kAzuriteKey;
  // Swapping one Base64 letter for another keeps the length and padding valid, so the key still
  // decodes and signs. The refusal then has to come from the server and not from the local key
  // check.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  auto adapter = Make(server.endpoint(), wrong);
  // This entry stands for an earlier listing, and a failed connection must leave it in place.
  adapter->DirectoryListing = {TAdvancedSearchRec{true, true, "earlier", 0, 0, 0}};
  EXPECT_THROW(adapter->Connect(), CloudStorageError);
  // Connect has left by an exception, yet the listing is marked as finished. Code that waits on
  // these flags would otherwise go on waiting after a failure.
  EXPECT_FALSE(adapter->Refreshing());
  EXPECT_TRUE(adapter->AdapterListingAvailable());
  EXPECT_FALSE(adapter->Connected());
  EXPECT_EQ(test::ListedNames(*adapter), (std::vector<std::string>{"earlier"}));
  // The detail, here the HTTP status, stays in LastError, while the host receives a general
  // message and the location's id.
  EXPECT_NE(adapter->LastError().find("403"), std::string::npos) << adapter->LastError();
  EXPECT_EQ(host_.raised_error_msg, "Failed to connect to Azure");
  EXPECT_EQ(host_.raised_error_id, "az-1");
}

// The facade's listing thread ends once the adapter has connected and its
// containers are delivered, also for a location inside a container.
TEST_F(AzureAdapterTest, FacadeListingEnds) {
  test::AzuriteServer server;
  ASSERT_EQ(server.Start({}), "");
  CreateContainer(server.endpoint(), "photos");
  CreateContainer(server.endpoint(), "backup");
  test::ExpectFacadeListsBackupAndPhotos(server.endpoint(),
                                         {{"alias", "cloud"},
                                          {"location_id", "az-1"},
                                          {"location_type", "Azure"},
                                          {"key", kAzuriteAccount},
                                          {"secret", kAzuriteKey}},
                                         ltAzure, RegisterAzureAdapter, "azure://az-1");
}

// A location whose connection fails ends its listing once the failure is
// reported; one on the public endpoint (empty address) is reached by its
// location URI, checked here without a request to the public service.
TEST_F(AzureAdapterTest, FailedListingEndsAndThePublicEndpointIsRouted) {
  test::AzuriteServer server;
  ASSERT_EQ(server.Start({}), "");
  const std::map<std::string, std::string> row = {
      {"alias", "cloud"},
      {"location_id", "az-1"},
      {"location_type", "Azure"},
      {"key", kAzuriteAccount},
      {"secret", "d3Pcpagun7D2QJUqtfJ5nWTbLBY9PMdrgY8phxXsIJBdk7JlnG=="}};
  test::ExpectFailedFacadeListingEnds(server.endpoint(), row, ltAzure, RegisterAzureAdapter,
                                      "Failed to connect to Azure");
  test::WithCloudFacade("", row, ltAzure, RegisterAzureAdapter, [](tfs& facade, auto&) {
    // The facade was given a single row, so the first adapter is the one for az-1.
    tfs_taliq_adapter* adapter = facade.AvailAdapters()[0].get();
    // A path after the id does not matter for the lookup, but scheme and id must match in full:
    // az-12 is not found although it begins with az-1.
    EXPECT_EQ(facade.LocationRemoteAddress("azure://az-1/photos"), adapter);
    EXPECT_EQ(facade.LocationRemoteAddress("azure://az-12"), nullptr);
    EXPECT_EQ(facade.LocationRemoteAddress("amazon://az-1"), nullptr);
  });
}

}  // namespace
}  // namespace taliq
