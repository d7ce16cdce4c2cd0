// The folders the update engine works in.
//
// The program takes them from the file-system facade (DefaultUpdateFolders);
// tests pass folders of their own. Every path ends in "/".
//
// Thread safety: plain values; DefaultUpdateFolders reads the environment.
#ifndef TALIQ_SETUP_ENGINE_UPDATE_FOLDERS_H_
#define TALIQ_SETUP_ENGINE_UPDATE_FOLDERS_H_

#include <string>
#include <string_view>

namespace taliq::setup {

struct UpdateFolders {
  std::string product;       // holds "version.ini" and the unpacked packages
  std::string runtime;       // the run-time libraries folder, product + "libraries/"
  std::string transactions;  // "update.xml" and the packages being fetched
  std::string desktop;       // where application bundles are placed

  // The record of installed versions, product + "version.ini".
  std::string VersionIni() const { return product + "version.ini"; }
};

// Where the bundle of the application with display name `display_name`
// (mark-up allowed) sits on the Desktop: `desktop` + the name without tags
// and without characters that file names cannot hold + ".app". The engine
// places bundles there, the uninstall removes them and Finish opens them.
std::string DesktopBundlePath(const std::string& desktop, std::string_view display_name);

// The user's folders as the file-system facade names them; makes the
// transactions folder when it is missing.
UpdateFolders DefaultUpdateFolders();

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_UPDATE_FOLDERS_H_
