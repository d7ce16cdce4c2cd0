// The BitTorrent engine: every transfer's peers, choking and piece choice, trackers and
// extension messages, run by one loop that never blocks on the network.
//
// `TorrentEngine` is the loop's state and its passes; `ttorrent` is the worker thread that
// runs them. The engine meets its host only through `EngineHost`, whose calls run on the
// host's main thread while the engine waits (the thread passes them through Synchronize;
// tests that drive passes themselves call them directly).
//
// Ownership: the engine owns the transfers it took, its accepted connections and its
// listener. Threads: everything but `HandOver` belongs to the thread that runs the passes.
// `HandOver` may be called from any thread.
#ifndef TALIQ_BITTORRENT_ENGINE_H_
#define TALIQ_BITTORRENT_ENGINE_H_

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bittorrent/dht/dht.h"
#include "bittorrent/dht/socket.h"
#include "bittorrent/transfer.h"
#include "foundation/tcp_socket.h"
#include "foundation/thread.h"

namespace taliq::bittorrent {

inline constexpr uint32_t kMaxFrameLength = 16434;
inline constexpr size_t kHandshakeSize = 68;
inline constexpr std::string_view kProtocolName = "BitTorrent protocol";
inline constexpr std::string_view kClientAgent = "ZELK 0.0.1.3054";
inline constexpr uint32_t kMaxTrackerReply = 1 << 20;
inline constexpr int32_t kMaxMetadataSize = 16 << 20;

// One transfer as the host shows it.
struct TransferStatus {
  std::string info_hash;  // 20 bytes
  std::string name;
  TDownloadState state = TDownloadState::dlProcessing;
  int64_t size = 0;
  int64_t downloaded = 0;
  int64_t uploaded = 0;
  uint32_t speed_down = 0;
  uint32_t speed_up = 0;
  int32_t peers = 0;
  int32_t connected = 0;
  int32_t found_by_dht = 0;
  size_t pieces = 0;
  size_t verified = 0;
  std::string tracker_status;
  int32_t error_code = 0;
  // False while a complete transfer's trackers have yet to hear of the completion: no
  // exchange carrying it has ended so far.
  bool completion_announced = true;
};

// The engine's statistics, published once a second.
struct EngineStats {
  uint32_t numDownloads = 0;  // transfers downloading
  uint32_t numUploads = 0;    // transfers seeding
  uint32_t speedDownloads = 0;
  uint32_t speedUploads = 0;
  int64_t downloadedBytes = 0;
  int64_t uploadedBytes = 0;
  std::vector<TransferStatus> transfers;
  // The mainline DHT: contacts in the routing table, torrents and peers announced here.
  uint32_t dhtContacts = 0;
  uint32_t dhtStoredTorrents = 0;
  uint32_t dhtStoredPeers = 0;
};

struct EngineHost {
  // Moves newly queued transfers into `out` (appended in the order to take them).
  std::function<void(std::vector<std::unique_ptr<tBittorrentTransfer>>& out)> take_transfers;
  std::function<void(const EngineStats& stats)> put_stats;
  // The transfer's last piece was verified.
  std::function<void(const tBittorrentTransfer& transfer)> completed;
  // Gives an outgoing connection the process's proxy settings; unset connects directly.
  std::function<void(net::TTCPBlockSocket& socket)> assign_proxy;
  // Runs a step on the host's main thread and waits for it; unset runs it at once.
  std::function<void(const std::function<void()>& step)> synchronize;
};

// The engine's mainline DHT. The DHT's UDP socket takes `bind` and `port` (0: a free one); the
// port message sends its bound port. `router` is "host:port" (port 6881 when none is given),
// empty for none: the DHT then bootstraps from its node file and from the DHT ports peers send.
struct DhtSettings {
  std::string bind = "0.0.0.0";
  uint16_t port = 0;
  std::string router;
  // "MDHTnodes.dat" in "Data"; empty keeps no node file. Its folder is made when missing.
  std::string node_file;
  dht::MdhtTimings timings;
  // Seconds of a monotonic clock; unset takes the context's tick in seconds.
  std::function<uint32_t()> seconds;
  // 20 bytes in network form; empty for a fresh random identifier.
  std::string own_id;
  std::function<bool()> online;      // unset: online
  std::function<bool()> firewalled;  // unset: reachable
  std::function<bool(uint32_t ip)> is_blocked;
};

// An accepted connection whose 68 handshake bytes have arrived (in `socket->buffstr`, with
// any bytes that followed them).
struct AcceptedPeer {
  std::unique_ptr<net::TTCPBlockSocket> socket;
};

class TorrentEngine {
 public:
  // `peer_id`: 20 bytes, empty for a fresh one.
  TorrentEngine(std::shared_ptr<const TransferContext> context, EngineHost host,
                std::string peer_id = {});
  ~TorrentEngine();
  TorrentEngine(const TorrentEngine&) = delete;
  TorrentEngine& operator=(const TorrentEngine&) = delete;

