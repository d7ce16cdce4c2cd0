/*
 * Copies settings from environment variables into the store's configuration, each variable handled
 * independently of the others. One that is unset or empty leaves the stored value alone, and so
 * does one that fails its format check, which is also reported on stderr. Nothing is returned, so
 * the caller isn't told of a rejected value and the run goes on.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/windows/suite_application.h"
#include "identity/config_keys.h"
#include "identity/tuid.h"
#include "media/engine/default_camera.h"
#include "media/streaming/media_manager.h"
#include "overlay/address_policy.h"
#include "overlay/supernode_cache.h"

namespace taliq::windows {
namespace {

// The variable's text; empty when it is not set.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  // A std::string must not be built from a null pointer, so an unset variable becomes empty text;
  // callers can't tell it from one set to nothing.
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

void ApplyNetworkEnvironment(tuid& store, const char* program) {
  const std::string bootstrap = Environment(kSupernodeVariable);
  if (!bootstrap.empty()) {
    // Only an address and port are kept: a name would have to be looked up.
    if (overlay::BootstrapLine(bootstrap).empty()) {
      std::fprintf(stderr, "%s: %s must be ADDRESS:PORT (dotted IPv4), not \"%s\"\n", program,
                   kSupernodeVariable, bootstrap.c_str());
    } else {
      // The text is stored as typed: BootstrapLine's result serves only as the check.
      store.SetConfigValue("overlay_bootstrap", Value(bootstrap));
    }
  }
  const std::string bind = Environment(kBindAddressVariable);
  if (!bind.empty()) {
    if (!overlay::is_ip(bind)) {
      std::fprintf(stderr, "%s: %s must be a dotted IPv4 address, not \"%s\"\n", program,
                   kBindAddressVariable, bind.c_str());
    } else {
      store.SetConfigValue("overlay_bind_address", Value(bind));
    }
  }
  const std::string relay = Environment(kRtpRelayVariable);
  if (!relay.empty()) {
    if (media::RelayURI(relay).empty()) {
      std::fprintf(stderr, "%s: %s must be ADDRESS or ADDRESS:PORT (dotted IPv4), not \"%s\"\n",
                   program, kRtpRelayVariable, relay.c_str());
    } else {
      // Here too RelayURI only decides acceptance, and the variable's own text is kept.
      store.SetConfigValue(identity::config_keys::kRtpRelayAddress, Value(relay));
    }
  }
  const std::string camera = Environment(kCameraVariable);
  if (!camera.empty()) {
    if (!media::engine::ParseCameraInput(camera)) {
      std::fprintf(stderr, "%s: %s must be FORMAT:INPUT (an FFmpeg capture input), not \"%s\"\n",
                   program, kCameraVariable, camera.c_str());
    } else {
      store.SetConfigValue(identity::config_keys::kCameraInput, Value(camera));
    }
  }
}

}  // namespace taliq::windows
