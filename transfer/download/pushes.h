// TCP pushes of the download thread: a source that cannot be reached is asked, through one of
// its supernodes, to connect back. Each active download carries at most one push at a time;
// one source is pushed at most every 30 s; at most one new push connection starts per second
// and at most 10 are pending; the supernode must pass the address policy. A supernode that
// answers "0000" could not forward the push and is dropped from the source's list.
//
// Push request (one overlay packet): [u16 length of the scrambled payload][0x07][payload under
// scramble::E7 keyed by the supernode's address and port]; payload: [u32 address to push]
// [u16 own peer port][20-byte SHA-1][8 upper-case hex digits of the token][0x61]; all
// little-endian.
//
// Threads: the download thread only.
#ifndef TALIQ_TRANSFER_DOWNLOAD_PUSHES_H_
#define TALIQ_TRANSFER_DOWNLOAD_PUSHES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/tcp_socket.h"
#include "transfer/download/engine_lists.h"
#include "transfer/download/sources.h"

namespace taliq::transfer::download {

inline constexpr uint32_t kPushIntervalMs = 30000;
inline constexpr uint32_t kPushStepMs = 15000;
inline constexpr uint32_t kPushAnswerMs = 10000;
inline constexpr size_t kMaxPendingPushes = 10;
inline constexpr uint8_t kPushKind = 97;

struct PushSteps {
  // Starts a connection to a supernode without waiting; null when none can be made.
  std::function<std::unique_ptr<net::TTCPBlockSocket>(uint32_t ip, uint16_t port)> connect;
  // 0 connected, 11 still in progress, anything else failed.
  std::function<int32_t(net::TTCPBlockSocket&)> poll_connection;
  // Whether the supernode may be contacted (the address policy).
  std::function<bool(uint32_t ip)> allowed;
  uint16_t peer_port = 0;
};

// The packet that asks the supernode at (server_ip, server_port) to push `ip_requested`.
std::string PushRequestPacket(uint32_t ip_requested, uint16_t peer_port, std::string_view sha1,
                              std::string_view token, uint32_t server_ip, uint16_t server_port);

// Each second: starts a push for the first waiting source of an active download without one
// (30 s after that source's last push), within the limits above.
void Push_Start_Request(EngineLists& lists, const PushSteps& steps, uint32_t tick);
// Each second: advances every push (connect, send, read the answer) within its 15 s and 10 s.
void push_deal(EngineLists& lists, const PushSteps& steps, uint32_t tick);
// Every five seconds: sources waiting more than 30 s for the pushed connection go idle.
void ExpirePushes(EngineLists& lists, uint32_t tick);

// Gives a connection the upload server handed over to the source that waits for it: its text
// (outside input) must read "PUSH SHA1:" + 40 hex digits of an active download's SHA-1 + the
// token of one of its sources waiting for the pushed connection. The source gets the
// connection and its request (srs_connected). Returns false, leaving `socket` to the caller
// to close, when nothing matches, the text is malformed, the connection comes from `localip`,
// or the download already receives from `per_download` sources or has no free range.
bool MatchPushedConnection(EngineLists& lists, std::unique_ptr<net::TTCPBlockSocket>& socket,
                           const std::string& localip, int per_download,
                           const SourceSteps& steps, uint32_t tick);

}  // namespace taliq::transfer::download

#endif  // TALIQ_TRANSFER_DOWNLOAD_PUSHES_H_
