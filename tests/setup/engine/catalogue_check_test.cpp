// The engine thread's catalogue check against a real local HTTPS server and
// against local catalogue files: the events, the fault modes, the re-check
// and freeing the engine in the middle of its work.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/agent.h"
#include "foundation/application_table.h"
#include "platform/plain_loop.h"
#include "setup/engine/update_engine.h"
#include "tests/servers/https_server.h"
#include "tests/support/temp_home.h"

namespace taliq::setup {
namespace {

using test::HttpsCertificates;
using test::HttpsTestServer;
using test::ReadFile;
using test::WriteFile;
using T = TTaliqUpdateType;
using namespace std::chrono_literals;

// One application, whose id 5 matches the target set in SetUp. The tests also compare the saved
// file with this text byte for byte, so it is both the input and the expected output.
const std::string kCatalogue =
    "<software><application id=\"5\" name=\"files\" fullname=\"<b>Taliq</b> Files\" "
    "version=\"1.3.0\" filename_mac=\"files.zip\" size_mac=\"10\" macsize=\"20\">"
    "<description>notes</description></application></software>";

// Shared setup for running an engine against a served or local catalogue. A test calls Serve first
// if it needs the server, then Make, then SetBetaTester, and then runs the loop, because the
// callbacks arrive on the main thread and are collected in events_ there.
class CatalogueCheckTest : public test::TempHomeTest {
 protected:
  // The target is a global, so its old value is kept for TearDown. Both variables are cleared so
  // that settings from the surrounding environment cannot reach a test that does not call Serve.
  void SetUp() override {
    saved_target_ = TargetApplicationID;
    TargetApplicationID = 5;
    WriteFile(root_.path() / "software/update.xml", kCatalogue);
    unsetenv("TALIQ_UPDATE_HOST");
    unsetenv("TALIQ_UPDATE_CA");
  }
  // The engine is freed before the environment and the global target change, so that its thread is
  // not still at work while they do.
  void TearDown() override {
    engine_.reset();
    unsetenv("TALIQ_UPDATE_HOST");
    unsetenv("TALIQ_UPDATE_CA");
    TargetApplicationID = saved_target_;
  }

  // Start returns an empty string on success. The host is read after it, and the CA variable makes
  // the engine accept the certificates made for the tests.
  void Serve(const std::string& mode, const std::string& certificate = "server") {
    HttpsTestServer::Config config;
    config.root = root_.path().string();
    config.mode = mode;
    config.certificate = certificate;
    ASSERT_EQ(server_.Start(config), "");
    setenv("TALIQ_UPDATE_HOST", server_.host().c_str(), 1);
    setenv("TALIQ_UPDATE_CA", HttpsCertificates::Get().ca().c_str(), 1);
  }

  // A new engine of `type` with every event recorded; started unless told.
  void Make(T type, std::chrono::milliseconds stall = 1s, const std::string& local = "") {
    // The old engine records into the same events_, so it has to be gone before the list is
    // cleared.
    engine_.reset();
    events_.clear();
    UpdateEngineOptions options;
    // The engine's clock is the test's own counter, so long idle times pass without waiting. It is
    // read from the engine's side while the test changes it, hence the atomic.
    options.tick_count = [this] { return tick_.load(); };
    options.stall_timeout = stall;
    options.connect_timeout = 5s;
    engine_ = std::make_unique<TTaliqUpdate>(std::move(options));
    engine_->SetUpdateType(type);
    engine_->SetStrictUpdate(type == T::upInstall);
    engine_->SetLocalCatalogue(local);
    // Builds one callback per event. Each checks that it runs on the main thread, which is also
    // why events_ needs no lock. The name is kept as a pointer, which is fine for the string
    // literals passed below.
    const auto record = [this](const char* name) {
      return [this, name](TTaliqUpdate&) {
        EXPECT_TRUE(loop_.IsMainThread()) << name;
        events_.push_back(name);
      };
    };
    engine_->OnNewInstall = record("new-install");
    engine_->OnNoInstall = record("no-install");
    engine_->OnUnableInstall = record("unable-install");
    engine_->OnNewUpdate = record("new-update");
    engine_->OnNoUpdate = record("no-update");
    engine_->OnUnableUpdate = record("unable-update");
  }

  // Runs the loop until `count` events came; false after 30 s.
  bool WaitForEvents(size_t count) {
    // The count is a minimum, so the tests compare the whole list afterwards to notice an event
    // too many.
    return loop_.RunUntil([&] { return events_.size() >= count; }, 30s);
  }

