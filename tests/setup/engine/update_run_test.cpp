// Update runs end to end: packages built here, served by the local HTTPS
// server, downloaded, unpacked, placed and recorded by the engine; hostile
// packages and broken downloads; the silent relaunch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/application_table.h"
#include "platform/plain_loop.h"
#include "platform/spawn.h"
#include "foundation/ini_file.h"
#include "setup/engine/package_unpack.h"
#include "setup/engine/update_engine.h"
#include "tests/servers/https_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_maker.h"

namespace taliq::setup {
namespace {

namespace fs = std::filesystem;
using test::HttpsCertificates;
using test::HttpsTestServer;
using test::ReadFile;
using test::WriteFile;
using namespace std::chrono_literals;

using test::ZipItem;

// Stored entries keep the packages' sizes exact and their bytes findable.
void MakeStoredZip(const fs::path& path, const std::vector<ZipItem>& items) {
  // The entry modes in ZipItem matter to the tests that look at permissions; the compression
  // method matters to the CRC case, which searches the finished archive for an entry's plain text.
  test::MakeZip(path, items, ZIP_CM_STORE);
}

// Builds one catalogue element by plain concatenation, with nothing escaped, so arguments must not
// hold quotes. The markup in fullname goes in raw, and the slow download test expects it back
// unchanged from GetItemDescription. The default version 1.3.0 is the one the tests later look for
// in version.ini.
std::string App(int id, const std::string& name, const std::string& file, int64_t size,
                int64_t unpacked, const std::string& version = "1.3.0") {
  return "<application id=\"" + std::to_string(id) + "\" name=\"" + name +
         "\" fullname=\"<b>Remote</b> " + name + "\" version=\"" + version + "\" filename_mac=\"" +
         file + "\" size_mac=\"" + std::to_string(size) + "\" macsize=\"" +
         std::to_string(unpacked) + "\"><description/></application>";
}

// Fixture for whole runs. A test writes packages under Updates(), calls Publish to describe them,
// Serve to offer them, Check to build an engine and wait for its first event, then RunToEnd.
// Publish needs the packages on disk already, and the environment set by Serve must be there
// before Check builds the engine.
class UpdateRunTest : public test::TempHomeTest {
 protected:
  // The two application ids are process-wide globals, so their old values are kept for TearDown.
  // Target 5 is the id under which the tests publish the files package. The keep.txt files are the
  // user data that ExpectUntouched reads back.
  void SetUp() override {
    saved_target_ = TargetApplicationID;
    saved_current_ = CurrentApplicationID;
    TargetApplicationID = 5;
    CurrentApplicationID = 0;
    folders_ = DefaultUpdateFolders();
    WriteFile(fs::path(folders_.product) / "sync/keep.txt", "sync data");
    WriteFile(fs::path(folders_.product) / "cache/keep.txt", "cache data");
  }
  // The engine goes first, while the environment, the ids and the members its callbacks use are
  // still as it found them. events_ is declared after engine_ and so is destroyed before it;
  // without this reset the callbacks could reach a dead vector.
  void TearDown() override {
    engine_.reset();
    unsetenv("TALIQ_UPDATE_HOST");
    unsetenv("TALIQ_UPDATE_CA");
    TargetApplicationID = saved_target_;
    CurrentApplicationID = saved_current_;
  }

  fs::path Updates() const { return root_.path() / "software/updates"; }

  // Publishes a catalogue of the packages in Updates() named by `entries`
  // (id, key, file, declared unpacked size; size_mac is the file's size).
  struct Published {
    int id;
    std::string key;
    std::string file;
    int64_t unpacked;
  };
  // size_delta shifts the advertised download size away from the real one: with -1, a 500-byte
  // package is announced as 499 bytes. The declared unpacked size is passed through untouched.
  void Publish(const std::vector<Published>& entries, int64_t size_delta = 0) {
    std::string xml = "<software>";
    for (const Published& p : entries) {
      // file_size throws when the package is missing, so a test that wants a catalogue entry
      // without its file must publish first and remove the file afterwards.
      const int64_t size = static_cast<int64_t>(fs::file_size(Updates() / p.file)) + size_delta;
      xml += App(p.id, p.key, p.file, size, p.unpacked);
    }
    WriteFile(root_.path() / "software/update.xml", xml + "</software>");
  }

  void Serve(const std::string& mode = "normal") {
    HttpsTestServer::Config config;
    config.root = root_.path().string();
    config.mode = mode;
    // The mode is bound to the packages' path. The catalogue, /software/update.xml, lies outside
    // it, so a check can still succeed while downloads misbehave.
    config.mode_path = "/software/updates/";
    // Start returns an empty string on success. A failed ASSERT leaves only this helper, not the
    // test that called it; the same holds for the ASSERTs in Check and RunToEnd.
    ASSERT_EQ(server_.Start(config), "");
    setenv("TALIQ_UPDATE_HOST", server_.host().c_str(), 1);
    setenv("TALIQ_UPDATE_CA", HttpsCertificates::Get().ca().c_str(), 1);
  }

