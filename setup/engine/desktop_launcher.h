// Freedesktop launchers (".desktop" entries) beside the application bundles
// the engine places on the Desktop, so that Linux desktops and file managers,
// which do not open a bundle folder, can start the application.
//
// A launcher sits beside its bundle under the same name with ".desktop"
// (DesktopLauncherPath), starts the bundle's executable, shows the
// application's icon (a PNG kept in the product folder's "icons/" under the
// application's key) and carries the key in "X-Taliq-Application", so that the
// uninstall removes only a launcher of ours. Launchers are written whole
// (temporary file and rename) with mode 0700; files managers that ask for an
// executable launcher before they run it find it so.
//
// Threads: any thread; plain file operations.
#ifndef TALIQ_SETUP_ENGINE_DESKTOP_LAUNCHER_H_
#define TALIQ_SETUP_ENGINE_DESKTOP_LAUNCHER_H_

#include <string>
#include <string_view>

#include "setup/engine/update_folders.h"

namespace taliq::setup {

// `desktop` + the display name without tags and without characters that file
// names cannot hold + ".desktop": beside DesktopBundlePath.
std::string DesktopLauncherPath(const std::string& desktop, std::string_view display_name);

// Where the icon of the application with table key `key` is kept.
std::string LauncherIconPath(const UpdateFolders& folders, std::string_view key);

// The text of a launcher entry: its name (a display name; mark-up is
// dropped), the executable it starts (quoted and escaped as freedesktop's
// rules for the Exec key want) and its icon file ("" names none).
std::string DesktopEntryText(std::string_view display_name, std::string_view key,
                             const std::string& executable, const std::string& icon);

// Writes the launcher of the bundle at `bundle` (whose executable it starts)
// for the application `display_name` / `key`, and its icon from `icon_png`
// (PNG bytes; empty: the launcher names no icon). False, with nothing half
// written, when the bundle has no executable or a file cannot be written.
bool WriteDesktopLauncher(const UpdateFolders& folders, std::string_view display_name,
                          std::string_view key, const std::string& bundle,
                          std::string_view icon_png);

// Removes the launcher of `display_name` when it is one of ours for `key` (a
// link or any other file of that name stays), and the application's icon.
void RemoveDesktopLauncher(const UpdateFolders& folders, std::string_view display_name,
                           std::string_view key);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_DESKTOP_LAUNCHER_H_
