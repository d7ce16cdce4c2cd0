/*
 * Lists one folder on a thread of its own and hands the entries to the facade on the main thread.
 * Start wakes the thread; each round of Execute then asks on the main thread whether this listing
 * stands first in the facade's list, and only then makes one local or adapter pass. A waiting
 * listing asks the first one to stop. Passes deliver in limited blocks, so the main thread is not
 * held for long and a newer listing can take over between entries. At the end the thread moves
 * itself from the active list to the finished ones.
 */
#include "fs/listing.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/process.h"
#include "foundation/services.h"
#include "fs/listing_thumbnail.h"
#include "fs/local_adapter.h"
#include "fs/tfs.h"
#include "platform/main_thread.h"

namespace taliq {

tfs_refresh::tfs_refresh(std::shared_ptr<tfs_local_adapter> local_adapter,
                         std::shared_ptr<tfs_taliq_adapter> adapter, tfs* parent, bool local,
                         TJamShellShowOptions show_options)
    : fAdapter(std::move(adapter)),
      fLocalAdapter(std::move(local_adapter)),
      fParent(parent),
      isLocal(local),
      fShowOptions(show_options) {
  Shell.ShowErrorMessages = false;
  Shell.FileSystemOnly = false;
}

tfs_refresh::~tfs_refresh() {
  // The thread uses the members of this object, so it must have ended before they are destroyed.
  Terminate();
  WaitFor();
}

void tfs_refresh::Start(const std::string& location) {
  location_ = location;
  // Called before the thread wakes, so the facade hears of the new address before any entry of it.
  if (fParent->OnAddressChanged) fParent->OnAddressChanged(location, fParent->Adapter());
  Resume();
}

// Serves the closing step of Execute, which must run although the thread has been told to
// terminate. It therefore goes to the main thread directly instead of through Synchronize. Without
// an installed main thread the step is dropped.
void tfs_refresh::SynchronizeAlways(const std::function<void()>& step) {
  platform::MainThread* main_thread = platform::InstalledMainThread();
  if (main_thread == nullptr) return;
  main_thread->RunSync(step);
}

void tfs_refresh::Execute() {
  MS.clear();
  scratch_entries_.clear();
  masks_.clear();
  while (!Terminated()) {
    if (!Synchronize([this] { CheckRefreshOrder(); })) break;
    bool worked = false;
    if (fRefreshing) {
      try {
        if (isLocal) {
          worked = LocalPass();
        } else if (fAdapter) {
          worked = AdapterPass();
        }
      } catch (const std::exception&) {
        // A failed pass is abandoned; the next one goes on with what follows.
        worked = false;
      }
    }
    // A listing with nothing to do (waiting for its turn or for its
    // adapter) must not keep the main thread busy.
    if (!worked && !Terminated()) Sleep(1);
  }
  scratch_entries_.clear();
  masks_.clear();
  MS.clear();
  SynchronizeAlways([this] { UpdateRefreshOrder(); });
}

bool tfs_refresh::LocalPass() {
  block_.clear();
  const uint32_t started = GetTickCount();
  bool ended = false;
  // A pass ends when the block is full, its time is up or the folder has no more items. The time
  // is checked after an item is added, so a slow thumbnail still leaves the pass with one item to
  // deliver.
  while (block_.size() < kListingBlockItems && !Terminated()) {
    if (!Shell.Next()) {
      ended = true;
      break;
    }
    if (!ShowObjectAccordingShowOptions(Shell, fShowOptions)) continue;
    // Only the index is kept, as Shell stands on one item at a time; DoNewItemsAvailable moves it
    // back to each. The thumbnail is loaded here, off the main thread.
    block_.push_back({Shell.item_index(), LoadItemThumbnail(Shell.GetFullPath(), signed_in_)});
    if (GetTickCount() - started >= kListingBlockMs) break;
  }
  if (!block_.empty()) Synchronize([this] { DoNewItemsAvailable(); });
  block_.clear();
  // This must follow the hand-over: Superseded is true for a terminated thread, so an earlier
  // Terminate would drop the last block.
  if (ended) Terminate();
  return true;
}

bool tfs_refresh::AdapterPass() {
  // The adapter's state is copied on the main thread, and the decisions below use that one copy.
  Synchronize([this] { isAdapterRefreshing(); });
  if (Terminated()) return true;
  // Nothing is running, ready or reported as failed, so the listing still has to be requested, or
  // the connection made first.
  if (!AdapterRefreshing && !AdapterListingAvailable && fParent->RaisedErrorMsgID().empty()) {
    fAdapter->DirectoryListing.clear();
    fAdapter->DirectoryListingIndex = -1;
    if (adapter_connected_) {
      fAdapter->CollectDirectoryEntries(adapter_uri_, std::string(), scratch_entries_, false,
                                        masks_, std::string());
      return true;
    }
    // An adapter that connects in the background is asked again after a
    // pause rather than in a tight loop.
    try {
      fAdapter->Connect();
    } catch (const std::exception&) {
      // A connection that failed outright (the S3 and Azure adapters throw
      // after reporting it) ends the listing, as a reported failure does
      // below; polling the unconnected adapter would wait for nothing.
      Synchronize([this] { DoDisconnectRemoteAdapter(); });
      Terminate();
      return true;
    }
    return false;
  }
  if (AdapterListingAvailable) {
    MS.clear();
    bool handed = false;
    bool superseded = false;
    // Both answers come from the same step on the main thread. No entry handed over can mean that
    // all were delivered or that a newer listing waits, and only the first may end this listing as
    // complete.
    Synchronize([this, &handed, &superseded] {
      handed = DoNewRemoteItemsAvailable();
      superseded = Superseded();
    });
    if (handed) return true;
    // A newer listing is about to ask this one to stop.
    if (superseded || Terminated()) return false;
    if (adapter_connected_) {
      Terminate();
      return true;
    }
    return false;
  }
  if (fAdapter->DirectoryListing.empty()) {
    Synchronize([this] { DoDisconnectRemoteAdapter(); });
    Terminate();
    return true;
  }
  return false;
}

void tfs_refresh::CheckRefreshOrder() {
  bool was_refreshing = fRefreshing;
  fRefreshing = false;
  IdentityService* identity = process().uid.get();
  signed_in_ = identity != nullptr && identity->fauth();
  std::list<std::shared_ptr<TThread>>& list = fParent->fRefreshList;
  if (list.empty()) return;
  TThread* first = list.front().get();
  if (first == this) {
    fRefreshing = true;
    // Done once, when the turn begins. Repeating TakeOverAdapter each round would clear the ready
    // flag again and the entries would never be delivered.
    if (!was_refreshing) {
      if (!isLocal) TakeOverAdapter();
      if (fParent->OnRefreshing) fParent->OnRefreshing(this);
    }
    return;
  }
  // It has already been told to stop; this listing waits until it takes itself off the list.
  if (first->Terminated()) return;
  if (fParent->OnRefreshing) fParent->OnRefreshing(this);
  // With A, B and C in the list, A is stopped first. B then comes to the front, and C stops it in
  // turn, so the newest one remains.
  first->Terminate();
}

void tfs_refresh::TakeOverAdapter() {
  if (!fAdapter) return;
  // Entries left from the listing before must not pass for this one's. The address set next comes
  // back as adapter_uri_ when the entries are collected.
  fAdapter->fAdapterListingAvailable = false;
  fAdapter->NewURI = location_;
}

void tfs_refresh::UpdateRefreshOrder() {
  std::list<std::shared_ptr<TThread>>& list = fParent->fRefreshList;
  auto it = std::find_if(list.begin(), list.end(),
                         [this](const std::shared_ptr<TThread>& t) { return t.get() == this; });
  if (it == list.end()) return;
  // Another listing is waiting, so the view is told to clear before that one delivers.
  if (list.size() > 1 && fParent->OnClear) fParent->OnClear(this);
  // The facade keeps this listing until its thread has ended, then joins it.
  fParent->finished_listings_.push_back(*it);
  // The copy made above keeps this object alive. Were this the last reference, the destructor
  // would wait for a thread that is itself waiting for this step.
  list.erase(it);
  if (fAdapter) fAdapter->fRefreshing = false;
  if (fParent->OnRefreshingFinished) fParent->OnRefreshingFinished(this);
}

void tfs_refresh::DoNewItemAvailable() {
  if (fParent->OnNewItemAvailable) {
    fParent->OnNewItemAvailable(fLocalAdapter.get(), &Shell, &Shell, MS);
  }
}

bool tfs_refresh::Superseded() const {
  if (Terminated()) return true;
  const std::list<std::shared_ptr<TThread>>& list = fParent->fRefreshList;
  // The last in the list is the newest. An empty list supersedes nothing.
  return !list.empty() && list.back().get() != this;
}

void tfs_refresh::DoNewItemsAvailable() {
  const int32_t enumerated = Shell.item_index();
  for (BlockItem& item : block_) {
    if (Superseded()) break;
    Shell.SetItemIndex(item.index);
    MS = std::move(item.thumbnail);
    DoNewItemAvailable();
  }
  MS.clear();
  // LocalPass goes on with Next from the place it had reached, so the moves made for the callbacks
  // are undone.
  Shell.SetItemIndex(enumerated);
}

// The index lives in the adapter, so the next call goes on where this one stopped. It starts at
// -1: three entries are handed over as 0, 1 and 2, and then the result is false.
bool tfs_refresh::DoNewRemoteItemsAvailable() {
  size_t handed = 0;
  while (handed < kListingBlockItems && !Superseded() &&
         fAdapter->DirectoryListingIndex <
             static_cast<int32_t>(fAdapter->DirectoryListing.size()) - 1) {
    ++fAdapter->DirectoryListingIndex;
    DoNewRemoteItemAvailable();
    ++handed;
  }
  return handed > 0;
}

void tfs_refresh::DoNewRemoteItemAvailable() {
  if (!fParent->OnNewRemoteItemAvailable) return;
  int32_t index = fAdapter->DirectoryListingIndex;
  if (index < 0 || index >= static_cast<int32_t>(fAdapter->DirectoryListing.size())) return;
  const TAdvancedSearchRec& entry = fAdapter->DirectoryListing[static_cast<size_t>(index)];
  RemoteItemNotice notice;
  notice.adapter = fAdapter.get();
  notice.path = fParent->LastURI() + fAdapter->PathSeparator() + entry.Path;
  notice.filename = entry.Path;
  notice.resource_type =
      entry.isDirectory ? TZEMResourceType::rtCollection : TZEMResourceType::rtElement;
  notice.has_sub_items = entry.isDirectory && entry.hasSubfolders;
  notice.file_size = entry.Size;
  fParent->OnNewRemoteItemAvailable(notice);
}

void tfs_refresh::isAdapterRefreshing() {
  AdapterRefreshing = fAdapter->fRefreshing;
  AdapterListingAvailable = fAdapter->fAdapterListingAvailable;
  adapter_connected_ = fAdapter->Connected();
  adapter_uri_ = fAdapter->NewURI;
}

void tfs_refresh::DoDisconnectRemoteAdapter() { fAdapter->Disconnect(); }

}  // namespace taliq
