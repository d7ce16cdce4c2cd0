#include "setup/network_wiring.h"

#include <memory>
#include <string_view>
#include <utility>

#include "bittorrent/node_wiring.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "library/library_scan.h"
#include "overlay/contact_sessions.h"
#include "overlay/download_sources.h"
#include "overlay/link/install.h"
#include "overlay/node.h"
#include "overlay/source_messages.h"
#include "platform/volumes.h"
#include "transfer/index.h"
#include "transfer/dht/node_side.h"
#include "transfer/download/install.h"
#include "transfer/upload/install.h"

namespace taliq::setup {
namespace {

// The process's download index reaches the node through its hooks while the node lives; the
// node frees this attachment after its threads, the index's only callers, have stopped.
class IndexNodeHooks final : public overlay::NodeAttachment {
 public:
  explicit IndexNodeHooks(overlay::tzelk& node) {
    transfer::IndexHooks& hooks = transfer::TheIndex().hooks();
    hooks.serialized_altsources = [](overlay::tdownload& download) {
      return overlay::get_serialized_altsources(download);
    };
    hooks.add_sources = [&node](overlay::tdownload& download, std::string_view packed, bool newer) {
      overlay::add_sources(node, download, packed, newer);
    };
    hooks.my_contact_details = [&node] { return overlay::serialize_myConDetails(node); };
  }
  ~IndexNodeHooks() override {
    transfer::IndexHooks& hooks = transfer::TheIndex().hooks();
    hooks.serialized_altsources = nullptr;
    hooks.add_sources = nullptr;
    hooks.my_contact_details = nullptr;
  }
  IndexNodeHooks(const IndexNodeHooks&) = delete;
  IndexNodeHooks& operator=(const IndexNodeHooks&) = delete;
};

}  // namespace

void WireNetworkNode(overlay::tzelk& node) {
  // A slot left empty keeps its thread out of the node.
  overlay::InstallSupernodeLink(node);
  library::InstallLibraryScan(node);
  // The upload server accepts every connection on the peer port and hands those that open
  // with a BitTorrent handshake to the client.
  transfer::upload::UploadInstallOptions upload;
  upload.bittorrent_handoff = bittorrent::WireBitTorrent(node);
  transfer::upload::InstallUploadServer(node, std::move(upload));
  transfer::download::InstallDownloadEngine(node);
  transfer::dht::InstallDhtThread(node);
  node.attachments.push_back(std::make_unique<IndexNodeHooks>(node));
}

overlay::ContactSessions* AttachContactSessions(tprocess& process, OwnDevice& own) {
  auto* node = dynamic_cast<overlay::tzelk*>(process.zelk.get());
  auto* store = dynamic_cast<tuid*>(process.uid.get());
  auto* files = dynamic_cast<tfs*>(process.fs.get());
  if (node == nullptr || store == nullptr) return nullptr;
  overlay::DeviceEndpoints device;
  device.answer = DeviceAnswerContext{files != nullptr ? files->local() : nullptr, &own,
                                      platform::volumes()};
  device.adapters = [&process] {
    auto* current = dynamic_cast<tfs*>(process.fs.get());
    return current != nullptr ? current->AvailAdapters()
                              : std::vector<std::shared_ptr<tfs_taliq_adapter>>{};
  };
  return &overlay::AttachContactSessions(*node, *store, std::move(device));
}

}  // namespace taliq::setup
