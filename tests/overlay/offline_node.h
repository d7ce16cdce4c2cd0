// Node options for tests: this machine's name and address are fixed, so no test resolves a
// host name.
#ifndef TALIQ_TESTS_OVERLAY_OFFLINE_NODE_H_
#define TALIQ_TESTS_OVERLAY_OFFLINE_NODE_H_

#include <string>
#include <vector>

#include "overlay/node.h"

namespace taliq::test {

// Options whose host is "lab" at `ip`.
inline overlay::NodeOptions OfflineNodeOptions(const std::string& ip = "127.0.0.5") {
  overlay::NodeOptions options;
  options.host_name = [] { return std::string("lab"); };
  options.resolve = [ip](const std::string&) { return std::vector<std::string>{ip}; };
  return options;
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_OVERLAY_OFFLINE_NODE_H_