  // A started engine whose catalogue check has reported.
  void Check(std::chrono::milliseconds stall = 1s) {
    // The previous engine is destroyed before its event list is cleared, so a late event of the
    // old engine cannot be taken for the first event of the new one.
    engine_.reset();
    events_.clear();
    UpdateEngineOptions options;
    options.stall_timeout = stall;
    // Time comes from tick_, which stands still until a test moves it.
    options.tick_count = [this] { return tick_.load(); };
    options.settings = [](std::string_view name) {
      return name == "app_update" ? std::string("1") : std::string();
    };
    options.self_executable = self_;
    options.folders = folders_;
    // The gate is handed over here, so a test must set gate_ before calling Check; a later change
    // to gate_ does not touch the options already built. An empty gate_ means no gate.
    options.placement_gate = gate_;
    engine_ = std::make_unique<TTaliqUpdate>(std::move(options));
    // The returned handlers hold this and the name by value, so they outlive record itself. The
    // names are string literals, which keeps the stored pointers valid.
    const auto record = [this](const char* name) {
      return [this, name](TTaliqUpdate&) { events_.push_back(name); };
    };
    engine_->OnNewInstall = record("new-install");
    engine_->OnNoInstall = record("no-install");
    engine_->OnUnableInstall = record("unable-install");
    engine_->OnInitialization = record("initialization");
    engine_->OnFinish = record("finish");
    engine_->OnRunFailed = record("run-failed");
    engine_->OnOtherRun = record("other-run");
    engine_->OnRegister = record("register");
    // The handlers are assigned before this call and before the loop turns, so no event raised
    // from here on is missed.
    engine_->SetBetaTester(true);
    ASSERT_TRUE(loop_.RunUntil([&] { return !events_.empty(); }, 30s));
  }

  // Runs the catalogue's selection and waits for its end.
  void RunToEnd() {
    // The wizard's install page sets the proceed mode and runs.
    engine_->SetProceedMode(true);
    // Check leaves its event last in events_, normally new-install, which is not an ending. If the
    // check itself ended in unable-install, the wait below would be satisfied at once.
    engine_->Run();
    ASSERT_TRUE(loop_.RunUntil(
        [&] {
          // Looks at the last event alone. Events such as initialization and register come on the
          // way and keep the loop turning until one of the four endings arrives.
          return !events_.empty() &&
                 (events_.back() == "finish" || events_.back() == "run-failed" ||
                  events_.back() == "unable-install" || events_.back() == "other-run");
        },
        60s));
  }

  // Reads version.ini from disk on each call, so it shows what was really written rather than what
  // the engine holds in memory.
  std::string Installed(const std::string& key) const {
    IniFile ini;
    ini.Load(folders_.VersionIni());
    return ini.SectionExists(key) ? ini.ReadString(key, "version") : "absent";
  }

  // Wants exactly 0755 and not just some execute bit, so a file left at 0644 or opened up to 0777
  // both fail. stat follows links, so a link to such a file would pass.
  static bool Executable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0755;
  }

  // Nothing of the package reached the user's folders.
  void ExpectUntouched() {
    EXPECT_EQ(ReadFile(fs::path(folders_.product) / "sync/keep.txt"), "sync data");
    EXPECT_EQ(ReadFile(fs::path(folders_.product) / "cache/keep.txt"), "cache data");
    EXPECT_FALSE(fs::exists(fs::path(folders_.desktop) / "Taliq Files.app"));
    EXPECT_FALSE(fs::exists(fs::path(folders_.product) / "Files.app"));
    EXPECT_EQ(Installed("files"), "absent");
    EXPECT_FALSE(fs::exists(home() / "evil"));
    // If the product path ends in a slash, the first parent_path merely drops that slash and the
    // second reaches the folder around it, where an entry named ../evil would land.
    EXPECT_FALSE(fs::exists(fs::path(folders_.product).parent_path().parent_path() / "evil"));
    // Walks the whole home folder, because a misplaced entry could turn up anywhere in it. The
    // same pass finds unpacking folders and partial downloads that a failed run left behind.
    for (const auto& e : fs::recursive_directory_iterator(home())) {
      EXPECT_EQ(e.path().filename().string().find("evil"), std::string::npos) << e.path();
      EXPECT_EQ(e.path().filename().string().find(".unpack-"), std::string::npos) << e.path();
      EXPECT_FALSE(e.path().string().ends_with(".downloading")) << e.path();
    }
  }

