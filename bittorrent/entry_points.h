// The three ways a transfer enters the BitTorrent engine, and the queue between them and it:
// a downloaded ".torrent" file (`loadTorrent`, parsed and built on a creator thread of its
// own), a magnet link (`loadmagnetTorrent`, on the main thread) and the saved transfers of an
// earlier run (`check_bittorrentTransfers`, on the download thread at its start).
//
// Every new transfer reaches the engine once, through `BitTorrentTempList`, which is touched
// on the main thread only: worker threads hand their transfer over through the `synchronize`
// hook (run a step on the main thread and wait for it). The engine is made on first need
// through the engine factory, which the engine fills; without one, transfers wait in the list.
//
// Lifetime: the object outlives every creator thread it starts; its destructor waits for them,
// so it must not run on the main thread while a creator waits in `synchronize`.
#ifndef TALIQ_BITTORRENT_ENTRY_POINTS_H_
#define TALIQ_BITTORRENT_ENTRY_POINTS_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bittorrent/transfer.h"

namespace taliq::bittorrent {

inline constexpr size_t kMaxSavedTransfers = 500;
inline constexpr int64_t kMaxTorrentFileSize = int64_t{64} << 20;

class TorrentEntry {
 public:
  struct Hooks {
    // Runs `step` on the main thread and returns when it has run.
    std::function<void(const std::function<void()>& step)> synchronize;
    // Makes the engine thread when the process has none (main thread).
    std::function<void()> ensure_engine;
    // Told why a ".torrent" file made no transfer (the creator's thread).
    std::function<void(const std::string& path, const std::vector<std::string>& errors)> refused;
  };

  TorrentEntry(std::shared_ptr<const TransferContext> context, Hooks hooks);
  ~TorrentEntry();
  TorrentEntry(const TorrentEntry&) = delete;
  TorrentEntry& operator=(const TorrentEntry&) = delete;

  // Starts a creator thread for an existing ".torrent" file (any thread). Returns false when
  // the file does not exist.
  bool loadTorrent(const std::string& path);
  // Queues a magnet transfer awaiting its metadata (main thread). `hash` is 40 hex digits or
  // 32 Base32 characters; anything else is ignored (false). `trackers` holds the link's
  // trackers, each ended by a zero byte (the node's magnet reader joins them so); a text
  // without one is a single tracker.
  bool loadmagnetTorrent(std::string_view hash, std::string_view name, std::string_view trackers);
  // Loads the resume files of the resume folder, at most 501, and queues each that loads
  // (the download thread at its start), after taking the complete pieces its resume file did
  // not record yet (`RecheckUnrecordedPieces`). Returns the number queued.
  size_t check_bittorrentTransfers();

  // Waits for every creator thread started so far.
  void WaitForCreators();

  // The waiting list; main thread only. The engine takes transfers out of it.
  std::vector<std::unique_ptr<tBittorrentTransfer>>& BitTorrentTempList() { return temp_list_; }

 private:
  // The creator thread's body (the TBitTorrentTransferCreator).
  void CreateFromTorrent(const std::string& path);
  // Hands a built transfer to the main thread and queues it there.
  void Queue(std::unique_ptr<tBittorrentTransfer> transfer);
  // The main-thread step of queueing.
  void start_thread(std::unique_ptr<tBittorrentTransfer> transfer);

  std::shared_ptr<const TransferContext> context_;
  Hooks hooks_;
  std::vector<std::unique_ptr<tBittorrentTransfer>> temp_list_;
  std::mutex creators_mutex_;
  std::vector<std::thread> creators_;
};

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_ENTRY_POINTS_H_
