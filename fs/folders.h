// The well-known per-user folders of the file system, under the XDG layout.
//
// The user's Library/Application Support maps to $XDG_DATA_HOME (default
// ~/.local/share), so the application folder is $XDG_DATA_HOME/Taliq/. The
// user folders (Documents, Desktop, Pictures, Music, Movies, Downloads) are the
// XDG user folders: the XDG_*_DIR variable when set, else the entry of
// $XDG_CONFIG_HOME/user-dirs.dirs, else the usual default under $HOME. Every
// answer ends in "/".
//
// Only the cache, sync and transactions folders are made on request (with any
// missing parent); folders are made with mode 0700. Nothing is cached: each
// call reads the environment again.
//
// Errors: a getter that cannot find the home folder (no HOME and no account
// entry) throws FolderError with the system's description.
//
// Thread safety: any thread; a folder that another thread has just made is
// not an error.
#ifndef TALIQ_FS_FOLDERS_H_
#define TALIQ_FS_FOLDERS_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace taliq::folders {

// A folder that the system could not name or make.
class FolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user's home folder + "/".
std::string GetHomeFolder();
// $XDG_DATA_HOME + "/Taliq/"; not made.
std::string GetApplicationFolder();
// The application folder + "cache/", "sync/", "transactions/"; each is made
// (mode 0700, parents included) when missing.
std::string GetApplicationCacheFolder();
std::string GetSyncFolder();
std::string GetTransactionsFolder();
// The application folder + "libraries/"; not made.
std::string GetRuntimeFolder();
// The same text as the application folder.
std::string GetProductFolder();
// The XDG user folders + "/"; not made.
std::string GetDocumentsFolder();
std::string GetDesktopFolder();
std::string GetImagesFolder();
std::string GetAudioFolder();
std::string GetVideoFolder();
std::string GetDownloadFolder();
// Empty: there is no common data folder.
std::string GetCommonDataFolder();

// Makes `folder` and its missing parents with mode 0700. Throws FolderError
// with the system's description when a part cannot be made.
void MakeFolder(std::string_view folder);

// The folder in which the media engine looks for its libraries; empty until a
// facade's init_vars sets it to the runtime folder.
std::string MediaLibrariesFolder();
void SetMediaLibrariesFolder(std::string folder);

}  // namespace taliq::folders

#endif  // TALIQ_FS_FOLDERS_H_
