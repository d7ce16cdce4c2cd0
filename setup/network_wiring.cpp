#include "setup/network_wiring.h"

#include "bittorrent/node_wiring.h"
#include "library/library_scan.h"
#include "overlay/link/install.h"
#include "overlay/node.h"
#include "transfer/dht/node_side.h"

namespace taliq::setup {

void WireNetworkNode(overlay::tzelk& node) {
  // A slot left empty keeps its thread out of the node.
  overlay::InstallSupernodeLink(node);
  library::InstallLibraryScan(node);
  bittorrent::WireBitTorrent(node);
  transfer::dht::InstallDhtThread(node);
}

}  // namespace taliq::setup
