/*
 * Takes a facade to a new address and decides which entries a listing shows. SetPath sends an
 * address to the first adapter that serves it when the user is signed in, and to the local file
 * system otherwise; both branches record history, queue a tfs_refresh in fRefreshList and start
 * it. GoBack and GoForward fetch an address from history_ and re-enter SetPath. fRefreshList also
 * tells AdapterInUse whether an adapter is still busy, and GetPath derives its answer from what
 * the last navigation left.
 */
#include "fs/navigation.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "foundation/process.h"
#include "foundation/services.h"
#include "foundation/text_clean.h"
#include "foundation/text_utf8.h"
#include "fs/adapter.h"
#include "fs/listing.h"
#include "fs/local_adapter.h"
#include "fs/tfs.h"

namespace taliq {
namespace {


bool SignedIn() {
  IdentityService* identity = process().uid.get();
  return identity != nullptr && identity->fauth();
}

}  // namespace

bool ShowObjectAccordingShowOptions(TMacShell& shell, TJamShellShowOptions options) {
  if ((options & soShowFiles) == 0 && !shell.IsFolder()) return false;
  if ((options & soShowHidden) == 0 && shell.IsHidden()) return false;
  TJamShellFolder special = shell.GetSpecialFolder();
  if ((options & soShowNethood) == 0 && (special == SF_NETHOOD || special == SF_NETWORK)) {
    return false;
  }
  if ((options & soShowRecycleBin) == 0) {
    if (special == SF_BITBUCKET) return false;
    if (AsciiLower(std::string_view(shell.GetobjectName()).substr(0, 6)) == "recycl" &&
        shell.IsHidden()) {
      return false;
    }
  }
  return true;
}

std::string ZELKPathToLocalPath(std::string_view zelk_path) {
  constexpr std::string_view kPrefix = "zelk://";
  // The prefix and the 16-character device identifier.
  constexpr size_t kDevicePrefixLength = 23;
  if (AsciiLower(zelk_path.substr(0, kPrefix.size())) != kPrefix) return std::string(zelk_path);
  std::string rest(zelk_path.substr(std::min(kDevicePrefixLength, zelk_path.size())));
  if (!rest.empty()) {
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (rest.front() == '/') rest.erase(0, 1);
  }
  return std::string(kVolumesRoot) + rest;
}

std::vector<TDriveInformation> ReadDriveList(TMacShell& shell) {
  std::vector<TDriveInformation> drives;
  shell.SetSpecialFolder(SF_DRIVES);
  shell.BrowseObject();
  while (shell.Next()) {
    std::string name = shell.GetobjectName();
    // Counts code points, not bytes, so a one-letter name such as "é" (2 bytes in UTF-8) is
    // dropped as well.
    if (CodePointCount(name) < 2 || name.front() == '.') continue;
    drives.push_back(TDriveInformation{name, name, 0});
  }
  return drives;
}

void tfs::SetPath(const std::string& location) {
  ReapFinishedListings();
  if (SignedIn()) {
    for (const std::shared_ptr<tfs_taliq_adapter>& adapter : fAvailAdapters) {
      if (adapter->Serves(location)) {
        NavigateRemote(adapter, location);
        return;
      }
    }
  }
  NavigateLocal(location);
}

void tfs::NavigateRemote(const std::shared_ptr<tfs_taliq_adapter>& adapter,
                         const std::string& location) {
  fAdapter = adapter;
  // NewURI has to be read before it is overwritten below; history gets the requested location, not
  // this address.
  std::string last = adapter->NewURI.empty() ? location : adapter->NewURI;
  SetLastURI(last);
  history_.Record(location);
  if (OnAddressChanged) OnAddressChanged(last, fAdapter.get());
  // An older listing may still be working on this adapter; the new listing
  // then takes it over once that one has gone (fs/listing.h).
  if (!AdapterInUse(adapter.get(), nullptr)) {
    adapter->fAdapterListingAvailable = false;
    adapter->NewURI = location;
  }
  fLocal = false;
  isRemotePath = true;
  fLastRemotePath = location;
  auto listing = std::make_shared<tfs_refresh>(fLocalAdapter, adapter, this, false, fShowOptions);
  fRefreshList.push_back(listing);
  listing->Start(location);
}

void tfs::NavigateLocal(const std::string& location) {
  isRemotePath = false;
  fLastRemotePath.clear();
  fAdapter = fLocalAdapter;
  fSpecialURI.clear();
  fLocal = true;
  std::shared_ptr<tfs_refresh> listing;
  try {
    history_.Record(location);
    if (OnAddressChanged) OnAddressChanged(LastURI(), fAdapter.get());
    fLocalAdapter->fAdapterListingAvailable = false;
    listing = std::make_shared<tfs_refresh>(fLocalAdapter, fAdapter, this, true, fShowOptions);
    if (location == folders::GetDesktopFolder()) {
      listing->Shell.SetSpecialFolder(SF_DESKTOP);
      shell.SetSpecialFolder(SF_DESKTOP);
    } else {
      listing->Shell.SetFolder(location);
      shell.SetFolder(location);
    }
    // The facade's enumerator and the listing's own are both filled on this thread, before Start.
    // TMacShell allows one thread at a time, so the two are kept apart, and GetPath can answer
    // from the facade's one at once.
    shell.BrowseObject();
    listing->Shell.BrowseObject();
    fRefreshList.push_back(listing);
    SetLastURI(shell.GetFolder());
  } catch (const std::exception&) {
    std::string start = location;
    std::string lowered = AsciiLower(location);
    // The address is lowered first, so an element whose Name holds ASCII capitals never matches.
    // OriginalName supplies the spelling that is started here and later returned by GetPath.
    for (const xIItemIdList& element : fSystemWideElements) {
      if (element.Name == lowered) {
        fSpecialURI = element.OriginalName;
        start = fSpecialURI;
        break;
      }
    }
    // Null when the failure came before the listing was made, for instance from OnAddressChanged;
    // then nothing is started.
    if (!listing) return;
    // A listing that never joined the list would wait for its turn forever.
    if (std::find(fRefreshList.begin(), fRefreshList.end(), listing) == fRefreshList.end()) {
      fRefreshList.push_back(listing);
    }
    listing->Start(start);
    return;
  }
  listing->Start(location);
}

std::string tfs::GetPath() {
  if (isRemotePath) return fLastRemotePath;
  if (!fSpecialURI.empty()) return fSpecialURI;
  // An empty folder has no entry to take the folder from; it is still the
  // folder shown, and where a drop into it must go.
  std::string folder = shell.GetFolder();
  return folder.empty() ? shell.folder() : folder;
}

// Unlike SetPath, this does not ask whether the user is signed in. The pointer is borrowed:
// fAvailAdapters shares ownership of the adapter, and the caller gets no share.
tfs_taliq_adapter* tfs::LocationRemoteAddress(const std::string& path) const {
  for (const std::shared_ptr<tfs_taliq_adapter>& adapter : fAvailAdapters) {
    if (adapter->Serves(path)) return adapter.get();
  }
  return nullptr;
}

void tfs::GoBack() {
  std::string location;
  if (!history_.StepBack(location)) return;
  if (fRefreshList.empty() && OnClear) OnClear(this);
  SetPath(location);
}

void tfs::GoForward() {
  std::string location;
  if (!history_.StepForward(location)) return;
  if (fRefreshList.empty() && OnClear) OnClear(this);
  SetPath(location);
}

void tfs::DriversRefresh() {
  if (!OnDrivesRefresh) return;
  std::vector<TDriveInformation> previous;
  previous.swap(fDrives);
  // A scratch enumerator: the facade's own one keeps the current folder, so
  // GetPath does not change under the views.
  TMacShell volumes;
  std::vector<TDriveInformation> found = ReadDriveList(volumes);
  // The swap left fDrives empty, so with fIncludeDrives off the handler is called once, when the
  // drives vanish from the list, and not again while it stays empty.
  if (fIncludeDrives) fDrives = std::move(found);
  if (fDrives != previous) OnDrivesRefresh(this);
}

bool tfs::AdapterInUse(const tfs_taliq_adapter* adapter, const TThread* except) const {
  for (const std::shared_ptr<TThread>& thread : fRefreshList) {
    if (thread.get() == except) continue;
    // The list holds plain TThread pointers; entries that are not listings give null and are
    // passed over. A null `except` leaves no listing out.
    auto* listing = dynamic_cast<const tfs_refresh*>(thread.get());
    if (listing != nullptr && listing->Adapter() == adapter) return true;
  }
  return false;
}

}  // namespace taliq
