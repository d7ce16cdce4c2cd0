// Helpers of a facade's navigation that need no facade: the show options and
// the listing filter, the mapping of a remote-device path onto this
// machine's volumes, and the drive list read from the volume table.
//
// The navigation itself (tfs::SetPath, GoBack, GoForward, DriversRefresh) is
// part of the facade (fs/tfs.h).
//
// Threads: pure functions except ReadDriveList, which reads the volume table
// (platform/volumes.h); any thread.
#ifndef TALIQ_FS_NAVIGATION_H_
#define TALIQ_FS_NAVIGATION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/mac_shell.h"

namespace taliq {

// Options handed to every listing (a set).
enum TJamShellShowOption : uint16_t {
  soShowNethood = 1 << 0,
  soShowRecycleBin = 1 << 1,
  soShowErrorMessages = 1 << 2,
  soShowHidden = 1 << 3,
  soShowFiles = 1 << 4,
  soShowContextMenuOnTop = 1 << 5,
  soColorCompressed = 1 << 6,
  soColorEncrypted = 1 << 7,
  soNoFillOnStartup = 1 << 8,
};
using TJamShellShowOptions = uint16_t;

// One mounted volume of the drive list.
struct TDriveInformation {
  std::string ShellObjectName;
  std::string ObjectName;
  int32_t IconNumber = 0;
  bool operator==(const TDriveInformation&) const = default;
};

// Whether the enumerator's current item is shown under `options`. Hidden
// when, in this order: files are not shown and it is not a folder; hidden
// items are not shown and it is hidden; the network is not shown and it is
// a network special folder; the recycle bin is not shown and it is the bin,
// or a hidden item whose name begins with "RECYCL" in any letter case.
bool ShowObjectAccordingShowOptions(TMacShell& shell, TJamShellShowOptions options);

// A remote-device path of this machine ("zelk://", the 16-character device
// identifier, a path) as its volume path: "/Volumes/" followed by the path
// with "\" turned into "/" and one leading "/" removed. The prefix is
// matched in any letter case; any other text comes back unchanged. The
// volume path is resolved (and confined) by the enumerator and the local
// adapter through platform/volumes.h.
std::string ZELKPathToLocalPath(std::string_view zelk_path);

// The drive list as `shell` finds it in "/Volumes/": one entry per item
// whose display name has at least two characters and does not begin with
// ".". `shell` is pointed at the volumes and enumerated.
std::vector<TDriveInformation> ReadDriveList(TMacShell& shell);

}  // namespace taliq

#endif  // TALIQ_FS_NAVIGATION_H_
