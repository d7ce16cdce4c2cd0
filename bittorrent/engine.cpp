/*
 * Runs the BitTorrent engine as a single loop: a pass does the work that is due, then a poll
 * sleeps until a socket is ready or the next timed step. The poll leaves its findings in `ready_`,
 * which the next pass consumes to skip idle sockets. Inbound connections go from the listener
 * through `arriving_`, where the handshake is collected, to `accepted_`. Time is read once per
 * pass into `tick_`, and intervals are unsigned differences from it. Host callbacks for transfers,
 * statistics and completion go through Sync. `ttorrent` supplies the thread and calls Shutdown
 * after the loop ends.
 */
#include "bittorrent/engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stop_token>
#include <utility>

#include "bittorrent/peer_id.h"
#include "bittorrent/resume_file.h"
#include "foundation/socket_tcp_calls.h"
#include "platform/error_codes.h"

namespace taliq::bittorrent {
namespace {

constexpr uint32_t kSecond = 1000;
constexpr uint32_t kMinute = 60000;
constexpr uint32_t kHour = 3600000;
constexpr int32_t kMaxArriving = 64;
// Milliseconds, as is kDhtFlushEvery, whereas the two node backup intervals count seconds of the
// DHT clock.
constexpr uint32_t kArrivingTimeout = 15000;
constexpr uint32_t kDhtFlushEvery = 150;
constexpr int kDhtReadsPerPass = 32;
constexpr uint32_t kFirstNodeBackup = 600;
constexpr uint32_t kNodeBackupEvery = 1800;
// How often a completion announce in progress is stepped.
constexpr int32_t kCompletionStepEvery = 10;
// How long a stop may wait for the trackers' answers to its "stopped" announces.
constexpr uint32_t kStopAnnounceBudget = 3000;

// PublishStats uses this to keep a paused transfer out of both the upload and the download count.
bool Ended(TDownloadState state) {
  return state == TDownloadState::dlSeeding || state == TDownloadState::dlPaused;
}

}  // namespace

// A given peer id is used only if it is exactly 20 bytes long; otherwise a new one is made.
// Starting both timers at the current tick puts the first once-a-second round a little over a
// second away.
TorrentEngine::TorrentEngine(std::shared_ptr<const TransferContext> context, EngineHost host,
                             std::string peer_id)
    : context_(std::move(context)),
      host_(std::move(host)),
      peer_id_(peer_id.size() == 20 ? std::move(peer_id) : MakePeerId()),
      tracker_key_(GetrandomAsciiChars(8)),
      receive_buffer_(kMaxFrameLength) {
  tick_ = context_->Now();
  last_sec_ = tick_;
  last_min_ = tick_;
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TorrentEngine::~TorrentEngine() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Ends a poll in Wait by raising the eventfd counter. The counter keeps the signal, so a wake that
// comes just before the poll starts still makes it return at once.
void TorrentEngine::Wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof(one));
}

uint16_t TorrentEngine::announce_port() const { return context_->local_port; }

void TorrentEngine::BindOutgoing(net::TTCPBlockSocket& socket) const {
  // Port "0" leaves the choice of the local port to the system; a zero `local_ip` leaves the
  // address to it too.
  if (context_->local_ip != 0) socket.Bind(DottedAddress(context_->local_ip), "0");
}

void TorrentEngine::BindOutgoing(int fd) const {
  if (context_->local_ip == 0 || fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = context_->local_ip;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

uint16_t TorrentEngine::Listen(const std::string& ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  auto socket = std::make_unique<net::TTCPBlockSocket>();
  socket->AdoptSocket(fd);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 64) != 0) {
    return 0;
  }
  // Reads the address back because a request for port 0 is given its real number only by the bind.
  socklen_t size = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  // The listener is replaced only here, after every step that can fail, so a failed call keeps the
  // earlier one.
  listener_ = std::move(socket);
  return ntohs(address.sin_port);
}

