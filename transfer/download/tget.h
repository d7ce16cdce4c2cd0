// tget: the download thread. It finds the partial downloads left in the sync folder, takes new
// downloads from the node, keeps the running downloads within the user's limits (leech limit
// and "max_download_allowed"), samples the speeds once a second and publishes them with its
// counters, and parks the download-side connections the upload server hands over, closing
// those silent for 15 s.
//
// Loop: each pass runs the due steps (half second, and at once when the node hands a download
// over: settings copy on the main thread, new downloads; second: statistics, limits, speeds;
// five seconds: its own step) and then waits
// with poll() at most 10 ms, waking early when a parked connection or (without a download
// bandwidth limit) a receiving source has data; with no download, connection or source at all
// the wait lasts until the next step is due, and the node's hand-over of a download or the
// stop ends it. Times come from
// the node's tick, so tests drive them with a fake clock.
//
// Sources: every five seconds the node's new sources join their downloads; each second one idle
// source per download is connected (45 s after its last try, queued ones at their poll time),
// and so in the next pass too after a download was taken in, ended its allocation or had a
// source begin receiving;
// each half second connections are checked, the first request is sent and replies are read,
// and sooner when a socket they wait on is ready;
// every pass receives the accepted ranges within the bandwidth allowance, and a finished
// download is renamed and handed to the node's cataloguer seam once. TCP pushes go out through
// the source's supernode each second (pushes.h). Pushed connections ("PUSH SHA1:") go to the
// source waiting for them. Replies also tell where the peer is reached, its alternate sources
// (handed to the node) and whether it can bootstrap the node's DHT. A source that cannot be
// reached while the node is firewalled too is fetched over UDP (udp_client.h), every pass.
//
// A user interface hears of downloads and sources through DownloadDisplay (display.h), on the
// main thread.
//
// Ownership: the thread owns its lists, the downloads in them and the parked connections.
// Threads: construct, Resume, Terminate and WaitFor from the owner's thread; the counters
// below may be read from any thread; everything else runs on the download thread.
#ifndef TALIQ_TRANSFER_DOWNLOAD_TGET_H_
#define TALIQ_TRANSFER_DOWNLOAD_TGET_H_

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/tcp_socket.h"
#include "foundation/thread.h"
#include "transfer/download/display.h"
#include "transfer/download/engine_lists.h"
#include "transfer/download/pushes.h"
#include "transfer/download/receive.h"
#include "transfer/download/sources.h"
#include "transfer/download/udp_client.h"
#include "transfer/piece_write_back.h"

namespace taliq::overlay {
class tzelk;
}

namespace taliq::transfer::download {

struct DownloadEngineOptions {
  // Where partial downloads are looked for; empty: the sync folder.
  std::string sync_folder;
  // Where stale piece-hash files are removed; empty: the transactions folder.
  std::string transactions_folder;
  // The pause before the thread starts its work.
  uint32_t start_delay_ms = 500;
  // Replaces the node's firewall flag.
  std::optional<bool> force_firewalled;
  // The local address the UDP sockets of pushed sources and the push connections to
  // supernodes bind to; test nodes use 127.0.0.x.
  std::string bind_address = "0.0.0.0";
  // The user interface's hooks; none below the windows.
  std::shared_ptr<DownloadDisplay> display;
};

// Parked connections close after this much silence.
inline constexpr uint32_t kParkedSilenceMs = 15000;

class tget final : public TThread {
 public:
  // `node` must outlive the thread.
  tget(overlay::tzelk& node, DownloadEngineOptions options = {});
  ~tget() override;

  // Downloads in download_list, parked connections, and whether the start-up is over.
  size_t DownloadCount() const { return download_count_.load(); }
  size_t ParkedCount() const { return parked_count_.load(); }
  bool Started() const { return started_.load(); }
  // Downloads completed since the thread started.
  size_t CompletedCount() const { return completed_.load(); }

 protected:
  void Execute() override;

 private:
  struct Parked {
    std::unique_ptr<net::TTCPBlockSocket> socket;
    uint32_t last_activity = 0;
  };

