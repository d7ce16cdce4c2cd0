// tfs: the file-system facade. The process object makes two (`fs` for the main
// windows, `fs_popup` for the file pop-up) through the factory that
// RegisterFileSystemFactory installs. A facade owns its local-disk adapter,
// its enumerator of the current local folder (`shell`), its history, its list
// of running folder listings, its drive list and its 200 ms error timer; it
// answers the well-known folders (fs/folders.h), converts location types
// (fs/location_type.h) and does a few small file operations.
//
// Navigation (SetPath, the single way to move) chooses the adapter of the
// new location, records it in the history, raises OnAddressChanged and
// starts a folder listing (fs/listing.h). While a user is signed in, the
// facade's AvailAdapters, rebuilt from the account's location rows
// (fs/adapter_list.h), serve the locations that their addresses begin.
//
// Adapters do not raise their failures: they store a message and their
// location id (SetRaisedError) from any thread, and the error timer hands the
// pair to OnError on the main thread.
//
// Events are std::function members, empty when nobody listens; they are
// raised on the main thread.
//
// Ownership: the facade owns its enumerator and its listings; it shares the
// ownership of its local adapter and of the adapters of AvailAdapters with
// the listings that use them, so an adapter dropped from the list lives
// until its last listing ends. Listings that have ended are joined and
// freed on the next navigation or error-timer tick; the destructor stops
// and joins the rest (serving their synchronous calls meanwhile) before it
// frees anything they use.
//
// Threads: construct, destroy and use on the main thread (the error timer is
// started on the installed platform::MainThread, when one is installed). The
// folder getters, URIToCachedPath, the location-type conversions and the
// AdapterHost members marked "any thread" may be called from any thread.
#ifndef TALIQ_FS_TFS_H_
#define TALIQ_FS_TFS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/process.h"
#include "foundation/services.h"
#include "fs/adapter_host.h"
#include "fs/folders.h"
#include "fs/history.h"
#include "fs/location_type.h"
#include "fs/mac_shell.h"
#include "fs/navigation.h"
#include "platform/main_thread.h"

namespace taliq {

class TThread;
class tfs_taliq_adapter;
class tfs_local_adapter;
class tfs_refresh;

enum class TJamCopyMode : uint8_t { cmDefault, cmCopy, cmMove, cmLink };

// A special shell element; nothing fills the list on this platform.
struct xIItemIdList {
  std::string OriginalName;
  std::string Name;
};

// Event types; `Sender` is the object that raises the event.
using TFsNotifyEvent = std::function<void(void* Sender)>;
using TOnNewItemAvailable =
    std::function<void(tfs_taliq_adapter* Adapter, void* Sender, TMacShell* SystemShell,
                       const std::string& ImageStream)>;
using TOnNewRemoteItemAvailable = std::function<void(const RemoteItemNotice& notice)>;
using TOnItemRenamed = std::function<void(tfs_taliq_adapter* Adapter, TZEMResourceType Element,
                                          const std::string& OldPath, const std::string& NewPath)>;
using TOnItemAvailable = std::function<bool(const std::string& FullName)>;
using TOnAddressChanged =
    std::function<void(const std::string& FullName, tfs_taliq_adapter* Adapter)>;
using TOnItemRemoved = std::function<void(void* Sender, TMacShell* SystemShell)>;
using TOnItemRemovedByName = std::function<void(const std::string& FullName)>;
using TOnItemCrypted =
    std::function<void(const std::string& FullName, const std::string& CryptedName)>;
using TOnErrorEvent =
    std::function<void(const std::string& ErrorMsg, const std::string& LocationID)>;
using TOnLargeIconAvailable = std::function<void(intptr_t Tag, const std::string& Ms)>;
using TDownloadCompleted = std::function<void(const std::string& FullName)>;
using TOnMainPathChanged =
    std::function<void(tfs_taliq_adapter* Adapter, const std::string& NewPath)>;
using TOnServiceAliasChanged =
    std::function<void(tfs_taliq_adapter* Adapter, const std::string& NewName)>;

// The error timer's interval.
inline constexpr std::chrono::milliseconds kErrorTimerInterval{200};

class tfs : public FileSystemService, public AdapterHost {
 public:
  // Makes the local adapter, the application folder (setup program only, when
  // missing), the enumerator and the error timer, and deletes "DHTnodes.dat",
  // "ShareH.dat" and "ShareL.dat" from the cache folder (which it makes).
  tfs();
  // Stops and joins the running listings, stops the timer, frees the rest.
  ~tfs() override;
  tfs(const tfs&) = delete;
  tfs& operator=(const tfs&) = delete;

