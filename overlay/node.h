// tzelk: the overlay node, the process object's `zelk`. It holds what the overlay, transfer,
// DHT and library threads share (addresses, firewall flag, speeds and counters, the supernode
// cache, the linked supernodes, the hard-failed addresses and the lists of shared files,
// sockets and downloads), owns the contact-session registry and the process-wide send port,
// and brings the network threads up when the node goes online and down when it goes offline.
//
// The network threads come from factory slots (NetworkThreadFactories) that the libraries
// above fill at start-up; an empty slot leaves its thread out. The BitTorrent client reaches
// the node through BitTorrentHooks.
//
// Ownership: the process object owns the node; the node owns the network threads it made (the
// process's get, put, sync, peer, router and terminator fields point at them while they run),
// its DHT thread, its lists and their records.
//
// Threads: the node's own thread only idles. connect and the creation steps run on the main
// thread or the identity thread; disconnect on the main thread or the identity thread, never
// on a network thread; DoOnConnect, DoOnDisconnect and RefreshOwnStatus on the main thread.
// While a disconnect runs (it serves synchronous calls as it waits for the threads) and once
// the node thread was asked to end, connect and the creation steps do nothing: connect leaves
// fconnecting clear, by which the connect sequence knows to stop.
// The cache, the linked supernodes, the hard-failed list, the fresh downloads, the magnet
// downloads and the hand-over lists take their own locks; the counters are atomic; localip is
// read and written under the node's address lock. See overlay/README.md for which thread may
// touch each list.
#ifndef TALIQ_OVERLAY_NODE_H_
#define TALIQ_OVERLAY_NODE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/enum_names.h"
#include "foundation/lists.h"
#include "foundation/services.h"
#include "foundation/tcp_socket.h"
#include "foundation/thread.h"
#include "overlay/download_records.h"
#include "overlay/hard_failed.h"
#include "overlay/linked_supernodes.h"
#include "overlay/node_clocks.h"
#include "overlay/send_interface.h"
#include "overlay/sessions.h"
#include "overlay/shared_files.h"
#include "overlay/source_hooks.h"
#include "overlay/supernode_cache.h"

namespace taliq {
class tprocess;
class tuid;
}  // namespace taliq

