/*
 * Connects an overlay node to this process's BitTorrent client. WireBitTorrent makes one
 * NodeClient and shares it among the node's hooks and the returned hand-over function. Torrent and
 * magnet calls go to the TorrentEntry, which asks for the engine through ensure_engine;
 * EnsureEngine then builds the engine, its listener, the DHT and the thread. Sockets handed over
 * wait in handed_ under its mutex until the engine's take_transfers callback collects them
 * together with the new transfers.
 */
#include "bittorrent/node_wiring.h"

#include <arpa/inet.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "bittorrent/engine.h"
#include "bittorrent/entry_points.h"
#include "foundation/application_table.h"
#include "foundation/encodings.h"
#include "foundation/process.h"
#include "foundation/tnet.h"
#include "identity/config_keys.h"
#include "identity/tuid.h"
#include "overlay/node.h"
#include "platform/main_thread.h"

namespace taliq::bittorrent {
namespace {

// Everything the node's hooks share.
class NodeClient {
 public:
  // Makes a private copy of the default context and keeps it under two pointers to the same
  // object: the entry and the engine read through the const one, while EnsureEngine fills in the
  // listening address through the other. The hooks capture this, so the client must stay at one
  // address.
  NodeClient(overlay::tzelk& node, NodeBitTorrentOptions options)
      : node_(node), options_(std::move(options)) {
    auto context = std::make_shared<TransferContext>(*DefaultTransferContext());
    context_ = context;
    mutable_context_ = context;
    TorrentEntry::Hooks hooks;
    hooks.synchronize = [](const std::function<void()>& step) {
      platform::InstalledMainThread()->RunSync(step);
    };
    hooks.ensure_engine = [this] { EnsureEngine(); };
    entry_ = std::make_unique<TorrentEntry>(context_, hooks);
  }

  TorrentEntry& entry() { return *entry_; }

  void HandOver(std::unique_ptr<net::TTCPBlockSocket> socket) {
    std::lock_guard<std::mutex> lock(handed_mutex_);
    handed_.push_back(std::move(socket));
  }

  void ClearLists() {
    entry_->BitTorrentTempList().clear();
    std::lock_guard<std::mutex> lock(handed_mutex_);
    handed_.clear();
  }

  // The node stopped and waited for the thread; it goes with its engine.
  void FreeThread(TThread& thread) {
    // Compared by address, so a thread other than this client's is left alone. With thread_ empty
    // again, the next EnsureEngine builds a new engine.
    if (&thread == thread_.get()) thread_.reset();
  }

  void LoadMagnet(std::unique_ptr<overlay::tdownload> download) {
    const std::string hash = BytesToHex(download->hash_sha1);
    const std::string name = download->title;
    const std::string tracker = download->url;
    // The lambda borrows the local strings by reference, so it depends on RunSync returning only
    // after it has run.
    platform::InstalledMainThread()->RunSync(
        [&] { entry_->loadmagnetTorrent(hash, name, tracker); });
  }

 private:
  // Main thread: the engine thread, made once per connection of the node.
  void EnsureEngine() {
    if (thread_) return;
    EngineHost host;
    host.take_transfers = [this](std::vector<std::unique_ptr<tBittorrentTransfer>>& taken) {
      auto& list = entry_->BitTorrentTempList();
      // Walked from the back, so a list of A, B, C is handed over as C, B, A; the emptied pointers
      // are then cleared.
      for (auto it = list.rbegin(); it != list.rend(); ++it) taken.push_back(std::move(*it));
      list.clear();
      std::lock_guard<std::mutex> lock(handed_mutex_);
      for (auto& socket : handed_) thread_->engine().HandOver(std::move(socket));
      handed_.clear();
    };
    host.put_stats = [this](const EngineStats& stats) {
      node_.numTorrentDownloads = stats.numDownloads;
      node_.numTorrentUploads = stats.numUploads;
      node_.speedTorrentDownloads = stats.speedDownloads;
      node_.speedTorrentUploads = stats.speedUploads;
      node_.BitTorrentDownloadedBytes = static_cast<uint64_t>(stats.downloadedBytes);
      node_.BitTorrentUploadedBytes = static_cast<uint64_t>(stats.uploadedBytes);
    };
    if (node_.process().net) {
      // Captures the bare pointer, so the process's net object must outlive the engine that calls
      // this.
      host.assign_proxy = [net = node_.process().net.get()](net::TTCPBlockSocket& socket) {
        net->assign_proxy_settings(socket);
      };
    }
    auto engine = std::make_unique<TorrentEngine>(context_, std::move(host));
    if (!options_.bind.empty()) {
      in_addr address{};
      ::inet_pton(AF_INET, options_.bind.c_str(), &address);
      // Written before the thread is resumed, and visible to the entry and the engine since they
      // share this context. The address is in network byte order, as s_addr holds it.
      mutable_context_->local_ip = address.s_addr;
      mutable_context_->local_port = engine->Listen(options_.bind, options_.port);
      if (options_.dht) EnableDht(*engine);
    }
    thread_ = std::make_unique<ttorrent>(std::move(engine));
    node_.process().torrent = thread_.get();
    // Comes last because take_transfers reaches the engine through thread_, which must be set
    // before the callback can run.
    thread_->Resume();
  }

