#include "fs/tfs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "foundation/application_table.h"
#include "foundation/thread.h"
#include "fs/adapter_list.h"
#include "fs/local_adapter.h"
#include "platform/unique_fd.h"

namespace taliq {
namespace {

using Fd = platform::UniqueFd;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool IsRegularFile(const std::string& path, struct stat* info) {
  return stat(path.c_str(), info) == 0 && S_ISREG(info->st_mode);
}

}  // namespace

tfs::tfs() {
  AdapterSettings settings;
  settings.ID = "local";
  settings.Access = kReadWriteAccess;
  fLocalAdapter = std::make_shared<tfs_local_adapter>(this, settings);
  fLocalAdapter->Type = ltMac;
  fLocal = true;

  if (CurrentApplicationID.load() == kSetupApplicationID) {
    std::string application = folders::GetApplicationFolder();
    struct stat info {};
    if (stat(application.c_str(), &info) != 0) folders::MakeFolder(application);
  }

  SystemLinks();

  std::string cache = folders::GetApplicationCacheFolder();
  for (const char* name : {"DHTnodes.dat", "ShareH.dat", "ShareL.dat"}) {
    ::unlink((cache + name).c_str());
  }

  // Last, so that a failure above never leaves a timer pointing at a facade
  // that was not made.
  if (platform::MainThread* loop = platform::InstalledMainThread()) {
    fErrorsControl = loop->StartTimer(kErrorTimerInterval, [this] { CheckForErrors(); });
  }
}

tfs::~tfs() {
  // Listings read the facade inside their synchronised steps; they must all
  // have ended before any of it goes away. WaitFor on the main thread keeps
  // serving those steps, so a listing inside one is never left hanging. The
  // list is emptied first: a listing that leaves while we wait then finds
  // itself gone from it and raises nothing.
  // A remote request that hangs (a silent server) would hold its listing for
  // the whole time-out; interrupting the adapters ends such requests at once.
  for (const std::shared_ptr<tfs_taliq_adapter>& adapter : fAvailAdapters) adapter->Interrupt();
  std::list<std::shared_ptr<TThread>> listings;
  listings.swap(fRefreshList);
  listings.splice(listings.end(), finished_listings_);
  for (const std::shared_ptr<TThread>& listing : listings) listing->Terminate();
  for (const std::shared_ptr<TThread>& listing : listings) listing->WaitFor();
  listings.clear();
  if (fErrorsControl != 0) {
    if (platform::MainThread* loop = platform::InstalledMainThread()) {
      loop->StopTimer(fErrorsControl);
    }
    fErrorsControl = 0;
  }
}

void tfs::init_vars() {
  cambiato_manual_folder_share = false;
  cambiato_setting_autoscan = false;
  changed_download_hashes = false;
  ShareScans = 0;
  indexing = false;
  folders::SetMediaLibrariesFolder(folders::GetRuntimeFolder());
}

void tfs::CopyFile(const std::string& location, const std::string& destination, bool overwrite) {
  struct stat source_info {};
  if (!IsRegularFile(location, &source_info)) return;
  struct stat target_info {};
  bool target_exists = stat(destination.c_str(), &target_info) == 0;
  if (target_exists && !overwrite) return;
  // Truncating the destination would empty the source when both are one file.
  if (target_exists && target_info.st_dev == source_info.st_dev &&
      target_info.st_ino == source_info.st_ino) {
    return;
  }

  Fd source(::open(location.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) ThrowErrno("Cannot open " + location);
  // Others may go on reading the source, but not write it while it is copied.
  if (::flock(source.get(), LOCK_SH | LOCK_NB) != 0) ThrowErrno("Cannot open " + location);
  Fd target(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (target.get() < 0) ThrowErrno("Cannot create " + destination);
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(source.get(), buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowErrno("Cannot read " + location);
    if (got == 0) break;
    ssize_t written = 0;
    while (written < got) {
      ssize_t n = ::write(target.get(), buffer + written, static_cast<size_t>(got - written));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowErrno("Cannot write " + destination);
      written += n;
    }
  }
  if (target.Close() != 0) ThrowErrno("Cannot write " + destination);
}

std::string tfs::URIToCachedPath(std::string_view full_path, std::string_view ext) {
  IdentityService* identity = process().uid.get();
  if (identity == nullptr) throw std::logic_error("URIToCachedPath needs the identity store");
  return folders::GetApplicationCacheFolder() + identity->PINToCache(full_path) + std::string(ext);
}

std::string tfs::MyGetTempFile(std::string_view prefix) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string name = (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
  if (name.back() != '/') name += '/';
  name += "taliq-XXXXXX";
  name += prefix;
  // The suffix goes to mkstemps so the name handed back is the very file it made with O_EXCL.
  int fd = mkstemps(name.data(), static_cast<int>(prefix.size()));
  if (fd < 0) ThrowErrno("Cannot make a temporary file");
  ::close(fd);
  return name;
}

void tfs::ExportObjectToFile(std::string_view name, const std::string& path) {
  WriteProgramResource(name, path);
}

void tfs::SetRaisedError(const std::string& message, const std::string& location_id) {
  std::lock_guard lock(shared_mutex_);
  fRaisedErrorMsg = message;
  fRaisedErrorMsgID = location_id;
}

std::string tfs::RaisedErrorMsg() const {
  std::lock_guard lock(shared_mutex_);
  return fRaisedErrorMsg;
}

std::string tfs::RaisedErrorMsgID() const {
  std::lock_guard lock(shared_mutex_);
  return fRaisedErrorMsgID;
}

void tfs::CheckForErrors() {
  // The handler may run a nested loop (a message box); the timer must not
  // report again from inside it.
  if (checking_errors_) return;
  ReapFinishedListings();
  checking_errors_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{checking_errors_};

  std::string message;
  std::string location_id;
  {
    // Taken and cleared together, so a failure stored while OnError runs is
    // kept for the next tick instead of being cleared unseen.
    std::lock_guard lock(shared_mutex_);
    if (fRaisedErrorMsgID.empty()) return;
    message = std::move(fRaisedErrorMsg);
    location_id = std::move(fRaisedErrorMsgID);
    fRaisedErrorMsg.clear();
    fRaisedErrorMsgID.clear();
  }
  DoRaiseRemoteError(message, location_id);
}

void tfs::DoRaiseRemoteError(const std::string& message, const std::string& location_id) {
  if (OnError) OnError(message, location_id);
  ConnectButtonHook button = InstalledConnectButtonHook();
  AccountLocations* rows = InstalledAccountLocations();
  tfs* main_fs = MainFS();
  if (!button || rows == nullptr || main_fs == nullptr) return;
  for (int32_t row = 0; row < rows->locations(); ++row) {
    if (rows->GetLocationByIndexValue(row, "location_id") != location_id) continue;
    for (const std::shared_ptr<tfs_taliq_adapter>& adapter : main_fs->fAvailAdapters) {
      if (adapter->fID != location_id) continue;
      if (adapter->Connected()) {
        button(location_id, "Disconnect", "red");
      } else {
        button(location_id, "Connect", "green");
      }
    }
  }
}

void tfs::ReapFinishedListings() {
  for (auto it = finished_listings_.begin(); it != finished_listings_.end();) {
    if ((*it)->Finished()) {
      (*it)->WaitFor();
      it = finished_listings_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string tfs::LastURI() const {
  std::lock_guard lock(shared_mutex_);
  return fLastURI;
}

void tfs::SetLastURI(const std::string& uri) {
  std::lock_guard lock(shared_mutex_);
  fLastURI = uri;
}

void tfs::SetLastModifiedItem(const std::string& full_path) {
  std::lock_guard lock(shared_mutex_);
  fLastModifiedItem = full_path;
}

std::string tfs::LastModifiedItem() const {
  std::lock_guard lock(shared_mutex_);
  return fLastModifiedItem;
}

tfs_taliq_adapter* tfs::LocalAdapter() { return fLocalAdapter.get(); }

void tfs::FireItemRemovedByName(const std::string& full_name) {
  if (OnItemRemovedByName) OnItemRemovedByName(full_name);
}

void tfs::FireNewRemoteItemAvailable(const RemoteItemNotice& notice) {
  if (OnNewRemoteItemAvailable) OnNewRemoteItemAvailable(notice);
}

void RegisterFileSystemFactory(tprocess& process) {
  process.factories.fs = []() -> std::unique_ptr<FileSystemService> {
    return std::make_unique<tfs>();
  };
}

tfs* MainFS() { return dynamic_cast<tfs*>(process().fs.get()); }
tfs* PopupFS() { return dynamic_cast<tfs*>(process().fs_popup.get()); }

}  // namespace taliq
