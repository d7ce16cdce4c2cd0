// TTCPBlockSocket: the TCP connection object of every peer connection.
//
// Holds the peer's address (`ip`, `port`), the bytes received and not yet
// consumed by the owner's protocol code (`buffstr`) and the owner's tick of
// the last activity (`tag`). It listens (directly or through a SOCKS BIND),
// accepts and connects; Connect only starts the connection (to the proxy
// when one is set) and PollConnection, reached through TCPSocket_ISConnected,
// finishes it and runs the SOCKS negotiation without ever waiting. Proxy
// replies are collected however TCP splits them; bytes the target sends
// right behind the reply are appended to `buffstr`.
//
// Thread safety: an object belongs to its owner's thread.
#ifndef TALIQ_FOUNDATION_TCP_SOCKET_H_
#define TALIQ_FOUNDATION_TCP_SOCKET_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "foundation/socks.h"

namespace taliq::net {

// Longest time one step of the non-blocking SOCKS negotiation may take.
inline constexpr uint32_t kSocksStepTimeoutMs = 15000;

class TTCPBlockSocket : public TSocksBlockSocket {
 public:
  // With `createsock`, CreateSocket (which makes no handle while the family
  // is SF_Any: Connect or Bind then make it).
  explicit TTCPBlockSocket(bool createsock = false);
  ~TTCPBlockSocket() override;

  // Shuts the handle down both ways and drains it before closing.
  void CloseSocket() override;
  // Starts a connection to the proxy when SocksIP is set, else to `ip`.
  void Connect(const std::string& ip, const std::string& port) override;
  // Listening mode, directly or through the proxy's BIND (LastError 3 when
  // that fails without a socket error).
  virtual void Listen(int32_t backlog);
  // The next pending connection's handle (close-on-exec), or -1 with
  // LastError set (11 when none is waiting on a non-blocking handle).
  int32_t Accept();

  std::string GetLocalSinIP() override;
  std::string GetRemoteSinIP() override;
  int32_t GetLocalSinPort() override;
  int32_t GetRemoteSinPort() override;
  int GetSocketType() const override { return SOCK_STREAM; }
  int GetSocketProtocol() const override { return IPPROTO_TCP; }

  // One look at the outgoing connection: 0 connected (and negotiated), 11
  // not yet, any other code failed (10057 for a SOCKS failure or a step
  // longer than kSocksStepTimeoutMs). Never waits.
  int32_t PollConnection();

  std::string buffstr;
  std::string ip;
  uint16_t port = 0;
  uint32_t tag = 0;

 private:
  // Moves to `next`, noting the time and preparing its outgoing message.
  // False when the message cannot be built (a name too long).
  bool EnterState(TStatoConnProxy next);
  // Sends what is left of the current message: 0 done, 11 try again,
  // 10057 failed.
  int32_t FlushPending();
  // Appends at most `limit` received bytes to the reply being collected:
  // 0 when bytes came, 11 when none are there yet, else the failure code.
  int32_t CollectReply(size_t limit);
  // The full length of the SOCKS5 connect reply collected so far; 0 while
  // its header is incomplete, -1 when its address type is unknown.
  int32_t Socks5ReplyLength() const;

  std::string socks_out_;  // unsent rest of the current message
  std::string socks_in_;   // reply bytes collected for the current step
};

}  // namespace taliq::net

#endif  // TALIQ_FOUNDATION_TCP_SOCKET_H_