  platform::PlainLoop loop_;
  // Declared after loop_, which it refers to, and therefore destroyed before it.
  platform::ScopedMainThread scoped_{loop_};
  test::TempDir root_;
  HttpsTestServer server_;
  UpdateFolders folders_;
  // Atomic, so the tick callback may read it from whichever thread the engine uses while a test
  // moves it.
  std::atomic<uint32_t> tick_{1000};
  std::string self_;
  PlacementGate gate_;
  std::unique_ptr<TTaliqUpdate> engine_;
  std::vector<std::string> events_;
  uint8_t saved_target_ = 0, saved_current_ = 0;
};

// The stall time-out of tests that must finish their runs on a busy machine.
constexpr std::chrono::milliseconds kLoadedMachineStall = 30s;

// The program is packed as 0644 on purpose: the 0755 the tests find afterwards must come from the
// engine's placement. The contents add up to 18 bytes, well under the 100 the tests declare, so
// the declared size acts as a ceiling and not as an exact figure.
const std::vector<ZipItem> kFilesPackage = {
    {"Files.app/", "", 040755},
    {"Files.app/Contents/MacOS/Files", "#!/bin/sh\n", 0100644},
    {"Files.app/Contents/Info.plist", "<plist/>", 0100644},
};

// Covers the plain case with three packages: the updater, the libraries and the target
// application. Each ends in its own place, and old copies must be replaced as a whole, not merged
// with the new files.
TEST_F(UpdateRunTest, FullRunPlacesRecordsAndReplaces) {
  MakeStoredZip(Updates() / "setup.zip",
                {{"Setup.app/Contents/MacOS/Setup", "setup binary", 0100755},
                 {"Setup.app/Contents/Info.plist", "<plist/>"}});
  MakeStoredZip(Updates() / "libraries.zip", {{"libraries/libtaliq.so", std::string(300000, 'L')},
                                              {"libraries/sub/data.bin", "d"}});
  MakeStoredZip(Updates() / "files.zip", kFilesPackage);
  Publish({{0, "update", "setup.zip", 100},
           {100, "libraries", "libraries.zip", 300001},
           {5, "files", "files.zip", 100}});
  // An older bundle on the Desktop and an old updater are replaced.
  WriteFile(fs::path(folders_.desktop) / "Taliq Files.app/old.txt", "old");
  WriteFile(fs::path(folders_.product) / "update.app/Contents/MacOS/Setup", "old setup");
  Serve();
  Check();
  ASSERT_EQ(events_, std::vector<std::string>{"new-install"});
  // The check alone has downloaded nothing, so the progress getters must still give their idle
  // values.
  EXPECT_EQ(engine_->GetItemDescription(), "[N/A]");
  EXPECT_EQ(engine_->GetDownloadSteps(), 0);
  EXPECT_EQ(engine_->GetTotalDownloadedBytes(), 0);
  RunToEnd();
  EXPECT_EQ(events_,
            (std::vector<std::string>{"new-install", "initialization", "register", "finish"}));
  const fs::path product = folders_.product;
  // The package calls the bundle Setup.app, but it is installed as update.app; the next checks
  // make sure the packaged name does not stay behind as a second copy.
  EXPECT_TRUE(Executable(product / "update.app/Contents/MacOS/Setup"));
  EXPECT_EQ(ReadFile(product / "update.app/Contents/MacOS/Setup"), "setup binary");
  EXPECT_FALSE(fs::exists(product / "Setup.app"));
  EXPECT_EQ(fs::file_size(product / "libraries/libtaliq.so"), 300000u);
  EXPECT_EQ(ReadFile(product / "libraries/sub/data.bin"), "d");
  const fs::path bundle = fs::path(folders_.desktop) / "Taliq Files.app";
  EXPECT_TRUE(Executable(bundle / "Contents/MacOS/Files"));
  // old.txt came with the earlier bundle and is not in the package. Its absence shows that the old
  // folder was swapped out rather than written over.
  EXPECT_FALSE(fs::exists(bundle / "old.txt"));
  EXPECT_FALSE(fs::exists(product / "Files.app"));
  EXPECT_EQ(Installed("update"), "1.3.0");
  EXPECT_EQ(Installed("libraries"), "1.3.0");
  EXPECT_EQ(Installed("files"), "1.3.0");
  // Cleanup runs before the loop below, which expects the downloaded packages to be gone from the
  // transactions folder.
  EXPECT_TRUE(engine_->PerformCleanup());
  for (const char* f : {"setup.zip", "libraries.zip", "files.zip", "files.zip.downloading"}) {
    EXPECT_FALSE(fs::exists(fs::path(folders_.transactions) / f)) << f;
  }
  EXPECT_EQ(ReadFile(fs::path(folders_.product) / "sync/keep.txt"), "sync data");
  const std::string log = server_.Requests();
  EXPECT_NE(log.find("GET /software/updates/files.zip HTTP/1.1"), std::string::npos);

  // A second run, with the updater and libraries current, takes the target
  // again and replaces the bundle on the Desktop.
  WriteFile(bundle / "stale.txt", "stale");
  Check();
  RunToEnd();
  EXPECT_EQ(events_.back(), "finish");
  EXPECT_FALSE(fs::exists(bundle / "stale.txt"));
  EXPECT_TRUE(Executable(bundle / "Contents/MacOS/Files"));
}

// The record sits under [setup] while the catalogue's key for id 0 is update. The run must treat
// both as the same program, skip its download, and leave a single record under the new key.
TEST_F(UpdateRunTest, AnOldUpdaterRecordCountsAndIsWrittenUnderTheNewKey) {
  MakeStoredZip(Updates() / "setup.zip",
                {{"Setup.app/Contents/MacOS/Setup", "setup binary", 0100755}});
  MakeStoredZip(Updates() / "files.zip", kFilesPackage);
  Publish({{0, "update", "setup.zip", 100}, {5, "files", "files.zip", 100}});
  WriteFile(folders_.VersionIni(), "[setup]\nid=0\nversion=1.3.0\n");
  Serve();
  Check(kLoadedMachineStall);
  RunToEnd();
  ASSERT_EQ(events_.back(), "finish");
  // The updater was current, so only the application came down.
  EXPECT_EQ(server_.Requests().find("setup.zip"), std::string::npos);
  EXPECT_EQ(Installed("update"), "1.3.0");
  EXPECT_EQ(Installed("files"), "1.3.0");
  EXPECT_EQ(ReadFile(folders_.VersionIni()).find("[setup]"), std::string::npos);
}

// A record that can't be parsed must not be taken for an empty one, since writing a fresh file
// would lose whatever it held. The run fails before asking for a package, and the file keeps its
// bytes.
TEST_F(UpdateRunTest, AnUnreadableRecordStopsTheRunBeforeAnythingChanges) {
  MakeStoredZip(Updates() / "files.zip", kFilesPackage);
  Publish({{5, "files", "files.zip", 100}});
  Serve();
  // Three ways to be unreadable: text before the first section, a NUL byte, and a valid start
  // followed by 2 MiB of filler. The length 14 in the second keeps the NUL, which a plain literal
  // would drop: 8 bytes for the section line, 5 for the id line, 1 for the NUL.
  const std::string unreadable[] = {
      "notes that are not an INI file\nid=5\n",
      std::string("[files]\nid=5\n\0", 14),
      "[messenger]\nid=1\n" + std::string(2 << 20, 'x'),
  };
  for (const std::string& content : unreadable) {
    WriteFile(folders_.VersionIni(), content);
    Check();
    RunToEnd();
    EXPECT_EQ(events_.back(), "run-failed");
    EXPECT_EQ(ReadFile(folders_.VersionIni()), content);
    EXPECT_FALSE(fs::exists(fs::path(folders_.desktop) / "Taliq Files.app"));
    EXPECT_EQ(server_.Requests().find("files.zip"), std::string::npos);
  }
}

// The program here is not named after the bundle, so guessing Files from Files.app would miss it.
// Both entries are packed as 0644, so the mode checked below must have been set by the engine.
TEST_F(UpdateRunTest, TheExecutableInfoPlistNamesIsTheOneMadeExecutable) {
  MakeStoredZip(
      Updates() / "files.zip",
      {{"Files.app/Contents/MacOS/FilesMain", "#!/bin/sh\n", 0100644},
       {"Files.app/Contents/Info.plist",
        "<plist><dict><key>CFBundleExecutable</key><string>FilesMain</string></dict></plist>"}});
  Publish({{5, "files", "files.zip", 200}});
  Serve();
  Check(kLoadedMachineStall);
  RunToEnd();
  ASSERT_EQ(events_.back(), "finish");
  const fs::path bundle = DesktopBundlePath(folders_.desktop, FindApplication(5)->display_name);
  EXPECT_EQ(bundle, fs::path(folders_.desktop) / "Taliq Files.app");
  EXPECT_TRUE(Executable(bundle / "Contents/MacOS/FilesMain"));
  // The platform layer must resolve the same program from the placed bundle; if the two disagreed,
  // the file made executable would not be the one started.
  EXPECT_EQ(platform::BundleExecutable(bundle.string()),
            (bundle / "Contents/MacOS/FilesMain").string());
}

// A run stopped as a kill would stop it after each step of placing the updater, the run-time
// libraries and the application's bundle, in turn: every rename and removal a real run makes,
// as a traced run lists them. Once the program starts again each of the three is whole in its
// old or its new version (the one being placed by how far it got, those before it new, those
// after it old), nothing of the stopped run is left, and the next run completes.
TEST_F(UpdateRunTest, AKillAtEveryPlacementStepLeavesEveryApplicationWhole) {
  MakeStoredZip(Updates() / "setup.zip",
                {{"Setup.app/Contents/MacOS/Setup", "new setup", 0100755}});
  MakeStoredZip(Updates() / "libraries.zip", {{"libraries/lib.so", "new library"}});
  MakeStoredZip(Updates() / "files.zip",
                {{"Files.app/Contents/MacOS/Files", "#!/bin/sh\necho new\n", 0100755},
                 {"Files.app/Contents/new.txt", "new"}});
  Publish({{0, "update", "setup.zip", 100},
           {100, "libraries", "libraries.zip", 100},
           {5, "files", "files.zip", 100}});
  Serve();
  const fs::path product = folders_.product;
  const fs::path updater = product / "update.app";
  const fs::path libraries = product / "libraries";
  const fs::path bundle = fs::path(folders_.desktop) / "Taliq Files.app";
  // Restores the old state before each round. Version 1.2.0 is below the published 1.3.0, so all
  // three are due again, and the two partial files give the next start something to clear.
  const auto reset = [&] {
    for (const fs::path& p : {updater, libraries, bundle}) fs::remove_all(p);
    WriteFile(updater / "Contents/MacOS/Setup", "old setup");
    WriteFile(libraries / "lib.so", "old library");
    WriteFile(bundle / "Contents/MacOS/Files", "#!/bin/sh\necho old\n");
    WriteFile(bundle / "Contents/old.txt", "old");
    WriteFile(folders_.VersionIni(),
              "[update]\nid=0\nversion=1.2.0\n[libraries]\nid=100\nversion=1.2.0\n"
              "[files]\nid=5\nversion=1.2.0\n");
    // Partial files of an earlier killed run.
    WriteFile(fs::path(folders_.transactions) / ".tmp-AbC123.part", "x");
    WriteFile(fs::path(folders_.transactions) / "files.zip.downloading", "x");
  };
  // A missing file becomes a text of its own, so it shows up in versions() as broken instead of
  // failing the read.
  const auto content = [](const fs::path& file) {
    return fs::is_regular_file(file) ? ReadFile(file) : std::string("(missing)");
  };
  // "old", "new" or what is wrong, for each of the three.
  const auto versions = [&]() -> std::vector<std::string> {
    const auto one = [](const std::string& text, const std::string& old_text,
                        const std::string& new_text) {
      return text == old_text ? "old" : text == new_text ? "new" : "broken: " + text;
    };
    std::string files = "broken";
    // Old and new each carry a marker file the other lacks. Requiring one and forbidding the other
    // makes a half-replaced bundle count as broken, as does a new bundle whose program is not yet
    // 0755.
    if (fs::exists(bundle / "Contents/old.txt") && !fs::exists(bundle / "Contents/new.txt") &&
        content(bundle / "Contents/MacOS/Files") == "#!/bin/sh\necho old\n") {
      files = "old";
    } else if (fs::exists(bundle / "Contents/new.txt") && !fs::exists(bundle / "Contents/old.txt") &&
               Executable(bundle / "Contents/MacOS/Files")) {
      files = "new";
    }
    return {one(content(updater / "Contents/MacOS/Setup"), "old setup", "new setup"),
            one(content(libraries / "lib.so"), "old library", "new library"), files};
  };
  const auto leftovers = [&] {
    std::vector<std::string> found;
    // Looks at the top level of the three folders only, not inside the bundles, and goes by the
    // name patterns of temporary files.
    for (const std::string& folder : {folders_.product, folders_.transactions, folders_.desktop}) {
      for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".taliq-") || name.starts_with(".unpack-") ||
            name.ends_with(".part") || name.ends_with(".downloading")) {
          found.push_back(e.path().string());
        }
      }
    }
    return found;
  };

  // The steps of a real run, in order.
  struct Step {
    PlacementStep step;
    fs::path target;
  };
  std::vector<Step> trace;
  reset();
  // A gate that returns true lets the placement go on, so this first run completes normally while
  // its steps are recorded.
  gate_ = [&](PlacementStep step, const fs::path& target) {
    trace.push_back({step, target});
    return true;
  };
  Check(kLoadedMachineStall);
  RunToEnd();
  ASSERT_EQ(events_.back(), "finish");
  ASSERT_EQ(versions(), (std::vector<std::string>{"new", "new", "new"}));
  // The order in which the run places the three: the versions above are listed updater,
  // libraries, bundle.
  std::vector<size_t> order;
  // Each placement reports four steps, so every fourth entry starts a new target: entries 0 to 3
  // belong to the first one placed, 4 to 7 to the second, 8 to 11 to the third. order turns
  // placement order into the positions used by versions().
  for (size_t i = 0; i < trace.size(); i += 4) {
    const std::vector<fs::path> known = {updater, libraries, bundle};
    const auto at = std::find(known.begin(), known.end(), trace[i].target);
    ASSERT_NE(at, known.end()) << trace[i].target;
    order.push_back(static_cast<size_t>(at - known.begin()));
  }
  ASSERT_EQ(trace.size(), 12u) << "each of the three replaces an old copy in four steps";
  for (size_t i = 0; i < trace.size(); ++i) {
    // Relies on the enumerators of PlacementStep being numbered 0 to 3 in the order the steps
    // happen. Inserting or reordering one means changing the fours in this test too.
    EXPECT_EQ(static_cast<int>(trace[i].step), static_cast<int>(i % 4)) << i;
    // i / 4 * 4 rounds down to the first step of the same placement; for i = 6 it gives 4.
    EXPECT_EQ(trace[i].target, trace[i / 4 * 4].target) << i;
  }

  for (size_t stop_at = 0; stop_at < trace.size(); ++stop_at) {
    const Step stop = trace[stop_at];
    SCOPED_TRACE("stopped after step " + std::to_string(static_cast<int>(stop.step)) + " of " +
                 stop.target.string());
    reset();
    size_t calls = 0;
    std::atomic<bool> stopped{false};
    // Answers false exactly once, at call number stop_at, counted from 0. The lambda refers to
    // locals of this round, so the engine holding it must be gone before the round ends.
    gate_ = [&](PlacementStep, const fs::path&) {
      if (calls++ != stop_at) return true;
      stopped = true;
      return false;
    };
    Check(kLoadedMachineStall);
    engine_->SetProceedMode(true);
    engine_->Run();
    // Waits for the gate and not for an event, since a killed program would not report an ending
    // either.
    ASSERT_TRUE(loop_.RunUntil([&] { return stopped.load(); }, 60s));
    // Destroying the engine stands in for the end of the process. Clearing gate_ afterwards lets
    // the recovery and the completing run go on without interruption.
    engine_.reset();
    gate_ = nullptr;

    // The next start puts things right before anything else.
    Check(kLoadedMachineStall);
    // With stop_at = 5, placing is 1: the first target placed must be new, the third old, and the
    // second depends on whether its step was reached before or after the swap.
    const size_t placing = stop_at / 4;
    // Once the new copy is in place it is kept, even if the old one still waits to be removed. At
    // the earlier steps the old copy must be back.
    const bool placed = stop.step == PlacementStep::kNewInPlace ||
                        stop.step == PlacementStep::kOldRemoved;
    std::vector<std::string> expected(3, "old");
    for (size_t i = 0; i < order.size(); ++i) {
      if (i < placing || (i == placing && placed)) expected[order[i]] = "new";
    }
    // Run has not been called on this engine yet, so the repair must have happened by the time its
    // check reported.
    EXPECT_EQ(versions(), expected);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // The record still says 1.2.0 even where the new libraries are already in place. That is why
    // the next run takes them again and can complete from any of the stops.
    EXPECT_EQ(Installed("libraries"), "1.2.0");
    RunToEnd();
    EXPECT_EQ(events_.back(), "finish");
    EXPECT_EQ(versions(), (std::vector<std::string>{"new", "new", "new"}));
    EXPECT_EQ(Installed("update"), "1.3.0");
    EXPECT_EQ(Installed("libraries"), "1.3.0");
    EXPECT_EQ(Installed("files"), "1.3.0");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

struct Hostile {
  const char* label;
  std::vector<ZipItem> items;
  // The unpacked size the catalogue promises. In the bomb case it is far below what the entry
  // really holds.
  int64_t declared;
};

// Each case must fail the run as a whole: a good entry ahead of a bad one, as in the first case,
// must not stay on disk either. Names or contents hold evil so that ExpectUntouched can find them.
TEST_F(UpdateRunTest, HostilePackagesFailTheRunAndWriteNothing) {
  // The cache and sync cases aim at the existing keep.txt files and show up as changed contents.
  // The version.ini case would make Installed return 9.9.9 instead of absent. The bomb unpacks to
  // 3 MiB against 10 declared bytes.
  std::vector<Hostile> cases = {
      {"parent traversal", {{"Files.app/", "", 040755}, {"../evil", "x"}}, 100},
      {"inner traversal", {{"Files.app/../../evil", "x"}}, 100},
      {"absolute name", {{"/tmp/evil", "x"}}, 100},
      {"backslash", {{"Files.app\\..\\evil", "x"}}, 100},
      {"empty component", {{"Files.app//evil", "x"}}, 100},
      {"symbolic link", {{"Files.app/evil", "/etc/passwd", 0120777}}, 100},
      {"device node", {{"Files.app/evil", "", 020644}}, 100},
      {"cache folder", {{"cache/keep.txt", "evil"}}, 100},
      {"sync folder", {{"sync/keep.txt", "evil"}}, 100},
      {"transactions folder", {{"transactions/evil", "x"}}, 100},
      {"version.ini", {{"version.ini", "[files]\nversion=9.9.9\n"}}, 100},
      {"resources.bin", {{"resources.bin", "evil"}}, 100},
      {"dot name", {{".evil", "x"}}, 100},
      {"bomb", {{"Files.app/big", std::string(3 << 20, 'B')}}, 10},
  };
  // A flipped byte inside stored data gives a CRC error.
  cases.push_back({"crc error", kFilesPackage, 100});
  Serve();
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path zip = Updates() / "files.zip";
    MakeStoredZip(zip, c.items);
    if (std::string(c.label) == "crc error") {
      std::string bytes = ReadFile(zip);
      // Searching for the text works because entries are stored uncompressed. The XOR turns the p
      // of plist into P, so the length stays the same, the size check still passes, and the stored
      // checksum alone no longer fits.
      const size_t at = bytes.find("<plist/>");
      ASSERT_NE(at, std::string::npos);
      bytes[at + 1] ^= 0x20;
      WriteFile(zip, bytes);
    }
    Publish({{5, "files", "files.zip", c.declared}});
    Check();
    // The check reads just the catalogue, so even a bad package is offered as a new install; the
    // refusal has to come from the run.
    ASSERT_EQ(events_, std::vector<std::string>{"new-install"});
    RunToEnd();
    EXPECT_EQ(events_.back(), "run-failed");
    // A failed run must return the engine to its ready state, not leave it stuck halfway.
    EXPECT_EQ(engine_->Status(), TTaliqUpdateStatus::usReady);
    ExpectUntouched();
  }
}

