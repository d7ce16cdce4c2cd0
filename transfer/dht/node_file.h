// The DHT node file: a 4-byte count, then 25-byte records (identifier, IPv4 in network order,
// UDP port, TCP port, class), little-endian. It keeps the routing table across restarts.
//
// Threads: the DHT thread.
#ifndef TALIQ_TRANSFER_DHT_NODE_FILE_H_
#define TALIQ_TRANSFER_DHT_NODE_FILE_H_

#include <string>

#include "transfer/dht/routing.h"

namespace taliq::transfer::dht {

// The file's path in `cache_folder` (ending in a separator): the name bound to the device
// for "dhtnodes", with ".pgp".
std::string NodeFilePath(const std::string& cache_folder, const std::string& device_id);

// Adds the usable records of the file to the tree; the number of records added. A missing,
// empty or short file gives what its complete records hold; the count is bounded by the size.
int DHT_readnodeFile(const std::string& path, TRoutingZone& root);

// Writes up to 200 contacts; false when the file could not be written (nothing is lost: the
// old file stays until the new one is complete).
bool DHT_writeNodeFile(const std::string& path, TRoutingZone& root);

}  // namespace taliq::transfer::dht

#endif  // TALIQ_TRANSFER_DHT_NODE_FILE_H_