namespace taliq::overlay {

class tzelk;

// A list of owned records under its own lock.
template <typename T>
class GuardedList {
 public:
  void Add(std::unique_ptr<T> item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    if (on_add_) on_add_();
  }
  // Called under the list's lock after each Add, so the thread that takes from the list can
  // sleep until something comes rather than look often; it must not call back into the list.
  // Empty: nothing is called.
  void SetOnAdd(std::function<void()> on_add) {
    std::lock_guard lock(mutex_);
    on_add_ = std::move(on_add);
  }
  // Takes every record out, leaving the list empty.
  std::vector<std::unique_ptr<T>> TakeAll() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }
  // Takes the newest record out under one lock, so a concurrent Add or TakeAll never sees the
  // list half emptied; null when the list is empty.
  std::unique_ptr<T> TakeLast() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return nullptr;
    std::unique_ptr<T> last = std::move(items_.back());
    items_.pop_back();
    return last;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  // Calls `visit` with each record under the lock; `visit` must not call back into the list.
  template <typename Visit>
  void ForEach(Visit visit) {
    std::lock_guard lock(mutex_);
    for (auto& item : items_) visit(*item);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<T>> items_;
  std::function<void()> on_add_;
};

// A proxy socket the upload thread hands over, with its two texts.
struct ProxySocketRecord {
  std::unique_ptr<net::TTCPBlockSocket> socket;
  std::string first;
  std::string second;
};

// A keyword the overlay DHT publishes, with the hashes of its files.
struct DhtKeywordEntry {
  std::string keyword;
  std::vector<std::string> hashes;
};

// Makers of the network threads. Each returns its thread not yet started (TThread starts
// suspended); an empty slot leaves the thread out.
struct NetworkThreadFactories {
  using Factory = std::function<std::unique_ptr<TThread>(tzelk& node)>;
  Factory get;     // the download thread (tget); started by start_network_threads
  Factory sync;    // the library thread (tsync); started at once, after prepare_sync
  Factory put;     // the upload thread (tput); started by start_network_threads
  Factory peer;    // the supernode link thread (tpeer); started at once
  Factory dht;     // the overlay DHT thread (tdht); started at once
  Factory router;  // the supernode server (trouter), made by start_router; started at once
  // Readies the library thread before it starts (clears its paused, sets its juststarted).
  std::function<void(TThread& sync)> prepare_sync;
  // Asks the download cataloguers and the drive scan to stop and waits for them; disconnect
  // runs it after the library thread is told to stop and before any list is freed, so none of
  // them touches the node's lists afterwards.
  std::function<void()> stop_library_scans;
};

// Something the program joins to the node once the services it needs exist (the contact
// sessions, which need the identity store made after the node). The node frees its
// attachments on the main thread when it goes, after its threads have stopped and before its
// sessions and send port.
class NodeAttachment {
 public:
  virtual ~NodeAttachment() = default;
};

// The BitTorrent client's seams in the node. Set on the main thread before connect.
struct BitTorrentHooks {
  // Hands a magnet download over to the BitTorrent client (its loadmagnetTorrent); the
  // download thread calls it for each download it takes from the magnet list, and
  // add_magnet_link for each BitTorrent link (hash_sha1 the info hash, title the name, url the
  // trackers, each followed by a zero byte).
  std::function<void(std::unique_ptr<tdownload> download)> load_magnet_torrent;
  // Hands a finished ".torrent" download at `path` to the BitTorrent client (its loadTorrent);
  // a cataloguer calls it once the file's hash matched. Any thread.
  std::function<void(const std::string& path)> load_torrent;
  // Run by the download thread when it starts (check_bittorrentTransfers).
  std::function<void()> check_bittorrent_transfers;
  // Empties BitTorrentTempList and bittorrent_Accepted_sockets (freeing their records): at
  // connect and in free_network_lists.
  std::function<void()> clear_bittorrent_lists;
  // Frees the BitTorrent thread (process.torrent) after the node stopped and waited for it,
  // and clears the field.
  std::function<void(TThread& torrent)> free_torrent_thread;
};

struct NodeOptions {
  NodeClocks clocks;
  // This machine's host name for GetLocalIp (unless the setting "overlay_bind_address" names
  // the node's address); tests replace it so no test resolves the
  // machine's name. Returns empty on failure.
  std::function<std::string()> host_name;
  // Turns a host name into its dotted addresses (ResolveNameToIP by default).
  std::function<std::vector<std::string>(const std::string& name)> resolve;
  // The identity store; null: the process's `uid` when it is a tuid.
  tuid* store = nullptr;
  // The "nodes" text of the program (bootstrap lines); empty: the program resource "nodes".
  std::string nodes_text;
  // This device's location id; empty: the process's DeviceUniqueID.
  std::string device_id;
  // Which cached supernodes the link may contact (host, port); empty: every one.
  std::function<bool(std::string_view host, uint16_t port)> supernode_admission;
  // How long the shutdown watchdog waits, in steps of 500 ms.
  int watchdog_steps = 60;
};

// The shutdown watchdog: sleeps in 500 ms steps until asked to stop or until its steps pass,
// then ends without further action. The node frees it.
class tterminate final : public TThread {
 public:
  explicit tterminate(int steps) : steps_(steps) {}
  ~tterminate() override;

 protected:
  void Execute() override;

 private:
  int steps_;
};

class tzelk final : public TThread, public OverlayNodeService {
 public:
  // Starts the node's idle thread. `process` must outlive the node.
  tzelk(tprocess& process, NodeOptions options = {});
  ~tzelk() override;

