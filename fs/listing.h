// tfs_refresh: the folder listing thread. Every navigation of a facade
// starts one; it hands the items of the new location to the views, one
// event per item in the enumeration's order, through the facade's
// OnNewItemAvailable (local items, with a thumbnail for pictures) or
// OnNewRemoteItemAvailable (items of a device or storage service). The
// items cross to the main thread in blocks (at most kListingBlockItems per
// synchronised call, and a local block no longer than kListingBlockMs in
// the making), so a large folder does not cost a thread switch per item;
// during a local item's event the enumerator's cursor stands on that item.
// A listing asked to stop, or one that a newer listing waits behind (it is
// about to be asked), raises no further item event, not even for the rest
// of a block.
//
// The facade keeps its listings in RefreshList, oldest first; only the first
// one delivers. A newer listing asks the older running one to stop and waits
// (pausing 1 ms between its looks at the main thread) until it has left the
// list; each listing raises OnRefreshing when it starts delivering and
// OnRefreshingFinished (after OnClear when others are waiting) as it
// leaves the list.
//
// A remote listing takes over its adapter (clears its finished listing and
// points its NewURI at the listing's location) only when it starts
// delivering, so an older listing still working on the same adapter never
// mixes its results into the new one.
//
// Ownership: the facade owns its listings and joins them (fs/tfs.h); a
// listing shares the ownership of its adapters, so an adapter that leaves
// the facade's list stays alive until the listing ends. `Shell` is the
// listing's own enumerator, filled by the facade before Start.
//
// Threads: construct, Start and destroy on the main thread. The loop runs on
// the listing's thread and touches the facade, the views and the adapter's
// flags only inside synchronised steps on the main thread; the enumerator
// and the adapter's Connect and CollectDirectoryEntries run on the listing's
// thread.
#ifndef TALIQ_FS_LISTING_H_
#define TALIQ_FS_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/thread.h"
#include "fs/adapter.h"
#include "fs/mac_shell.h"
#include "fs/navigation.h"

namespace taliq {

class tfs;
class tfs_local_adapter;

// The most items one synchronised hand-over carries.
inline constexpr size_t kListingBlockItems = 1024;
// How long a local block may gather (thumbnails included) before it is
// handed over, so the first items of a slow folder still show promptly.
inline constexpr uint32_t kListingBlockMs = 20;

class tfs_refresh : public TThread {
 public:
  // A suspended listing of the facade `parent` over `adapter` (the local
  // adapter for a local listing, `local` set).
  tfs_refresh(std::shared_ptr<tfs_local_adapter> local_adapter,
              std::shared_ptr<tfs_taliq_adapter> adapter, tfs* parent, bool local,
              TJamShellShowOptions show_options);
  ~tfs_refresh() override;

  // Raises the facade's OnAddressChanged(location, its current adapter) and
  // lets the thread run. Main thread.
  void Start(const std::string& location);

  // Whether this listing is the one delivering. Main thread.
  bool Refreshing() const { return fRefreshing; }
  tfs_taliq_adapter* Adapter() const { return fAdapter.get(); }
  bool IsLocal() const { return isLocal; }

  // This listing's enumerator; filled by the facade before Start.
  TMacShell Shell;

 protected:
  void Execute() override;

 private:
  // One pass over the enumerator; false when it found nothing to do.
  bool LocalPass();
  // One pass over the adapter; false when it found nothing to do.
  bool AdapterPass();
  // Runs `step` on the main thread even once the thread was asked to stop.
  void SynchronizeAlways(const std::function<void()>& step);

  // Main-thread steps.
  void CheckRefreshOrder();
  void UpdateRefreshOrder();
  void DoNewItemAvailable();
  // Whether this listing was asked to stop or a newer one waits behind it.
  // Main thread.
  bool Superseded() const;
  // Raises the item event for every item of `block_` with the cursor on it,
  // then puts the cursor back where the enumeration stands.
  void DoNewItemsAvailable();
  void DoNewRemoteItemAvailable();
  // Hands over the adapter's next entries, at most one block; false when
  // none was left.
  bool DoNewRemoteItemsAvailable();
  void isAdapterRefreshing();
  void DoDisconnectRemoteAdapter();
  // Clears the adapter's finished listing and points it at this listing's
  // location, once no older listing can be working on it.
  void TakeOverAdapter();

  bool fRefreshing = false;
  bool AdapterRefreshing = false;
  bool AdapterListingAvailable = false;
  // Copies taken on the main thread with the adapter flags.
  bool adapter_connected_ = false;
  std::string adapter_uri_;
  // Whether the signed-in flag allowed encrypted thumbnails at the last
  // order check.
  bool signed_in_ = false;
  std::string location_;
  // Thumbnail of the item being delivered.
  std::string MS;
  // A local block: the enumerator's index of each item and its thumbnail.
  struct BlockItem {
    int32_t index = -1;
    std::string thumbnail;
  };
  std::vector<BlockItem> block_;
  std::shared_ptr<tfs_taliq_adapter> fAdapter;
  std::shared_ptr<tfs_local_adapter> fLocalAdapter;
  tfs* fParent;
  bool isLocal;
  TJamShellShowOptions fShowOptions;
  std::vector<tfs_entry_information> scratch_entries_;
  std::vector<std::string> masks_;
};

}  // namespace taliq

#endif  // TALIQ_FS_LISTING_H_
