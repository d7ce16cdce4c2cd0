/*
 * Connects the upload thread to the overlay node: the thread asks its host for settings, files and
 * pushes, and gives back sockets and counters. Work on main-thread state goes through OnMain,
 * which blocks the upload thread until the step has run, so the steps may write to the caller's
 * locals by reference. InstallUploadServer registers a factory that builds the host, gives it to a
 * new tput and then points the host's on_main back at that thread.
 */
#include "transfer/upload/install.h"

#include <iostream>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "identity/config_keys.h"
#include "identity/tuid.h"
#include "overlay/address_policy.h"
#include "overlay/node.h"
#include "overlay/source_messages.h"
#include "transfer/index.h"
#include "transfer/peer/replies.h"
#include "transfer/records.h"

namespace taliq::transfer::upload {
NodeUploadHost::NodeUploadHost(overlay::tzelk& node, UploadInstallOptions options)
    : node_(node), options_(std::move(options)) {}

// With no on_main set, the step runs at once on the calling thread. A false result means the step
// did not run, so callers give their results a usable default beforehand.
bool NodeUploadHost::OnMain(std::function<void()> step) {
  if (on_main) return on_main(std::move(step));
  step();
  return true;
}

uint32_t NodeUploadHost::Tick() { return node_.clocks().tick(); }

UploadSettings NodeUploadHost::ReadSettings() {
  UploadSettings s;
  // One trip gathers every setting, so the upload thread waits for the main thread once. If the
  // step does not run, the caller gets a default UploadSettings.
  OnMain([&] {
    if (tuid* store = node_.store()) {
      const std::string device = node_.DeviceId();
      s.upload_bandwidth =
          static_cast<int32_t>(store->GetLocationValue(device, "upload_band_allow").AsInt());
      s.limite_upload =
          static_cast<int32_t>(store->GetLocationValue(device, "limite_upload").AsInt());
      s.max_ul_per_ip =
          static_cast<int32_t>(store->GetLocationValue(device, "max_uploadl_per_ip").AsInt());
      // The idle option overrides the two values just read: a stored limite_upload of 3 becomes 7,
      // and the stored bandwidth is replaced by 0.
      if (store->GetLocationValue(device, "more_resource_use_on_idle").AsBool()) {
        s.upload_bandwidth = 0;
        s.limite_upload += 4;
      }
    }
    // These come from the node itself, so they are filled even when there is no store.
    s.max_size_no_queue = node_.MAX_SIZE_NO_QUEUE.load();
    s.peak_upload = node_.velocita_up.load();
    s.localip = node_.localip();
    s.shared_count = node_.my_shared_count.load();
  });
  return s;
}

// Returns 0 when the node has no store or the step did not run.
uint16_t NodeUploadHost::PeerPort() {
  uint16_t port = 0;
  OnMain([&] {
    if (tuid* store = node_.store()) {
      port = static_cast<uint16_t>(
          store->GetConfigValue(identity::config_keys::PortKey(CurrentApplicationID.load()))
              .AsInt());
    }
  });
  return port;
}

void NodeUploadHost::StorePeerPort(uint16_t port) {
  OnMain([&] {
    if (tuid* store = node_.store()) {
      // The key must be built as in PeerPort, from the current application ID, or the stored port
      // would not be read back.
      store->SetConfigValue(identity::config_keys::PortKey(CurrentApplicationID.load()),
                            Value(int64_t{port}));
    }
  });
}

void NodeUploadHost::ListenFailed(uint16_t port, int32_t code) {
  std::cerr << "upload server: cannot listen on port " << port << " (error " << code
            << "); trying again in a minute\n";
}

std::optional<SharedFile> NodeUploadHost::LookUp(const std::string& sha1, uint16_t crc,
                                                 bool& rehashing) {
  const uint32_t now = Tick();
  // Unsigned subtraction keeps the age right when the tick wraps: found at 4294967000 and looked
  // up at 200, an entry is 496 ms old and stays.
  std::erase_if(found_, [now](const FoundFile& f) { return now - f.tick >= kFoundReuseMs; });
  for (const FoundFile& f : found_) {
    if (f.crc == crc && f.sha1 == sha1) return f.file;
  }
  std::optional<SharedFile> found;
  OnMain([&] {
    TThread* library = node_.process().sync;
    // While the library thread is at work the list is not read. The caller sees an empty result
    // with rehashing set, which tells this case from a missing file; rehashing is otherwise left
    // untouched, so the caller must clear it first.
    if (library != nullptr && !library->Finished()) {
      rehashing = true;
      return;
    }
    if (node_.my_shared_count.load() == 0) return;
    TMyList* list = node_.lista_shared();
    if (list == nullptr) return;
    for (int i = 0; i < list->Count(); ++i) {
      const auto* record = static_cast<const record_file_library*>(list->Get(i));
      // The 16-bit checksum is compared before the hash string, so most other records are passed
      // over cheaply; both must match.
      if (!record->shared || record->crcsha1 != crc || record->hash_sha1 != sha1) continue;
      // The fields are copied out here because the record belongs to the main thread's list and
      // must not be used after the step ends.
      SharedFile file;
      file.path = record->path;
      file.size = static_cast<int64_t>(record->fsize);
      file.phash_index = record->phash_index;
      file.meta = {record->title,    record->artist, record->album,  record->category,
                   record->language, record->year,   record->comment};
      found = std::move(file);
      return;
    }
  });
  // Only hits are kept; a file not found is searched for again at the next request. New entries go
  // to the back, so with 16 held the front one dropped is the oldest.
  if (found) {
    if (found_.size() >= kFoundKept) found_.erase(found_.begin());
    found_.push_back({sha1, crc, *found, now});
  }
  return found;
}

std::optional<PushRequest> NodeUploadHost::TakePushRequest() {
  auto all = node_.lista_push_nostri.TakeAll();
  if (all.empty()) return std::nullopt;
  std::unique_ptr<overlay::trisorsa_download> first = std::move(all.front());
  // TakeAll empties the list, so all but the first request are put back, in their order, for later
  // calls.
  for (size_t i = 1; i < all.size(); ++i) node_.lista_push_nostri.Add(std::move(all[i]));
  PushRequest request;
  request.ip = first->ip;
  request.port = first->porta;
  // The first 20 bytes of randoms are the hash and the rest is the token: 36 bytes give a 20-byte
  // hash and a 16-byte token. With 20 bytes or fewer the token keeps its default.
  request.sha1 = first->randoms.substr(0, 20);
  if (first->randoms.size() > 20) request.token = first->randoms.substr(20);
  return request;
}

void NodeUploadHost::HandPushed(std::unique_ptr<net::TTCPBlockSocket> socket) {
  node_.lista_socket_accept_down.Add(std::move(socket));
}

void NodeUploadHost::HandBitTorrent(std::unique_ptr<net::TTCPBlockSocket> socket) {
  // Without a running client nobody would ever take the connection off the hand-over.
  bool client = false;
  OnMain([&] { client = node_.process().torrent != nullptr; });
  if (client && options_.bittorrent_handoff) {
    options_.bittorrent_handoff(std::move(socket));
  } else {
    socket->CloseSocket();
  }
}

void NodeUploadHost::PublishCounters(const UploadCounters& c) {
  // The figures are the node's atomics; only the process's network settings are the main
  // thread's, and they are touched once a second, with the speeds.
  node_.queue_length = c.queue_length;
  node_.numero_upload = c.numero_upload;
  node_.numero_queued = c.numero_queued;
  if (!c.with_speeds) return;
  node_.bytes_sent = c.bytes_sent + node_.partialUploadSent.load();
  // With no upload running and no speed measured, the node's partial-upload speed is shown instead
  // of zero.
  node_.velocita_att_upload = c.numero_upload == 0 && c.current_speed == 0
                                  ? node_.speedUploadPartial.load()
                                  : c.current_speed;
  // The peak only rises here, and ReadSettings hands it back to the thread as peak_upload.
  if (c.peak_speed > node_.velocita_up.load()) node_.velocita_up = c.peak_speed;
  // The amount is added to a running total, so it must cover only what is new since the last
  // report; with nothing to add, the wait for the main thread is spared.
  if (c.megabytes <= 0) return;
  OnMain([&] {
    if (node_.process().net) node_.process().net->mega_uploaded += c.megabytes;
  });
}

void NodeUploadHost::AddSupernodeCandidate(uint32_t ip, uint16_t port) {
  if (overlay::SupernodeCache* cache = node_.aval_nodes()) cache->peers_add_candidate(ip, port);
}

void NodeUploadHost::SetBootstrapCandidate(uint32_t ip, uint16_t port) {
  node_.DHT_possibleBootstrapClientIP = ip;
  node_.DHT_possibleBootstrapClientPort = port;
}

bool NodeUploadHost::IsBanned(uint32_t ip) { return overlay::is_banned_ip(node_.process(), ip); }

bool NodeUploadHost::RunsSupernode() {
  // The node clears the router slot on the main thread while it shuts down.
  bool runs = false;
  OnMain([&] { runs = node_.process().router != nullptr; });
  return runs;
}

bool NodeUploadHost::Firewalled() {
  // A forced value wins even when it is false; the node's flag counts only when the option is
  // unset.
  return options_.force_firewalled.value_or(node_.im_firewalled.load());
}

bool NodeUploadHost::IsSupernodeIP(uint32_t ip) {
  overlay::LinkedSupernodes* linked = node_.fMySupernodes();
  return linked != nullptr && linked->IsSupernodeIP(ip);
}

peer::ReplyIdentity NodeUploadHost::Identity(uint16_t listening_port) {
  const bool firewalled = Firewalled();
  overlay::LinkedSupernodes* linked = node_.fMySupernodes();
  const std::string supernodes = linked != nullptr ? linked->mysupernodes_serialize() : "";
  return {node_.OwnPin(), overlay::ContactDetails(node_.localipC.load(),
                                                  listening_port != 0 ? listening_port : PeerPort(),
                                                  node_.LanIPC(), firewalled, supernodes)};
}

void NodeUploadHost::AssignProxy(net::TTCPBlockSocket& socket) {
  if (node_.process().net) node_.process().net->assign_proxy_settings(socket);
}

void NodeUploadHost::PingSupernodes(uint32_t tick, int udp_socket) {
  if (udp_socket < 0) return;
  if (overlay::LinkedSupernodes* linked = node_.fMySupernodes()) {
    linked->mySupernodes_ping(tick, udp_socket);
  }
}

void InstallUploadServer(overlay::tzelk& node, UploadInstallOptions options) {
  IndexHooks& hooks = TheIndex().hooks();
  // A cipher already set is kept, so installing again does not replace it.
  if (!hooks.encipher_reply) {
    hooks.encipher_reply = [](std::string& bytes, uint16_t& key) {
      bytes = peer::EncipherReply(bytes, key);
    };
  }
  // The factory holds its own copy of the options, as it is called after this function has
  // returned.
  node.thread_factories.put = [options](overlay::tzelk& n) -> std::unique_ptr<TThread> {
    auto host = std::make_unique<NodeUploadHost>(n, options);
    // The host must exist before the thread that owns it, yet on_main needs that thread. The raw
    // pointer lets the callback be set after ownership has moved, and before the caller gets the
    // thread to start it.
    NodeUploadHost* raw = host.get();
    auto thread = std::make_unique<tput>(std::move(host), options.server);
    tput* made = thread.get();
    raw->on_main = [made](std::function<void()> step) { return made->RunOnMain(std::move(step)); };
    return thread;
  };
}

}  // namespace taliq::transfer::upload