TEST_F(UpdateRunTest, BrokenDownloadsFailTheRunAndLeaveNoFile) {
  MakeStoredZip(Updates() / "files.zip", kFilesPackage);
  Publish({{5, "files", "files.zip", 100}});
  Serve();
  for (const char* mode : {"status:404", "truncate", "stall", "redirect"}) {
    SCOPED_TRACE(mode);
    // The mode changes on the running server, so the host set in the environment stays valid. The
    // stall case depends on Check's default time-out of one second to end well inside RunToEnd's
    // 60.
    server_.SetMode(mode);
    Check();
    RunToEnd();
    EXPECT_EQ(events_.back(), "run-failed");
    EXPECT_FALSE(fs::exists(fs::path(folders_.transactions) / "files.zip"));
    ExpectUntouched();
  }
  // A body of another size than the catalogue's.
  server_.SetMode("normal");
  // One byte less and one byte more than the real size: both must be refused, though the package
  // itself is sound.
  for (const int64_t delta : {-1, 1}) {
    Publish({{5, "files", "files.zip", 100}}, delta);
    Check();
    RunToEnd();
    EXPECT_EQ(events_.back(), "run-failed") << delta;
    ExpectUntouched();
  }
  // The package named in the catalogue is not on the server.
  Publish({{5, "files", "files.zip", 100}});
  fs::remove(Updates() / "files.zip");
  Check();
  RunToEnd();
  EXPECT_EQ(events_.back(), "run-failed");
}