  // Clears the scanner flags and counters and publishes the runtime folder as
  // the media libraries' folder.
  void init_vars() override;

  // Well-known folders (fs/folders.h); each ends in "/". Any thread.
  std::string GetApplicationFolder() override { return folders::GetApplicationFolder(); }
  std::string GetApplicationCacheFolder() { return folders::GetApplicationCacheFolder(); }
  std::string GetSyncFolder() override { return folders::GetSyncFolder(); }
  std::string GetTransactionsFolder() override { return folders::GetTransactionsFolder(); }
  std::string GetRuntimeFolder() { return folders::GetRuntimeFolder(); }
  std::string GetProductFolder() { return folders::GetProductFolder(); }
  std::string GetDocumentsFolder() { return folders::GetDocumentsFolder(); }
  std::string GetDesktopFolder() { return folders::GetDesktopFolder(); }
  std::string GetDesktopUserFolder() { return folders::GetDesktopFolder(); }
  std::string GetImagesFolder() { return folders::GetImagesFolder(); }
  std::string GetAudioFolder() { return folders::GetAudioFolder(); }
  std::string GetVideoFolder() { return folders::GetVideoFolder(); }
  std::string GetDownloadFolder() { return folders::GetDownloadFolder(); }
  std::string GetHomeFolder() { return folders::GetHomeFolder(); }
  std::string GetCommonDataFolder() { return folders::GetCommonDataFolder(); }

  // Location types (fs/location_type.h). Any thread.
  static std::string LocationToStr(TZEMLocationType type) { return taliq::LocationToStr(type); }
  static TZEMLocationType StrToLocation(std::string_view name) {
    return taliq::StrToLocation(name);
  }
  static int32_t LocationTypeToInt(TZEMLocationType type) { return taliq::LocationTypeToInt(type); }
  static TZEMLocationType IntToLocationType(int32_t index_id) {
    return taliq::IntToLocationType(index_id);
  }

  // Copies the file `location` to `destination` when `location` is a file and
  // either `overwrite` is set or `destination` does not exist; otherwise does
  // nothing. A destination that is the source file itself is left alone. The
  // source is held under a shared lock while it is copied. Throws
  // std::system_error when a file cannot be read or written, or when another
  // holder keeps the source locked for writing.
  static void CopyFile(const std::string& location, const std::string& destination, bool overwrite);

  // The cache folder + the identity store's cache name of `full_path` + `ext`.
  // Throws std::logic_error while the process has no identity store. Any thread.
  std::string URIToCachedPath(std::string_view full_path, std::string_view ext);

  // The name of a new empty temporary file of mode 0600, made with mkstemps in
  // $TMPDIR or /tmp, whose name ends in `prefix` (a suffix such as ".tmp").
  // Throws std::system_error when no file can be made.
  static std::string MyGetTempFile(std::string_view prefix);

  // Writes the program resource `name` to `path`, replacing it; throws
  // EResNotFound for a name the program does not carry (the file untouched).
  void ExportObjectToFile(std::string_view name, const std::string& path) override;

  // Navigation. Main thread.

  // Makes `location` the current location (the write side of `uri`): picks
  // the adapter whose address begins it while a user is signed in, else the
  // local adapter; records the history; raises OnAddressChanged; starts a
  // listing. Never raises to the caller.
  void SetPath(const std::string& location);
  // The current location (the read side of `uri`): the last remote location
  // while one is shown, else the special location when set, else the folder
  // of the enumerator's current item.
  std::string GetPath();
  std::string uri() { return GetPath(); }
  // The first adapter of AvailAdapters whose non-empty address begins
  // `path`; null when none.
  tfs_taliq_adapter* LocationRemoteAddress(const std::string& path) const;
  bool isBackAvailable() const { return history_.isBackAvailable(); }
  bool isForwardAvailable() const { return history_.isForwardAvailable(); }
  // Move one entry back / forward in the history and navigate there;
  // nothing at the first / last entry.
  void GoBack();
  void GoForward();
  // Whether the enumerator's current item is listed under `options`.
  static bool ShowObjectAccordingShowOptions(TMacShell& shell, TJamShellShowOptions options) {
    return taliq::ShowObjectAccordingShowOptions(shell, options);
  }
  static std::string ZELKPathToLocalPath(std::string_view zelk_path) {
    return taliq::ZELKPathToLocalPath(zelk_path);
  }
  // Rebuilds the drive list from the volumes and raises OnDrivesRefresh once
  // when it changed; nothing at all while OnDrivesRefresh is not assigned.
  // The facade's own enumerator keeps its folder.
  void DriversRefresh();

