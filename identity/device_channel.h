// IdentityDeviceChannel: the device requests' channel and this device's view
// of itself, over the identity store. Texts leave through the store's
// `send_messages` (to the account's own PIN, so every own device hears them),
// headed by the store's own session; a text names this device when
// `isCurrentZELK` says so.
//
// The overlay later wraps the channel to seal own-device texts; until then it
// is the plain relay the requests were built for.
//
// Ownership: the program keeps the channel alive for as long as device
// adapters exist. The store is the one given, or else the process's store
// (MainUID) at each call; without a store nothing is sent and the own view is
// empty.
//
// Threads: any thread. The store's session and sign-in values belong to the
// main thread, so each call runs there (RunSync) when a main-thread loop is
// installed.
#ifndef TALIQ_IDENTITY_DEVICE_CHANNEL_H_
#define TALIQ_IDENTITY_DEVICE_CHANNEL_H_

#include <functional>
#include <string>
#include <string_view>

#include "fs/device_channel.h"

namespace taliq {

class tuid;

class IdentityDeviceChannel final : public DeviceChannel, public OwnDevice {
 public:
  explicit IdentityDeviceChannel(tuid* store = nullptr) : store_(store) {}

  // Sends `text` to `pin` through the store; false while nobody is signed in.
  bool Send(const std::string& pin, const std::string& text) override;
  // The store's session with both sides naming the own PIN.
  std::string SessionText() override;
  std::string SessionGUID() override;
  // The own PIN while signed in and authorised; empty otherwise.
  std::string PIN() override;
  bool IsCurrentZELK(std::string_view uri) override;

 private:
  // Runs `call` with the store on the main thread; false when there is none.
  bool WithStore(const std::function<void(tuid& store)>& call);

  tuid* store_;
};

}  // namespace taliq

#endif  // TALIQ_IDENTITY_DEVICE_CHANNEL_H_
