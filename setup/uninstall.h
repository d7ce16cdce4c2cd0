// Removing an installed application: its bundle on the Desktop, its section
// in "version.ini", and, once nothing is installed any more, what the
// installer placed in the product folder (the user's "sync/" and "cache/"
// folders stay).
//
// Thread safety: touches files only; one caller at a time per folder set.
#ifndef TALIQ_SETUP_UNINSTALL_H_
#define TALIQ_SETUP_UNINSTALL_H_

#include <string>
#include <string_view>

#include "setup/engine/update_folders.h"

namespace taliq::setup {

// The text of an INI file without the section `section` (names compared
// without regard to ASCII case) and its lines.
std::string WithoutIniSection(std::string_view text, std::string_view section);

// Why a removal failed: the kind of the failure ("filesystem_error") and a
// message naming the path and the system's reason. Empty `message`: done.
struct UninstallFailure {
  std::string kind;
  std::string message;
  bool failed() const { return !message.empty(); }
};

// Removes the section `key` of "version.ini" and the Desktop bundle of the
// application named `display_name`, and reports the first failure. The
// record goes first; then the bundle is set aside under a removal name
// (setup/engine/placement.h) and deleted, so a kill leaves the bundle whole
// or gone and never recorded once gone. A record that cannot be rewritten
// stops the removal with the bundle in place; a "version.ini" that exists
// but cannot be read is a failure found before anything is removed.
UninstallFailure UninstallApplication(const UpdateFolders& folders, std::string_view key,
                                      std::string_view display_name);

// Whether "version.ini" still records an application of ids 1 to 5: the
// suite is gone only when it does not, whatever a catalogue lists. A record
// that exists but cannot be read counts as recording one, so that nothing
// is removed on a guess.
bool AnyApplicationRecorded(const UpdateFolders& folders);

// Removes everything in the product folder except "sync/" and "cache/";
// removes the product folder itself when nothing is left. Every entry is set
// aside under a removal name before any is deleted, "version.ini" first, so
// a kill never leaves a half-removed updater that is still recorded; the
// next start's recovery deletes what was set aside. Goes on after a failure
// and reports the first.
UninstallFailure RemoveProductFiles(const UpdateFolders& folders);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_UNINSTALL_H_
