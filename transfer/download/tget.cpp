/*
 * Runs the thread that owns the downloads, from finding partial files at start to saving them at
 * stop. Execute repeats one pass: timed steps, sources whose sockets are ready, receiving, then
 * parked sockets and piece states, and a wait on the sockets. Work reaches the thread through the
 * node's queues, which the timed steps empty into lists_, temp_downloads_ and accepted_; the free
 * functions on lists_ do the protocol work and call back through steps_, hooks_, push_steps_ and
 * udp_hooks_. Start must fill those four before the first pass. Node settings are copied and the
 * display is called inside Synchronize.
 */
#include "transfer/download/tget.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <stop_token>

#include "foundation/process.h"
#include "fs/folders.h"
#include "foundation/random.h"
#include "foundation/transfer_request.h"
#include "fs/tfs.h"
#include "identity/config_keys.h"
#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/download_sources.h"
#include "overlay/node.h"
#include "overlay/source_messages.h"
#include "overlay/source_ranges.h"
#include "overlay/supernode_cache.h"
#include "transfer/download/sync_scan.h"
#include "transfer/allocator.h"
#include "transfer/index.h"
#include "transfer/piece_size.h"

namespace taliq::transfer::download {

using overlay::TDownloadState;
using overlay::tSourceState;

namespace {

constexpr uint32_t kPassMs = 10;
// Compared with >, so the step falls due from 505 ms on; PassWait adds 1 to the period for the
// same reason.
constexpr uint32_t kHalfSecondMs = 504;
constexpr uint32_t kSecondMs = 1000;
// Compared with >, so 5,000 ms is the first elapsed time that passes.
constexpr uint32_t kFiveSecondsMs = 4999;
// Compared with >, so a counter reaches the next megabyte at 1,048,576 bytes.
constexpr int64_t kMegabyte = 1048575;
constexpr size_t kParkedReadLimit = 4096;
constexpr uint32_t kCandidateIntervalMs = 60000;
// A download's piece states are saved after this many passed pieces or after kPieceSaveMs,
// whichever comes first, so that a run of pieces doesn't cost a save each.
constexpr int kPiecesPerSave = 8;
constexpr uint32_t kPieceSaveMs = 250;

// The node hands plain records over; the engine's downloads carry their files too.
std::unique_ptr<tdownload> Adopt(overlay::tdownload& from) {
  // The strings and lists are moved, so `from` is left hollow and must not be used as a download
  // afterwards.
  auto d = std::make_unique<tdownload>();
  d->state = from.state;
  d->tipo = from.tipo;
  d->size = from.size;
  d->progress = from.progress;
  d->aviHeaderState = from.aviHeaderState;
  d->startDate = from.startDate;
  d->lista_risorse = std::move(from.lista_risorse);
  // The sources still point at the node's record, which the caller drops soon after; each must
  // point at its new owner before anything follows that pointer.
  for (auto& source : d->lista_risorse) source->download = d.get();
  d->notworking_ips = std::move(from.notworking_ips);
  d->filename = std::move(from.filename);
  d->hash_sha1 = std::move(from.hash_sha1);
  d->hash_of_phash = std::move(from.hash_of_phash);
  d->crcsha1 = from.crcsha1;
  d->in_subfolder = std::move(from.in_subfolder);
  d->title = std::move(from.title);
  d->artist = std::move(from.artist);
  d->album = std::move(from.album);
  d->category = std::move(from.category);
  d->language = std::move(from.language);
  d->comments = std::move(from.comments);
  d->date = std::move(from.date);
  d->url = std::move(from.url);
  d->keyword_genre = std::move(from.keyword_genre);
  d->param1 = from.param1;
  d->param2 = from.param2;
  d->param3 = from.param3;
  return d;
}

// States in which SaveAndFree no longer writes piece states or details for a download.
bool Ended(const overlay::tdownload& d) {
  return d.state == TDownloadState::dlRebuilding || d.state == TDownloadState::dlCompleted ||
         d.state == TDownloadState::dlCancelled;
}

}  // namespace

// The event descriptor is non-blocking, so neither the write in Wake nor the read in Wait can hold
// a thread up. Should eventfd fail, the descriptor is negative and Wake and Wait go on without it.
tget::tget(overlay::tzelk& node, DownloadEngineOptions options)
    : node_(node),
      options_(std::move(options)),
      wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The thread must have ended before the descriptor is closed, since its Wait polls it and the stop
// callback writes to it.
tget::~tget() {
  Terminate();
  WaitFor();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Adds 1 to the event counter, which makes the poll in Wait return. Wakes that come before the
// next read add up and count as one.
void tget::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

// Gives the longest wait that misses no work: 10 ms while anything is in hand, else the time to
// the nearest timed step. With 100 ms gone since the half-second step and 600 ms since the
// second's, the two are 405 and 400, so it returns 400. The five-second step needs no term because
// OneSecondStep starts it.
uint32_t tget::PassWait() const {
  const bool busy = !lists_.download_list.empty() || !lists_.duty_list.empty() ||
                    !temp_downloads_.empty() || !accepted_.empty() || !parked_.empty() ||
                    !unsaved_pieces_.empty() || activate_soon_ || watch_allocators_;
  if (busy) return kPassMs;
  const uint32_t now = Tick();
  const auto due_in = [now](uint32_t stamp, uint32_t period) -> uint32_t {
    // Unsigned subtraction gives the right elapsed time even after the tick counter has wrapped
    // round to zero.
    const uint32_t elapsed = now - stamp;
    return elapsed > period ? 0 : period + 1 - elapsed;
  };
  // The second's step runs when its period has passed (>=), the others after (>).
  const uint32_t second = now - last_check_ >= kSecondMs ? 0 : kSecondMs - (now - last_check_);
  return std::min({due_in(last_check_5_dec_, kHalfSecondMs), second});
}

uint32_t tget::Tick() const { return node_.clocks().tick(); }

SourceSteps tget::MakeSteps() {
  SourceSteps steps;
  steps.connect = [this](tdownload& d, trisorsa_download& s) {
    return overlay::source_connect(node_, d, s);
  };
  // A source without a socket reports -1 instead of being polled.
  steps.poll_connection = [](trisorsa_download& s) {
    return s.socket_ == nullptr ? int32_t{-1} : s.socket_->PollConnection();
  };
  steps.build_request = [this](tdownload& d, trisorsa_download& s) { return BuildRequest(d, s); };
  steps.assign_range = [](tdownload& d, trisorsa_download& s) {
    return overlay::source_startbyte_assign(d, s);
  };
  steps.draw_key = [] { return static_cast<uint16_t>(Random(65535)); };
  // Four random bytes written as two hex digits each, high half first, make an eight-character
  // token; the byte 167 becomes "A7".
  steps.draw_token = [] {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string token;
    for (int i = 0; i < 4; ++i) {
      const uint32_t byte = Random(256);
      token.push_back(kHex[byte >> 4]);
      token.push_back(kHex[byte & 15]);
    }
    return token;
  };
  // A value set in the options overrides what the node has found out about itself.
  steps.firewalled = [this] {
    return options_.force_firewalled.value_or(node_.im_firewalled.load());
  };
  steps.open_udp = [this] {
    return OpenUdpSocket(options_.bind_address, [](uint32_t n) { return Random(n); });
  };
  steps.udp_header_fields = [this](tdownload& d, trisorsa_download& s) {
    return UdpHeaderFields(d, s);
  };
  // Collects plain pointers afresh at each call, as the list may have changed since the last one;
  // they are used only for the length of the call.
  steps.active_elsewhere = [this](const trisorsa_download& s) {
    std::vector<overlay::tdownload*> all;
    for (auto& d : lists_.download_list) all.push_back(d.get());
    return overlay::sources_activecount(s, all);
  };
  return steps;
}

PushSteps tget::MakePushSteps() {
  PushSteps steps;
  // Proxy settings and the bind address have to be in place before Connect, which opens the
  // connection with them.
  steps.connect = [this](uint32_t ip, uint16_t port) {
    auto socket = std::make_unique<net::TTCPBlockSocket>();
    if (net::tnet* settings = node_.process().net.get()) settings->assign_proxy_settings(*socket);
    // The supernode pushes the address the request comes from: a node bound to its own
    // address must not be named by the machine's default one.
    if (options_.bind_address != "0.0.0.0") socket->Bind(options_.bind_address, "0");
    socket->ip = node_.ipint_to_dotstring(ip);
    socket->port = port;
    socket->Connect(socket->ip, std::to_string(port));
    return socket;
  };
  steps.poll_connection = [](net::TTCPBlockSocket& socket) { return socket.PollConnection(); };
  steps.allowed = [this](uint32_t ip) {
    return !overlay::isAntiP2PIP(ip) && !overlay::is_banned_ip(node_.process(), ip);
  };
  return steps;
}

UdpHooks tget::MakeUdpHooks() {
  UdpHooks udp;
  udp.alt_sources = [](tdownload& d, std::string_view packed) {
    overlay::parse_Binary_altsources(d, packed);
  };
  // A peer names its supernodes; like a requester's, at most one new candidate a minute from
  // each address, through the address policy.
  udp.supernode_candidate = [this](uint32_t from, uint32_t ip, uint16_t port) {
    const uint32_t now = Tick();
    auto last = candidate_ticks_.find(from);
    if (last != candidate_ticks_.end() && now - last->second < kCandidateIntervalMs) return;
    if (port == 0 || overlay::ip_firewalled(ip) || overlay::isAntiP2PIP(ip) ||
        overlay::is_banned_ip(node_.process(), ip)) {
      return;
    }
    // Stamped only once the candidate has passed the checks, so a refused address doesn't use up
    // the sender's minute and its next candidate is still looked at.
    candidate_ticks_[from] = now;
    if (overlay::SupernodeCache* cache = node_.aval_nodes()) cache->peers_add_candidate(ip, port);
  };
  return udp;
}

// Reads steps_, contact_details_ and personal_pin_, so it depends on Start having built the steps
// and on the latest HalfSecondCopy for the two texts.
std::string tget::UdpHeaderFields(tdownload& d, trisorsa_download& s) {
  const overlay::SourceStatsCopies copies = overlay::StatsCopiesOf(node_);
  std::string fields = TransferField(kFieldAgent, kTransferAgent);
  fields += TransferField(kFieldNickname, personal_pin_);
  fields += TransferField(kFieldClearStats, overlay::stats_to_str(d, copies, steps_.firewalled()));
  fields += TransferField(kFieldConnectionDetails, contact_details_);
  fields += TransferField(kFieldAltSources, overlay::get_altsource_string(d, &s));
  return fields;
}

ReceiveHooks tget::MakeHooks() {
  ReceiveHooks hooks;
  hooks.write = [](tdownload& d, trisorsa_download& s, TWriteCache& cache, const char* data,
                   size_t n) {
    // The place in the file is the start of the source's range plus what it has already written of
    // it: a range from 1,000,000 with 4,096 bytes written continues at 1,004,096.
    TheIndex().write_download(d, s, cache, data, n, s.start_byte + s.progress_su_disco);
  };
  hooks.verify_piece = [this](tdownload& d, trisorsa_download& s, const std::string* received) {
    // Taken before the check, so the write-back below covers the piece that was checked, whatever
    // the call leaves in s.piece.
    const TDownloadPiece* piece = s.piece;
    if (!TheIndex().ICH_verify_chunk(d, s, received)) return false;
    // A checked piece is final: its writing starts now, off this thread.
    write_back_.Add(d.stream->fd(), piece->FOffset,
                    PieceLength(d.size, d.FPieceSize, piece->FOffset / d.FPieceSize));
    return true;
  };
  // Piece states go through the batching of PiecePassed, while the hole table is written at once.
  hooks.save_progress = [this](tdownload& d, bool pieces) {
    if (pieces) {
      PiecePassed(d);
    } else {
      TheIndex().update_hole_table(d);
    }
  };
  hooks.start_phash = [](tdownload& d, trisorsa_download& s, std::string_view body,
                        bool& completed) {
    return TheIndex().ICH_start_rcv_indexs(d, s, body, completed);
  };
  hooks.append_phash = [](tdownload& d, std::string_view bytes) {
    TheIndex().ICH_append_dl_index(d, bytes);
  };
  hooks.corrupt_phash = [](tdownload& d, trisorsa_download& s, bool& completed) {
    return TheIndex().ICH_corrupt_dl_index(d, s, completed);
  };
  hooks.load_pieces = [](tdownload& d) { TheIndex().ICH_check_DLPhash(d); };
  hooks.complete = [this](tdownload& d) { Complete(d); };
  hooks.draw = [](uint32_t n) { return Random(n); };
  hooks.counters = &counters_;
  hooks.alt_source = [this](tdownload& d, const std::string& text) {
    overlay::parse_alternate_source(node_, d, text);
  };
  // Address and port are set in one Synchronize call, so that they change as a pair.
  hooks.bootstrap_hint = [this](uint32_t ip, uint16_t port) {
    Synchronize([this, ip, port] {
      node_.DHT_possibleBootstrapClientIP = ip;
      node_.DHT_possibleBootstrapClientPort = port;
    });
  };
  hooks.size_known = [this](tdownload& d) {
    const uint32_t handle = DownloadHandle(lists_, d);
    Show([&](DownloadDisplay& display) { display.SizeAndTags(handle, d); });
    TheIndex().write_details_DB_download(d, d.state == TDownloadState::dlPaused);
  };
  // An entry is four address bytes and two port bytes, lowest first: 0A 00 00 01 E1 1A gives
  // address 0x0100000A and port 0x1AE1, or 6881. Entries of another length are skipped. Going
  // through supernode_candidate applies the one-a-minute rule to the source's own address, so at
  // most one entry of a list is taken.
  hooks.offer_supernodes = [this](const trisorsa_download& s) {
    for (const std::string& entry : s.his_servers) {
      if (entry.size() != 6) continue;
      const auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(entry[i]));
      };
      udp_hooks_.supernode_candidate(s.ip, byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24,
                                     static_cast<uint16_t>(byte(4) | byte(5) << 8));
    }
  };
  // Only raises a flag, so the activation happens from a later step of the loop and not in the
  // middle of receiving.
  hooks.receiving_began = [this] { activate_soon_ = true; };
  hooks.piece_passed = [this](tdownload& d) {
    const uint32_t handle = DownloadHandle(lists_, d);
    Show([&](DownloadDisplay& display) { display.BitField(handle, d); });
  };
  return hooks;
}