  // Main thread: the engine's DHT at the stored port, choosing and storing one the first time.
  void EnableDht(TorrentEngine& engine) {
    tuid* store = node_.store();
    const std::string key = identity::config_keys::DhtPortKey(CurrentApplicationID.load());
    const int64_t stored = store ? store->GetConfigValue(key).AsInt() : 0;
    DhtSettings settings;
    settings.bind = options_.dht_bind.empty() ? options_.bind : options_.dht_bind;
    // A stored 6881 is used as it is; 0, a negative number or 65536 becomes 0, which leaves the
    // choice of port to the bind.
    settings.port = stored > 0 && stored <= 65535 ? static_cast<uint16_t>(stored) : 0;
    settings.router = options_.dht_router;
    // The node file sits beside the resume folder: data/resume gives data/MDHTnodes.dat. A
    // trailing slash would change that, since parent_path then drops only the slash.
    settings.node_file =
        (std::filesystem::path(context_->resume_folder).parent_path() / "MDHTnodes.dat").string();
    if (node_.process().net) {
      settings.online = [net = node_.process().net.get()] { return net->InternetConnectionOK.load(); };
    }
    settings.firewalled = [&node = node_] { return node.im_firewalled.load(); };
    const uint16_t bound = engine.EnableDht(std::move(settings));
    // Saved only when the bind succeeded and no port was stored, so later runs ask for the same
    // port again.
    if (bound != 0 && stored == 0 && store) store->SetConfigValue(key, Value(bound));
  }

  overlay::tzelk& node_;
  NodeBitTorrentOptions options_;
  std::shared_ptr<const TransferContext> context_;
  std::shared_ptr<TransferContext> mutable_context_;
  std::mutex handed_mutex_;
  std::vector<std::unique_ptr<net::TTCPBlockSocket>> handed_;
  std::unique_ptr<TorrentEntry> entry_;
  // Last, so the engine thread stops before the entry and the lists it reaches go.
  std::unique_ptr<ttorrent> thread_;
};

}  // namespace

// Each hook holds a share of the client, and so does the returned function, which keeps the client
// alive for as long as a copy of it exists. The client refers to the node by reference, so that
// function must not be called once the node is gone.
std::function<void(std::unique_ptr<net::TTCPBlockSocket> socket)> WireBitTorrent(
    overlay::tzelk& node, NodeBitTorrentOptions options) {
  auto client = std::make_shared<NodeClient>(node, std::move(options));
  node.bittorrent.load_magnet_torrent = [client](std::unique_ptr<overlay::tdownload> download) {
    client->LoadMagnet(std::move(download));
  };
  node.bittorrent.load_torrent = [client](const std::string& path) { client->entry().loadTorrent(path); };
  node.bittorrent.check_bittorrent_transfers = [client] { client->entry().check_bittorrentTransfers(); };
  node.bittorrent.clear_bittorrent_lists = [client] { client->ClearLists(); };
  node.bittorrent.free_torrent_thread = [client](TThread& thread) { client->FreeThread(thread); };
  return [client](std::unique_ptr<net::TTCPBlockSocket> socket) { client->HandOver(std::move(socket)); };
}

}  // namespace taliq::bittorrent