// Binds the port before anything else, so a failure returns 0 with the engine's DHT members
// untouched. The callbacks handed to the DHT capture this engine and read its current state at
// each call, so the DHT must not outlive it.
uint16_t TorrentEngine::EnableDht(DhtSettings settings) {
  auto socket = std::make_unique<dht::MdhtSocket>();
  const uint16_t port = socket->Bind(settings.bind, settings.port);
  if (port == 0) return 0;
  dht_seconds_ = settings.seconds ? std::move(settings.seconds)
                                  : std::function<uint32_t()>([this] { return context_->Now() / 1000; });
  dht::MdhtHost host;
  host.now = dht_seconds_;
  host.online = std::move(settings.online);
  host.firewalled = std::move(settings.firewalled);
  host.announce_port = [this] { return announce_port(); };
  host.is_blocked = settings.is_blocked ? std::move(settings.is_blocked) : context_->is_blocked;
  host.transfers = [this] {
    // These are borrowed pointers; the engine keeps ownership and they end with the transfer.
    std::vector<tBittorrentTransfer*> out;
    for (auto& transfer : transfers_) out.push_back(transfer.get());
    return out;
  };
  dht_ = std::make_unique<dht::MainlineDht>(std::move(host), settings.timings,
                                            std::move(settings.router), std::move(settings.own_id));
  dht_node_file_ = std::move(settings.node_file);
  dht_->Start(dht_node_file_);
  dht_socket_ = std::move(socket);
  dht_port_ = port;
  dht_last_flush_ = context_->Now();
  // The first backup comes 600 seconds after the start, later ones 1800 seconds apart.
  dht_next_backup_ = dht_seconds_() + kFirstNodeBackup;
  return port;
}

void TorrentEngine::SaveDhtNodes() {
  if (!dht_ || dht_node_file_.empty()) return;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(dht_node_file_).parent_path();
  // Only a folder created here is limited to its owner; an existing one keeps its permissions. The
  // `ec` forms keep a file system error from being thrown into the pass.
  if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  dht_->SaveNodeFile(dht_node_file_);
}

void TorrentEngine::DhtStep() {
  // Queued datagrams leave in batches at least 150 ms apart. What the two checks below queue
  // therefore waits for a later flush, which MsUntilDue takes into account.
  if (tick_ - dht_last_flush_ >= kDhtFlushEvery) {
    dht_last_flush_ = tick_;
    dht_->Flush([this](const dht::MdhtDatagram& datagram) { dht_socket_->Send(datagram); });
  }
  dht_->CheckEvents();
  dht_->CheckSecond();
}

void TorrentEngine::DhtReceive() {
  dht::MdhtDatagram datagram;
  // At most 32 datagrams are read per pass so that a busy DHT can't hold up the transfers. The
  // rest stay in the kernel and make the next poll return at once.
  for (int i = 0; i < kDhtReadsPerPass && dht_socket_->Receive(datagram); ++i) {
    dht_->HandleDatagram(datagram.ip, datagram.port, datagram.bytes);
  }
}

// Takes ownership of a connection under the lock; processTempDownloads moves it to `accepted_` in
// the next once-a-second round.
void TorrentEngine::HandOver(std::unique_ptr<net::TTCPBlockSocket> socket) {
  std::lock_guard<std::mutex> lock(handed_mutex_);
  handed_.push_back(std::move(socket));
}

// `transfers_` has no lock, so this must not run while a pass does.
void TorrentEngine::AddTransfer(std::unique_ptr<tBittorrentTransfer> transfer) {
  transfers_.push_back(std::move(transfer));
}

tBittorrentTransfer* TorrentEngine::GetTransferFromHash(std::string_view hash) const {
  for (const auto& transfer : transfers_) {
    if (transfer->fhashvalue == hash) return transfer.get();
  }
  return nullptr;
}

// Without a host `synchronize` the step runs directly on the calling thread. Steps capture locals
// by reference, so `synchronize` has to finish the step before it returns.
void TorrentEngine::Sync(const std::function<void()>& step) {
  if (host_.synchronize) {
    host_.synchronize(step);
  } else {
    step();
  }
}