// Counts passed pieces per download and saves on the eighth. The first piece of a batch sets
// `since`, from which SavePieceStates measures the age of a smaller batch. The key is the
// download's address, so the entry has to go before the download does.
void tget::PiecePassed(tdownload& d) {
  UnsavedPieces& unsaved = unsaved_pieces_[&d];
  if (unsaved.count++ == 0) unsaved.since = Tick();
  if (unsaved.count >= kPiecesPerSave) {
    TheIndex().ICH_SaveDownloadBitField(d);
    unsaved_pieces_.erase(&d);
  }
}

// Saves the batches that have waited long enough: three pieces, the first passed at tick 1,000,
// are saved by the first pass at 1,250 or later. With `all`, age doesn't matter. PassWait keeps
// passes 10 ms apart while a batch is open.
void tget::SavePieceStates(bool all) {
  const uint32_t now = Tick();
  for (auto it = unsaved_pieces_.begin(); it != unsaved_pieces_.end();) {
    if (!all && now - it->second.since < kPieceSaveMs) {
      ++it;
      continue;
    }
    TheIndex().ICH_SaveDownloadBitField(*it->first);
    it = unsaved_pieces_.erase(it);
  }
}

void tget::Complete(tdownload& d) {
  // The finished download's piece state goes with it.
  unsaved_pieces_.erase(&d);
  try {
    // The stream is synced before the hole record is erased and the file renamed. An exception in
    // any step skips those after it, so completed_ and the cataloguer are reached only if the
    // earlier ones went through.
    if (d.stream) d.stream->Sync();
    TheIndex().erase_holedb(d);
    TheIndex().rename_file(d);
    std::string hash_of_phash;
    uint32_t entry = 0;
    // A download without piece hashes hands the cataloguer an empty string and entry 0.
    if (!d.FPieces.empty() && d.FPieceSize > 0) {
      // 20 bytes is the length of a binary SHA-1. A hash of any other length is not used, and the
      // value is fetched by the file's own hash.
      hash_of_phash = d.hash_of_phash.size() == 20
                          ? d.hash_of_phash
                          : TheIndex().ICH_get_hash_of_phash_fromDLHASH(d.hash_sha1);
      entry = TheIndex().ICH_copyDLHash_todb(d);
    }
    d.progress = d.size;
    const uint32_t handle = DownloadHandle(lists_, d);
    Show([&](DownloadDisplay& display) { display.Completed(handle, d); });
    ++completed_;
    if (node_.start_download_cataloguer) node_.start_download_cataloguer(d, hash_of_phash, entry);
  } catch (const std::exception&) {
  }
}

