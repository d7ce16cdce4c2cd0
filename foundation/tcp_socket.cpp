/*
 * Runs a TCP socket as client or listener, directly or through a SOCKS proxy. Connect only starts
 * the connection; repeated PollConnection calls then move `stato_conn_` from step to step, with
 * EnterState building each outgoing message, FlushPending sending it and CollectReply gathering
 * the answer. Listen instead negotiates with the proxy in blocking mode before it returns. With a
 * proxy, `ip` and `port` must be set before polling, because the CONNECT request is built from
 * them and not from Connect's arguments.
 */
#include "foundation/tcp_socket.h"

#include <sys/socket.h>

#include <algorithm>

#include "foundation/socket_tcp_calls.h"
#include "foundation/socket_text.h"
#include "platform/error_codes.h"

namespace taliq::net {
namespace {

using platform::kErrorNone;
using platform::kErrorSocksFailed;
using platform::kErrorSocksListenFailed;
using platform::kErrorWouldBlock;

// Codes 0 and 11 of a readiness look mean "not yet".
int32_t NotYet(int32_t code, int32_t otherwise) {
  return code == kErrorNone || code == kErrorWouldBlock ? kErrorWouldBlock : otherwise;
}

}  // namespace

TTCPBlockSocket::TTCPBlockSocket(bool createsock) {
  if (createsock) CreateSocket();
}

TTCPBlockSocket::~TTCPBlockSocket() {
  buffstr.clear();
  ip.clear();
  CloseSocket();
}

// Shutdown and drain work on the open handle, so they come before the base class closes it; with
// -1 only the base call runs.
void TTCPBlockSocket::CloseSocket() {
  if (socket_ != -1) {
    Sock().shutdown(socket_, SHUT_RDWR);
    Purge();
  }
  TBlockSocket::CloseSocket();
}

void TTCPBlockSocket::Connect(const std::string& target_ip, const std::string& target_port) {
  if (!socks_ip_.empty()) {
    TBlockSocket::Connect(socks_ip_, socks_port_);
  } else {
    TBlockSocket::Connect(target_ip, target_port);
  }
}

void TTCPBlockSocket::Listen(int32_t backlog) {
  if (socks_ip_.empty()) {
    SockCheck(Sock().listen(socket_, backlog));
    GetSins();
  } else {
    std::string local_ip = GetLocalSinIP();
    if (local_ip == "0.0.0.0") local_ip = LocalName();
    const std::string local_port = std::to_string(GetLocalSinPort());
    TBlockSocket::Connect(socks_ip_, socks_port_);
    // The proxy connection must be up before the blocking exchange starts.
    if (last_error_ == platform::kErrorInProgress && !CanWrite(socks_timeout_) &&
        last_error_ == kErrorNone) {
      last_error_ = platform::kErrorReadTimeout;
    }
    // The connect result is carried across the mode switch, so whatever SetNonBlockMode leaves in
    // `last_error_` cannot hide a failed connect; `result` does the same for the exchange below.
    const int32_t connect_error = last_error_;
    SetNonBlockMode(false);
    last_error_ = connect_error;
    bool ok = last_error_ == kErrorNone;
    // Each step runs only if those before it succeeded, so a failed connect sends nothing to the
    // proxy. Command 2 is BIND.
    ok = ok && SocksOpen();
    ok = ok && SocksRequest(2, local_ip, local_port);
    ok = ok && SocksResponse();
    if (!ok && last_error_ == kErrorNone) last_error_ = kErrorSocksListenFailed;
    socks_local_ip_ = socks_response_ip_ == "0.0.0.0" ? socks_ip_ : socks_response_ip_;
    socks_local_port_ = socks_response_port_;
    socks_remote_ip_.clear();
    socks_remote_port_.clear();
    const int32_t result = last_error_;
    SetNonBlockMode(true);
    last_error_ = result;
  }
  ExceptCheck();
  DoStatus(THookSocketReason::HR_Listen, "");
}

int32_t TTCPBlockSocket::Accept() {
  socklen_t size = sizeof(remote_sin_);
  // accept4 sets close-on-exec as it creates the handle, leaving no gap in which a fork and exec
  // could inherit it. The peer's address lands in `remote_sin_`.
  const int32_t handle = Sock().accept4(socket_, &remote_sin_.sa, &size, SOCK_CLOEXEC);
  SockCheck(handle);
  return handle;
}

std::string TTCPBlockSocket::GetLocalSinIP() {
  return using_socks_ ? socks_local_ip_ : TBlockSocket::GetLocalSinIP();
}

std::string TTCPBlockSocket::GetRemoteSinIP() {
  return using_socks_ ? socks_remote_ip_ : TBlockSocket::GetRemoteSinIP();
}

// The proxy's port is kept as text, so it is built up digit by digit: "1080" goes 1, 10, 108,
// 1080. An empty text or one with a non-digit gives 0.
int32_t TTCPBlockSocket::GetLocalSinPort() {
  if (!using_socks_) return TBlockSocket::GetLocalSinPort();
  int32_t value = 0;
  for (char c : socks_local_port_) {
    if (c < '0' || c > '9' || value > 65535) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

int32_t TTCPBlockSocket::GetRemoteSinPort() {
  return using_socks_ ? ResolvePort(socks_remote_port_) : TBlockSocket::GetRemoteSinPort();
}

// --- Non-blocking connection and SOCKS negotiation ---

bool TTCPBlockSocket::EnterState(TStatoConnProxy next) {
  // Restarting `last_time_` gives each step its own limit, so a whole negotiation can outlast
  // kSocksStepTimeoutMs. Both buffers are emptied here, so reply bytes worth keeping must be moved
  // out before the call.
  stato_conn_ = next;
  last_time_ = GetTick();
  socks_in_.clear();
  socks_out_.clear();
  switch (next) {
    case TStatoConnProxy::PROXY_INFlush_AuthorizeType:
      if (socks_username_.size() > kMaxSocksFieldLength) return false;
      socks_out_ = MethodOffer();
      break;
    case TStatoConnProxy::PROXY_INFlush2_Authorization:
      if (socks_username_.size() > kMaxSocksFieldLength ||
          socks_password_.size() > kMaxSocksFieldLength) {
        return false;
      }
      socks_out_ = AuthorizationMessage();
      break;
    case TStatoConnProxy::PROXY_INFlush_SendingHost: {
      const std::string block = SocksCode(ip, std::to_string(port));
      if (block.empty()) return false;
      // The lengths are explicit because the SOCKS5 header ends in a NUL byte, which conversion
      // from a plain literal would drop. Command 1 is CONNECT.
      socks_out_ = socks_type_ == TSocksType::ST_Socks4 ? std::string("\x04\x01", 2)
                                                        : std::string("\x05\x01\x00", 3);
      socks_out_ += block;
      break;
    }
    default:
      break;
  }
  return true;
}

// send may take only part of the message: if 12 of 20 bytes go out, those 12 are erased and the
// loop tries the other 8. On 11 the rest stays in `socks_out_` for the next poll. MSG_NOSIGNAL
// makes a broken connection an error code instead of a SIGPIPE.
int32_t TTCPBlockSocket::FlushPending() {
  while (!socks_out_.empty()) {
    const ssize_t sent = Sock().send(socket_, socks_out_.data(), socks_out_.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      return LSWSAGetLastError() == kErrorWouldBlock ? kErrorWouldBlock : kErrorSocksFailed;
    }
    socks_out_.erase(0, static_cast<size_t>(sent));
  }
  return kErrorNone;
}

// Makes one look without waiting and at most one read, so a split reply grows in `socks_in_` over
// several polls. A result of 0 does not mean the reply is complete; the caller checks the size.
int32_t TTCPBlockSocket::CollectReply(size_t limit) {
  int32_t code = kErrorNone;
  if (!TCPSocket_CanRead(socket_, 0, code)) return NotYet(code, kErrorSocksFailed);
  char data[1024];
  const int32_t got = TCPSocket_RecvBuffer(
      socket_, data, static_cast<int32_t>(std::min(limit, sizeof(data))), code);
  if (code != kErrorNone) return code;
  socks_in_.append(data, static_cast<size_t>(got));
  return kErrorNone;
}

// A reply is 4 header bytes, the address and a 2-byte port: 4+4+2=10 for IPv4 and 4+16+2=22 for
// IPv6. A name has a length byte in front, so 11 characters give 4+1+11+2=18. That length is the
// fifth byte, hence the minimum of 5.
int32_t TTCPBlockSocket::Socks5ReplyLength() const {
  if (socks_in_.size() < 5) return 0;
  switch (socks_in_[3]) {
    case 1:
      return 10;
    case 3:
      return 7 + static_cast<uint8_t>(socks_in_[4]);
    case 4:
      return 22;
    default:
      return -1;
  }
}

int32_t TTCPBlockSocket::PollConnection() {
  int32_t code = kErrorNone;
  // A direct connection is done once the handle is writable. This branch returns before the step
  // timeout, so no time limit applies to it here.
  if (socks_ip_.empty()) {
    if (!TCPSocket_CanWrite(socket_, 0, code)) return NotYet(code, code);
    return kErrorNone;
  }
  if (stato_conn_ == TStatoConnProxy::PROXY_Connected) return kErrorNone;
  if (TickDelta(last_time_, GetTick()) > kSocksStepTimeoutMs) return kErrorSocksFailed;
  const bool socks4 = socks_type_ == TSocksType::ST_Socks4;
  // Steps follow one another within one call until one of them returns. A `break` leaves only the
  // switch, and the loop goes on with the new state.
  for (;;) {
    switch (stato_conn_) {
      case TStatoConnProxy::PROXY_InConnessione:
        if (!TCPSocket_CanWrite(socket_, 0, code)) return NotYet(code, code);
        if (!EnterState(socks4 ? TStatoConnProxy::PROXY_INFlush_SendingHost
                               : TStatoConnProxy::PROXY_INFlush_AuthorizeType)) {
          return platform::kErrorNameTooLong;
        }
        break;

      case TStatoConnProxy::PROXY_INFlush_AuthorizeType:
        if ((code = FlushPending()) != kErrorNone) return code;
        EnterState(TStatoConnProxy::PROXY_INRicezioneAuthorizeType);
        break;

      case TStatoConnProxy::PROXY_INRicezioneAuthorizeType: {
        // Asking only for the missing bytes leaves anything behind the two-byte reply in the
        // socket; once read into `socks_in_`, it would be cleared by the next EnterState.
        if ((code = CollectReply(2 - socks_in_.size())) != kErrorNone) return code;
        if (socks_in_.size() < 2) return kErrorWouldBlock;
        if (socks_in_[0] != 5) return kErrorSocksFailed;
        const auto method = static_cast<uint8_t>(socks_in_[1]);
        // The proxy must pick a method from the offer. Method 0 needs no authentication and goes
        // straight to the request.
        if (!MethodOffered(method)) return kErrorSocksFailed;
        if (!EnterState(method == 0 ? TStatoConnProxy::PROXY_INFlush_SendingHost
                                    : TStatoConnProxy::PROXY_INFlush2_Authorization)) {
          return platform::kErrorNameTooLong;
        }
        break;
      }

      case TStatoConnProxy::PROXY_INFlush2_Authorization:
        if ((code = FlushPending()) != kErrorNone) return code;
        EnterState(TStatoConnProxy::PROXY_INRicezione_ReplyAuthorization);
        break;

      case TStatoConnProxy::PROXY_INRicezione_ReplyAuthorization:
        if ((code = CollectReply(2 - socks_in_.size())) != kErrorNone) return code;
        if (socks_in_.size() < 2) return kErrorWouldBlock;
        if (!AuthorizationGranted(socks_in_)) return kErrorSocksFailed;
        if (!EnterState(TStatoConnProxy::PROXY_INFlush_SendingHost)) {
          return platform::kErrorNameTooLong;
        }
        break;

      case TStatoConnProxy::PROXY_INFlush_SendingHost:
        if ((code = FlushPending()) != kErrorNone) return code;
        EnterState(TStatoConnProxy::PROXY_INRicezione_EsitoConnessione);
        break;

      case TStatoConnProxy::PROXY_INRicezione_EsitoConnessione: {
        // Read in bulk: whatever the target sends behind the reply is kept.
        if ((code = CollectReply(1024)) != kErrorNone) return code;
        size_t length;
        if (socks4) {
          // Each field is judged as soon as it arrives, so a refusal is reported without waiting
          // for all 8 bytes. 90 is the SOCKS4 code for a granted request.
          if (socks_in_.size() >= 1 && socks_in_[0] != 0) return kErrorSocksFailed;
          if (socks_in_.size() >= 2 && static_cast<uint8_t>(socks_in_[1]) != 90) {
            return kErrorSocksFailed;
          }
          if (socks_in_.size() < 8) return kErrorWouldBlock;
          length = 8;
        } else {
          if (socks_in_.size() >= 1 && socks_in_[0] != 5) return kErrorSocksFailed;
          if (socks_in_.size() >= 2 && socks_in_[1] != 0) return kErrorSocksFailed;
          const int32_t needed = Socks5ReplyLength();
          if (needed < 0) return kErrorSocksFailed;
          if (needed == 0 || socks_in_.size() < static_cast<size_t>(needed)) {
            return kErrorWouldBlock;
          }
          length = static_cast<size_t>(needed);
        }
        // Must come before EnterState, which clears `socks_in_`. With a 10-byte reply and 14 bytes
        // collected, the last 4 go to `buffstr`; with exactly 10, nothing is appended.
        buffstr.append(socks_in_, length, std::string::npos);
        EnterState(TStatoConnProxy::PROXY_Connected);
        return kErrorNone;
      }

      default:
        return kErrorWouldBlock;
    }
  }
}

}  // namespace taliq::net
