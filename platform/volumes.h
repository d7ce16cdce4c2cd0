// The mounted volumes, the stand-in for the "/Volumes/" root of the
// original platform.
//
// The table is "Home" (the folder $HOME names) followed by the mount points
// under /media/$USER/ and then under /run/media/$USER/, each in name order
// and named by its folder name; a name already in the table is not repeated.
// When TALIQ_VOLUMES_ROOT is set, the table is instead the sub-folders of
// that one folder, in name order (tests use it).
//
// Paths below "/Volumes/" (for example those that arrive from the user's
// other devices) are resolved through this table and confined to it.
//
// Threads: any thread; the table is read afresh at each call.
#ifndef TALIQ_PLATFORM_VOLUMES_H_
#define TALIQ_PLATFORM_VOLUMES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::platform {

struct Volume {
  std::string name;  // the folder name under "/Volumes/"
  std::string path;  // the local folder it stands for, without a trailing "/"

  bool operator==(const Volume&) const = default;
};

// The current volume table.
std::vector<Volume> volumes();

// The local path of `relative`, a path below "/Volumes/" whose first element
// is a volume name ("Home/Documents/a.txt"). Returns nothing when no volume
// has that name or when the path would leave the volume through "..".
// "." and empty elements are dropped.
std::optional<std::string> ResolveVolumePath(std::string_view relative);

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_VOLUMES_H_