std::string tget::BuildRequest(tdownload& d, trisorsa_download& s) {
  TransferRequestFields f;
  f.encryption_branch = s.encryption_branch;
  f.actual_decrypt_key = s.actual_decrypt_key;
  f.source_has_piece = s.piece != nullptr;
  f.start_byte = static_cast<uint64_t>(s.start_byte);
  f.end_byte = static_cast<uint64_t>(s.end_byte);
  f.his_servers_count = s.his_servers.size();
  f.hash_sha1 = d.hash_sha1;
  f.size = d.size;
  f.has_piece_hashes = !d.FPieces.empty();
  f.piece_size = d.FPieceSize;
  f.connection_details = contact_details_;
  f.personal_pin = personal_pin_;
  const overlay::SourceStatsCopies copies = overlay::StatsCopiesOf(node_);
  // Read once, so that the new and the old form of the statistics in one request agree on it.
  const bool firewalled = steps_.firewalled();
  f.new_stats = overlay::stats_to_str(d, copies, firewalled, true);
  f.old_stats = overlay::stats_to_str(d, copies, firewalled, false);
  f.alt_sources = overlay::get_altsource_string(d, &s);
  f.public_ip = node_.localipC.load();
  f.peer_port = peer_port_;
  return OutHttpGetReqStr(f, DrawTransferRequestNoise());
}

