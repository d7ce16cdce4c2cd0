// The two clocks of the overlay node: the 32-bit millisecond tick (wraps after about 49.7
// days; differences are taken modulo 2^32) and the Unix time in seconds. Tests hand the node
// fake ones, so nothing they wait on depends on the wall clock.
//
// Threads: the functions are called from every network thread; a fake must be safe for that.
#ifndef TALIQ_OVERLAY_NODE_CLOCKS_H_
#define TALIQ_OVERLAY_NODE_CLOCKS_H_

#include <cstdint>
#include <ctime>
#include <functional>

#include "foundation/thread.h"

namespace taliq::overlay {

struct NodeClocks {
  std::function<uint32_t()> tick = [] { return TThread::GetTickCount(); };
  std::function<uint32_t()> unix_now = [] { return static_cast<uint32_t>(std::time(nullptr)); };
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_NODE_CLOCKS_H_
