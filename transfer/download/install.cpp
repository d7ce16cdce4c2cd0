/*
 * Fills the node's thread factory with a closure holding its own copy of `options`, usable after
 * this function returns.
 */
#include "transfer/download/install.h"

#include "overlay/node.h"

namespace taliq::transfer::download {

void InstallDownloadEngine(overlay::tzelk& node, DownloadEngineOptions options) {
  node.thread_factories.get = [options](overlay::tzelk& n) -> std::unique_ptr<TThread> {
    return std::make_unique<tget>(n, options);
  };
}

}  // namespace taliq::transfer::download
