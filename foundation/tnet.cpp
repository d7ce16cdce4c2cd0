/*
 * Prepares sockets for proxy use, resets the shared connection state and probes socket handles.
 * The proxy hook is called for each socket, so values it returns later affect only sockets
 * prepared afterwards.
 */
#include "foundation/tnet.h"

#include "foundation/socket_tcp_calls.h"
#include "foundation/socket_text.h"
#include "foundation/tcp_socket.h"
#include "platform/error_codes.h"

namespace taliq::net {

void tnet::init_vars() {
  InternetConnectionOK = false;
  mega_uploaded = 0;
  mega_downloaded = 0;
}

void tnet::assign_proxy_settings(TTCPBlockSocket& socket) const {
  // An empty hook gives default settings, whose socks_type 0 takes the direct branch.
  const ProxySettings settings = proxy_settings ? proxy_settings() : ProxySettings{};
  if (settings.socks_type == 0) {
    socket.SetSocksIP("");
    socket.SetSocksPort("0");
    return;
  }
  socket.SetLastTime(GetTick());
  socket.SetSocksIP(settings.socks_ip);
  socket.SetSocksPort(std::to_string(settings.socks_port));
  if (settings.socks_type != 2) {
    socket.SetSocksType(TSocksType::ST_Socks4);
  } else {
    socket.SetSocksType(TSocksType::ST_Socks5);
    socket.SetSocksUsername(settings.socks_username);
    socket.SetSocksPassword(settings.socks_password);
  }
  socket.SetStatoConn(TStatoConnProxy::PROXY_InConnessione);
}

bool tnet::isInternetConnectionOk() {
  try {
    uint32_t flags = 7;
    return IsConnectedToInternet(flags);
  } catch (...) {
    return true;
  }
}

bool tnet::IsConnectedToInternet(uint32_t& /*flags*/) { return true; }

bool tnet::probe_socket(int32_t handle) {
  int32_t code = platform::kErrorNone;
  if (TCPSocket_CanRead(handle, 0, code)) {
    char byte;
    TCPSocket_RecvBuffer(handle, &byte, 1, code);
  }
  // If nothing is readable, code keeps what the readiness check left in it. A received byte is
  // gone from the stream, so do not probe a connection whose data is still needed.
  return code == platform::kErrorNone || code == platform::kErrorWouldBlock;
}

}  // namespace taliq::net
