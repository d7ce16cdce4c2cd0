// What the suite's applications take from the environment before their
// first start: the call relay and the camera go into their settings in
// their own form only; any other form leaves the setting as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "app/windows/suite_application.h"
#include "identity/config_keys.h"
#include "identity/tuid.h"
#include "tests/support/signed_in_profile.h"

namespace taliq::windows {
namespace {

namespace keys = identity::config_keys;

TEST(SuiteEnvironmentTest, CallSettingsAreTakenInTheirFormOnly) {
  test::SignedInProfile profile;
  tuid& store = profile.uid();
  struct Case {
    const char* variable;
    const char* value;
    std::string_view key;
    const char* stored;  // what the setting holds afterwards
  };
  const Case kCases[] = {
      {kRtpRelayVariable, "127.0.0.9", keys::kRtpRelayAddress, "127.0.0.9"},
      {kRtpRelayVariable, "127.0.0.9:6000", keys::kRtpRelayAddress, "127.0.0.9:6000"},
      {kRtpRelayVariable, "relay.example.invalid", keys::kRtpRelayAddress, "before"},
      {kRtpRelayVariable, "127.0.0.9:70000", keys::kRtpRelayAddress, "before"},
      {kCameraVariable, "lavfi:testsrc=size=320x240:rate=15", keys::kCameraInput,
       "lavfi:testsrc=size=320x240:rate=15"},
      {kCameraVariable, "v4l2:/dev/video1", keys::kCameraInput, "v4l2:/dev/video1"},
      {kCameraVariable, "testsrc", keys::kCameraInput, "before"},
      {kCameraVariable, "la vfi:testsrc", keys::kCameraInput, "before"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    store.SetConfigValue(c.key, Value("before"));
    ::setenv(c.variable, c.value, 1);
    ApplyNetworkEnvironment(store, "suite-environment-test");
    ::unsetenv(c.variable);
    EXPECT_EQ(store.GetConfigValue(c.key).AsText(), c.stored);
  }
  // Unset, nothing changes.
  store.SetConfigValue(keys::kCameraInput, Value("lavfi:testsrc"));
  ApplyNetworkEnvironment(store, "suite-environment-test");
  EXPECT_EQ(store.GetConfigValue(keys::kCameraInput).AsText(), "lavfi:testsrc");
}

}  // namespace
}  // namespace taliq::windows
