// TFileProcess: the worker thread of one file operation (copy, move, delete,
// encrypt, decrypt, share, receive, download).
//
// A worker is made suspended, filled on the main thread and started with
// Resume. It first counts (one item, or one folder listing, per step; a
// folder's contents are appended after it, so the list grows breadth first;
// delete, decrypt and move then reverse the list), then works one step per
// item, or per block of 1 MiB of a file it copies or converts itself. After
// a step it meets the main thread by a synchronous call (the hand-over):
// there the main thread's changes reach the worker and the worker's counters
// reach the public fields. By default it hands over after every step. With a
// HandOverInterval, steps of counting, copying, moving, deleting, encrypting
// and decrypting that did not meet the main thread themselves run on
// without one until the interval has passed since the last hand-over, so a
// list of many small files does not cost two thread switches per file; the
// host then sees the counters after the last of those steps. A hand-over
// follows at once a step that met the main thread itself (a failure, an
// event of the facade, a transfer report), the end of counting, the last
// step, and Stop, Edit, Answer and RequestHandOver; a pause written to
// isPaused alone reaches the worker within the interval. Removed items are
// raised to the facade at the hand-over after them, not one call each.
//
// Local copies and moves: a link is made again as a link (never followed);
// a file is written under a partial name in its destination folder
// (partial_files.h), between the two files inside the kernel where it can,
// and takes its final name only when complete; a move within one file
// system renames the item. A failing step
// reports its options (ErrorCheckInt); the host shows them, or a standing
// choice answers them, and the worker waits paused until Answer.
//
// Fields: the public fields (TFileProcessFields, inherited) belong to the
// main thread; the worker works on its own copies (the "_" fields of the
// design, `work_` here). The two sets meet only while the worker waits in a
// synchronous call:
//   - before Resume the main thread fills the public fields freely;
//   - afterwards it writes isPaused, Terminating and Destination directly
//     (the worker never writes them) and changes anything else with Edit,
//     which the worker applies to its copies at its next synchronisation
//     (so a pause loop cannot undo it); the public fields then show the
//     worker's copies as of its last step.
//
// The worker reaches storage only through the items' adapters and the
// file-system facade, and the identity store only through its one-step
// registry accessors. Its FileOperationLink (Link) is what adapters that
// transfer for it find by its stable FileOperationId, never by list
// position.
//
// Ownership: the owner (FileProcessList) holds the worker in a shared_ptr;
// the host outlives it; item adapters are kept alive by their facade, the
// remote ones also by the worker while it runs. Destroying a worker stops it
// and joins its thread, serving its synchronous calls meanwhile (so it must
// not be destroyed inside one of them).
// Threads: each member says which thread may call it.
#ifndef TALIQ_APP_FILEOPS_CORE_FILE_PROCESS_H_
#define TALIQ_APP_FILEOPS_CORE_FILE_PROCESS_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/fileops/core/file_cipher.h"
#include "app/fileops/core/partial_files.h"
#include "app/fileops/core/process_options.h"
#include "fs/adapter_transfer.h"
#include "fs/file_operation_item.h"
#include "fs/listing_thumbnail.h"
#include "identity/profile_records.h"

namespace taliq {
class tfs;
class tfs_adapter_file;
class tfs_taliq_adapter;
class tuid;
class TZEMNetworkSession;
}  // namespace taliq

