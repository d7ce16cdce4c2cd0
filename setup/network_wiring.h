// Fills the overlay node's thread slots and hooks from the network libraries the program
// carries. Each library that runs a network thread of the node, or serves one of its hooks,
// adds its part to WireNetworkNode.
//
// Threads: main thread, while the process makes its node (before the node connects).
#ifndef TALIQ_SETUP_NETWORK_WIRING_H_
#define TALIQ_SETUP_NETWORK_WIRING_H_

namespace taliq::overlay {
class tzelk;
}

namespace taliq::setup {

void WireNetworkNode(overlay::tzelk& node);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_NETWORK_WIRING_H_
