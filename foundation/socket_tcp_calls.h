// The non-blocking TCP calls on raw handles.
//
// The overlay, transfer and BitTorrent code run their connections with these
// calls without ever blocking: each reports a result code (0 success, 11 would
// block or not connected yet, 107 peer closed, 115 connection started, 10057
// SOCKS failure, 10000 + errno otherwise; see platform/error_codes.h).
// Readiness waits use poll(), so handles above 1023 work like any other.
//
// Thread safety: no locks; each thread works on its own handles and
// connection objects. The socket interface must be loaded.
#ifndef TALIQ_FOUNDATION_SOCKET_TCP_CALLS_H_
#define TALIQ_FOUNDATION_SOCKET_TCP_CALLS_H_

#include <cstdint>
#include <string>

#include "foundation/socket_address.h"

namespace taliq::net {

class TTCPBlockSocket;

// A new close-on-exec IPv4 TCP handle; -1 on failure.
int32_t TCPSocket_Create();
// Shuts down and closes `handle` unless it is -1; `handle` is -1 afterwards.
void TCPSocket_Free(int32_t& handle);
// true: blocking mode; false: non-blocking mode.
void TCPSocket_Block(int32_t handle, bool block);
// Starts a connection to the IPv4 address of `ip` and `port`; returns the
// platform's result (0 or -1) and sets `code` (115 while under way).
int32_t TCPSocket_Connect(int32_t handle, const std::string& ip, const std::string& port,
                          int32_t& code);
// Polls the outgoing connection of `socket`, and its SOCKS negotiation when a
// proxy is set: 0 connected, 11 not yet, any other code failed. A refused
// connection reports the refusal (10111).
int32_t TCPSocket_ISConnected(TTCPBlockSocket& socket);
// Waits at most `timeout` ms (-1 without limit, 0 just looks) until the handle
// is readable, respectively writable. `code` is 0 or the wait's error; a
// pending error on the handle (a failed connect) counts as an error of
// CanWrite.
bool TCPSocket_CanRead(int32_t handle, int32_t timeout, int32_t& code);
bool TCPSocket_CanWrite(int32_t handle, int32_t timeout, int32_t& code);
// One send; the count taken or -1. After any error (11 too) it sleeps 10 ms.
int32_t TCPSocket_SendBuffer(int32_t handle, const void* buffer, int32_t length, int32_t& code);
// One receive of at most `length` bytes. Code 0 when bytes came, 107 when the
// peer closed, 11 when nothing is waiting, else the mapped error.
int32_t TCPSocket_RecvBuffer(int32_t handle, void* buffer, int32_t length, int32_t& code);
// The peer's IPv4 address and port.
void TCPSocket_GetRemoteSin(int32_t handle, TVarSin& address);
// 0 unless `result` is -1, then the thread's mapped error.
int32_t TCPSocket_SockCheck(int64_t result);

// One poll() on `handle` for `events` (POLLIN or POLLOUT) within `timeout`
// ms, restarted after signals. See TCPSocket_CanRead/CanWrite for the result.
bool PollHandle(int32_t handle, short events, int32_t timeout, int32_t& code);

}  // namespace taliq::net

#endif  // TALIQ_FOUNDATION_SOCKET_TCP_CALLS_H_