  // The adapter list. Main thread.

  // Rebuilds AvailAdapters from the installed account rows
  // (fs/adapter_list.h): keeps the adapters of rows that still qualify (in
  // their old order, then new ones in row order) and drops the others.
  // While nobody is signed in it stops the listings of the account's
  // adapters, returns the facade to its local adapter and empties the list.
  // An exception from an adapter's constructor passes to the caller with the
  // list as far as it was built.
  void DoUpdateRemoteServices();
  // The adapter at `index`; null when out of range.
  tfs_taliq_adapter* GetAdapterByIndex(int32_t index) const;
  // Replaces the adapter at `index` when in range and `value` is not null.
  void SetAdapterByIndex(int32_t index, std::shared_ptr<tfs_taliq_adapter> value);

  // The display name of the enumerator's current item; empty without one.
  std::string GetObjectName() { return shell.GetobjectName(); }
  std::string GetShellObjectName() { return shell.GetobjectName(); }
  void SetObjectName(const std::string& name) { shell.SetobjectName(name); }

  // Shell operations that have nothing to do on this platform; they stay
  // callable for the file operations of the windows.
  void SystemLinks() {}
  void ShowNetConnectionDialog() {}
  void InvokeContextMenuCommand(const std::string&) {}
  std::string ShowContextMenu(int32_t, int32_t) { return std::string(); }

  // Stores a pending adapter failure (a later one replaces an earlier one not
  // yet reported). Any thread.
  void SetRaisedError(const std::string& message, const std::string& location_id) override;
  std::string RaisedErrorMsg() const;

  // The error timer's handler: reports a pending failure to OnError once and
  // clears it. Main thread.
  void CheckForErrors();

  // AdapterHost.
  std::string LastURI() const override;
  std::string RaisedErrorMsgID() const override;
  void SetLastModifiedItem(const std::string& full_path) override;
  tfs_taliq_adapter* LocalAdapter() override;
  bool HasItemRemovedByName() const override { return static_cast<bool>(OnItemRemovedByName); }
  bool HasNewRemoteItemAvailable() const override {
    return static_cast<bool>(OnNewRemoteItemAvailable);
  }
  void FireItemRemovedByName(const std::string& full_name) override;
  void FireNewRemoteItemAvailable(const RemoteItemNotice& notice) override;

  void SetLastURI(const std::string& uri) override;
  std::string LastModifiedItem() const;

  tfs_local_adapter* local() { return fLocalAdapter.get(); }
  tfs_taliq_adapter* Adapter() { return fAdapter.get(); }
  // The account's other devices and storage services; empty until a
  // signed-in account's locations are turned into adapters.
  const std::vector<std::shared_ptr<tfs_taliq_adapter>>& AvailAdapters() const {
    return fAvailAdapters;
  }
  // Running folder listings, oldest first. Main thread.
  std::list<std::shared_ptr<TThread>>& RefreshList() { return fRefreshList; }
  std::vector<TDriveInformation>& drives() { return fDrives; }
  const std::vector<std::string>& History() const { return history_.entries(); }
  int32_t HistoryIndex() const { return history_.index(); }
  bool HistorySliding() const { return history_.sliding(); }
  bool IsLocal() const { return fLocal; }
  std::string SpecialURI() const { return fSpecialURI; }
  bool Thumbnails() const { return fThumbnails; }
  bool IncludeDrives() const { return fIncludeDrives; }
  void SetIncludeDrives(bool value) { fIncludeDrives = value; }
  bool IncludeRemovableDrives() const { return fIncludeRemovableDrives; }
  void SetIncludeRemovableDrives(bool value) { fIncludeRemovableDrives = value; }
  TJamShellShowOptions ShowOptions() const { return fShowOptions; }
  void SetShowOptions(TJamShellShowOptions options) { fShowOptions = options; }
  TJamCopyMode CopyMode() const { return fCopyMode; }
  bool ErrorTimerRunning() const { return fErrorsControl != 0; }