  // OverlayNodeService.
  void init_vars() override;
  uint32_t GetLocalIp() override;
  std::string ipint_to_dotstring(uint32_t ip) override;
  void disconnect() override;
  void Terminate() override { TThread::Terminate(); }
  void WaitFor() override { TThread::WaitFor(); }
  // Items are record_file_library* (overlay/library_record.h) owned by the node.
  TMyList* lista_shared() override { return lista_shared_.get(); }
  void connect() override;
  void init_network_threads() override;
  void init_network_lists() override;
  void mysupernodes_create() override;
  void create_network_lists() override;
  void create_network_threads() override;
  void start_network_threads() override;
  void DoOnDisconnect() override;
  void RefreshOwnStatus() override;

  // Goes online when a supernode first reports the node's address (main thread): nothing
  // unless connecting and not yet connected; then the flags, RefreshOwnStatus, fOnConnect,
  // the request for a missing avatar copy, one pending user-name lookup, and the uploads of a
  // registration that waits for the node (tuid::OnOverlayOnline).
  void DoOnConnect();
  // Makes the supernode server when the process has none.
  void start_router();
  // Frees the lists (each in its own guard) and the linked-supernode list.
  void free_network_lists();
  // Empties and frees the linked-supernode list.
  void mysupernodes_free();

  // The public IPv4 as dotted text; under the address lock.
  std::string localip() const;
  void set_localip(std::string ip);

  // The loaded "nodes" text plus the "overlay_bootstrap" setting's line.
  std::string BootstrapLines();

  tprocess& process() { return process_; }
  tuid* store();
  // The signed-in PIN, read under the store's lock; empty without a store.
  std::string OwnPin();
  // This device's location id, read from the machine once per node: the transfer threads'
  // half-second steps ask for it. Any thread.
  std::string DeviceId();
  // Guards the send queues and the established-link list of the link thread. It lives as long
  // as the node, so a send racing the link thread's end never meets a freed mutex.
  std::mutex& link_send_mutex() { return link_send_mutex_; }
  SendPort& port() { return port_; }
  tsessions& protocol() { return protocol_; }
  const NodeClocks& clocks() const { return options_.clocks; }

  // Thread slots and hooks; set on the main thread before connect.
  NetworkThreadFactories thread_factories;
  BitTorrentHooks bittorrent;
  // Main thread only.
  std::vector<std::unique_ptr<NodeAttachment>> attachments;
  // The download thread's seams for the source-list operations (overlay/download_sources.h).
  DownloadSourceHooks source_hooks;
  // Starts a cataloguer for a download the download thread has finished: the file has its
  // final name in `filename`; its piece hashes, whose SHA-1 is `hash_of_phash` (empty without
  // them), went into the piece-hash database at `phash_entry`. The download stays in the
  // thread's list (dlRebuilding) and the cataloguer takes the file over. Called on the download
  // thread; empty: nothing is catalogued.
  std::function<void(tdownload& download, const std::string& hash_of_phash,
                     uint32_t phash_entry)>
      start_download_cataloguer;
  // Raised on the main thread when the node goes online / offline; the argument is the node.
  std::function<void(void* sender)> fOnConnect;
  std::function<void(void* sender)> fOnDisconnect;

  // The node's threads other than the process's fields.
  // The library threads read it while the main thread connects and disconnects.
  TThread* DHT() const { return dht_view_.load(); }

  // Lists. The cache and the linked supernodes exist between connect and disconnect.
  HardFailedList HardFailed;
  SupernodeCache* aval_nodes() { return aval_nodes_.get(); }
  LinkedSupernodes* fMySupernodes() { return my_supernodes_.get(); }
  uint8_t fmysuplistcount() const;
  FreshDownloads fresh_downloaded_files;
  GuardedList<tdownload> lista_down_temp;
  GuardedList<net::TTCPBlockSocket> lista_socket_accept_down;
  GuardedList<trisorsa_download> lista_risorse_temp;
  GuardedList<trisorsa_download> lista_risorsepartial_temp;
  GuardedList<ProxySocketRecord> lista_socket_temp_proxy;
  GuardedList<trisorsa_download> lista_push_nostri;
  GuardedList<std::string> DHT_hashFiles;
  GuardedList<DhtKeywordEntry> DHT_KeywordFiles;