void tget::Execute() {
  Sleep(options_.start_delay_ms);
  if (Terminated()) return;
  Start();
  // If a stop was requested during Start, the callback runs right here in its constructor, so the
  // request isn't lost.
  const std::stop_callback wake_on_stop(StopToken(), [this] { Wake(); });
  node_.lista_down_temp.SetOnAdd([this] { Wake(); });
  while (!Terminated()) {
    // An exception ends only the current pass. The wait lies outside the try, so a pass that keeps
    // failing still pauses between attempts.
    try {
      // One tick serves all the due tests of the pass and the half-second and five-second stamps.
      tempo_ = Tick();
      // A download the node hands over is taken in at once, not at the next half second.
      if (tempo_ - last_check_5_dec_ > kHalfSecondMs || node_.lista_down_temp.size() != 0) {
        HalfSecondStep();
      }
      if (tempo_ - last_check_ >= kSecondMs) {
        OneSecondStep();
      } else if (activate_soon_ || watch_allocators_) {
        // Needed only in passes without the second's step, which does the same allocator check and
        // activation itself.
        ActivateSoon();
      }
      ServeReadySources();
      // A fresh tick: the half-second step may have read a reply (and stamped its source) after
      // tempo_, and a tick older than that stamp would read as a minute of silence.
      const uint32_t now = Tick();
      // ReceiveStep takes sources whose range has ended off the duty list, so a shorter list
      // afterwards shows that one is ready to ask again.
      const size_t on_duty = lists_.duty_list.size();
      ReceiveStep(lists_, steps_, hooks_, counters_, download_band_allow_, last_receive_tick_,
                  now);
      // A source whose range ended asks for its next one in this pass, not the next.
      if (lists_.duty_list.size() < on_duty) ServeReadySources();
      RunUdpSources(lists_, steps_, hooks_, udp_hooks_, counters_, now);
      brecv_ = counters_.brecv;
      brecvmega_ = counters_.brecvmega;
      ServeParked();
      SavePieceStates(false);
      // Comes after the steps that read and write files, so errors they have listed are dealt with
      // in the same pass.
      EndFileErrors();
      Publish();
    } catch (const std::exception&) {
    }
    Wait(PassWait());
  }
  // The node can outlive this thread, so its queue must no longer call into this object.
  node_.lista_down_temp.SetOnAdd(nullptr);
  SaveAndFree();
}

