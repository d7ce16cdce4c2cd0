// The HTTPS transport against a real local server that misbehaves on request.
#include "setup/engine/https_get.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "tests/servers/https_server.h"
#include "tests/support/temp_home.h"

namespace taliq::setup {
namespace {

using test::HttpsCertificates;
using test::HttpsTestServer;

// Each test gets its own folder holding software/update.xml and a server with that folder as its
// root. A test calls Serve first, then Options, which builds the URL from the running server, then
// Get.
class HttpsGetTest : public test::TempHomeTest {
 protected:
  void SetUp() override { test::WriteFile(root_.path() / "software/update.xml", kBody); }

  // Starts a server in `mode` with `certificate`.
  void Serve(const std::string& mode, const std::string& certificate = "server") {
    HttpsTestServer::Config config;
    config.root = root_.path().string();
    config.mode = mode;
    config.certificate = certificate;
    const std::string error = server_.Start(config);
    // A failed assertion returns from Serve only; the calling test is marked as failed but carries
    // on.
    ASSERT_EQ(error, "");
  }

  HttpsGetOptions Options(const std::string& path = "/software/update.xml") const {
    HttpsGetOptions options;
    options.url = "https://" + server_.host() + path;
    options.ca_file = HttpsCertificates::Get().ca();
    options.user_agent = "Taliq test agent/1.0";
    // Short, so that the stalling modes end quickly; the cancel test raises it.
    options.stall_timeout = std::chrono::seconds(1);
    options.max_body = 4 << 20;
    return options;
  }

  HttpsResult Get(const HttpsGetOptions& options, std::stop_token stop = {}) {
    // Starts each fetch empty, so body_ holds only what the latest one delivered, including the
    // part received before a failure.
    body_.clear();
    return HttpsGet(
        options,
        [this](std::string_view chunk) {
          body_.append(chunk);
          return true;
        },
        stop);
  }

  static constexpr const char* kBody = "<software><application/></software>";
  test::TempDir root_;
  HttpsTestServer server_;
  std::string body_;
};

TEST_F(HttpsGetTest, FetchesWithTheAgentTextAndNoProxy) {
  Serve("normal");
  // A proxy in the environment must not be used.
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  const HttpsResult r = Get(Options());
  // Cleared before the checks, so the proxy settings do not reach later tests in the same process.
  unsetenv("https_proxy");
  unsetenv("ALL_PROXY");
  EXPECT_EQ(r.outcome, HttpsOutcome::kOk) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body_, kBody);
  const std::string log = server_.Requests();
  EXPECT_NE(log.find("GET /software/update.xml HTTP/1.1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("User-Agent: Taliq test agent/1.0\n"), std::string::npos) << log;
}

struct FaultCase {
  const char* mode;
  const char* certificate;
  HttpsOutcome outcome;
  // 0 means the status is not compared.
  long status;
};

TEST_F(HttpsGetTest, FaultTable) {
  // The truncate, stall and huge rows keep status 200 because the head arrived before the body
  // went wrong. A 1xx status is only an interim answer in HTTP, so 199 ends as a transport failure
  // and not as an HTTP status.
  const FaultCase cases[] = {
      {"status:404", "server", HttpsOutcome::kHttpStatus, 404},
      {"status:500", "server", HttpsOutcome::kHttpStatus, 500},
      {"status:199", "server", HttpsOutcome::kTransport, 0},
      {"redirect", "server", HttpsOutcome::kHttpStatus, 302},
      {"truncate", "server", HttpsOutcome::kTransport, 200},
      {"stall", "server", HttpsOutcome::kTransport, 200},
      {"stall-head", "server", HttpsOutcome::kTransport, 0},
      {"huge", "server", HttpsOutcome::kTooLarge, 200},
      {"normal", "wrongname", HttpsOutcome::kTransport, 0},
      {"normal", "untrusted", HttpsOutcome::kTransport, 0},
  };
  std::string certificate;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.certificate);
    // The certificate is fixed when the server starts, while the mode can change as it runs. With
    // the rows grouped by certificate, the ten cases need three starts.
    if (certificate != c.certificate) {
      certificate = c.certificate;
      Serve("normal", certificate);
    }
    server_.SetMode(c.mode);
    server_.ClearRequests();
    const HttpsResult r = Get(Options());
    EXPECT_EQ(r.outcome, c.outcome) << r.error;
    if (c.status != 0) {
      EXPECT_EQ(r.status, c.status);
    }
    if (c.outcome == HttpsOutcome::kHttpStatus) {
      // The body of an error answer must not reach the sink, or it could be taken for the file
      // asked for.
      EXPECT_EQ(body_, "");
    }
    // A redirect is never followed.
    EXPECT_LE(server_.RequestCount(), 1);
  }
}

TEST_F(HttpsGetTest, MissingFileIsAnHttpError) {
  Serve("normal");
  const HttpsResult r = Get(Options("/software/missing.xml"));
  EXPECT_EQ(r.outcome, HttpsOutcome::kHttpStatus);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(body_, "");
}

TEST_F(HttpsGetTest, SystemRootsDoNotTrustTheTestCA) {
  Serve("normal");
  HttpsGetOptions options = Options();
  // Without the test CA file, the same server that serves the other tests fails certificate
  // verification.
  options.ca_file.clear();
  EXPECT_EQ(Get(options).outcome, HttpsOutcome::kTransport);
}

TEST_F(HttpsGetTest, PlainHttpIsRefused) {
  Serve("normal");
  HttpsGetOptions options = Options();
  options.url = "http://" + server_.host() + "/software/update.xml";
  EXPECT_EQ(Get(options).outcome, HttpsOutcome::kTransport);
  // No request arrived at all, so the refusal comes before anything is asked of the server.
  EXPECT_EQ(server_.RequestCount(), 0);
}

TEST_F(HttpsGetTest, BodyLimitAndRefusingSink) {
  Serve("normal");
  HttpsGetOptions options = Options();
  // The body is 35 bytes: a limit of 34 is too small and a limit of 35 lets it through, so the
  // limit is inclusive.
  options.max_body = std::string(kBody).size() - 1;
  EXPECT_EQ(Get(options).outcome, HttpsOutcome::kTooLarge);
  options.max_body = std::string(kBody).size();
  EXPECT_EQ(Get(options).outcome, HttpsOutcome::kOk);
  // Fresh options bring back the 4 MiB limit, so only the sink's false can end this fetch.
  const HttpsResult refused = HttpsGet(Options(), [](std::string_view) { return false; }, {});
  EXPECT_EQ(refused.outcome, HttpsOutcome::kRefused);
}

TEST_F(HttpsGetTest, StopCancelsASilentTransfer) {
  Serve("stall-head");
  HttpsGetOptions options = Options();
  options.stall_timeout = std::chrono::seconds(60);
  std::stop_source stop;
  // Waits until the server has seen the request, so the stop hits a transfer that is under way and
  // not one that has yet to start.
  std::thread stopper([&] {
    while (server_.RequestCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  const HttpsResult r = Get(options, stop.get_token());
  stopper.join();
  EXPECT_EQ(r.outcome, HttpsOutcome::kCancelled);
  // Far below the 60 s stall time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace taliq::setup
