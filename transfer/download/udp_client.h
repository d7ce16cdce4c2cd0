// The download side of UDP transfers, for sources that cannot be reached while the node is
// firewalled too: a supernode of the uploader relays a push, the uploader pings our socket,
// and the file check, the piece-hash index and the range then travel one datagram each way.
//
// Datagrams (integers little-endian, IPv4 first octet first; H = [20-byte SHA-1][u32 handle]):
//   to the supernode:  2 [u32 uploader][H]; answers 3, 4 (refused) and 5 ([u16 uploader's UDP
//                      port] in bytes 1-2)
//   from the uploader: 13 (ping)
//   file check:        10 [H] -> 11 (available) / 12
//   index:             20 [H][u32 offset] -> 21 [H][u32 offset][u32 size][<= 1,000 bytes],
//                      22 to 25 (none)
//   piece:             30 [H][u64 offset][u16 length, 0 = 8,192][header fields on the first]
//                      -> 21 [H][u64 offset][header fields][hash field 36][data field 35],
//                      32 (busy, with header fields), 33 (error), 34 (metadata)
// Sends of 2, 10 and 20 double the wait before the next one; a source gives up after five
// sends without an answer. An answer counts only with the source's SHA-1 and handle, from its
// address; an index datagram is written only at the offset asked for.
//
// Threads: the download thread only.
#ifndef TALIQ_TRANSFER_DOWNLOAD_UDP_CLIENT_H_
#define TALIQ_TRANSFER_DOWNLOAD_UDP_CLIENT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "transfer/download/engine_lists.h"
#include "transfer/download/receive.h"
#include "transfer/download/sources.h"

namespace taliq::transfer::download {

inline constexpr uint32_t kUdpPieceRetryMs = 5000;
inline constexpr int64_t kUdpMaxPiece = 8192;
inline constexpr size_t kUdpIndexChunk = 1000;

// What the UDP step needs beyond the source and receive steps.
struct UdpHooks {
  // The alternate sources (12-byte entries, outside input) a piece answer carries.
  std::function<void(tdownload&, std::string_view packed)> alt_sources;
  // A supernode of the uploader, offered to the node's candidates.
  std::function<void(uint32_t from_ip, uint32_t ip, uint16_t port)> supernode_candidate;
};

// Whether the state is one of the UDP states.
bool IsUdpState(tSourceState state);

// One step of a source in a UDP state: takes at most one datagram, or sends what its state
// asks for when none came. Returns whether a datagram was taken.
bool UdpStep(EngineLists& lists, tdownload& download, trisorsa_download& source,
             const SourceSteps& steps, const ReceiveHooks& hooks, const UdpHooks& udp,
             ReceiveCounters& counters, uint32_t tick);

// Sends the piece request for the source's next bytes (with header fields while it waits for
// the first answer of its range); subject to the send interval.
void SendUdpPieceRequest(EngineLists& lists, tdownload& download, trisorsa_download& source,
                         const SourceSteps& steps, uint32_t tick);

// Every pass: the UDP step of each source of the active downloads in a UDP state, repeated
// while it takes datagrams (at most 20 a pass).
void RunUdpSources(EngineLists& lists, const SourceSteps& steps, const ReceiveHooks& hooks,
                   const UdpHooks& udp, ReceiveCounters& counters, uint32_t tick);
// The sockets of the sources in a UDP state, for the loop's wait.
std::vector<int> UdpSockets(const EngineLists& lists);

// A non-blocking UDP socket bound to `address` at a random port from 1,024 to 60,023 (any
// free port when those tried are taken), or -1.
int OpenUdpSocket(const std::string& address, const std::function<uint32_t(uint32_t)>& draw);

}  // namespace taliq::transfer::download

#endif  // TALIQ_TRANSFER_DOWNLOAD_UDP_CLIENT_H_
