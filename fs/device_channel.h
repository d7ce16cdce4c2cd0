// The two seams of the requests between the user's own devices: the channel
// through which request and reply texts leave this device, and what this
// device knows of itself to recognise texts meant for it.
//
// The file system cannot reach the identity store or the overlay (they sit
// above it), so they fill these interfaces: the identity store with its own
// session and `send_messages` to the account's own PIN, and the overlay, later,
// with a channel that seals own-device texts. Incoming texts arrive with the
// transport's verdict on their origin (`MessageOrigin`); only a transport that
// authenticates own-device texts may mark one verified.
//
// Ownership: whoever installs or passes an implementation keeps it alive for
// as long as adapters or handlers use it.
//
// Threads: every function may be called from any thread (requests run on
// listing and file-operation threads as well as the main thread).
#ifndef TALIQ_FS_DEVICE_CHANNEL_H_
#define TALIQ_FS_DEVICE_CHANNEL_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace taliq {

// What the transport vouches for about where a text came from.
struct MessageOrigin {
  // True only when the transport verified the text as coming from one of
  // the signed-in account's own devices.
  bool own_device = false;
  // The sending device's id when the transport knows it; empty otherwise.
  std::string device_id;
};

// Carries texts to the devices signed in with a PIN.
class DeviceChannel {
 public:
  virtual ~DeviceChannel() = default;
  // Sends `text` as one message to every device signed in with `pin`.
  // Returns false when it could not be handed on (nobody signed in, no
  // overlay); the request then fails at once instead of waiting.
  virtual bool Send(const std::string& pin, const std::string& text) = 0;
};

// This device as the requests see it.
class OwnDevice {
 public:
  virtual ~OwnDevice() = default;
  // The serialised own session that heads every text this device sends
  // (eleven fields joined by "|", its first PIN the account's own PIN).
  virtual std::string SessionText() = 0;
  // The GUID of that session.
  virtual std::string SessionGUID() = 0;
  // The account's own PIN; empty while nobody is signed in.
  virtual std::string PIN() = 0;
  // Whether the device URI `uri` (without quotes) names this device:
  // "zelk://" and this device's location id, in any letter case.
  virtual bool IsCurrentZELK(std::string_view uri) = 0;
};

// The clock of the reply waits; an empty one is the steady clock.
using DeviceClock = std::function<std::chrono::steady_clock::time_point()>;

// What one end of the device requests needs. Pointers are not owned.
struct DeviceEnd {
  DeviceChannel* channel = nullptr;
  OwnDevice* own = nullptr;
  DeviceClock clock;
};

}  // namespace taliq

#endif  // TALIQ_FS_DEVICE_CHANNEL_H_