  // State shared with the network threads.
  std::atomic<bool> closing{false};
  std::atomic<bool> im_firewalled{true};
  std::atomic<bool> queue_firstinfirstout{false};
  std::atomic<uint32_t> MAX_SIZE_NO_QUEUE{0};
  std::atomic<uint32_t> program_start_time{0};
  std::atomic<int32_t> my_shared_count{0};
  std::atomic<uint32_t> localipC{0};
  std::atomic<uint16_t> global_supernode_port{0};
  std::atomic<uint8_t> num_seconds{0};
  std::atomic<uint8_t> queue_length{0};
  std::atomic<uint32_t> logon_time{0};
  std::atomic<uint32_t> muptime{0};
  std::atomic<uint32_t> velocita_up{0};
  std::atomic<uint32_t> velocita_down{0};
  std::atomic<int32_t> velocita_att_upload{0};
  std::atomic<uint32_t> velocita_att_download{0};
  std::atomic<uint32_t> ip_user_granted{0};
  std::atomic<int16_t> port_user_granted{0};
  std::atomic<uint32_t> ip_alt_granted{0};
  std::atomic<uint32_t> numero_upload{0};
  std::atomic<uint32_t> numero_download{0};
  std::atomic<uint32_t> numero_queued{0};
  std::atomic<uint32_t> numTorrentDownloads{0};
  std::atomic<uint32_t> numTorrentUploads{0};
  std::atomic<uint32_t> speedTorrentDownloads{0};
  std::atomic<uint32_t> speedTorrentUploads{0};
  std::atomic<uint64_t> downloadedBytes{0};
  std::atomic<uint64_t> BitTorrentDownloadedBytes{0};
  std::atomic<uint64_t> BitTorrentUploadedBytes{0};
  std::atomic<uint64_t> bytes_sent{0};
  std::atomic<uint64_t> partialUploadSent{0};
  std::atomic<int32_t> speedUploadPartial{0};
  std::atomic<int32_t> DHT_availableContacts{0};
  std::atomic<int32_t> DHT_AliveContacts{0};
  std::atomic<uint32_t> DHT_LastPublishKeyFiles{0};
  std::atomic<uint32_t> DHT_LastPublishHashFiles{0};
  std::atomic<uint32_t> db_nodes_oldest_last_seen{0};
  // The last supernode that reported a peer port with our address: a contact the DHT may
  // bootstrap from (first octet in the low byte).
  std::atomic<uint32_t> DHT_possibleBootstrapClientIP{0};
  std::atomic<uint16_t> DHT_possibleBootstrapClientPort{0};

 protected:
  void Execute() override;

 private:
  // Whether the connect steps are refused: while a disconnect runs and once the node thread
  // was asked to end.
  bool Refused() const;
  // Asks `thread` to stop when present.
  static void Stop(TThread* thread);
  // Waits for an owned thread, frees it and clears the process field that points at it.
  void Release(std::unique_ptr<TThread>& thread, TThread** field);
  void CleanCacheFolders();
  // Frees the shared-file records (the list's items are record_file_library*) and the list.
  void FreeSharedFiles();

  tprocess& process_;
  NodeOptions options_;
  tsessions protocol_;
  std::mutex link_send_mutex_;
  std::once_flag device_id_once_;
  std::string machine_device_id_;
  SendPort port_;
  mutable std::mutex address_mutex_;
  std::string localip_ = "0.0.0.0";

  std::unique_ptr<TMyList> lista_shared_;
  std::unique_ptr<SupernodeCache> aval_nodes_;
  std::unique_ptr<LinkedSupernodes> my_supernodes_;

  std::unique_ptr<TThread> get_, put_, sync_, peer_, router_, dht_;
  std::atomic<TThread*> dht_view_{nullptr};
  // A disconnect is running: connect and the creation steps are refused meanwhile.
  std::atomic<bool> disconnecting_{false};
  std::unique_ptr<tterminate> terminator_;
};

// Registers the factory of the process's `zelk` slot: a tzelk over the process with the
// default options, handed to `wire` (when given) to fill its thread slots and hooks before the
// process uses it.
void RegisterNodeFactory(tprocess& process, std::function<void(tzelk& node)> wire = {});

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_NODE_H_