  // Listens on `ip` (dotted) and `port` (0: any) for peers; the connections whose handshake
  // arrives are matched like handed-over ones. Returns the bound port, 0 on failure.
  uint16_t Listen(const std::string& ip, uint16_t port);
  // Starts the mainline DHT (before the first pass): the socket, the node file and the
  // handshake's DHT bit. Returns the DHT's bound UDP port, 0 when the socket cannot be bound
  // (the engine then runs without the DHT).
  uint16_t EnableDht(DhtSettings settings);
  // Null while the DHT is off.
  dht::MainlineDht* mainline_dht() { return dht_.get(); }
  uint16_t dht_port() const { return dht_port_; }
  // Takes a connection whose handshake the host has read (any thread).
  void HandOver(std::unique_ptr<net::TTCPBlockSocket> socket);
  // Replaces the host's synchronize (the thread installs its own before it runs).
  void SetSynchronize(std::function<void(const std::function<void()>& step)> synchronize) {
    host_.synchronize = std::move(synchronize);
  }
  // Adds a transfer directly (the passes' thread).
  void AddTransfer(std::unique_ptr<tBittorrentTransfer> transfer);

  // One pass of the loop; `stop` is asked between steps. The listener and the DHT socket are
  // read only when the Wait just before reported them ready; a pass with no Wait before it
  // reads both.
  void Pass(const std::function<bool()>& stop);
  // Waits at most `ms` for any engine socket to become ready and notes which of the listener
  // and the DHT socket are, for the next pass.
  void Wait(int32_t ms);
  // Ends a Wait in progress, or the next one, at once (any thread).
  void Wake();
  // Milliseconds until the next timed step is due: the once-a-second step, the flush of
  // datagrams the DHT has queued, or the next step of a completion announce. Every other step
  // waits on a socket or on that second.
  int32_t MsUntilDue() const;
  // Whether a complete transfer's trackers have yet to hear of the completion and no exchange
  // carrying it has ended: the passes then step its tracker exchange each time.
  bool CompletionAnnouncePending() const;
  // Saves the resume file of every incomplete transfer, tells the trackers that may list us
  // that we leave (waiting 3 s at most), and frees everything.
  void Shutdown();

  const std::string& peer_id() const { return peer_id_; }
  const std::string& tracker_key() const { return tracker_key_; }
  uint16_t announce_port() const;
  // Binds an outgoing TCP socket, or a UDP one by its handle, to the listener's address when
  // the context names one, so that trackers and peers see (and hand on) the address that
  // accepts connections, not whichever the routing picks.
  void BindOutgoing(net::TTCPBlockSocket& socket) const;
  void BindOutgoing(int fd) const;
  uint32_t now() const { return tick_; }
  void set_now(uint32_t tick) { tick_ = tick; }
  std::vector<std::unique_ptr<tBittorrentTransfer>>& transfers() { return transfers_; }
  tBittorrentTransfer* GetTransferFromHash(std::string_view hash) const;
  const TransferContext& context() const { return *context_; }

