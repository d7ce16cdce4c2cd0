// Putting an unpacked folder or file in place so that a kill at any moment
// (power loss, a killed session) leaves the old or the new copy whole, and
// undoing what such a kill left at the next start.
//
// A placement of `staged` at `target` runs in four steps, each a single
// rename or removal beside the target (same folder, so same file system):
//   1. staged is moved to ".taliq-new-NAME" beside the target (a rename, or
//      a copy when it lies on another file system);
//   2. an existing target is renamed to ".taliq-old-NAME";
//   3. ".taliq-new-NAME" is renamed to the target;
//   4. ".taliq-old-NAME" is removed.
// RecoverPlacements reads what a kill left: a ".taliq-old-NAME" is renamed
// back (the old copy returns) unless the new copy took NAME, that is unless
// NAME exists and ".taliq-new-NAME" does not; then it is removed (the new
// copy is whole). A NAME that exists beside both was not placed (something
// made it after the kill) and counts as absent. Every ".taliq-new-NAME" and
// unpacking folder ".unpack-*" is removed, and so are partial files of the
// engine (".tmp-*" and ".resources-*" files ending in ".part",
// "*.downloading") that no live program holds (platform/held_temp_file.h).
//
// A removal runs in two steps the same way: the target is renamed to
// ".taliq-gone-NAME" beside it (SetAsideForRemoval), the records that name
// it are rewritten, and the set-aside copy is removed. A kill during the
// long last step leaves only a ".taliq-gone-NAME", which RecoverPlacements
// removes: nothing half-removed ever stands under its own name.
//
// Thread safety: any thread; one placement per target at a time (the
// engine's run lock).
#ifndef TALIQ_SETUP_ENGINE_PLACEMENT_H_
#define TALIQ_SETUP_ENGINE_PLACEMENT_H_

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace taliq::setup {

inline constexpr std::string_view kStagedPrefix = ".taliq-new-";
inline constexpr std::string_view kAsidePrefix = ".taliq-old-";
inline constexpr std::string_view kRemovingPrefix = ".taliq-gone-";

// The step a placement has just completed.
enum class PlacementStep { kStaged, kOldAside, kNewInPlace, kOldRemoved };

// Called after each step with the target; answering false stops the
// placement right there, leaving everything as a kill at that moment would.
// Tests use it to stop the engine between steps.
using PlacementGate =
    std::function<bool(PlacementStep step, const std::filesystem::path& target)>;

enum class PlaceResult {
  kPlaced,
  kFailed,   // a step failed; the target holds its old content (or nothing, as before)
  kStopped,  // the gate stopped it
};

// Places `staged` at `target` in the four steps above. `gate` may be empty.
PlaceResult PlaceAtomically(const std::filesystem::path& staged,
                            const std::filesystem::path& target, const PlacementGate& gate);

// Renames `target` (a file, folder or link, never followed) to
// ".taliq-gone-NAME" beside it, durably, replacing an older set-aside copy
// of that name. Returns the new path, or the error; an absent target gives
// an empty path and no error.
std::filesystem::path SetAsideForRemoval(const std::filesystem::path& target,
                                         std::error_code& error);

// Finishes or undoes the placements a killed run left in `folder` and
// removes its staging folders and the copies set aside for removal, and with `partial_files` the engine's partial
// files (never on the Desktop, where such names may be the user's). Call
// only while holding the run lock, before anything else reads the folder or
// makes folders in it.
void RecoverPlacements(const std::filesystem::path& folder, bool partial_files);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_PLACEMENT_H_
