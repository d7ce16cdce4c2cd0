/*
 * Stores a factory that owns a copy of the options, which each new tpeer is given.
 */
#include "overlay/link/install.h"

#include <memory>

#include "overlay/node.h"

namespace taliq::overlay {

void InstallSupernodeLink(tzelk& node, LinkOptions options) {
  node.thread_factories.peer = [options = std::move(options)](tzelk& owner) {
    return std::make_unique<tpeer>(owner, options);
  };
}

}  // namespace taliq::overlay
