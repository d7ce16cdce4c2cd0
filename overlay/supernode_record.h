// tkorv_node: the record of one supernode, kept in the node's supernode cache and used by the
// link thread as the link itself, with its rating and the orderings of the cache.
//
// Ownership: a record owns its socket and buffers. The cache and the link thread hand records
// between them; the record's own fields take no lock (the cache's lock guards them while the
// record is in the cache, the link thread owns them while it links).
#ifndef TALIQ_OVERLAY_SUPERNODE_RECORD_H_
#define TALIQ_OVERLAY_SUPERNODE_RECORD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/string_list.h"
#include "foundation/tcp_socket.h"

namespace taliq::overlay {

// The state of a link, in wire-visible order.
enum class FSTSessionState : uint8_t {
  SessIdle,
  SessConnecting,
  SessEstablished,
  SessDisconnected,
  SessReceivingNa,
  SessFlushingLogin,
  SessWaitingForLoginReply,
};

struct tkorv_node {
  tkorv_node() = default;
  tkorv_node(const tkorv_node&) = delete;
  tkorv_node& operator=(const tkorv_node&) = delete;

  // The rating of this supernode at Unix time `now`:
  // - never connected: 1 when reported more than 5 times, never attempted and seen less than
  //   1,800 s ago, else 0;
  // - else, with r = (connects + 1) / (attempts + 1) and age = now - last_seen:
  //   (connects * 5 + (reports / r) / 10) * (2 * r) * f, where f is 86,400 / age for an age
  //   of a day or more, else 4 for a supernode first seen at least 10 days before it was last
  //   seen and 2 otherwise.
  double rate(uint32_t now) const;

  std::string host;  // dotted IPv4
  uint16_t port = 0;
  FSTSessionState state = FSTSessionState::SessIdle;
  std::unique_ptr<net::TTCPBlockSocket> socket_;
  bool noCrypt = false;
  bool oldProt = false;
  uint8_t fc = 0;
  uint16_t sc = 0;
  // The send queue of complete frames, made when the link is established.
  std::unique_ptr<TMyStringList> out_buf;
  std::unique_ptr<TMyStringList> searchIDS;
  uint32_t last = 0;  // millisecond ticks
  uint32_t logtime = 0;
  uint32_t last_out_stats = 0;
  uint8_t supportDirectChat = 0;
  bool ready_for_filelist = false;
  bool EverSentFilelist = false;
  uint32_t ListSents = 0;
  uint32_t HistSentFilelists = 0;
  // Statistics; the times are Unix seconds.
  uint32_t reports = 0;
  uint32_t attempts = 0;
  uint32_t connects = 0;
  uint32_t first_seen = 0;
  uint32_t last_seen = 0;
  uint32_t last_attempt = 0;
  uint8_t in_use = 0;
  uint8_t dejavu = 0;
  bool reported = false;
  uint32_t hits_received = 0;
  uint32_t last_lag = 0;
};

// Orderings in the runtime's compare form: negative when `a` goes first, positive when `b`
// does, 0 when they tie. Ratings are compared rounded to the nearest integer.
int sort_korvnodes_bestrating(const tkorv_node& a, const tkorv_node& b, uint32_t now);
int sort_korvnodes_worstrating(const tkorv_node& a, const tkorv_node& b, uint32_t now);

// Orders 4-byte IPv4 entries (first octet first) by the address read with the first octet most
// significant, ascending. An entry shorter than 4 bytes reads as zero-padded at its end.
int sort_HardFailed_Comp(std::string_view a, std::string_view b);

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SUPERNODE_RECORD_H_
