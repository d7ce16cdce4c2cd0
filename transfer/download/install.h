// InstallDownloadEngine puts the maker of the download thread in the node's
// `thread_factories.get` slot.
//
// Threads: on the main thread before the node connects.
#ifndef TALIQ_TRANSFER_DOWNLOAD_INSTALL_H_
#define TALIQ_TRANSFER_DOWNLOAD_INSTALL_H_

#include "transfer/download/tget.h"

namespace taliq::overlay {
class tzelk;
}

namespace taliq::transfer::download {

// Sets node.thread_factories.get to make a tget over `node` with `options`.
void InstallDownloadEngine(overlay::tzelk& node, DownloadEngineOptions options = {});

}  // namespace taliq::transfer::download

#endif  // TALIQ_TRANSFER_DOWNLOAD_INSTALL_H_