  void Start();
  void HalfSecondStep();
  void OneSecondStep();
  void FiveSecondStep();
  // On the main thread: settings, the node's flags and the hand-over lists.
  void HalfSecondCopy();
  void TakeNewDownloads();
  // Moves a download whose allocator has ended on to dlProcessing; true when it moved.
  bool MoveAllocatedOn(tdownload& download);
  // The activation between two one-second steps, for downloads that became ready to start or
  // whose source began receiving: each may connect its next source without waiting for the
  // next second.
  void ActivateSoon();
  void ActivateNow(uint32_t now);
  void StatisticsHandOff(uint32_t elapsed_ms);
  void ServeParked();
  // The sockets of the sources whose connection check, request or reply waits on them.
  std::vector<pollfd> SourcesAwaitingSockets() const;
  // Runs the connection check and the reply step at once when one of those sockets is ready,
  // so that a range follows the last without waiting for the half-second step; their
  // time-outs stay.
  void ServeReadySources();
  void Wait(uint32_t ms);
  // kPassMs while anything is under way; otherwise the time until the next step is due.
  uint32_t PassWait() const;
  void Wake();
  void SaveAndFree();
  void SetHashesChanged();
  // Runs `show` with the display on the main thread, when there is a display.
  void Show(const std::function<void(DownloadDisplay&)>& show);
  // Ends the downloads that took a file error since the last pass (sources idle, verified
  // pieces saved, file closed) and tells the display.
  void EndFileErrors();
  void Publish();
  uint32_t Tick() const;
  SourceSteps MakeSteps();
  ReceiveHooks MakeHooks();
  PushSteps MakePushSteps();
  UdpHooks MakeUdpHooks();
  // The header fields of a source's first UDP piece request.
  std::string UdpHeaderFields(tdownload& download, trisorsa_download& source);
  // Final name, piece hashes and the cataloguer for a download whose last byte arrived.
  void Complete(tdownload& download);
  // A piece of `download` passed: its piece state is saved at the 8th piece since the last save,
  // or once 250 ms have passed since the first piece not saved (SavePieceStates).
  void PiecePassed(tdownload& download);
  // Saves the piece state of every download whose pieces wait 250 ms or more (all with `all`).
  void SavePieceStates(bool all);
  std::string BuildRequest(tdownload& download, trisorsa_download& source);

  overlay::tzelk& node_;
  DownloadEngineOptions options_;
  EngineLists lists_;
  std::vector<std::unique_ptr<overlay::tdownload>> temp_downloads_;
  std::vector<std::unique_ptr<net::TTCPBlockSocket>> accepted_;
  std::vector<Parked> parked_;

  uint32_t tempo_ = 0;
  uint32_t last_check_5_dec_ = 0;
  uint32_t last_check_ = 0;
  uint32_t last_check_5_sec_ = 0;
  int64_t brecv_ = 0;
  int64_t brecvmega_ = 0;
  int64_t bsentmega_ = 0;
  int64_t m_partialUpload_sent_ = 0;
  int64_t brecv_at_last_second_ = 0;
  int64_t sent_at_last_second_ = 0;
  // Copied on the main thread each half second.
  int32_t download_band_allow_ = 0;
  int32_t max_download_allowed_ = 100;
  bool limite_download_leech_ = false;
  bool loc_is_connecting_ = true;
  int32_t max_connections_ = 25;
  int32_t loc_outgoing_connections_ = 0;
  // A download was taken in, or a source began receiving, since the last activation.
  bool activate_soon_ = false;
  // A download taken in may be allocating: each pass looks whether its allocator has ended.
  bool watch_allocators_ = false;
  // What a request says about this node, copied on the main thread.
  std::string contact_details_;
  std::string personal_pin_;
  uint16_t peer_port_ = 0;
  SourceSteps steps_;
  ReceiveHooks hooks_;
  PushSteps push_steps_;
  UdpHooks udp_hooks_;
  // When a source's address last offered the node a supernode candidate.
  std::map<uint32_t, uint32_t> candidate_ticks_;
  ReceiveCounters counters_;
  // The checked pieces' disk writes, started (and now and then forced) off this thread.
  PieceWriteBack write_back_;
  uint32_t last_receive_tick_ = 0;
  // Downloads whose passed pieces are not in their saved piece state yet: how many, and the
  // tick of the first. Rewriting the state after every piece held the thread for a file write
  // and rename per piece; a kill loses at most these pieces, which are fetched again.
  struct UnsavedPieces {
    int count = 0;
    uint32_t since = 0;
  };
  std::map<tdownload*, UnsavedPieces> unsaved_pieces_;

  // An eventfd written by the node's hand-over of a download and by the stop request.
  int wake_fd_ = -1;

  std::atomic<size_t> download_count_{0};
  std::atomic<size_t> parked_count_{0};
  std::atomic<bool> started_{false};
  std::atomic<size_t> completed_{0};
};

}  // namespace taliq::transfer::download

#endif  // TALIQ_TRANSFER_DOWNLOAD_TGET_H_