  bool WaitForThreadEnd() {
    return loop_.RunUntil([&] { return engine_->Finished(); }, 30s);
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  test::TempDir root_;
  HttpsTestServer server_;
  std::atomic<uint32_t> tick_{1000};
  std::unique_ptr<TTaliqUpdate> engine_;
  // Declared after engine_ and therefore destroyed before it. The reset in TearDown makes sure
  // that no callback can still write here by then.
  std::vector<std::string> events_;
  uint8_t saved_target_ = 0;
};

TEST_F(CatalogueCheckTest, FetchesSavesAndReportsOnTheMainThread) {
  Serve("normal");
  Make(T::upInstall);
  engine_->SetBetaTester(true);
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(events_, std::vector<std::string>{"new-install"});
  EXPECT_EQ(ReadFile(DefaultUpdateFolders().transactions + "update.xml"), kCatalogue);
  ASSERT_EQ(engine_->RemoteApplications().size(), 1u);
  EXPECT_EQ(engine_->RemoteApplications()[0]->Version, "1.3.0");
  // The ready status may come a little after the event, so it is waited for instead of checked at
  // once.
  EXPECT_TRUE(
      loop_.RunUntil([&] { return engine_->Status() == TTaliqUpdateStatus::usReady; }, 30s));
  const std::string log = server_.Requests();
  EXPECT_NE(log.find("GET /software/update.xml HTTP/1.1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("User-Agent: " + UserAgent() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Host: " + server_.host() + "\n"), std::string::npos) << log;
  // After a successful check the thread stays alive, which the later re-check needs.
  EXPECT_FALSE(engine_->Finished());
}

// The installed version equals the 1.3.0 of the catalogue, so nothing is offered. The update type
// then decides which of the two "no" events comes.
TEST_F(CatalogueCheckTest, InstalledAndCurrentGivesTheNoEvents) {
  WriteFile(DefaultUpdateFolders().VersionIni(), "[files]\nid=5\nversion=1.3.0\n");
  Serve("normal");
  Make(T::upInstall);
  engine_->SetBetaTester(true);
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(events_, std::vector<std::string>{"no-install"});
  Make(T::upUpdate);
  engine_->SetBetaTester(true);
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(events_, std::vector<std::string>{"no-update"});
}

// A null body stands for the normal catalogue, while an empty string is served as it is. That is
// how the "empty body" case differs from the cases that leave the body out.
struct Fault {
  const char* label;
  const char* mode;
  const char* certificate;
  const char* body;  // served as the catalogue
};

TEST_F(CatalogueCheckTest, EveryFaultEndsInTheUnableEventAndTheThreadEnds) {
  const Fault faults[] = {
      {"not found", "status:404", "server", nullptr},
      {"server error", "status:503", "server", nullptr},
      {"redirect to http", "redirect", "server", nullptr},
      {"truncated body", "truncate", "server", nullptr},
      {"stalled body", "stall", "server", nullptr},
      {"no answer", "stall-head", "server", nullptr},
      {"huge body", "huge", "server", nullptr},
      {"not XML", "normal", "server", "<software><application id=\"5\""},
      {"empty body", "normal", "server", ""},
      {"non-decimal size", "normal", "server",
       "<software><application id=\"5\" name=\"files\" version=\"1.0.0\" "
       "filename_mac=\"a.zip\" size_mac=\"x\" macsize=\"1\"/></software>"},
      {"certificate for another name", "normal", "wrongname", nullptr},
      {"certificate from an untrusted CA", "normal", "untrusted", nullptr},
  };
  std::string certificate;
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.label);
    WriteFile(root_.path() / "software/update.xml", f.body ? f.body : kCatalogue);
    // The server is started again just when the certificate changes, three times for the twelve
    // cases. The mode is switched on the running server.
    if (certificate != f.certificate) {
      certificate = f.certificate;
      Serve("normal", certificate);
    }
    server_.SetMode(f.mode);
    server_.ClearRequests();
    // Make's default stall time-out of one second lets the two stalling cases end long before the
    // 30 seconds that WaitForEvents allows.
    Make(T::upInstall);
    engine_->SetBetaTester(true);
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(events_, std::vector<std::string>{"unable-install"});
    EXPECT_TRUE(WaitForThreadEnd());
    EXPECT_EQ(engine_->Status(), TTaliqUpdateStatus::usDone);
    EXPECT_FALSE(engine_->CheckedForUpdates());
    // A failed check is not repeated. Zero requests are allowed too, since a client that rejects
    // the certificate breaks off before it sends one.
    EXPECT_LE(server_.RequestCount(), 1);
  }
}

// A repair reports failure with the update event, not the install one. An uninstall ends without
// any event, so the test waits for the thread and then empties the loop's queue before it expects
// an empty list.
TEST_F(CatalogueCheckTest, UnableEventFollowsTheUpdateType) {
  Serve("status:500");
  Make(T::upRepair);
  engine_->SetBetaTester(true);
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(events_, std::vector<std::string>{"unable-update"});

  Make(T::upUninstall);
  engine_->SetBetaTester(true);
  ASSERT_TRUE(WaitForThreadEnd());
  loop_.ProcessEvents();
  EXPECT_TRUE(events_.empty());
}

// An empty host, one with a path after the port and one with a user part must each fail as a
// normal check does, through the unable event.
TEST_F(CatalogueCheckTest, NoServerOrAMalformedHostIsUnable) {
  for (const char* host : {"", "127.0.0.1:1/evil", "user@127.0.0.1"}) {
    SCOPED_TRACE(host);
    setenv("TALIQ_UPDATE_HOST", host, 1);
    Make(T::upInstall);
    engine_->SetBetaTester(true);
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(events_, std::vector<std::string>{"unable-install"});
  }
}

TEST_F(CatalogueCheckTest, ChecksAgainAfter900000MillisecondsIdle) {
  Serve("normal");
  Make(T::upInstall);
  engine_->SetBetaTester(true);
  ASSERT_TRUE(WaitForEvents(1));
  ASSERT_TRUE(
      loop_.RunUntil([&] { return engine_->Status() == TTaliqUpdateStatus::usReady; }, 30s));
  EXPECT_EQ(server_.RequestCount(), 1);

  // One millisecond short of the interval. The loop then runs for 300 real milliseconds with a
  // condition that is never met, to give a check that comes too early the time to show itself.
  tick_ += kRecheckIntervalMs - 1;
  loop_.RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(server_.RequestCount(), 1);
  EXPECT_EQ(events_.size(), 1u);

  // The catalogue is emptied before the last millisecond passes, so the second check reads the new
  // text. Its result must replace the application list from the first check, not add to it.
  WriteFile(root_.path() / "software/update.xml", "<software/>");
  tick_ += 1;
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(server_.RequestCount(), 2);
  EXPECT_EQ(events_, (std::vector<std::string>{"new-install", "no-install"}));
  EXPECT_TRUE(engine_->RemoteApplications().empty());
}

// No server is started here. The path contains a space, and the local file must end up in the
// transactions folder just like a downloaded one.
TEST_F(CatalogueCheckTest, LocalCatalogueFile) {
  const std::string local = (home() / "my catalogue.xml").string();
  WriteFile(local, kCatalogue);
  Make(T::upInstall, 1s, local);
  engine_->SetBetaTester(true);
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(events_, std::vector<std::string>{"new-install"});
  EXPECT_EQ(ReadFile(DefaultUpdateFolders().transactions + "update.xml"), kCatalogue);

  // A missing file and one above the size cap fail the check instead of
  // leaving the engine in its checking stage.
  Make(T::upInstall, 1s, (home() / "missing.xml").string());
  engine_->SetBetaTester(true);
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(events_, std::vector<std::string>{"unable-install"});

  // The padding sits inside an XML comment, so the listed application stays the same and the size
  // is what fails. The resize gives 4194304 bytes and the closing mark brings the file to 4194307.
  std::string big = kCatalogue + "<!--";
  big.resize(4 << 20, ' ');
  big += "-->";
  WriteFile(local, big);
  Make(T::upInstall, 1s, local);
  engine_->SetBetaTester(true);
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(events_, std::vector<std::string>{"unable-install"});
}

TEST_F(CatalogueCheckTest, FreeingDuringARequestCancelsIt) {
  Serve("stall-head");
  Make(T::upInstall, 60s);
  engine_->SetBetaTester(true);
  // Waiting until the server has seen the request makes sure that the engine is freed in the
  // middle of it.
  ASSERT_TRUE(loop_.RunUntil([&] { return server_.RequestCount() == 1; }, 30s));
  const auto started = std::chrono::steady_clock::now();
  engine_.reset();
  // Far below the 60 s stall time-out that would end the request otherwise.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Anything still queued is run now, and no event of the freed engine may appear.
  loop_.ProcessEvents();
  EXPECT_TRUE(events_.empty());
}

TEST_F(CatalogueCheckTest, FreeingWhileTheEventWaitsForTheMainThread) {
  const std::string local = (home() / "catalogue.xml").string();
  WriteFile(local, kCatalogue);
  Make(T::upInstall, 1s, local);
  engine_->SetBetaTester(true);
  // The catalogue is saved just before the engine waits for the main thread,
  // which is not running its loop now.
  const std::string saved = DefaultUpdateFolders().transactions + "update.xml";
  while (!std::filesystem::exists(saved)) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  const auto started = std::chrono::steady_clock::now();
  // The main thread frees an engine that is itself waiting for the main thread. The wait has to be
  // released first, or both would block each other; the limit of five seconds shows that it is.
  engine_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  loop_.ProcessEvents();
  EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace taliq::setup
