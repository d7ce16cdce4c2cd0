// The mainline DHT's UDP socket: IPv4, non-blocking, bound to one address (or every one) and
// port. One datagram is read or sent per call; nothing waits.
//
// Ownership: the socket owns its descriptor and closes it when destroyed.
// Threads: the BitTorrent engine's thread only.
#ifndef TALIQ_BITTORRENT_DHT_SOCKET_H_
#define TALIQ_BITTORRENT_DHT_SOCKET_H_

#include <cstdint>
#include <string>

#include "bittorrent/dht/dht.h"

namespace taliq::bittorrent::dht {

class MdhtSocket {
 public:
  MdhtSocket() = default;
  ~MdhtSocket();
  MdhtSocket(const MdhtSocket&) = delete;
  MdhtSocket& operator=(const MdhtSocket&) = delete;

  // Binds to `ip` (dotted; "0.0.0.0" for every address) and `port` (0: a free one). Returns
  // the bound port, 0 on failure.
  uint16_t Bind(const std::string& ip, uint16_t port);
  // One waiting datagram into `out`; false when none is waiting.
  bool Receive(MdhtDatagram& out);
  void Send(const MdhtDatagram& datagram);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace taliq::bittorrent::dht

#endif  // TALIQ_BITTORRENT_DHT_SOCKET_H_