namespace taliq::fileops {

class TFileProcess;

// The size of the blocks the worker copies, encrypts and decrypts itself.
inline constexpr int64_t kProcessBlockSize = 1048576;

// The fields of a worker that have a working copy, in both sets.
struct TFileProcessFields {
  // The operation type given at start.
  TZEMProcessType ProcessType = TZEMProcessType::ptCopy;
  // The size given at start for items whose size cannot be read locally.
  int64_t KnownFS = 0;
  // True while the counting phase runs.
  bool Initializing = false;
  // Carried along for a time estimate; 0.
  uint32_t CalculatedTime = 0;
  // The operation type that selects the step.
  TZEMProcessType Type = TZEMProcessType::ptCopy;
  // The item in work (encryption and decryption).
  std::string FileName;
  // The destination folder, ending with "/" when not empty (for a share,
  // the contact's PIN).
  std::string Destination;
  // The contact of a share or receive.
  std::string PIN;
  std::string LastError;
  // Position of the item in work in Files; -1 before the first item of each
  // phase.
  int64_t FileIndex = -1;
  // Bytes of the item in work already processed.
  int64_t FileProgress = 0;
  // Size of the item in work as an adapter transfer reports it.
  int64_t FileSize = 0;
  // Sum of the counted sizes, plus what transfers found beyond them.
  int64_t TotalSize = 0;
  // Bytes processed in the work phase.
  int64_t TotalProgress = 0;
  // Number of items in Files.
  int64_t FilesCount = 0;
  // Number of files counted.
  int64_t TotalFiles = 0;
  // The item progress already added to TotalProgress.
  int64_t LastFileProgress = 0;
  bool isPaused = false;
  // The operation is being stopped: no progress is accounted, transfers stop.
  bool Terminating = false;
  // Share exchange: the items before this position are through.
  int64_t ItemsThrough = 0;
  // The items; counting appends the contents of folders.
  std::vector<TAdapterFileInfo> Files;
  // The crypto row of the block in work and the name row of the item in work.
  TZEMCryptoRecord Crypto;
  TZEMURIRegistry URI;
  // Paths that a copy into the item's own folder renames, and their new
  // paths at the same positions. Both sets share the lists.
  std::shared_ptr<std::vector<std::string>> OriginalLinks;
  std::shared_ptr<std::vector<std::string>> ChangedLinks;
};

// What a worker needs of the higher layers; all called on the main thread.
class FileProcessHost {
 public:
  virtual ~FileProcessHost() = default;

  // A failed step must be shown with its options; the worker is paused
  // (isPaused) until the user answers with Answer or stops it.
  virtual void ShowOptions(TFileProcess& process, const ProcessFailure& failure) = 0;

  // An adapter transfer of the worker reported progress.
  virtual void TransferReported(TFileProcess&) {}

  // The worker ended a step (a counting or a work step, never a pause poll);
  // the public fields show its counters after it.
  virtual void StepEnded(TFileProcess&) {}

  // The worker has ended (complete or stopped). The worker waits in a
  // synchronous call meanwhile: the host must not destroy it here.
  virtual void ProcessEnded(TFileProcess& process) = 0;
};

// The services a worker uses; either may be null (no facade: the items'
// adapters only, no events, no remote destinations and no cache; no store:
// signed out).
struct FileProcessServices {
  tfs* fs = nullptr;
  tuid* uid = nullptr;
};

class TFileProcess : public TFileProcessFields, public std::enable_shared_from_this<TFileProcess> {
 public:
  // Creates the worker suspended. `host` must outlive it. Main thread.
  TFileProcess(FileProcessHost* host, FileProcessServices services);
  ~TFileProcess();
  TFileProcess(const TFileProcess&) = delete;
  TFileProcess& operator=(const TFileProcess&) = delete;

  // Starts the thread on the public fields as filled. `id` names the worker
  // for adapter transfers and is its thread identifier. Main thread; once.
  void Resume(FileOperationId id);

  // The stable id given to Resume; also the thread identifier that panels
  // keep in their tags.
  FileOperationId Id() const { return id_; }
  uint32_t ThreadID() const { return static_cast<uint32_t>(id_.value); }

  // Stops the operation: Terminating, and the thread ends at its next test.
  // Main thread.
  void Stop();

  // The next step hands over whatever its interval: a field the main thread
  // wrote directly (isPaused) reaches the worker before another step runs.
  // Main thread.
  void RequestHandOver() { hand_over_wanted_.store(true); }

  // Queues a change of the worker's fields; applied to its copies (and then
  // shown in the public fields) at its next synchronisation. Before Resume
  // it is applied to the public fields at once. Main thread.
  void Edit(std::function<void(TFileProcessFields&)> change);

  // The user's answer to the options shown (ShowOptions): with `for_all` the
  // choice stands for the rest of the operation. Retry works on the failing
  // item again; Overwrite removes what stands at its destination (never an
  // item of the operation) and works on it again; Skip goes on with the next
  // item and counts the failing one as processed. Unpauses the worker. Main
  // thread.
  void Answer(ProcessChoice choice, bool for_all);