// Destroys the engine in the middle of a transfer. The file under its final name must not exist,
// because that name would stand for a complete download.
TEST_F(UpdateRunTest, FreeingDuringASlowDownloadLeavesNoFinalFile) {
  MakeStoredZip(Updates() / "files.zip",
                {{"Files.app/Contents/MacOS/Files", std::string(200000, 'x')}});
  Publish({{5, "files", "files.zip", 300000}});
  Serve("slow:2000");
  // The stall time-out is set far above the 5 seconds allowed below, so a quick end can't be owed
  // to the time-out.
  Check(60s);
  engine_->SetProceedMode(true);
  engine_->Run();
  const fs::path partial = fs::path(folders_.transactions) / "files.zip.downloading";
  // Waiting for the first counted bytes makes sure the transfer is under way, so the partial file
  // and the progress getters have something to show.
  ASSERT_TRUE(loop_.RunUntil([&] { return engine_->GetTotalDownloadedBytes() > 0; }, 30s));
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(engine_->GetItemDescription(), "<b>Remote</b> files");
  EXPECT_EQ(engine_->GetDownloadSteps(), 1);
  EXPECT_LE(
      TTaliqUpdate::Percent(engine_->GetTotalDownloadedBytes(), engine_->GetDownloadTotalBytes()),
      100);
  const auto started = std::chrono::steady_clock::now();
  engine_.reset();
  // The destructor must break off the transfer; waiting for the slow body or for the 60-second
  // stall would exceed this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(fs::exists(fs::path(folders_.transactions) / "files.zip"));
}