void tget::Start() {
  steps_ = MakeSteps();
  hooks_ = MakeHooks();
  push_steps_ = MakePushSteps();
  udp_hooks_ = MakeUdpHooks();
  if (node_.bittorrent.check_bittorrent_transfers) {
    // Has its own try, so a failure here doesn't keep the sync folder from being scanned.
    try {
      node_.bittorrent.check_bittorrent_transfers();
    } catch (const std::exception&) {
    }
  }
  try {
    const std::string sync =
        options_.sync_folder.empty() ? folders::GetSyncFolder() : options_.sync_folder;
    SyncScanHooks hooks;
    hooks.stop = [this] { return Terminated(); };
    // Every partial file found is resumed during the scan, before it gets a handle or is shown.
    hooks.resume = [](tdownload& d) { TheIndex().resume_db(d); };
    ScanSyncFolder(sync, 0, lists_.download_list, hooks);
    for (auto& d : lists_.download_list) {
      const uint32_t handle = DownloadHandle(lists_, *d);
      Show([&](DownloadDisplay& display) { display.AddVisualReference(handle, *d); });
    }
    SetHashesChanged();
    // Must follow the scan: it keeps only the hash files of listed downloads, so with the list
    // still empty it would take the ones that resumed downloads need for stale.
    DeleteStaleHashFiles(options_.transactions_folder.empty() ? folders::GetTransactionsFolder()
                                                              : options_.transactions_folder,
                         lists_.download_list);
  } catch (const std::exception&) {
  }
  const uint32_t now = Tick();
  last_check_ = last_check_5_sec_ = last_check_5_dec_ = now;
  // The baseline for uploads, so bytes the node sent before this thread started don't count
  // towards its megabytes.
  sent_at_last_second_ = static_cast<int64_t>(node_.bytes_sent.load());
  // Loads the settings and queues once now, because the first pass would otherwise work without
  // them for half a second.
  Synchronize([this] { HalfSecondCopy(); });
  Publish();
  started_ = true;
}

// The copy comes first because it fills the queues that TakeNewDownloads empties. The ticks after
// it are read anew, since the steps in between may take time.
void tget::HalfSecondStep() {
  last_check_5_dec_ = tempo_;
  Synchronize([this] { HalfSecondCopy(); });
  TakeNewDownloads();
  CheckSources(lists_, steps_, Tick());
  CheckReplies(lists_, steps_, hooks_, Tick());
}

// Both callers run it inside Synchronize, as it reads the store and the node's details. While the
// store isn't ready, the limits and the port keep their former values; the rest is copied
// regardless.
void tget::HalfSecondCopy() {
  tuid* store = node_.store();
  if (store != nullptr && store->RemoteQueryPresent()) {
    const std::string device = node_.DeviceId();
    download_band_allow_ =
        static_cast<int32_t>(store->GetLocationValue(device, "download_band_allow").AsInt());
    const int64_t upload = store->GetLocationValue(device, "upload_band_allow").AsInt();
    // True for 1 to 7; 0, which sets no limit here, and 8 or more leave it false.
    limite_download_leech_ = upload > 0 && upload < 8;
    const Value max = store->GetLocationValue(device, "max_download_allowed");
    // A setting that was never stored counts as 100 downloads, and the one below as 25
    // connections. A stored 0 stays 0.
    max_download_allowed_ = max.is_null() ? 100 : static_cast<int32_t>(max.AsInt());
    const Value connections = store->GetLocationValue(device, "max_connections");
    max_connections_ = connections.is_null() ? 25 : static_cast<int32_t>(connections.AsInt());
    peer_port_ = static_cast<uint16_t>(
        store->GetConfigValue(identity::config_keys::PortKey(CurrentApplicationID.load()))
            .AsInt());
  }
  contact_details_ = overlay::serialize_myConDetails(node_);
  personal_pin_ = node_.OwnPin();
  loc_is_connecting_ = node_.logon_time.load() == 0;
  for (auto& socket : node_.lista_socket_accept_down.TakeAll()) {
    accepted_.push_back(std::move(socket));
  }
  auto fresh = node_.lista_down_temp.TakeAll();
  // Stored in reverse because TakeNewDownloads takes from the back: A, B, C become C, B, A here
  // and are taken as A, B, C again.
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
    temp_downloads_.push_back(std::move(*it));
  }
}