  // The item `index` of the share exchange (receive and share): its bytes
  // moved so far and its size, once known. Main thread.
  void SetItemProgress(int64_t index, int64_t progress, int64_t size);
  // The share exchange is through with the items before `count` (an empty
  // shared file included). Main thread.
  void SetItemsThrough(int64_t count);

  // How long the worker may run on through steps that need nothing of the
  // main thread before it hands over; zero: after every step. Main thread,
  // before Resume.
  std::chrono::milliseconds HandOverInterval{0};

  // The standing choice of the operation, and the item and the silent retries
  // it counts. Main thread.
  TSkipProcessType SkipErrors = TSkipProcessType::stNone;
  int64_t SkipFileIndex = -1;
  int32_t SkipCounter = 0;

  // The options of the failure being reported; empty otherwise. Main thread.
  TProcessOptions fOptions;
  // The local cache path of the last downloaded file (ptDownload).
  std::string LastCachedFileName;
  // The contact session of a share or receive.
  std::shared_ptr<TZEMNetworkSession> Session;

  // Whether the thread has ended. Any thread.
  bool Finished() const { return finished_.load(); }

  // Transfers the worker has started and whose start was reported; for the
  // probe and the tests. Main thread, after the worker ended.
  int64_t TransfersStarted() const { return transfers_started_; }

  // What adapters that transfer for the worker reach (it shares the
  // worker's ownership). The worker must be held by a shared_ptr.
  std::shared_ptr<FileOperationLink> Link();

 private:
  class ProcessLink : public FileOperationLink {
   public:
    explicit ProcessLink(TFileProcess& process) : process_(process) {}
    // Any thread.
    bool Terminating() const override { return process_.terminating_.load(); }
    // The worker's thread, inside a transfer it started.
    void ReportTransfer(int64_t position, int64_t size) override;
    std::optional<TransferFileRecord> FileRecord(int32_t file_index) const override;

   private:
    TFileProcess& process_;
  };

  // --- The loop and the synchronisation (file_process.cpp) ---
  void Execute(std::stop_token stop);
  // Runs `call` on the main thread and waits; false when the worker must end.
  bool Synchronize(const std::function<void()>& call);
  // Whether the step just ended must be handed over now: `synchronized`
  // tells whether it met the main thread itself, `counting` whether the
  // last hand-over found the worker counting. The worker's thread.
  bool HandOverDue(bool synchronized, bool counting) const;
  // Stores a transfer's report and shows it (SyncGUI). The worker's thread.
  void ReportTransfer(int64_t position, int64_t size);
  void SyncVariables();
  void ReSyncVariables();
  void SyncGUI();
  void DoTransferSync();
  void DoTerminateProcess();
  void ProgressAccounting(bool transfer);
  void CloseHandles();

  // --- Counting (file_process_count.cpp) ---
  void CountStep();
  void ProcessFile(TAdapterFileInfo& item);
  void ProcessDirectory(int64_t index);
  int64_t FileSizeOf(const std::string& path);
  void RealignDirectoriesForDelete();
  void RealignDirectoriesForMove();

  // --- Failures (file_process_errors.cpp) ---
  // True when `result` is 0; else reports the failure with the item's
  // adapter's last error and answers false.
  bool ErrorCheckInt(TProcessOptions options, int32_t result);
  bool ErrorCheckInt(TProcessOptions options, int32_t result, const tfs_taliq_adapter* adapter);
  // Reports a failure with `reason` (also for failures that are no adapter
  // result). Always false.
  bool Fail(TProcessOptions options, const std::string& reason);
  void RaiseProcessException(const ProcessFailure& failure);
  // Removes what stands at the item's destination for Overwrite; the
  // worker's thread, at the start of the item's next step.
  void RemoveOverwrittenDestination(const TAdapterFileInfo& item);

  // --- Steps (file_process_copy.cpp, file_process_crypt.cpp) ---
  void WorkStep();
  void CopyStep(TAdapterFileInfo& item, bool move);
  void DeleteStep(TAdapterFileInfo& item);
  void ShareStep(TAdapterFileInfo& item);
  void DownloadStep(TAdapterFileInfo& item);
  void EncryptStep(TAdapterFileInfo& item);
  void DecryptStep(TAdapterFileInfo& item);