TEST_F(UpdateRunTest, HeldLockOrNoCatalogueRefusesTheRun) {
  MakeStoredZip(Updates() / "files.zip", kFilesPackage);
  Publish({{5, "files", "files.zip", 100}});
  Serve();
  const std::string lock_path = folders_.transactions + "update.lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
  // flock ties the lock to the open file description, so a separate open of the same file
  // conflicts even inside one process. That lets the test play the other program.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  Check();
  RunToEnd();
  // Another program's run, not a failed connection.
  EXPECT_EQ(events_.back(), "other-run");
  ::close(lock);
  EXPECT_FALSE(fs::exists(fs::path(folders_.transactions) / "files.zip"));
  // The single request is the catalogue's. The lock is tried before any package is asked for.
  EXPECT_EQ(server_.RequestCount(), 1);

  // Before a catalogue was taken, Run does nothing at all.
  UpdateEngineOptions options;
  options.folders = folders_;
  TTaliqUpdate idle(std::move(options));
  bool raised = false;
  idle.OnUnableInstall = [&](TTaliqUpdate&) { raised = true; };
  idle.OnInitialization = [&](TTaliqUpdate&) { raised = true; };
  TargetApplicationID = 0;
  idle.Run();
  TargetApplicationID = 5;
  EXPECT_FALSE(raised);
  EXPECT_EQ(idle.Status(), TTaliqUpdateStatus::usReady);
}

