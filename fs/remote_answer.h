// The two entry points of the requests between the user's own devices that
// the overlay's session dispatcher calls for every "zelk" and "quor" text it
// receives (on the main thread):
//
// - `AnswerDeviceRequest` / `HandleDeviceRequest`: this device answers a
//   request that names it, doing the work with the facade's local adapter;
// - `HandleDeviceReply`: a reply goes to the adapter of AvailAdapters that
//   waits for it.
//
// Both take the transport's verdict on the text's origin and drop every text
// that is not verified as coming from one of the account's own devices, one
// that carries this device's own session GUID, and one whose session does
// not name the account's own PIN first. A dropped text gets no reply and
// removes no pending key.
//
// Confinement: every device path of a request (both paths of "fr" and "dr")
// becomes a volume path ("/Volumes/..."), then a local path through the
// volume table. A ".." element, an unknown volume, a path whose deepest
// existing part (links followed) lies outside the volume's real folder, and
// a change of a volume's own folder are refused: no reply, nothing touched.
// The last element is never followed when a file is opened, so a link there
// cannot redirect a read or a write. Listing entries carry volume paths, not
// the local folders behind them.
//
// Threads: the main thread (where the overlay delivers), or any one thread
// at a time per local adapter.
#ifndef TALIQ_FS_REMOTE_ANSWER_H_
#define TALIQ_FS_REMOTE_ANSWER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/adapter.h"
#include "fs/device_channel.h"
#include "fs/local_adapter.h"
#include "platform/volumes.h"

namespace taliq {

// What the answering device works with. Pointers are not owned.
struct DeviceAnswerContext {
  tfs_local_adapter* local = nullptr;  // the facade's local adapter
  OwnDevice* own = nullptr;
  // The volume table the paths are confined to (platform::volumes() in the
  // program).
  std::vector<platform::Volume> volumes;
};

// The local path of a device URI of this device, confined to the volume
// table; nothing when it is refused. `volume_root` is set for the URI of the
// volume list itself (no volume named), whose path is then empty.
struct ConfinedDevicePath {
  std::string local;   // the path to work on, its folder resolved
  std::string shown;   // the volume path, "/Volumes/" and the elements
  bool volume_root = false;
  bool volume_top = false;  // the path is a volume's own folder
};
std::optional<ConfinedDevicePath> ConfineDevicePath(std::string_view uri,
                                                    const std::vector<platform::Volume>& volumes);

// The "quor" reply to the request text `text` (beginning "zelk|"), or
// nothing when it goes unanswered.
std::optional<std::string> AnswerDeviceRequest(std::string_view text, const MessageOrigin& origin,
                                               const DeviceAnswerContext& context);

// Answers `text` and sends the reply through `channel` to the first PIN of
// the request's session. Returns whether a reply went out.
bool HandleDeviceRequest(std::string_view text, const MessageOrigin& origin,
                         const DeviceAnswerContext& context, DeviceChannel& channel);

// Hands the reply text `text` (beginning "quor|") to the first device
// adapter of `adapters` (the facade's AvailAdapters) that waits on its key.
// Returns whether one took it.
bool HandleDeviceReply(std::string_view text, const MessageOrigin& origin, OwnDevice& own,
                       const std::vector<std::shared_ptr<tfs_taliq_adapter>>& adapters);

}  // namespace taliq

#endif  // TALIQ_FS_REMOTE_ANSWER_H_