void TorrentEngine::AcceptPending(bool listener_ready) {
  if (listener_ && listener_ready) {
    while (static_cast<int32_t>(arriving_.size()) < kMaxArriving) {
      sockaddr_in address{};
      socklen_t size = sizeof(address);
      const int fd = ::accept4(listener_->Socket(), reinterpret_cast<sockaddr*>(&address), &size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      auto socket = std::make_unique<net::TTCPBlockSocket>();
      socket->AdoptSocket(fd);
      char dotted[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof(dotted));
      socket->ip = dotted;
      socket->port = ntohs(address.sin_port);
      // Keeps the arrival tick, from which the 15-second handshake limit is measured.
      socket->tag = tick_;
      arriving_.push_back(std::move(socket));
    }
  }
  // A connection is handed on once its 68 handshake bytes are in, however the reads split
  // them; one that opens with anything but the protocol string is closed.
  for (size_t i = 0; i < arriving_.size();) {
    net::TTCPBlockSocket& socket = *arriving_[i];
    bool drop = tick_ - socket.tag > kArrivingTimeout;
    while (!drop && socket.buffstr.size() < kHandshakeSize) {
      char buffer[kHandshakeSize];
      int32_t code = 0;
      // Asks only for the bytes still missing from the handshake: after 20 have come, for 48 more.
      // Whatever the peer sends behind the handshake stays in the kernel for the later reader.
      const int32_t got = net::TCPSocket_RecvBuffer(
          socket.Socket(), buffer, static_cast<int32_t>(kHandshakeSize - socket.buffstr.size()),
          code);
      // Nothing more has come yet, so the connection keeps its partial handshake for a later pass.
      if (code == platform::kErrorWouldBlock) break;
      // A result of 0 without an error means that the peer closed the connection.
      if (code != 0 || got <= 0) {
        drop = true;
        break;
      }
      socket.buffstr.append(buffer, static_cast<size_t>(got));
    }
    // Compares as much of the opening as has arrived: with 5 bytes in, just those 5. A wrong
    // opening is thus dropped without waiting for the full handshake, while an empty buffer still
    // matches.
    const size_t head = std::min<size_t>(socket.buffstr.size(), 20);
    if (!drop && socket.buffstr.compare(0, head, std::string(1, '\x13') +
                                                     std::string(kProtocolName), 0, head) != 0) {
      drop = true;
    }
    if (drop) {
      // The erase moves the next socket into slot i, so the index must not advance.
      arriving_.erase(arriving_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (socket.buffstr.size() >= kHandshakeSize) {
      accepted_.push_back(std::move(arriving_[i]));
      arriving_.erase(arriving_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

// Timed work comes first, so transfers taken over in that round are already served in the same
// pass. A stop seen between transfers returns at once and leaves the rest to Shutdown. If the last
// wait gave no poll result, `known` is false and the listener and DHT socket are tried anyway.
void TorrentEngine::Pass(const std::function<bool()>& stop) {
  // An accept or a read on a socket the poll found idle costs a system call (and the accept a
  // socket allocated and freed in the kernel) on every idle pass.
  const Readiness ready = std::exchange(ready_, Readiness{});
  tick_ = context_->Now();
  if (tick_ - last_sec_ > kSecond) OnceASecond(stop);
  AcceptPending(!ready.known || ready.listener);
  if (dht_) DhtStep();
  for (auto& transfer : transfers_) {
    if (stop()) return;
    if (transfer->fstate == TDownloadState::dlAllocating) continue;
    transferDeal(*transfer);
  }
  if (dht_ && (!ready.known || ready.dht)) DhtReceive();
  // The completion goes to the tracker at once rather than a step a second: a client that
  // leaves right after completing must not leave first.
  if (CompletionAnnouncePending()) {
    TrackerDeal();
    checkTracker();
    // The host hears at once that the tracker knows.
    if (!CompletionAnnouncePending()) PublishStats();
  }
}

// True while a completed, unpaused and error-free transfer has trackers but none with
// `alreadyCompleted` set. `completionAnnounceEnded` also ends it; otherwise Pass would go on
// stepping trackers in every round and MsUntilDue would keep the waits at 10 ms or less.
bool TorrentEngine::CompletionAnnouncePending() const {
  return std::any_of(transfers_.begin(), transfers_.end(), [](const auto& transfer) {
    return transfer->isCompleted() && !transfer->completionAnnounceEnded &&
           transfer->fstate != TDownloadState::dlPaused && transfer->ferrorCode == 0 &&
           !transfer->trackers.empty() &&
           std::none_of(transfer->trackers.begin(), transfer->trackers.end(),
                        [](const auto& tracker) { return tracker->alreadyCompleted; });
  });
}

void TorrentEngine::OnceASecond(const std::function<bool()>& stop) {
  checkSourcesVisual();
  // Set to the current tick rather than advanced by a second, so a late round isn't followed by
  // extra ones to catch up.
  last_sec_ = tick_;
  // Stop is tested between the stages so that ending the engine needn't wait for the whole round.
  if (stop()) return;
  processTempDownloads();
  if (stop()) return;
  TrackerDeal();
  checkTracker();
  for (auto& transfer : transfers_) {
    if (transfer->fstate == TDownloadState::dlAllocating || transfer->fsources.size() <= 3) {
      continue;
    }
    auto& peers = transfer->fsources;
    // Shuffles the peers from the end down, so that their order in the list varies from second to
    // second. Short lists were skipped above, so size() - 1 can't wrap below zero.
    for (size_t i = peers.size() - 1; i > 0; --i) {
      std::swap(peers[i], peers[context_->Random(static_cast<uint32_t>(i + 1))]);
    }
  }
  if (stop()) return;
  getHandshaked_FromAcceptedSockets();
  ExpireOutGoingRequests();
  DropStalledPeers();
  ChokesDeal();
  if (tick_ - last_min_ > kMinute) {
    last_min_ = tick_;
    // Restarts the peak, which makes `max_ul_speed_` the highest total upload speed since the last
    // minute round.
    max_ul_speed_ = 0;
    checkKeepAlives();
    DropCheatingClients();
    // The signed difference stays right when the counter wraps: due at 2 with the clock at
    // 0xFFFFFFFF gives -3, not yet due. The test runs only in the minute round, so a backup can
    // come about a minute late.
    if (dht_ && static_cast<int32_t>(dht_seconds_() - dht_next_backup_) >= 0) {
      dht_next_backup_ = dht_seconds_() + kNodeBackupEvery;
      SaveDhtNodes();
    }
    for (auto& transfer : transfers_) {
      // Bans are lifted all together, once over an hour has passed since the last clearing.
      if (transfer->bannedIPs && tick_ - transfer->lastFlushBannedIPs > kHour) {
        transfer->bannedIPs->clear();
        transfer->lastFlushBannedIPs = tick_;
      }
    }
  }
}

void TorrentEngine::processTempDownloads() {
  std::vector<std::unique_ptr<tBittorrentTransfer>> taken;
  // The host fills a local list inside Sync, and `transfers_` grows only after that call has
  // returned.
  if (host_.take_transfers) Sync([&] { host_.take_transfers(taken); });
  for (auto& transfer : taken) transfers_.push_back(std::move(transfer));
  std::lock_guard<std::mutex> lock(handed_mutex_);
  for (auto& socket : handed_) accepted_.push_back(std::move(socket));
  handed_.clear();
}

// Refreshes the speeds, peaks and send allowances of connected peers and then publishes them. It
// counts on being called about once a second, because the byte differences are taken as bytes per
// second without dividing by the time passed.
void TorrentEngine::checkSourcesVisual() {
  uint32_t total_up = 0;
  for (auto& transfer : transfers_) {
    tBittorrentTransfer& t = *transfer;
    if (t.fstate == TDownloadState::dlProcessing || t.fstate == TDownloadState::dlDownloading) {
      ++t.m_elapsed;
    }
    t.FDlSpeed = 0;
    t.FUlSpeed = 0;
    for (auto& peer : t.fsources) {
      if (peer->status != TBittorrentSourceStatus::btSourceConnected) continue;
      // A moving average of one tenth new and nine tenths old: 1000 before and 2000 bytes received
      // give 200 + 900 = 1100. Dividing the old speed first drops its remainder, so a silent peer
      // does reach 0 (10, 9, 0). The cast takes the difference modulo 2^32, matching the 32-bit
      // count saved below.
      peer->speed_recv = static_cast<uint32_t>(peer->recv - peer->bytes_recv_before) / 10 +
                         (peer->speed_recv / 10) * 9;
      peer->bytes_recv_before = static_cast<uint32_t>(peer->recv);
      peer->speed_recv_max = std::max(peer->speed_recv_max, peer->speed_recv);
      peer->speed_send = static_cast<uint32_t>(peer->sent - peer->bytes_sent_before) / 10 +
                         (peer->speed_send / 10) * 9;
      peer->bytes_sent_before = static_cast<uint32_t>(peer->sent);
      peer->speed_send_max = std::max(peer->speed_send_max, peer->speed_send);
      if (t.fstate != TDownloadState::dlSeeding) t.FDlSpeed += peer->speed_recv;
      t.FUlSpeed += peer->speed_send;
      // Sets next second's send allowance from what the peer gives us: 5000 bytes a second
      // received allows 6024. It is replaced, not added to, so an unused allowance isn't saved up.
      peer->NumBytesToSendPerSecond = static_cast<int32_t>(peer->speed_recv + 1024);
    }
    t.peakSpeedDown = std::max(t.peakSpeedDown, t.FDlSpeed);
    // The averages have run down to zero, so the transfer no longer shows as downloading.
    if (t.FDlSpeed == 0 && t.fstate == TDownloadState::dlDownloading) {
      t.fstate = TDownloadState::dlProcessing;
    }
    total_up += t.FUlSpeed;
  }
  max_ul_speed_ = std::max(max_ul_speed_, total_up);
  PublishStats();
}

// Builds a complete snapshot on the engine's side and hands it over in one Sync call at the end.
// Besides the once-a-second call it runs on completion and when the completion announce is done,
// so the host needn't wait for the next round.
void TorrentEngine::PublishStats() {
  if (!host_.put_stats) return;
  EngineStats stats;
  for (auto& transfer : transfers_) {
    tBittorrentTransfer& t = *transfer;
    int32_t connected = 0;
    for (auto& peer : t.fsources) connected += peer->status == TBittorrentSourceStatus::btSourceConnected;
    stats.speedDownloads += t.FDlSpeed;
    stats.speedUploads += t.FUlSpeed;
    if (t.fstate == TDownloadState::dlSeeding) {
      ++stats.numUploads;
    } else if (!Ended(t.fstate) && t.fstate != TDownloadState::dlAllocating) {
      ++stats.numDownloads;
    }
    TransferStatus status;
    status.info_hash = t.fhashvalue;
    status.name = t.fname;
    status.state = t.fstate;
    status.size = t.fsize;
    status.downloaded = t.fdownloaded;
    status.uploaded = t.fuploaded;
    status.speed_down = t.FDlSpeed;
    status.speed_up = t.FUlSpeed;
    status.peers = static_cast<int32_t>(t.fsources.size());
    status.connected = connected;
    status.found_by_dht = static_cast<int32_t>(std::count_if(
        t.fsources.begin(), t.fsources.end(), [](const auto& peer) { return peer->foundby == "DHT"; }));
    status.pieces = t.fpieces.size();
    status.verified = static_cast<size_t>(std::count_if(
        t.fpieces.begin(), t.fpieces.end(), [](const auto& piece) { return piece->checked; }));
    if (!t.trackers.empty()) {
      // The modulo keeps the index within the list even when `trackerIndex` has run past its end.
      status.tracker_status = t.trackers[static_cast<size_t>(t.trackerIndex) % t.trackers.size()]
                                  ->visualStr;
    }
    status.error_code = t.ferrorCode;
    // Also true when there is nothing to announce, as for an unfinished transfer or one without
    // trackers. Unlike CompletionAnnouncePending it ignores pause and errors, so a paused transfer
    // can be unannounced here and yet not pending there.
    status.completion_announced =
        !t.isCompleted() || t.trackers.empty() || t.completionAnnounceEnded ||
        std::any_of(t.trackers.begin(), t.trackers.end(),
                    [](const auto& tracker) { return tracker->alreadyCompleted; });
    stats.transfers.push_back(std::move(status));
  }
  stats.downloadedBytes = downloaded_bytes_;
  stats.uploadedBytes = uploaded_bytes_;
  if (dht_) {
    stats.dhtContacts = dht_->routing().getNumContacts();
    stats.dhtStoredTorrents = static_cast<uint32_t>(dht_->announced().size());
    for (const auto& [hash, record] : dht_->announced()) {
      stats.dhtStoredPeers += static_cast<uint32_t>(record.peers.size());
    }
  }
  Sync([&] { host_.put_stats(stats); });
}

int32_t TorrentEngine::MsUntilDue() const {
  const uint32_t now = context_->Now();
  const auto until = [now](uint32_t due) {
    // The signed difference turns an overdue step into 0: due at 5000 with the clock at 5200 gives
    // -200, so no wait.
    return std::max<int32_t>(0, static_cast<int32_t>(due - now));
  };
  // The extra millisecond matches the strict comparison in Pass: with `last_sec_` at 1000 the
  // round runs from 2001, and waking at 2000 would find nothing to do.
  int32_t ms = until(last_sec_ + kSecond + 1);
  // Datagrams the DHT queued go out on its next flush.
  if (dht_ && !dht_->queue().empty()) ms = std::min(ms, until(dht_last_flush_ + kDhtFlushEvery));
  if (CompletionAnnouncePending()) ms = std::min(ms, kCompletionStepEvery);
  return ms;
}

// Rebuilds the poll list on each call, since peers come and go between passes; the vector is a
// member so that its storage is reused.
void TorrentEngine::Wait(int32_t ms) {
  ready_ = Readiness{};
  std::vector<pollfd>& fds = poll_fds_;
  fds.clear();
  // Returns the entry's index for the lookup after the poll, or -1 for a closed descriptor, which
  // the later tests skip.
  auto add = [&fds](int32_t fd, short events) -> int32_t {
    if (fd < 0) return -1;
    fds.push_back(pollfd{fd, events, 0});
    return static_cast<int32_t>(fds.size() - 1);
  };
  const int32_t wake_at = add(wake_fd_, POLLIN);
  const int32_t listener_at = listener_ ? add(listener_->Socket(), POLLIN) : -1;
  const int32_t dht_at = dht_socket_ ? add(dht_socket_->fd(), POLLIN) : -1;
  for (auto& socket : arriving_) add(socket->Socket(), POLLIN);
  for (auto& transfer : transfers_) {
    for (auto& peer : transfer->fsources) {
      if (!peer->socket) continue;
      short events = POLLIN;
      // A peer whose next packet waits for next second's allowance is not woken for.
      const bool throttled = !peer->outBuffer.empty() && peer->outBuffer.front()->ID == 7 &&
                             peer->NumBytesToSendPerSecond <= 0 && !transfer->isCompleted();
      // Writability is asked for only where it is of use: a packet to send, a connection being
      // made or a handshake owed. An idle socket is nearly always writable and would end every
      // poll at once.
      if ((!peer->outBuffer.empty() && !throttled) ||
          peer->status == TBittorrentSourceStatus::btSourceConnecting ||
          peer->status == TBittorrentSourceStatus::btSourceweMustSendHandshake) {
        events |= POLLOUT;
      }
      // `wireAhead` is held in memory, where poll can't see it, so the wait is cut to zero.
      if (!peer->wireAhead.empty()) ms = 0;
      add(peer->socket->Socket(), events);
    }
  }
  if (fds.empty()) {
    TThread::Sleep(static_cast<uint32_t>(ms));
    return;
  }
  // After a failed poll, for instance one broken off by a signal, `ready_` stays unknown and the
  // next pass tries the sockets itself.
  if (::poll(fds.data(), fds.size(), ms) < 0) return;
  if (wake_at >= 0 && fds[static_cast<size_t>(wake_at)].revents != 0) {
    // Reading resets the eventfd counter; left raised, it would end each later poll immediately.
    uint64_t count = 0;
    (void)!::read(wake_fd_, &count, sizeof(count));
  }
  ready_.known = true;
  ready_.listener = listener_at >= 0 && fds[static_cast<size_t>(listener_at)].revents != 0;
  ready_.dht = dht_at >= 0 && fds[static_cast<size_t>(dht_at)].revents != 0;
}

void TorrentEngine::Complete(tBittorrentTransfer& transfer) {
  // Peers that have everything are marked first, which takes them out of the connected state, so
  // the next loop sends them no message.
  for (auto& peer : transfer.fsources) {
    if (peer->progress == 100) peer->status = TBittorrentSourceStatus::btSourceShouldRemove;
  }
  for (auto& peer : transfer.fsources) {
    if (peer->status == TBittorrentSourceStatus::btSourceConnected && peer->weAreInterested) {
      peer->weAreInterested = false;
      Source_AddOutPacket(*peer, FrameMessage(3, {}), 3, 0, 0, 0, false);
    }
  }
  transfer.DoComplete();
  AnnounceCompletion(transfer);
  // The state changes before the host is told and the statistics go out, so both show the transfer
  // as seeding.
  transfer.fstate = TDownloadState::dlSeeding;
  for (auto& peer : transfer.fsources) peer->speed_recv = 0;
  if (host_.completed) Sync([&] { host_.completed(transfer); });
  PublishStats();
}

// Saves what must survive, then takes the engine apart in order of dependence. Unfinished
// transfers are written only if they have a hash and pieces.
void TorrentEngine::Shutdown() {
  for (auto& transfer : transfers_) {
    if (!transfer->isCompleted() && !transfer->fhashvalue.empty() && !transfer->fpieces.empty()) {
      BitTorrentDb_updateDbOnDisk(*transfer);
    }
  }
  // Must come before the reset, because without `dht_` it returns without saving.
  SaveDhtNodes();
  dht_.reset();
  dht_socket_.reset();
  // Runs while the transfers still exist, since the trackers to be told belong to them.
  AnnounceStopped(kStopAnnounceBudget);
  while (!accepted_.empty()) accepted_.pop_back();
  arriving_.clear();
  while (!transfers_.empty()) transfers_.pop_back();
  listener_.reset();
}

ttorrent::ttorrent(std::unique_ptr<TorrentEngine> engine) : engine_(std::move(engine)) {
  // The callback captures this object, so the engine must not use it after the thread object is
  // gone.
  engine_->SetSynchronize([this](const std::function<void()>& step) { Synchronize(step); });
}

ttorrent::~ttorrent() {
  // The thread is stopped and joined before the members are destroyed, because Execute uses
  // `engine_` up to its last line.
  Terminate();
  WaitFor();
}

void ttorrent::Execute() {
  const auto stop = [this] { return Terminated(); };
  // A stop request writes to the eventfd and so ends a poll that could otherwise last about a
  // second. If the stop came before this line, the callback runs right here.
  const std::stop_callback wake(StopToken(), [this] { engine_->Wake(); });
  while (!Terminated()) {
    try {
      engine_->Pass(stop);
    } catch (const std::exception&) {
      // A failing pass is skipped whole; the next one starts from a fresh tick.
    }
    if (Terminated()) break;
    // Asleep until a socket is ready or the next timed step is due, however long that is.
    engine_->Wait(engine_->MsUntilDue());
  }
  // Runs on this same thread after the last pass, so the teardown can't overlap with engine work.
  engine_->Shutdown();
}

}  // namespace taliq::bittorrent