// Results stay between 0 and 100, and a zero total or a negative count gives 0.
TEST(PercentTest, NeverDividesByZeroOrPasses100) {
  EXPECT_EQ(TTaliqUpdate::Percent(0, 0), 0);
  EXPECT_EQ(TTaliqUpdate::Percent(5, 0), 0);
  EXPECT_EQ(TTaliqUpdate::Percent(-1, 10), 0);
  EXPECT_EQ(TTaliqUpdate::Percent(5, 10), 50);
  EXPECT_EQ(TTaliqUpdate::Percent(11, 10), 100);
  // 2^60 times 100 does not fit in 64 signed bits, so multiplying first would overflow. A division
  // in double would round the ratio to 1 and give 100; 99 is expected because one byte is still
  // missing.
  EXPECT_EQ(TTaliqUpdate::Percent(int64_t{1} << 60, (int64_t{1} << 60) + 1), 99);
}

// A leading dot is refused on the first component but allowed deeper, as in x/.hidden, and dots
// inside a name, as in a..b, are harmless. The components . and .. are refused anywhere. Names of
// the product's own data are barred at the top level, with or without something below them.
TEST(EntryNameTest, Table) {
  for (const char* good : {"a", "Files.app/", "Files.app/Contents/MacOS/Files", "libraries/x.so",
                           "a..b", "x/.hidden"}) {
    EXPECT_TRUE(IsSafeEntryName(good)) << good;
  }
  for (const char* bad :
       {"", "/", "/a", "../a", "a/../b", "a/..", "./a", "a/./b", "a//b", "a\\b", ".a", "cache",
        "cache/x", "sync/", "transactions/x", "version.ini", "resources.bin", ".DS_Store"}) {
    EXPECT_FALSE(IsSafeEntryName(bad)) << bad;
  }
  // The explicit length keeps the NUL and the b after it; built from the bare literal, the string
  // would be a, which is a good name.
  EXPECT_FALSE(IsSafeEntryName(std::string("a\0b", 3)));
}