  // --- Peer wire (peer_wire.cpp) ---
  void transferDeal(tBittorrentTransfer& transfer);
  // The receive step; true when a whole message was handled and the peer is still connected.
  bool ReceiveStep(tBittorrentTransfer& transfer, tbittorrentSource& peer);
  void SourceParsePacket(tBittorrentTransfer& transfer, tbittorrentSource& peer);
  void SourceFlush(tBittorrentTransfer& transfer, tbittorrentSource& peer);
  void getHandshaked_FromAcceptedSockets();
  void ExpireOutGoingRequests();
  void checkKeepAlives();
  // Once a second: cuts off a peer whose message has not come whole within 120 s, or that
  // sent under 1 KiB (keep-alives aside) in 120 s while it owed us a block.
  void DropStalledPeers();
  void RequestLoop(tBittorrentTransfer& transfer, tbittorrentSource& peer);
  void disconnectSource(tBittorrentTransfer& transfer, tbittorrentSource& peer, bool recount);
  void RemoveSource(tBittorrentTransfer& transfer, std::unique_ptr<tbittorrentSource> peer);
  void BroadcastHave(tBittorrentTransfer& transfer, uint32_t index);
  // Queues the port message (our DHT port) with priority.
  void SendDHTPort(tbittorrentSource& peer);
  std::string Handshake(const tBittorrentTransfer& transfer) const;

  // --- Choking and piece choice (choking.cpp) ---
  void ChokesDeal();
  void ChokesTransfer(tBittorrentTransfer& transfer, bool seeding);
  bool AskChunk(tBittorrentTransfer& transfer, tbittorrentSource& peer);
  // The untouched piece to ask `peer` for and, in `block`, the block `offers` names in it:
  // half of the time a random one, else one of the least popular; null when none offers one.
  TBitTorrentChunk* ChooseUntouchedPiece(tBittorrentTransfer& transfer, tbittorrentSource& peer,
                                         bool end_game,
                                         const std::function<int32_t(const TBitTorrentChunk&)>& offers,
                                         int32_t& block);
  void DropCheatingClients();
  bool DropWorstConnectedInactiveSource(tBittorrentTransfer& transfer,
                                        const tbittorrentSource* keep);
  void DropOlderIdleSources(tBittorrentTransfer& transfer);

  // --- Trackers (trackers.cpp) ---
  void checkTracker();
  void TrackerDeal();
  std::string AnnounceRequest(const tBittorrentTransfer& transfer, TBitTorrentTracker& tracker);
  std::string UdpAnnounceRequest(const tBittorrentTransfer& transfer,
                                 const TBitTorrentTracker& tracker) const;
  // The HTTP announce with `event` ("&event=..." or empty).
  std::string AnnounceQuery(const tBittorrentTransfer& transfer, const TBitTorrentTracker& tracker,
                            const std::string& event) const;
  // Has the current tracker of `transfer`, which just completed, hear of it at once: by the
  // exchange in progress when its request still goes out or already said so (cutting that one
  // off would have the tracker count the download twice), else by a new one.
  void AnnounceCompletion(tBittorrentTransfer& transfer);
  // Tells every tracker that may list us, answered or not, that we leave ("stopped"),
  // waiting for the answers at most `budget_ms` in all.
  void AnnounceStopped(uint32_t budget_ms);

  // --- Extension messages (extensions.cpp) ---
  void SendPexHandshake(tbittorrentSource& peer);
  std::string ExtensionHandshake(const tbittorrentSource& peer) const;
  void Handle_ExtensionProtocol_Message(tBittorrentTransfer& transfer, tbittorrentSource& peer);
  void RequestMetadataPiece(tBittorrentTransfer& transfer, tbittorrentSource& peer);

 private:
  void OnceASecond(const std::function<bool()>& stop);
  // Samples the speeds (once a second) and publishes the statistics.
  void checkSourcesVisual();
  // Hands the host the statistics as they stand: once a second, and at once when a transfer
  // completes and when its trackers have heard of it.
  void PublishStats();
  void processTempDownloads();
  // Accepts waiting connections when `listener_ready`, then reads the arriving handshakes.
  void AcceptPending(bool listener_ready);
  void Sync(const std::function<void()>& step);
  void TrackerUdpStep(tBittorrentTransfer& transfer, TBitTorrentTracker& tracker);
  void TrackerHttpStep(tBittorrentTransfer& transfer, TBitTorrentTracker& tracker);
  // One "stopped" exchange, ended by its answer or by `deadline` (a tick); true when answered.
  bool SayStoppedOverHttp(const tBittorrentTransfer& transfer, TBitTorrentTracker& tracker,
                          uint32_t deadline);
  bool SayStoppedOverUdp(const tBittorrentTransfer& transfer, TBitTorrentTracker& tracker,
                         uint32_t deadline);
  void Complete(tBittorrentTransfer& transfer);
  void HandleIncomingPiece(tBittorrentTransfer& transfer, tbittorrentSource& peer);
  void HandleIncomingRequest(tBittorrentTransfer& transfer, tbittorrentSource& peer);
  void PeerPassStep(tBittorrentTransfer& transfer, size_t& index, bool& end_pass);
  void DhtStep();
  void DhtReceive();
  void SaveDhtNodes();