  // One block of a local copy; false when the step failed.
  bool CopyBlock(TAdapterFileInfo& item, const std::string& destination, bool move);
  // Copies `length` bytes at FileProgress between the open files and
  // advances FileProgress; false after a reported failure.
  bool CopyBytes(TAdapterFileInfo& item, const std::string& destination, int64_t length);
  // A local move within one file system: the item takes its new name. False
  // when it must be copied instead (another file system).
  bool MoveByRename(TAdapterFileInfo& item, const std::string& destination);
  // A local link made again at the destination with the same text.
  void CopyLink(TAdapterFileInfo& item, const std::string& destination, bool move);
  // Makes the folder of `destination` when it is missing.
  void MakeDestinationFolder(tfs_taliq_adapter* adapter, const std::string& destination);
  // Removes the partial file of the copy in work, if any.
  void DropPartial();
  // Numbering of a copy into the item's own folder.
  void NumberOwnFolderCopy(const TAdapterFileInfo& item);
  // Calls the adapter's Upload or Download for the item in work; false
  // after a reported failure or when the operation is stopping.
  bool StartTransfer(bool upload, tfs_taliq_adapter* adapter, const std::string& from,
                     const std::string& to);
  // A whole-file transfer through an adapter; true when it completed with
  // the expected size (`expected` < 0: whatever size it reported).
  bool Download(tfs_taliq_adapter* adapter, const std::string& from, const std::string& to,
                int64_t expected);
  bool Upload(tfs_taliq_adapter* adapter, const std::string& from, const std::string& to,
              int64_t expected);
  // A remote item copied or moved into a local or remote destination.
  void RemoteCopy(TAdapterFileInfo& item, const std::string& destination, bool move);
  // The local cache copy of a remote item.
  std::string CachedPath(const std::string& path);
  // The remote adapter that serves `path`; null for a local path. Main
  // thread (the worker uses destination_adapter_).
  tfs_taliq_adapter* RemoteAdapterFor(const std::string& path) const;
  tfs_taliq_adapter* LocalAdapter() const;
  bool IsLocal(const TAdapterFileInfo& item) const;
  // The adapter that writes the item's destination: the destination's
  // location, else the item's own adapter for a local item and the local
  // adapter for a remote one (its copy comes here). The worker's thread.
  tfs_taliq_adapter* DestinationAdapterFor(const TAdapterFileInfo& item) const;

  // Encryption and decryption.
  enum class BlockResult;
  // A local link is reported and refused (true); anything else false.
  bool RefusedLink(const TAdapterFileInfo& item);
  // Whether a profile holds the registries; else reports why not.
  bool SignedInForCrypto(bool encrypt);
  // Finds the item's name row, or stores a new one, into URI (full paths).
  bool FindOrMakeNameRow(const TAdapterFileInfo& item);
  // Renames the item (never over another item) and follows it: its path, the
  // item in work, and for a folder the paths of its contents.
  bool RenameItem(TAdapterFileInfo& item, const std::string& from, const std::string& to);
  void RewriteContents(const std::string& old_prefix, const std::string& new_prefix);
  bool OpenForConversion(tfs_taliq_adapter* adapter, const std::string& path);
  // The block at FileProgress of the file being converted (source_), read
  // into and written from the buffer.
  int64_t ReadBlock(tfs_taliq_adapter* adapter, int64_t size);
  bool WriteBlock(tfs_taliq_adapter* adapter, int64_t length);
  BlockResult EncryptBlock(tfs_taliq_adapter* adapter);
  BlockResult DecryptBlock(tfs_taliq_adapter* adapter);
  // Stays on the item for its next block, or finishes it.
  void EndBlockStep(TAdapterFileInfo& item, BlockResult result);
  void FinishConvertedItem(TAdapterFileInfo& item);
  void EncryptRemoteStep(TAdapterFileInfo& item);
  // Removes the cache copy of a remote encryption that will not go on.
  void DropRemoteCopy();

  // The facade's notifications, raised on the main thread when assigned:
  // OnItemRemovedByName, OnItemCrypted (with the names of URI, for both
  // directions), OnDownloadCompleted (also sets LastCachedFileName).
  // Items removed are gathered on the worker's thread and raised at its
  // next hand-over, so a delete of many files meets the main thread once per
  // interval rather than once per file.
  void DoOnItemRemoved(const std::string& path);
  // Main thread, while the worker waits.
  void RaiseRemoved();
  void DoOnItemCrypted();
  void ProcessDownload(const std::string& cached);

