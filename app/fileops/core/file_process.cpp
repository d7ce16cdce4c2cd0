// The worker's life: start, the step loop, the synchronisation with the main
// thread, progress accounting, adapter transfer reports and the end.
#include "app/fileops/core/file_process.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "fs/adapter.h"
#include "fs/tfs.h"
#include "platform/main_thread.h"

namespace taliq::fileops {
namespace {

// How often a paused worker looks at its fields again.
constexpr std::chrono::milliseconds kPausePoll{10};

}  // namespace

TFileProcess::TFileProcess(FileProcessHost* host, FileProcessServices services)
    : host_(host),
      services_(services),
      partials_(services.fs != nullptr ? PartialFilesRecordFolder() : std::string()) {
  // Resume copies these pointers, not the lists, so the public fields and the worker's copy share
  // the same two lists until DoTerminateProcess releases them.
  OriginalLinks = std::make_shared<std::vector<std::string>>();
  ChangedLinks = std::make_shared<std::vector<std::string>>();
}

// Raises the stop flags, then waits for the worker, because its body uses this object to the last
// line. A process that was never started has no thread to wait for.
TFileProcess::~TFileProcess() {
  terminated_.store(true);
  terminating_.store(true);
  if (!thread_.joinable()) return;
  if (std::this_thread::get_id() == thread_.get_id()) {
    // Only a transfer report can hold the last reference on the worker's own
    // thread, and only after the list let the worker go; the body no longer
    // touches the object then.
    thread_.detach();
    return;
  }
  thread_.request_stop();
  platform::MainThread* main = platform::InstalledMainThread();
  if (main != nullptr && main->IsMainThread()) {
    // The worker may be waiting in Synchronize for this very thread. A plain join would then block
    // both, so the main thread keeps serving calls until the body reports its end.
    main->WaitWhileServing([this] { return finished_.load(); });
  }
  thread_.join();
}

std::shared_ptr<FileOperationLink> TFileProcess::Link() {
  // The pointer shares ownership of the whole process while pointing at its link, so an adapter
  // holding the link keeps the process alive. The process itself must be owned by a shared_ptr.
  return std::shared_ptr<FileOperationLink>(shared_from_this(), &link_);
}

// Starts the worker once; later calls do nothing. Everything the worker reads is prepared before
// the thread exists, so no hand-over is needed here.
void TFileProcess::Resume(FileOperationId id) {
  if (started_) return;
  started_ = true;
  id_ = id;
  hand_over_interval_ = HandOverInterval;
  static_cast<TFileProcessFields&>(work_) = static_cast<const TFileProcessFields&>(*this);
  // Runs after the fields are copied, because queued edits change the worker's copy. Before the
  // start only Answer can have queued any, as Edit then changes the public fields directly.
  for (const auto& edit : edits_) edit();
  edits_.clear();
  terminating_.store(Terminating);
  if (services_.fs != nullptr) {
    destination_resolved_ = Destination;
    destination_adapter_ = RemoteAdapterFor(Destination);
    for (const std::shared_ptr<tfs_taliq_adapter>& adapter : services_.fs->AvailAdapters()) {
      const bool used = adapter.get() == destination_adapter_ ||
                        std::any_of(Files.begin(), Files.end(), [&](const TAdapterFileInfo& item) {
                          return item.Adapter == adapter.get();
                        });
      // The items and the destination hold plain adapter pointers. Keeping a shared reference to
      // each adapter in use stops it from being destroyed while the worker still needs it.
      if (used) held_adapters_.push_back(adapter);
    }
  }
  thread_ = std::jthread([this](std::stop_token stop) { Execute(std::move(stop)); });
}

// The atomic flags reach a running step at once, while the plain field travels with the next
// hand-over.
void TFileProcess::Stop() {
  Terminating = true;
  terminating_.store(true);
  terminated_.store(true);
}

void TFileProcess::Edit(std::function<void(TFileProcessFields&)> change) {
  if (!started_) {
    change(*this);
    return;
  }
  // Once started, the change waits for a hand-over, so the worker's copy is never altered in the
  // middle of a step.
  edits_.push_back([this, change = std::move(change)] { change(work_); });
  hand_over_wanted_.store(true);
}

void TFileProcess::Answer(ProcessChoice choice, bool for_all) {
  static constexpr TSkipProcessType kStanding[] = {TSkipProcessType::stRetry,
                                                   TSkipProcessType::stOverwrite,
                                                   TSkipProcessType::stSkip};
  // The choice's numeric value is the index, so the table must keep the order of ProcessChoice. An
  // answer for one item only resets the standing choice to stNone.
  SkipErrors = for_all ? kStanding[static_cast<int>(choice)] : TSkipProcessType::stNone;
  if (for_all) SkipCounter = 0;
  edits_.push_back([this, choice, for_all] {
    // While the options are shown the worker stands one below the failing item.
    if (for_all) SkipFileIndex = work_.FileIndex + 1;
    switch (choice) {
      case ProcessChoice::kRetry:
        // Nothing to move: with item 4 failing the index stands at 3, and the loop's increment
        // brings it back to 4.
        break;
      case ProcessChoice::kOverwrite:
        overwrite_next_ = true;
        break;
      case ProcessChoice::kSkip: {
        // Steps onto the failing item, so that the loop's next increment passes it.
        ++work_.FileIndex;
        if (work_.FileIndex >= 0 && work_.FileIndex < static_cast<int64_t>(work_.Files.size())) {
          const TAdapterFileInfo& item = work_.Files[static_cast<size_t>(work_.FileIndex)];
          if (!item.isDirectory) {
            // Credits the rest of the skipped file so that the total can still reach its end: 100
            // bytes with 30 already counted add 70. A file that turned out smaller than its
            // progress adds nothing.
            work_.TotalProgress += std::max<int64_t>(0, item.FileSize - work_.LastFileProgress);
          }
        }
        work_.FileProgress = 0;
        work_.LastFileProgress = 0;
        break;
      }
    }
  });
  isPaused = false;
  hand_over_wanted_.store(true);
}

// Corrects the totals by differences, so repeated reports do not count twice. Progress going from
// 40 to 60 adds 20; a size of 100 is added whole the first time, and a later 120 adds only 20. An
// index outside the list is ignored.
void TFileProcess::SetItemProgress(int64_t index, int64_t progress, int64_t size) {
  Edit([this, index, progress, size](TFileProcessFields& fields) {
    if (index < 0 || index >= static_cast<int64_t>(fields.Files.size())) return;
    TAdapterFileInfo& item = fields.Files[static_cast<size_t>(index)];
    fields.TotalProgress += progress - item.FileProgress;
    fields.TotalSize += size - (item.isProcessed ? item.FileSize : 0);
    item.FileProgress = progress;
    item.FileSize = size;
    item.isProcessed = true;
    // Only the worker's list tracks changed items. Before the start the change goes into the
    // public list, which Resume copies whole.
    if (&fields == &work_) ItemChanged(static_cast<size_t>(index));
  });
}

void TFileProcess::SetItemsThrough(int64_t count) {
  Edit([count](TFileProcessFields& fields) {
    // The count only grows, so a late report with a smaller number cannot take it back.
    fields.ItemsThrough = std::max(fields.ItemsThrough, count);
  });
}

bool TFileProcess::HandOverDue(bool synchronized, bool counting) const {
  // Besides the elapsed interval, several things force a hand-over: an interval of 0 or less, a
  // step that already went to the main thread, a stop, a waiting edit, and the switch from
  // counting to working.
  if (hand_over_interval_.count() <= 0 || synchronized || terminated_.load() ||
      terminating_.load() || work_.Terminating || hand_over_wanted_.load() ||
      work_.Initializing != counting) {
    return true;
  }
  // Shares, receives and downloads wait for what the main thread brings
  // them at each hand-over.
  switch (work_.Type) {
    case TZEMProcessType::ptShare:
    case TZEMProcessType::ptReceive:
    case TZEMProcessType::ptDownload:
      if (!work_.Initializing) return true;
      break;
    default:
      break;
  }
  return std::chrono::steady_clock::now() - last_hand_over_ >= hand_over_interval_;
}

// The worker's body: a first hand-over, then one step per round, counting while Initializing is
// set and working afterwards. A Synchronize that returns false ends the loop, as do the stop
// flags.
void TFileProcess::Execute(std::stop_token stop) {
  stop_ = std::move(stop);
  bool ok = Synchronize([this] { SyncVariables(); });
  last_hand_over_ = std::chrono::steady_clock::now();
  bool counting = work_.Initializing;
  while (ok && !terminated_.load()) {
    if (work_.Terminating) {
      terminated_.store(true);
      break;
    }
    if (work_.isPaused) {
      std::this_thread::sleep_for(kPausePoll);
      // Only a hand-over can bring the end of the pause, so a paused worker keeps asking for one
      // without advancing its index.
      ok = Synchronize([this] { SyncVariables(); });
      continue;
    }
    // Compared after the step to see whether it went to the main thread by itself.
    const uint64_t calls_before = synchronous_calls_;
    ++work_.FileIndex;
    if (work_.Initializing) {
      CountStep();
    } else if (work_.FileIndex >= work_.FilesCount) {
      terminated_.store(true);
    } else {
      WorkStep();
    }
    if (!terminated_.load() && !work_.Terminating) ProgressAccounting(false);
    if (!HandOverDue(synchronous_calls_ != calls_before, counting)) continue;
    // Cleared before the hand-over, so a request made while it runs stays set and is served after
    // the next step.
    hand_over_wanted_.store(false);
    ok = Synchronize([this] {
      // The host sees the step's counters first; what it changes then (a
      // pause, a stop, an edit) reaches the worker before its next step.
      RaiseRemoved();
      if (host_ != nullptr) {
        ReSyncVariables();
        host_->StepEnded(*this);
      }
      SyncVariables();
    });
    last_hand_over_ = std::chrono::steady_clock::now();
    counting = work_.Initializing;
  }
  // The handles are closed first, so the unfinished copies are no longer open here when they are
  // dropped.
  CloseHandles();
  DropPartial();
  DropRemoteCopy();
  // A stop request comes from the destructor, so the host is no longer told of removed items or of
  // the end.
  if (!stop_.stop_requested()) {
    Synchronize([this] {
      RaiseRemoved();
      DoTerminateProcess();
    });
  }
  finished_.store(true);
  if (platform::MainThread* main = platform::InstalledMainThread()) main->NotifyStateChanged();
}

// Without an installed main thread the call runs directly on the worker. A false result means the
// worker should end.
bool TFileProcess::Synchronize(const std::function<void()>& call) {
  ++synchronous_calls_;
  platform::MainThread* main = platform::InstalledMainThread();
  if (main == nullptr) {
    call();
    return !stop_.stop_requested();
  }
  return main->RunSync(call, stop_);
}

// The public fields the main thread owns go to the worker, then the queued
// edits are applied, then the worker's copies are shown in the public fields.
void TFileProcess::SyncVariables() {
  work_.Destination = Destination;
  work_.isPaused = isPaused;
  work_.Terminating = Terminating;
  if (Terminating) terminating_.store(true);
  if (services_.fs != nullptr && Destination != destination_resolved_) {
    destination_resolved_ = Destination;
    destination_adapter_ = RemoteAdapterFor(Destination);
  }
  if (!edits_.empty()) {
    std::vector<std::function<void()>> edits;
    // The queue is emptied before its edits run, so one that queues another does not disturb the
    // loop; the new one waits for the next hand-over.
    edits.swap(edits_);
    for (const auto& edit : edits) edit();
    // An edit may touch any item, so the whole list counts as changed.
    FilesChanged();
  }
  ReSyncVariables();
}

// Publishes the worker's fields while keeping the three that the main thread owns: destination,
// pause and stop.
void TFileProcess::ReSyncVariables() {
  TFileProcessFields& fields = *this;
  std::string destination = std::move(fields.Destination);
  const bool paused = fields.isPaused;
  const bool terminating = fields.Terminating;
  // The items are copied only from the first one the worker changed: a long
  // list is not copied at every step.
  std::vector<TAdapterFileInfo> shown = std::move(fields.Files);
  // Moved out so that the assignment below does not copy the list, and moved back right after it.
  std::vector<TAdapterFileInfo> worked = std::move(work_.Files);
  fields = work_;
  work_.Files = std::move(worked);
  if (files_changed_from_ != kNoFilesChanged) {
    const std::vector<TAdapterFileInfo>& items = work_.Files;
    // With 5 items shown, 8 worked on and changes from 2 up to but not including 4, items 2 and 3
    // are copied over and 5 to 7 appended. If the worker's list is shorter, the surplus is cut
    // off.
    const size_t kept = std::min(shown.size(), items.size());
    const size_t first = std::min(files_changed_from_, kept);
    const size_t last = std::min(files_changed_to_, kept);
    if (first < last) {
      std::copy(items.begin() + static_cast<std::ptrdiff_t>(first),
                items.begin() + static_cast<std::ptrdiff_t>(last),
                shown.begin() + static_cast<std::ptrdiff_t>(first));
    }
    shown.resize(kept);
    shown.insert(shown.end(), items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
  }
  fields.Files = std::move(shown);
  files_changed_from_ = kNoFilesChanged;
  files_changed_to_ = 0;
  fields.Destination = std::move(destination);
  fields.isPaused = paused;
  fields.Terminating = terminating;
}

void TFileProcess::ReportTransfer(int64_t position, int64_t size) {
  transfer_position_ = position;
  transfer_size_ = size;
  SyncGUI();
}

void TFileProcess::ProcessLink::ReportTransfer(int64_t position, int64_t size) {
  process_.ReportTransfer(position, size);
}

std::optional<TransferFileRecord> TFileProcess::ProcessLink::FileRecord(int32_t file_index) const {
  const std::vector<TAdapterFileInfo>& files = process_.work_.Files;
  // Reads the worker's own list, not the public one, and answers an index outside it with no
  // record.
  if (file_index < 0 || static_cast<size_t>(file_index) >= files.size()) return std::nullopt;
  const TAdapterFileInfo& item = files[static_cast<size_t>(file_index)];
  return TransferFileRecord{item.isDirectory, item.FileSize};
}

void TFileProcess::SyncGUI() {
  // Reports arriving after a stop are dropped, so an adapter does not wait for the main thread on
  // their account.
  if (terminating_.load()) return;
  Synchronize([this] { DoTransferSync(); });
}

void TFileProcess::DoTransferSync() {
  if (!transfer_started_) {
    // The first report of a transfer is its start (position 0), whatever an
    // adapter reports later.
    transfer_started_ = true;
    ++transfers_started_;
    if (transfer_item_ != work_.FileIndex) {
      transfer_item_ = work_.FileIndex;
      transfer_item_bytes_ = 0;
    }
    int64_t counted = 0;
    if (work_.FileIndex >= 0 && work_.FileIndex < static_cast<int64_t>(work_.Files.size())) {
      const TAdapterFileInfo& item = work_.Files[static_cast<size_t>(work_.FileIndex)];
      if (item.isProcessed) counted = item.FileSize;
    }
    // The total size grows only by what the transfers exceed the size already counted. For an item
    // counted with 100 bytes, a first transfer of 60 adds 0 and a second of 60 adds 20.
    const int64_t before = std::max<int64_t>(0, transfer_item_bytes_ - counted);
    transfer_item_bytes_ += transfer_size_;
    work_.TotalSize += std::max<int64_t>(0, transfer_item_bytes_ - counted) - before;
  }
  work_.FileProgress = transfer_position_;
  work_.FileSize = transfer_size_;
  ProgressAccounting(true);
  ReSyncVariables();
  if (host_ != nullptr) host_->TransferReported(*this);
}

// Every byte counts once: what the item gained since the last accounting is
// added, what a restarted item gave back is taken away, and a finished item
// starts the next one from 0.
void TFileProcess::ProgressAccounting(bool transfer) {
  // Going from 30 to 50 adds 20, and a restart from 50 to 0 takes 50 away.
  work_.TotalProgress += work_.FileProgress - work_.LastFileProgress;
  work_.LastFileProgress = work_.FileProgress;
  const int64_t index = work_.FileIndex;
  if (index < 0 || index >= static_cast<int64_t>(work_.Files.size())) return;
  const TAdapterFileInfo& item = work_.Files[static_cast<size_t>(index)];
  const int64_t size = transfer ? work_.FileSize : item.FileSize;
  // Both values return to 0 together. If a finished file of 100 bytes kept its progress, the next
  // item starting at 0 would subtract those 100 again.
  if (!item.isDirectory && size == work_.FileProgress) {
    work_.FileProgress = 0;
    work_.LastFileProgress = 0;
  }
}

void TFileProcess::DoTerminateProcess() {
  OriginalLinks.reset();
  ChangedLinks.reset();
  work_.OriginalLinks.reset();
  work_.ChangedLinks.reset();
  if (host_ != nullptr) host_->ProcessEnded(*this);
}

void TFileProcess::CloseHandles() {
  if (source_ != nullptr && source_adapter_ != nullptr) source_adapter_->FileClose(source_);
  if (destination_ != nullptr && destination_file_adapter_ != nullptr) {
    destination_file_adapter_->FileClose(destination_);
  }
  // Cleared after closing, so a second call finds nothing to close.
  source_ = nullptr;
  source_adapter_ = nullptr;
  destination_ = nullptr;
  destination_file_adapter_ = nullptr;
  block_position_ = -1;
}

// Removals are only collected here; RaiseRemoved reports them at a hand-over, so deleting many
// items does not cost one wait each.
void TFileProcess::DoOnItemRemoved(const std::string& path) { removed_.push_back(path); }

void TFileProcess::RaiseRemoved() {
  if (removed_.empty()) return;
  std::vector<std::string> removed;
  removed.swap(removed_);
  if (services_.fs == nullptr || !services_.fs->OnItemRemovedByName) return;
  for (const std::string& path : removed) services_.fs->OnItemRemovedByName(path);
}

void TFileProcess::DoOnItemCrypted() {
  Synchronize([this] {
    if (services_.fs != nullptr && services_.fs->OnItemCrypted) {
      services_.fs->OnItemCrypted(work_.URI.OriginalURI, work_.URI.ResultURI);
    }
  });
}

void TFileProcess::ProcessDownload(const std::string& cached) {
  // The path is captured by reference, which relies on Synchronize not returning while the call
  // can still run.
  Synchronize([this, &cached] {
    LastCachedFileName = cached;
    if (services_.fs != nullptr && services_.fs->OnDownloadCompleted) {
      services_.fs->OnDownloadCompleted(cached);
    }
  });
}

tfs_taliq_adapter* TFileProcess::RemoteAdapterFor(const std::string& path) const {
  if (services_.fs == nullptr || path.empty()) return nullptr;
  return services_.fs->LocationRemoteAddress(path);
}

tfs_taliq_adapter* TFileProcess::LocalAdapter() const {
  return services_.fs != nullptr ? services_.fs->LocalAdapter() : nullptr;
}

bool TFileProcess::IsLocal(const TAdapterFileInfo& item) const {
  tfs_taliq_adapter* local = LocalAdapter();
  // An item without an adapter counts as local, and so does every item when there is no local
  // adapter to compare with.
  return item.Adapter == nullptr || local == nullptr || item.Adapter == local;
}

tfs_taliq_adapter* TFileProcess::DestinationAdapterFor(const TAdapterFileInfo& item) const {
  // A remote destination takes every item. Otherwise a local item stays with its own adapter, and
  // a remote one is written through the local adapter, as in a download.
  if (destination_adapter_ != nullptr) return destination_adapter_;
  if (IsLocal(item)) return item.Adapter != nullptr ? item.Adapter : LocalAdapter();
  return LocalAdapter();
}

}  // namespace taliq::fileops
