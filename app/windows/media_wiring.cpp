#include "app/windows/media_wiring.h"

#include <memory>

#include "foundation/process.h"
#include "identity/config_keys.h"
#include "identity/tuid.h"
#include "media/streaming/media_manager.h"
#include "overlay/session_dispatcher.h"
#include "setup/runtime_start.h"
#include "ui/framework/taliq_audio.h"

namespace taliq::windows {
namespace {

namespace keys = identity::config_keys;

media::tmme* ProcessMediaManager(tprocess& process) {
  return dynamic_cast<media::tmme*>(process.mme.get());
}

}  // namespace

void RegisterMediaManager(tprocess& process) {
  process.factories.mme = [] {
    media::tmmeOptions options;
    // The store starts after the manager: the settings are read again at each call's tunnel,
    // and the camera's at the first look for it.
    options.settings = [] {
      media::tmmeSettings settings;
      if (tuid* store = MainUID()) {
        settings.rtpRelayAddress = store->GetConfigValue(keys::kRtpRelayAddress).AsText();
        settings.stunHost = store->GetConfigValue(keys::kStunHost).AsText();
        settings.cameraInput = store->GetConfigValue(keys::kCameraInput).AsText();
        // Calls leave from the address the node announces, which the relay knows it by.
        const std::string bind = store->GetConfigValue("overlay_bind_address").AsText();
        if (!bind.empty()) settings.bindAddress = bind;
      }
      return settings;
    };
    options.createSoundPlayer = ui::CreateInterfaceSoundPlayer;
    options.stopSoundPlayer = ui::StopInterfaceSound;
    options.freeSoundPlayer = ui::FreeInterfaceSoundPlayer;
    return std::unique_ptr<MediaManagerService>(std::make_unique<media::tmme>(std::move(options)));
  };
}

void WireMediaManager(tprocess& process) {
  auto find = [&process] { return ProcessMediaManager(process); };
  if (overlay::SessionDispatcher* dispatcher = setup::RuntimeSessionDispatcher()) {
    media::FillDispatcherHooks(dispatcher->hooks(), find);
  }
  ui::SoundCardAvailable = [find] {
    media::tmme* manager = find();
    return manager != nullptr && manager->GetSoundCardAvailable();
  };
}

bool WebcamAvailable(tprocess& process) {
  media::tmme* manager = ProcessMediaManager(process);
  return manager != nullptr && manager->GetWebcamAvailable();
}

}  // namespace taliq::windows
