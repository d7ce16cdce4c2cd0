#include "setup/network_wiring.h"

#include <utility>

#include "bittorrent/node_wiring.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "library/library_scan.h"
#include "overlay/contact_sessions.h"
#include "overlay/link/install.h"
#include "overlay/node.h"
#include "platform/volumes.h"
#include "transfer/dht/node_side.h"
#include "transfer/upload/install.h"

namespace taliq::setup {

void WireNetworkNode(overlay::tzelk& node) {
  // A slot left empty keeps its thread out of the node.
  overlay::InstallSupernodeLink(node);
  library::InstallLibraryScan(node);
  // The upload server accepts every connection on the peer port and hands those that open
  // with a BitTorrent handshake to the client.
  transfer::upload::UploadInstallOptions upload;
  upload.bittorrent_handoff = bittorrent::WireBitTorrent(node);
  transfer::upload::InstallUploadServer(node, std::move(upload));
  transfer::dht::InstallDhtThread(node);
}

void AttachContactSessions(tprocess& process, OwnDevice& own) {
  auto* node = dynamic_cast<overlay::tzelk*>(process.zelk.get());
  auto* store = dynamic_cast<tuid*>(process.uid.get());
  auto* files = dynamic_cast<tfs*>(process.fs.get());
  if (node == nullptr || store == nullptr) return;
  overlay::DeviceEndpoints device;
  device.answer = DeviceAnswerContext{files != nullptr ? files->local() : nullptr, &own,
                                      platform::volumes()};
  device.adapters = [&process] {
    auto* current = dynamic_cast<tfs*>(process.fs.get());
    return current != nullptr ? current->AvailAdapters()
                              : std::vector<std::shared_ptr<tfs_taliq_adapter>>{};
  };
  overlay::AttachContactSessions(*node, *store, std::move(device));
}

}  // namespace taliq::setup
