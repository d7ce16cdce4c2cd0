// The HTTP transport that the WebDAV, S3 and Azure adapters share
// (fs/cloud_http.h), against the local HTTPS test server: trust, redirects,
// protocols and the answer cap.
#include <gtest/gtest.h>

#include <string>

#include "fs/cloud_http.h"
#include "tests/servers/nginx_dav.h"
#include "tests/support/temp_home.h"

namespace taliq {
namespace {

CloudRequest Get(const std::string& url) {
  CloudRequest request;
  request.url = url;
  return request;
}

// Each test gets an empty server root holding one small answer file, and a CA reader that hands
// the transport the test servers' own authority. The reader must be in place before a session
// performs its request, or the local certificate would have no trusted issuer.
class CloudTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const test::HttpsCertificates& certs = test::HttpsCertificates::Get();
    ASSERT_TRUE(certs.ok());
    ca_ = certs.ca();
    InstallStorageCaFileReader([this] { return ca_; });
    test::WriteFile(root_.path() / "answer.xml", "<a/>");
  }
  // The reader captures this fixture, so it has to go before the fixture is destroyed.
  void TearDown() override { InstallStorageCaFileReader(nullptr); }

  std::string Url(const test::HttpsTestServer& server, const std::string& path) {
    return "https://" + server.host() + path;
  }

  test::TempDir root_;
  std::string ca_;
};

TEST_F(CloudTransportTest, AnswersWithTheTrustedCa) {
  test::HttpsTestServer server;
  ASSERT_EQ(server.Start({.root = root_.path().string()}), "");
  CloudHttpSession session;
  CloudAnswer answer = session.Perform(Get(Url(server, "/answer.xml")));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "<a/>");
  // The header is asked for in odd case to show that lookup ignores case, and 4 is the length of
  // "<a/>".
  EXPECT_EQ(answer.HeaderValues("content-LENGTH"), (std::vector<std::string>{"4"}));
  // A second request on the same session reuses it.
  EXPECT_EQ(session.Perform(Get(Url(server, "/missing"))).status, 404);
  EXPECT_NE(server.Requests().find("GET /missing"), std::string::npos);
}

TEST_F(CloudTransportTest, RefusesServersItCannotTrust) {
  struct Case {
    const char* certificate;
    bool system_roots;
  };
  // The first two cases fail on the certificate itself. The third uses the good certificate but
  // takes the test CA away, and it comes last because the loop does not put the reader back.
  for (const Case c : {Case{"untrusted", false}, Case{"wrongname", false}, Case{"server", true}}) {
    SCOPED_TRACE(std::string(c.certificate) + (c.system_roots ? " with the system's roots" : ""));
    test::HttpsTestServer server;
    ASSERT_EQ(server.Start({.root = root_.path().string(), .certificate = c.certificate}), "");
    if (c.system_roots) InstallStorageCaFileReader(nullptr);
    CloudHttpSession session;
    EXPECT_THROW(session.Perform(Get(Url(server, "/answer.xml"))), CloudStorageError);
    // A count of zero shows that the refusal comes during the handshake, before a request and its
    // headers are sent.
    EXPECT_EQ(server.RequestCount(), 0);
  }
}

TEST_F(CloudTransportTest, FollowsNoRedirectAndSpeaksOnlyHttp) {
  test::HttpsTestServer server;
  ASSERT_EQ(server.Start({.root = root_.path().string(), .mode = "redirect"}), "");
  CloudHttpSession session;
  // The 302 goes back to the caller as an ordinary answer. The single request counted below shows
  // that its target was not fetched from this server.
  EXPECT_EQ(session.Perform(Get(Url(server, "/answer.xml"))).status, 302);
  EXPECT_EQ(server.RequestCount(), 1);
  // Other schemes raise an error instead of returning an answer, so a URL cannot make the
  // transport read a local file.
  EXPECT_THROW(session.Perform(Get("file:///etc/hostname")), CloudStorageError);
  EXPECT_THROW(session.Perform(Get("ftp://127.0.0.1:1/")), CloudStorageError);
}

TEST_F(CloudTransportTest, CapsAnswersAtSixteenMebibytes) {
  test::WriteFile(root_.path() / "fits.bin", std::string(kMaxCloudAnswerBytes - 4096, 'x'));
  // One byte above the cap is enough to be refused.
  test::WriteFile(root_.path() / "big.bin", std::string(kMaxCloudAnswerBytes + 1, 'x'));
  test::HttpsTestServer server;
  ASSERT_EQ(server.Start({.root = root_.path().string()}), "");
  CloudHttpSession session;
  EXPECT_EQ(session.Perform(Get(Url(server, "/fits.bin"))).body.size(),
            kMaxCloudAnswerBytes - 4096);
  try {
    // This must throw. If it returns, the next line records the failure, and the catch block is
    // there to check the error's text.
    session.Perform(Get(Url(server, "/big.bin")));
    ADD_FAILURE() << "an answer above the cap was taken";
  } catch (const CloudStorageError& error) {
    EXPECT_NE(std::string(error.what()).find("16 MiB"), std::string::npos) << error.what();
  }
  // The session recovers for the next request.
  EXPECT_EQ(session.Perform(Get(Url(server, "/answer.xml"))).body, "<a/>");
}

TEST(CloudTextTest, ServerTextsAreMadePrintable) {
  // The carriage return, the line feed and the control byte each become one space, so five bytes
  // stay five.
  EXPECT_EQ(CloudPrintable("a\r\nb\x01"), "a  b ");
  // The text is two characters of two bytes each. A limit of 3 would split the second, so only the
  // first 2 bytes are kept.
  EXPECT_EQ(CloudPrintable("\xC3\x9C\xC3\x9C", 3), "\xC3\x9C");
  // Without a limit argument the text is cut at 300 bytes.
  EXPECT_EQ(CloudPrintable(std::string(500, 'y')).size(), 300u);
}

}  // namespace
}  // namespace taliq
