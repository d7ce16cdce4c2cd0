// Fills an overlay node's BitTorrent seams with this process's client: the entry points
// (`TorrentEntry`), the engine thread made on first need and kept in the process's `torrent`
// field, the node's statistics fed from the engine once a second, and a hand-over for
// connections that opened with a BitTorrent handshake.
//
// Ownership: what `WireBitTorrent` makes lives in the node's hooks and goes with the node.
// Threads: call on the main thread before the node connects; the hooks keep the threads their
// comments in overlay/node.h name. A main-thread loop must be installed.
#ifndef TALIQ_BITTORRENT_NODE_WIRING_H_
#define TALIQ_BITTORRENT_NODE_WIRING_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/tcp_socket.h"

namespace taliq::overlay {
class tzelk;
}

namespace taliq::bittorrent {

struct NodeBitTorrentOptions {
  NodeBitTorrentOptions(std::string listen_on = "0.0.0.0", uint16_t listen_port = 0)
      : bind(std::move(listen_on)), port(listen_port) {}

  // The engine's own listener until the upload server hands handshakes over; its bound port
  // is the one announced everywhere. An empty address listens nowhere (port 0 announced).
  std::string bind;
  uint16_t port;
  // The mainline DHT, on while the engine listens: its UDP socket on `dht_bind` (empty: `bind`)
  // at the port of the setting "dhtport_" + the application id, which when 0 takes a free port
  // and stores it there. `dht_router` is "host:port", empty for none.
  bool dht = true;
  std::string dht_bind;
  std::string dht_router;
};

// Sets `node.bittorrent`'s hooks. Returns the hand-over for accepted connections whose
// 68 handshake bytes are in `socket->buffstr` (any thread).
std::function<void(std::unique_ptr<net::TTCPBlockSocket> socket)> WireBitTorrent(
    overlay::tzelk& node, NodeBitTorrentOptions options = {});

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_NODE_WIRING_H_
