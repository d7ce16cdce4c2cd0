// Reading the extension protocol's messages (peer exchange and metadata exchange) through
// the capped bencode decoder, and taking the peers of a peer-exchange list.
//
// Pure functions apart from `parse_ut_pex`, which adds peers to its transfer; the engine's
// thread calls them.
#ifndef TALIQ_BITTORRENT_EXTENSION_MESSAGES_H_
#define TALIQ_BITTORRENT_EXTENSION_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "bittorrent/transfer.h"

namespace taliq::bittorrent {

// What one extended message says. Fields a message does not carry keep their defaults; an
// id outside 1 to 255 reads as 0 (not supported), a port outside 1 to 65535 as 0, a
// metadata size outside 1 byte to 16 MiB as 0.
struct ExtensionMessage {
  bool valid = false;  // the payload held an extended id and a dictionary
  uint8_t id = 0;
  uint8_t ut_pex = 0;
  uint8_t ut_metadata = 0;
  uint16_t port = 0;
  int32_t metadata_size = 0;
  int64_t msg_type = -1;
  int64_t piece = -1;
  std::string added;     // peer-exchange entries, 6 bytes each
  std::string trailing;  // the bytes after the dictionary: a metadata piece
};

// `payload`: the extended id byte, then the bencoded dictionary and any data after it.
ExtensionMessage ParseExtensionMessage(std::string_view payload);

// Adds at most 50 peers from `added` (4 address bytes in network order and a big-endian port
// each), found by "PEX", while the transfer lists fewer than 300. Returns the number added.
size_t parse_ut_pex(tBittorrentTransfer& transfer, std::string_view added);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_EXTENSION_MESSAGES_H_