void tget::TakeNewDownloads() {
  const uint32_t now = Tick();
  const std::string own = node_.localip();
  const int per_download = overlay::max_sources_per_download(node_.velocita_down.load());
  for (auto& socket : accepted_) {
    // True only if the text already received begins with "PUSH ". Such a connection is matched to
    // a waiting source; any other is parked.
    if (socket->buffstr.rfind("PUSH ", 0) == 0) {
      MatchPushedConnection(lists_, socket, own, per_download, steps_, now);
    } else {
      parked_.push_back({std::move(socket), now});
    }
  }
  accepted_.clear();
  if (temp_downloads_.empty()) return;
  while (!temp_downloads_.empty()) {
    std::unique_ptr<overlay::tdownload> plain = std::move(temp_downloads_.back());
    temp_downloads_.pop_back();
    std::unique_ptr<tdownload> d = Adopt(*plain);
    // A download whose saved state can't be resumed is still listed and shown.
    try {
      TheIndex().resume_db(*d);
    } catch (const std::exception&) {
    }
    const uint32_t handle = DownloadHandle(lists_, *d);
    Show([&](DownloadDisplay& display) { display.AddVisualReference(handle, *d); });
    // Each goes to the front, so of A, B, C taken in that order, C ends up first. The handle drawn
    // above stays valid, as moving the pointer doesn't move the download.
    lists_.download_list.insert(lists_.download_list.begin(), std::move(d));
    // Active downloads are counted again after every insertion, so each new one is measured
    // against those taken in just before it.
    ApplyLocalLimit(lists_, max_download_allowed_, CountActive(lists_), now);
  }
  activate_soon_ = watch_allocators_ = true;
  SetHashesChanged();
}

// Returns true when the download has just become ready for sources. A finished allocator is joined
// and dropped; after success the download passes through dlFinishedAllocating to dlProcessing in
// this same call, while after a failure its state stays as it was.
bool tget::MoveAllocatedOn(tdownload& d) {
  if (d.allocator != nullptr && d.allocator->Finished()) {
    d.allocator->WaitFor();
    if (d.allocator->Succeeded()) d.state = TDownloadState::dlFinishedAllocating;
    d.allocator.reset();
  }
  if (d.allocator == nullptr && d.state == TDownloadState::dlFinishedAllocating) {
    d.state = TDownloadState::dlProcessing;
    return true;
  }
  return false;
}

void tget::ActivateSoon() {
  bool moved = false;
  bool allocating = false;
  for (auto& d : lists_.download_list) {
    // The call stands first on purpose: with `moved` first, the || would skip the remaining
    // downloads once one had moved.
    moved = MoveAllocatedOn(*d) || moved;
    allocating = allocating || d->allocator != nullptr;
  }
  watch_allocators_ = allocating;
  // Waiting for an allocator connects nothing: the other downloads keep their pace.
  if (!activate_soon_ && !moved) return;
  // Cleared before activating, so a request raised during the activation is kept for the next
  // pass.
  activate_soon_ = false;
  ActivateNow(Tick());
}

void tget::ActivateNow(uint32_t now) {
  ActivationLimits limits;
  // The allowance per download follows the highest download speed seen, which StatisticsHandOff
  // keeps.
  limits.per_download = overlay::max_sources_per_download(node_.velocita_down.load());
  limits.max_connections = max_connections_;
  limits.is_connecting = loc_is_connecting_;
  limits.tick = now;
  loc_outgoing_connections_ = ActivateSources(lists_, limits, steps_);
}

void tget::OneSecondStep() {
  const uint32_t now = Tick();
  // Must be taken before last_check_ moves on, as the speed is worked out from the real time
  // passed and not from a nominal second.
  const uint32_t elapsed = now - last_check_;
  MeasureSourceSpeeds(lists_, now);
  StatisticsHandOff(elapsed);
  last_check_ = now;
  for (auto& d : lists_.download_list) {
    MoveAllocatedOn(*d);
    const bool paused = d->state == TDownloadState::dlPaused ||
                        d->state == TDownloadState::dlLeechPaused ||
                        d->state == TDownloadState::dlLocalPaused;
    // paused_sources records whose sources are already resting. Comparing it with the state makes
    // each pause and each resume act once, not every second.
    const bool sources_paused = lists_.paused_sources.count(d.get()) != 0;
    if (paused && !sources_paused) pausa_risorse(lists_, *d);
    if (IsActive(*d) && sources_paused) unpausa_risorse(lists_, *d, now);
  }
  if (ApplyDownloadLimits(lists_, limite_download_leech_, max_download_allowed_, now)) {
    SetHashesChanged();
  }
  // Runs after the pauses and limits, so connections are handed out according to the states they
  // have just set.
  ActivateNow(now);
  push_steps_.peer_port = peer_port_;
  Push_Start_Request(lists_, push_steps_, now);
  push_deal(lists_, push_steps_, now);
  if (tempo_ - last_check_5_sec_ > kFiveSecondsMs) FiveSecondStep();
}