// Fixture for runs without the proceed mode, where Run starts another program instead of
// installing. The programs are shell stubs that write to out_, and the catalogue is a local file,
// so no server is needed.
class RelaunchTest : public UpdateRunTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, because it saves the ids for TearDown and fills folders_, which
    // is then replaced.
    UpdateRunTest::SetUp();
    // Every folder sits below a name with a blank.
    const fs::path base = home() / "my home";
    // Positional, so the order must match the fields of UpdateFolders. The trailing slashes are
    // needed: file names are appended to these strings directly.
    folders_ = {(base / "Taliq/").string(), (base / "Taliq/libraries/").string(),
                (base / "Taliq/transactions/").string(), (base / "Desktop/").string()};
    fs::create_directories(folders_.transactions);
    out_ = (base / "arguments.txt").string();
  }

  // A program that appends its arguments, one per line, to out_.
  std::string Stub(const std::string& tag) const {
    // Single quotes keep the blank in the path together, and the quoted $@ keeps an argument with
    // a blank on one line. A tag or path holding a single quote would break the script.
    return "#!/bin/sh\necho '" + tag + "' >> '" + out_ + "'\nfor a in \"$@\"; do echo \"$a\" >> '" +
           out_ + "'; done\n";
  }

  int Launches() const {
    std::ifstream in(out_);
    int count = 0;
    // Counts the lines that begin with stub, so each tag must start with that word. Arguments
    // begin with a plus sign and are not counted. Before the first launch the file does not exist,
    // the loop reads nothing and the count is 0.
    for (std::string line; std::getline(in, line);) count += line.rfind("stub", 0) == 0;
    return count;
  }

  void LocalCheck() {
    const std::string local = folders_.transactions + "local.xml";
    // The sizes of 1 are fillers; no package is downloaded in these tests.
    WriteFile(local, "<software>" + App(5, "files", "files.zip", 1, 1) + "</software>");
    engine_.reset();
    events_.clear();
    UpdateEngineOptions options;
    options.tick_count = [this] { return tick_.load(); };
    options.settings = [this](std::string_view name) {
      // Reads app_update_ at the time of the call, so a test sets it before LocalCheck.
      return name == "app_update" ? app_update_ : std::string();
    };
    options.self_executable = self_;
    options.folders = folders_;
    engine_ = std::make_unique<TTaliqUpdate>(std::move(options));
    engine_->SetLocalCatalogue(local);
    // This is the one handler set, so any other outcome of the check shows up as a time-out below.
    engine_->OnNewInstall = [this](TTaliqUpdate&) { events_.push_back("new-install"); };
    engine_->SetBetaTester(true);
    ASSERT_TRUE(loop_.RunUntil([&] { return !events_.empty(); }, 30s));
  }

  std::string out_;
  std::string app_update_ = "1";
};

// With CurrentApplicationID at 0 the program runs a copy of itself from the transactions folder.
// Both the source and the copy have a blank in their path, so a command line split at blanks would
// fail here.
TEST_F(RelaunchTest, SetupProgramStartsARefreshedCopyOfItself) {
  self_ = (home() / "my home/bin dir/Setup").string();
  WriteFile(self_, Stub("stub one"));
  ::chmod(self_.c_str(), 0755);
  LocalCheck();
  engine_->Run();
  // The started copy writes its name, then its arguments one line each.
  const std::string arguments =
      "stub one\n+popup\n+silent\n+app:5\n+update:" + folders_.transactions + "update.xml\n";
  // The stub appends line by line, so the file is compared until it is complete instead of once
  // after the launch.
  EXPECT_TRUE(loop_.RunUntil([&] { return ReadFile(out_) == arguments; }, 30s))
      << "the started copy's arguments within 30 s: " << ReadFile(out_);
  const std::string copy = folders_.transactions + "Setup";
  EXPECT_TRUE(Executable(copy));

  // A changed program replaces the copy before the next start.
  WriteFile(self_, Stub("stub two"));
  // tick_ has not moved since the first start, yet a second one is expected: the interval in the
  // next test does not hold for the setup program.
  engine_->Run();
  ASSERT_TRUE(loop_.RunUntil([&] { return Launches() == 2; }, 30s));
  EXPECT_EQ(ReadFile(copy), Stub("stub two"));
  EXPECT_TRUE(Executable(copy));
}

// Of three calls to Run, the second comes at an unchanged tick and must start nothing; the third
// comes 900000 ticks later and must start the updater again.
TEST_F(RelaunchTest, ApplicationStartsTheUpdaterAtMostOncePerInterval) {
  const std::string updater = folders_.product + "update.app/Contents/MacOS/Setup";
  WriteFile(updater, Stub("stub app"));
  ::chmod(updater.c_str(), 0755);
  CurrentApplicationID = 2;
  LocalCheck();
  engine_->Run();
  ASSERT_TRUE(loop_.RunUntil([&] { return Launches() == 1; }, 30s));
  engine_->Run();
  tick_ += 900000;
  engine_->Run();
  ASSERT_TRUE(loop_.RunUntil([&] { return Launches() == 2; }, 30s));
  // A surplus launch by the second Run might write its line late, so the count is checked again
  // after a pause.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Launches(), 2);
}

TEST_F(RelaunchTest, NothingStartsWhenTheSettingIsOff) {
  self_ = (home() / "my home/Setup").string();
  WriteFile(self_, Stub("stub"));
  ::chmod(self_.c_str(), 0755);
  app_update_ = "0";
  LocalCheck();
  engine_->Run();
  // There is no event to wait for when nothing should happen, so a short fixed pause gives a wrong
  // launch time to show itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Launches(), 0);
  // With the setting off, even the copy that precedes a launch must not be made.
  EXPECT_FALSE(fs::exists(folders_.transactions + "Setup"));
}

}  // namespace
}  // namespace taliq::setup
