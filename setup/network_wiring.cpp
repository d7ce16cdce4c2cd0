#include "setup/network_wiring.h"

#include "overlay/node.h"

namespace taliq::setup {

void WireNetworkNode(overlay::tzelk& node) {
  // The slots left empty keep their threads out of the node; the libraries that make those
  // threads fill them here as they join the program.
  (void)node;
}

}  // namespace taliq::setup