void tget::FiveSecondStep() {
  last_check_5_sec_ = tempo_;
  ExpirePushes(lists_, tempo_);
  auto fresh = node_.lista_risorse_temp.TakeAll();
  std::reverse(fresh.begin(), fresh.end());
  const std::string own = node_.localip();
  const uint32_t lan = node_.LanIPC();
  std::vector<size_t> before;
  // Sizes are kept by position, so AttachSources must leave the order of the download list alone;
  // a list that has grown marks a download to show again.
  for (const auto& d : lists_.download_list) before.push_back(d->lista_risorse.size());
  const size_t attached =
      AttachSources(lists_, std::move(fresh), [&](const trisorsa_download& s) {
        const std::string dotted = node_.ipint_to_dotstring(s.ip);
        // Both addresses must match for a source to be this node: machines behind one router share
        // the public address and differ only in the inner one. An empty text, from an address that
        // can't be written out, counts as a match for the public part.
        return (dotted == own || dotted.empty()) && s.ip_interno == lan;
      });
  if (attached == 0) return;
  for (size_t i = 0; i < before.size(); ++i) {
    tdownload& d = *lists_.download_list[i];
    if (d.lista_risorse.size() <= before[i]) continue;
    const uint32_t handle = DownloadHandle(lists_, d);
    Show([&](DownloadDisplay& display) { display.SourcesAttached(handle, d); });
  }
}

// Turns the running totals into figures for the node. 300,000 bytes in 1,500 ms give 200,000 bytes
// a second, and an elapsed time of 0 gives 0 instead of a division by zero.
void tget::StatisticsHandOff(uint32_t elapsed_ms) {
  const int64_t received = brecv_ - brecv_at_last_second_;
  brecv_at_last_second_ = brecv_;
  const uint32_t speed =
      elapsed_ms == 0 ? 0 : static_cast<uint32_t>(received * 1000 / elapsed_ms);
  const uint32_t running = static_cast<uint32_t>(std::count_if(
      lists_.download_list.begin(), lists_.download_list.end(),
      [](const auto& d) { return d->state == TDownloadState::dlDownloading; }));
  const int64_t sent = static_cast<int64_t>(node_.bytes_sent.load());
  // If the node's total has gone down since the last second, nothing is added.
  bsentmega_ += std::max<int64_t>(0, sent - sent_at_last_second_);
  sent_at_last_second_ = sent;
  node_.speedUploadPartial = 0;
  node_.partialUploadSent = static_cast<uint64_t>(m_partialUpload_sent_);
  node_.downloadedBytes = static_cast<uint64_t>(brecv_);
  net::tnet* settings = node_.process().net.get();
  if (brecvmega_ > kMegabyte) {
    if (settings != nullptr) ++settings->mega_downloaded;
    // Both are reset because Execute copies the counter over brecvmega_ after each receive step;
    // clearing only the copy would bring the old amount back.
    brecvmega_ = counters_.brecvmega = 0;
  }
  if (bsentmega_ > kMegabyte) {
    if (settings != nullptr) ++settings->mega_uploaded;
    bsentmega_ = 0;
  }
  node_.numero_download = running;
  node_.velocita_att_download = speed;
  uint32_t peak = node_.velocita_down.load();
  // Raises the peak only while this speed is higher. When another thread changes it in between,
  // the failed exchange reloads `peak` and the test is made again, so a higher value is never
  // overwritten.
  while (speed > peak && !node_.velocita_down.compare_exchange_weak(peak, speed)) {
  }
}

// Reads at most 1,024 bytes per socket and pass, without waiting, and drops sockets that have
// closed, failed or been silent too long.
void tget::ServeParked() {
  const uint32_t now = Tick();
  char buffer[1024];
  for (auto it = parked_.begin(); it != parked_.end();) {
    net::TTCPBlockSocket& socket = *it->socket;
    bool closed = false;
    const int fd = socket.Socket();
    pollfd p{fd, POLLIN, 0};
    if (fd >= 0 && ::poll(&p, 1, 0) > 0) {
      const int32_t got = socket.RecvBuffer(buffer, sizeof buffer);
      if (got <= 0) {
        closed = true;
      } else {
        it->last_activity = now;
        // Past the limit, bytes are still read but dropped, and they still count as activity. With
        // 4,095 bytes held, one more read can bring the text to 5,119 at most.
        if (socket.buffstr.size() < kParkedReadLimit) socket.buffstr.append(buffer, got);
      }
    }
    if (closed || fd < 0 || now - it->last_activity >= kParkedSilenceMs) {
      it = parked_.erase(it);
    } else {
      ++it;
    }
  }
}

// Lists what each source waits for: room to write while connecting or about to ask, data while a
// reply or piece hashes are due. Sources in other states are left out; Wait adds the receiving
// ones itself.
std::vector<pollfd> tget::SourcesAwaitingSockets() const {
  std::vector<pollfd> fds;
  for (const auto& d : lists_.download_list) {
    if (!IsActive(*d)) continue;
    for (const auto& s : d->lista_risorse) {
      const int fd = s->socket_ == nullptr ? -1 : s->socket_->Socket();
      if (fd < 0) continue;
      switch (s->state) {
        case tSourceState::srs_connecting:
        case tSourceState::srs_readytorequest:
        case tSourceState::srs_connected:
          fds.push_back({fd, POLLOUT, 0});
          break;
        case tSourceState::srs_ReceivingReply:
        case tSourceState::srs_receivingICH:
          fds.push_back({fd, POLLIN, 0});
          break;
        default:
          break;
      }
    }
  }
  return fds;
}

// A poll without waiting shows whether any socket is ready. One ready socket is enough to run both
// checks over all downloads, ahead of the half-second step.
void tget::ServeReadySources() {
  std::vector<pollfd> fds = SourcesAwaitingSockets();
  if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
  const uint32_t now = Tick();
  CheckSources(lists_, steps_, now);
  CheckReplies(lists_, steps_, hooks_, now);
}

