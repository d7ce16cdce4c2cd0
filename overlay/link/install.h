// Fills the node's link-thread slot: from then on the node makes a tpeer when it goes online.
//
// Threads: main thread, before the node connects.
#ifndef TALIQ_OVERLAY_LINK_INSTALL_H_
#define TALIQ_OVERLAY_LINK_INSTALL_H_

#include "overlay/link/tpeer.h"

namespace taliq::overlay {

class tzelk;

// Sets node.thread_factories.peer to make a tpeer with `options`.
void InstallSupernodeLink(tzelk& node, LinkOptions options = {});

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_LINK_INSTALL_H_
