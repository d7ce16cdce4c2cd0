// The engine's settings reader over the program's real identity store and
// settings file: every value kind reads as text, and the silent update check
// starts the relaunch on the stored Boolean "app_update".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/application_table.h"
#include "identity/tuid.h"
#include "platform/plain_loop.h"
#include "setup/engine/update_engine.h"
#include "setup/runtime_start.h"
#include "tests/support/temp_home.h"

namespace taliq::setup {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

class SettingsReaderTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    saved_target_ = TargetApplicationID;
    CurrentApplicationID = kSetupApplicationID;
    ASSERT_EQ(StartRuntime(), "");
  }
  void TearDown() override {
    StopRuntime();
    TargetApplicationID = saved_target_;
  }

  platform::PlainLoop loop_;
  platform::ScopedMainThread scoped_{loop_};
  uint8_t saved_target_ = 0;
};

TEST_F(SettingsReaderTest, EveryKindReadsAsText) {
  const SettingsReader read = EngineSettingsReader();
  // The store's default, as the settings file gives it.
  EXPECT_EQ(read("app_update"), "1");
  SetConfigBool("app_update", false);
  EXPECT_EQ(read("app_update"), "0");
  ASSERT_NE(MainUID(), nullptr);
  MainUID()->SetConfigValue("left_1", Value(int64_t{42}));
  EXPECT_EQ(read("left_1"), "42");
  MainUID()->SetConfigValue("update_ca_file", Value("/etc/ca.pem"));
  EXPECT_EQ(read("update_ca_file"), "/etc/ca.pem");
}

TEST_F(SettingsReaderTest, TheStoredSettingStartsTheSilentCheck) {
  const fsys::path stub = home() / "bin/Setup";
  const fsys::path marker = home() / "relaunched";
  test::WriteFile(stub, "#!/bin/sh\necho \"$1\" > '" + marker.string() + "'\n");
  ::chmod(stub.c_str(), 0755);
  const UpdateFolders folders = DefaultUpdateFolders();
  fsys::create_directories(folders.transactions);
  const std::string local = folders.transactions + "local.xml";
  test::WriteFile(local,
                  "<software><application id=\"5\" name=\"files\" fullname=\"Files\" "
                  "version=\"1.3.0\" filename_mac=\"files.zip\" size_mac=\"1\" macsize=\"1\">"
                  "<description/></application></software>");
  TargetApplicationID = 5;
  UpdateEngineOptions options;
  options.settings = EngineSettingsReader();
  options.self_executable = stub.string();
  TTaliqUpdate engine(std::move(options));
  engine.SetLocalCatalogue(local);
  bool checked = false;
  engine.OnNewInstall = engine.OnNoInstall = [&](TTaliqUpdate&) { checked = true; };
  engine.SetBetaTester(true);
  ASSERT_TRUE(loop_.RunUntil([&] { return checked; }, 30s));
  engine.Run();
  // The stub writes its first argument and a line break.
  ASSERT_TRUE(loop_.RunUntil(
      [&] { return fsys::exists(marker) && test::ReadFile(marker).ends_with("\n"); }, 30s));
  EXPECT_EQ(test::ReadFile(marker), "+popup\n");
}

}  // namespace
}  // namespace taliq::setup