void tget::Wait(uint32_t ms) {
  std::vector<pollfd> fds = SourcesAwaitingSockets();
  fds.reserve(fds.size() + parked_.size() + lists_.duty_list.size());
  for (const auto& p : parked_) {
    if (p.socket->Socket() >= 0) fds.push_back({p.socket->Socket(), POLLIN, 0});
  }
  for (int fd : UdpSockets(lists_)) fds.push_back({fd, POLLIN, 0});
  // Without a bandwidth limit every pass reads the receiving sources, so their data ends the
  // wait; with one, they are read on the limit's own schedule.
  if (download_band_allow_ == 0) {
    for (const DutyEntry& e : lists_.duty_list) {
      const net::TTCPBlockSocket* socket = e.source->socket_.get();
      if (socket != nullptr && socket->Socket() >= 0) fds.push_back({socket->Socket(), POLLIN, 0});
    }
  }
  // Remembers where the wake descriptor will stand; if there is none, the index equals the size
  // and the test after the poll fails.
  const size_t wake = fds.size();
  if (wake_fd_ >= 0) fds.push_back({wake_fd_, POLLIN, 0});
  // A stop that comes after this test still ends the wait at once, because its callback has
  // written to the wake descriptor.
  if (Terminated()) return;
  if (fds.empty()) {
    Sleep(ms);
    return;
  }
  if (::poll(fds.data(), fds.size(), static_cast<int>(ms)) > 0 && wake < fds.size() &&
      (fds[wake].revents & POLLIN) != 0) {
    uint64_t count = 0;
    // Reading sets the event counter back to zero. Left unread, it would make every later poll
    // return immediately.
    [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
  }
}

void tget::SaveAndFree() {
  // The batches are dropped because the loop below saves the piece states of the open downloads in
  // full, and their keys point at downloads about to be freed.
  unsaved_pieces_.clear();
  try {
    for (auto& d : lists_.download_list) {
      // Downloads with a file error had their pieces saved when EndFileErrors closed their file.
      if (Ended(*d) || d->state == TDownloadState::dlFileError || d->stream == nullptr) continue;
      if (!d->FPieces.empty()) TheIndex().ICH_SaveDownloadBitField(*d);
      TheIndex().write_details_DB_download(*d, d->state == TDownloadState::dlPaused);
    }
  } catch (const std::exception&) {
  }
  for (auto& d : lists_.download_list) {
    for (auto& s : d->lista_risorse) CloseUdp(*s);
  }
  parked_.clear();
  accepted_.clear();
  // Duty entries and paused_sources hold plain pointers into the downloads, so these lists are
  // emptied before the downloads themselves.
  lists_.duty_list.clear();
  lists_.paused_sources.clear();
  lists_.pushes.clear();
  lists_.extras.clear();
  lists_.handles.clear();
  lists_.by_handle.clear();
  lists_.download_list.clear();
  temp_downloads_.clear();
  Publish();
}

void tget::SetHashesChanged() {
  // The cast gives null when there is no file store or it is of another type, and then nothing is
  // marked.
  if (auto* files = dynamic_cast<tfs*>(node_.process().fs.get())) {
    files->changed_download_hashes = true;
  }
}

void tget::EndFileErrors() {
  if (lists_.file_errors.empty()) return;
  std::vector<uint32_t> handles;
  // Swapped out first, so an error listed while these are handled waits for the next pass and
  // doesn't disturb the loop. Handles are used because a download may be gone by now, which the
  // lookup reports as null.
  handles.swap(lists_.file_errors);
  for (const uint32_t handle : handles) {
    tdownload* d = DownloadOfHandle(lists_, handle);
    if (d == nullptr) continue;
    // The download ends here, its code saying why: its sources rest, the pieces verified so
    // far are saved at once rather than when the next batch would have been, and its file is
    // let go. A later run resumes it from what was saved.
    for (const auto& s : d->lista_risorse) {
      if (s->state != tSourceState::srs_idle) SourceDoIdle(lists_, *s, true, Tick());
    }
    unsaved_pieces_.erase(d);
    if (!d->FPieces.empty()) TheIndex().ICH_SaveDownloadBitField(*d);
    // From here on the missing stream also makes SaveAndFree pass this download over.
    d->stream.reset();
    Show([&](DownloadDisplay& display) { display.FileError(handle, *d); });
  }
}

// Without a display `show` is never called, so it must do nothing but display. Callers draw the
// handle beforehand, outside Synchronize, and capture locals by reference, which relies on
// Synchronize returning only after the call is done.
void tget::Show(const std::function<void(DownloadDisplay&)>& show) {
  if (!options_.display) return;
  DownloadDisplay& display = *options_.display;
  Synchronize([&] { show(display); });
}

// Called at the end of each pass, after Start and after the lists are cleared, so the counts can
// lag behind the lists by one pass.
void tget::Publish() {
  download_count_ = lists_.download_list.size();
  parked_count_ = parked_.size();
}

}  // namespace taliq::transfer::download