  FileProcessHost* const host_;
  const FileProcessServices services_;
  ProcessLink link_{*this};
  FileOperationId id_;
  TFileProcessFields work_;
  // The items the worker changed since the last synchronisation, from
  // files_changed_from_ up to (not including) files_changed_to_;
  // kNoFilesChanged when none. Only those, and the items appended since, are
  // copied to the public list, so counting a long list does not copy the
  // rest of the list at every step.
  static constexpr size_t kNoFilesChanged = SIZE_MAX;
  size_t files_changed_from_ = kNoFilesChanged;
  size_t files_changed_to_ = 0;
  // Notes that the items from `first` to the end changed.
  void FilesChanged(size_t first = 0) {
    files_changed_from_ = std::min(files_changed_from_, first);
    files_changed_to_ = SIZE_MAX;
  }
  // Notes that the item at `index` changed.
  void ItemChanged(size_t index) {
    files_changed_from_ = std::min(files_changed_from_, index);
    files_changed_to_ = std::max(files_changed_to_, index + 1);
  }
  // Main-thread changes for the next synchronisation (see Edit); they may
  // touch the worker's own state, since they run while it waits.
  std::vector<std::function<void()>> edits_;
  bool started_ = false;

  std::jthread thread_;
  std::stop_token stop_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> terminating_{false};
  std::atomic<bool> finished_{false};
  // Set by the main thread's Edit and Answer: the next step hands over.
  std::atomic<bool> hand_over_wanted_{false};
  // The worker's: its copy of HandOverInterval, the synchronous calls it has
  // made, and when it last handed over.
  std::chrono::milliseconds hand_over_interval_{0};
  uint64_t synchronous_calls_ = 0;
  std::chrono::steady_clock::time_point last_hand_over_;

  // The remote adapter of Destination, resolved on the main thread, and the
  // remote item adapters, kept alive while the worker runs.
  tfs_taliq_adapter* destination_adapter_ = nullptr;
  std::string destination_resolved_;
  std::vector<std::shared_ptr<tfs_taliq_adapter>> held_adapters_;

  // The worker's open files: the source (or the file being converted) and
  // the destination of a block copy, each with its adapter.
  tfs_taliq_adapter* source_adapter_ = nullptr;
  tfs_adapter_file* source_ = nullptr;
  tfs_taliq_adapter* destination_file_adapter_ = nullptr;
  tfs_adapter_file* destination_ = nullptr;
  // Where both files of a block copy stand (-1: not known), so that a copy
  // going on from where it stands is not placed again.
  int64_t block_position_ = -1;
  // The block in work; as long as the longest block so far, so that a worker
  // copying a small file does not clear a whole block's worth of memory.
  std::vector<uint8_t> buffer_;
  void GrowBuffer(int64_t length) {
    if (buffer_.size() < static_cast<size_t>(length)) buffer_.resize(static_cast<size_t>(length));
  }
  BlockCipher cipher_;
  // The partial file of the local copy in work ("" when none), and the
  // record of partial files (below the application folder with a facade).
  std::string partial_;
  PartialFiles partials_;
  // Paths removed since the last hand-over (DoOnItemRemoved).
  std::vector<std::string> removed_;
  // Cleared once two local files could not be copied inside the kernel.
  bool kernel_copy_ = true;

  // The transfer in progress: whether its start was reported, its last
  // position and size, and what the item's transfers have added to
  // TotalSize beyond its counted size.
  bool transfer_started_ = false;
  int64_t transfer_position_ = 0;
  int64_t transfer_size_ = 0;
  int64_t transfer_item_ = -1;
  int64_t transfer_item_bytes_ = 0;
  int64_t transfers_started_ = 0;
  // Set by Overwrite: remove the destination of the item before working on
  // it; a folder that stands there is taken as it is.
  bool overwrite_next_ = false;
  bool merge_folder_ = false;
  // Remote encryption of the item in work: the item, its stage and its
  // cache copy.
  int64_t remote_item_ = -1;
  int remote_stage_ = 0;
  std::string cache_copy_;
  std::string remote_temporary_;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_CORE_FILE_PROCESS_H_