  // Events.
  TFsNotifyEvent OnClear;
  TFsNotifyEvent OnRefreshing;
  TFsNotifyEvent OnRefreshingFinished;
  TOnLargeIconAvailable OnLargeIconAvailable;
  TDownloadCompleted OnDownloadCompleted;
  TOnMainPathChanged OnMainPathChanged;
  TOnNewItemAvailable OnNewItemAvailable;
  TOnNewItemAvailable OnItemUpdated;
  TOnNewRemoteItemAvailable OnNewRemoteItemAvailable;
  TOnItemRenamed OnItemRenamed;
  TOnItemAvailable OnItemAvailable;
  TOnAddressChanged OnAddressChanged;
  TOnItemRemoved OnItemRemoved;
  TOnItemRemovedByName OnItemRemovedByName;
  TFsNotifyEvent OnUpdateView;
  TOnItemCrypted OnItemCrypted;
  TOnErrorEvent OnError;
  TFsNotifyEvent OnDrivesRefresh;
  TOnServiceAliasChanged OnServiceAliasChanged;

  // State kept here for other subsystems.
  std::string app_path;  // not set by the facade
  std::atomic<bool> indexing{false};
  std::atomic<bool> need_rescan{false};
  std::atomic<uint32_t> scan_start_time{0};
  std::atomic<bool> changed_download_hashes{false};
  std::atomic<uint32_t> ShareScans{0};
  std::atomic<bool> cambiato_manual_folder_share{false};
  std::atomic<bool> cambiato_setting_autoscan{false};
  std::atomic<bool> want_stop_autoscan{false};

  // The facade's own enumerator of the current local folder.
  TMacShell shell;
  bool isRemotePath = false;
  std::string fLastRemotePath;

 private:
  friend class tfs_refresh;

  // Raises OnError with the pair when it is assigned, then shows the
  // location's connect button state through the settings window's hook.
  void DoRaiseRemoteError(const std::string& message, const std::string& location_id);
  // The two branches of SetPath.
  void NavigateRemote(const std::shared_ptr<tfs_taliq_adapter>& adapter,
                      const std::string& location);
  void NavigateLocal(const std::string& location);
  // Whether a listing other than `except` still uses `adapter`.
  bool AdapterInUse(const tfs_taliq_adapter* adapter, const TThread* except) const;
  // Stops the listings that use an adapter of AvailAdapters, waits for them
  // and returns the facade to its local adapter.
  void LeaveAvailAdapters();
  // Joins and frees the listings that have left RefreshList.
  void ReapFinishedListings();

  std::shared_ptr<tfs_local_adapter> fLocalAdapter;
  std::shared_ptr<tfs_taliq_adapter> fAdapter;
  std::vector<std::shared_ptr<tfs_taliq_adapter>> fAvailAdapters;
  platform::TimerId fErrorsControl = 0;
  bool checking_errors_ = false;
  std::list<std::shared_ptr<TThread>> fRefreshList;
  // Listings that have left fRefreshList and end on their own.
  std::list<std::shared_ptr<TThread>> finished_listings_;
  std::vector<xIItemIdList> fSystemWideElements;
  std::vector<TDriveInformation> fDrives;
  TNavigationHistory history_;
  std::string fSpecialURI;

  bool fShowSystemFiles = false;
  bool fShowHiddenFiles = false;
  bool fIncludeRemovableDrives = true;
  bool fShowFolders = true;
  bool fShowParentFolder = false;
  bool fIncludeMyDocuments = true;
  bool fIncludeDrives = true;
  bool fThumbnails = true;
  bool fShowOverlayIcons = true;
  bool fIsUpdating = false;
  bool fLocal = false;
  TJamShellShowOptions fShowOptions = soShowNethood | soShowRecycleBin | soShowFiles;
  TJamCopyMode fCopyMode = TJamCopyMode::cmDefault;

  // Written by adapters on any thread, read on the main thread.
  mutable std::mutex shared_mutex_;
  std::string fLastURI;
  std::string fRaisedErrorMsg;
  std::string fRaisedErrorMsgID;
  std::string fLastModifiedItem;
};

// Makes `process` build its file systems (`fs`, `fs_popup`) as tfs facades.
void RegisterFileSystemFactory(tprocess& process);

// The process's facades as tfs; null while the slot is empty or holds
// another kind of file system. Main thread.
tfs* MainFS();
tfs* PopupFS();

}  // namespace taliq

#endif  // TALIQ_FS_TFS_H_
