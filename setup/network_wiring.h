// Fills the overlay node's thread slots and hooks from the network libraries the program
// carries. Each library that runs a network thread of the node, or serves one of its hooks,
// adds its part to WireNetworkNode.
//
// Threads: main thread, while the process makes its node (before the node connects).
#ifndef TALIQ_SETUP_NETWORK_WIRING_H_
#define TALIQ_SETUP_NETWORK_WIRING_H_

namespace taliq {
class OwnDevice;
class tprocess;
}  // namespace taliq

namespace taliq::overlay {
class tzelk;
class ContactSessions;
}  // namespace taliq::overlay

namespace taliq::setup {

void WireNetworkNode(overlay::tzelk& node);

// Joins the process's identity store to its node once both exist (they are made in that
// order, so after tprocess::init): the store's texts leave through the node's links and the
// contact texts it receives reach a session dispatcher, which answers the user's other
// devices from this computer's volumes as `own`. Does nothing when either is missing and
// returns null then; otherwise the attachment, owned by the node.
// Main thread; `own` outlives the process's node.
overlay::ContactSessions* AttachContactSessions(tprocess& process, OwnDevice& own);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_NETWORK_WIRING_H_