  std::shared_ptr<const TransferContext> context_;
  EngineHost host_;
  std::string peer_id_;
  std::string tracker_key_;
  uint32_t tick_ = 0;
  uint32_t last_sec_ = 0;
  uint32_t last_min_ = 0;
  uint32_t max_ul_speed_ = 0;
  int64_t downloaded_bytes_ = 0;
  int64_t uploaded_bytes_ = 0;
  std::vector<std::unique_ptr<tBittorrentTransfer>> transfers_;
  std::vector<std::unique_ptr<net::TTCPBlockSocket>> accepted_;
  // Connections accepted by our listener whose handshake is still arriving.
  std::vector<std::unique_ptr<net::TTCPBlockSocket>> arriving_;
  std::unique_ptr<net::TTCPBlockSocket> listener_;
  std::mutex handed_mutex_;
  std::vector<std::unique_ptr<net::TTCPBlockSocket>> handed_;
  // Holds a whole frame, so a block's payload comes in one read when the socket has it.
  std::vector<char> receive_buffer_;
  // What the last Wait's poll saw; `known` is false until a poll has run since the last pass.
  struct Readiness {
    bool known = false;
    bool listener = false;
    bool dht = false;
  };
  Readiness ready_;
  // Wait's descriptor list, kept to spare an allocation on every pass.
  std::vector<pollfd> poll_fds_;
  // An eventfd that Wake makes readable.
  int wake_fd_ = -1;
  // The DHT goes before the socket it sends through.
  std::unique_ptr<dht::MdhtSocket> dht_socket_;
  std::unique_ptr<dht::MainlineDht> dht_;
  uint16_t dht_port_ = 0;
  std::string dht_node_file_;
  std::function<uint32_t()> dht_seconds_;
  uint32_t dht_last_flush_ = 0;
  uint32_t dht_next_backup_ = 0;
};

// The engine's worker thread.
class ttorrent final : public TThread {
 public:
  explicit ttorrent(std::unique_ptr<TorrentEngine> engine);
  ~ttorrent() override;
  TorrentEngine& engine() { return *engine_; }

 protected:
  void Execute() override;

 private:
  std::unique_ptr<TorrentEngine> engine_;
};

// Frames a message: 4-byte big-endian length, `id`, `payload`.
std::string FrameMessage(uint8_t id, std::string_view payload);

// Queues `payload` (a framed message) on the peer: with priority just after the last packet
// being sent or itself of priority (at the front when none), otherwise at the end.
void Source_AddOutPacket(tbittorrentSource& peer, std::string payload, uint8_t id,
                         uint32_t wanted, uint32_t offset, uint32_t index, bool priority);

// Regular upload slots of a leeching transfer uploading `upload_speed` bytes per second.
uint32_t RegularSlots(uint32_t upload_speed);
// The first unwritten block of `piece` with no outstanding request of `peer` (of any peer
// when null); -1 when none.
int32_t FindPieceNotRequestedBySource(const tBittorrentTransfer& transfer,
                                      const tbittorrentSource* peer, const TBitTorrentChunk& piece);
// Every piece's popularity: 1 when verified, plus one per peer that is no seeder and has it.
void CalcChunksPopularity(tBittorrentTransfer& transfer);

// Requests kept outstanding for a peer giving `speed_recv` bytes per second.
uint8_t GetoptimumNumOutRequests(uint32_t speed_recv);
// The most requests kept outstanding with one peer (most clients serve a queue of 250 or more).
inline constexpr uint32_t kMaxRequestDepth = 250;
// Requests kept outstanding for `peer`: the table's depth, or for a fast peer enough to cover
// its rate over a long round trip, at most kMaxRequestDepth.
uint8_t RequestDepth(const tbittorrentSource& peer);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_ENGINE_H_
