// TSocksBlockSocket: the SOCKS4, SOCKS4a and SOCKS5 client of the socket layer.
//
// Holds the proxy's address, port, user name, password and protocol version,
// runs the blocking negotiation (method choice, RFC 1929 user name and
// password, request, reply) and builds the address blocks that both the
// blocking and the non-blocking negotiation (TTCPBlockSocket) send. User
// names, passwords and host names longer than 255 bytes cannot be encoded in
// SOCKS5's one-byte lengths: they are refused with kErrorNameTooLong.
//
// Thread safety: as TBlockSocket, one thread at a time per object.
#ifndef TALIQ_FOUNDATION_SOCKS_H_
#define TALIQ_FOUNDATION_SOCKS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/block_socket.h"

namespace taliq::net {

// SOCKS4 covers SOCKS4a: a target given by name is sent the SOCKS4a way.
enum class TSocksType { ST_Socks5, ST_Socks4 };

// States of a non-blocking connection through a proxy (see TTCPBlockSocket).
enum class TStatoConnProxy {
  PROXY_InConnessione,
  PROXY_INFlush_AuthorizeType,
  PROXY_INRicezioneAuthorizeType,
  PROXY_INFlush2_Authorization,
  PROXY_INRicezione_ReplyAuthorization,
  PROXY_INFlush_SendingHost,
  PROXY_INRicezione_EsitoConnessione,
  // The negotiation succeeded; polling again reports success at once.
  PROXY_Connected,
};

// Longest user name, password or host name that SOCKS5 can carry.
inline constexpr size_t kMaxSocksFieldLength = 255;

// The port as two bytes, high byte first.
std::string CodeInt(uint16_t value);
// The four dotted parts of `host` as bytes (each modulo 256; 0 when missing
// or not a number).
std::string IPToID(const std::string& host);
// Byte `index` (1-based) times 256 plus byte index+1 of `value`; bytes
// beyond the text count as 0.
uint16_t DecodeInt(const std::string& value, int32_t index);

class TSocksBlockSocket : public TBlockSocket {
 public:
  TSocksBlockSocket() = default;

  // Opens the proxy (SOCKS5 method choice and authentication); SOCKS4 needs
  // no opening. Blocking reads within SocksTimeout.
  bool SocksOpen();
  // Sends one request (`cmd` 1 = CONNECT, 2 = BIND) for `ip` and `port`.
  bool SocksRequest(uint8_t cmd, const std::string& ip, const std::string& port);
  // Reads one reply; true for status 90 (SOCKS4) or 0 (SOCKS5).
  bool SocksResponse();
  // The address block for SocksType; empty when a name is too long.
  std::string SocksCode(const std::string& ip, const std::string& port);
  // Parses a reply into the response address and port; the 1-based
  // position after the port, or 0/5 when too short or of another type.
  int32_t SocksDecode(const std::string& value);

  const std::string& SocksIP() const { return socks_ip_; }
  void SetSocksIP(std::string value) { socks_ip_ = std::move(value); }
  const std::string& SocksPort() const { return socks_port_; }
  void SetSocksPort(std::string value) { socks_port_ = std::move(value); }
  const std::string& SocksUsername() const { return socks_username_; }
  void SetSocksUsername(std::string value) { socks_username_ = std::move(value); }
  const std::string& SocksPassword() const { return socks_password_; }
  void SetSocksPassword(std::string value) { socks_password_ = std::move(value); }
  int32_t SocksTimeout() const { return socks_timeout_; }
  void SetSocksTimeout(int32_t value) { socks_timeout_ = value; }
  bool UsingSocks() const { return using_socks_; }
  bool SocksResolver() const { return socks_resolver_; }
  void SetSocksResolver(bool value) { socks_resolver_ = value; }
  int32_t SocksLastError() const { return socks_last_error_; }
  TSocksType SocksType() const { return socks_type_; }
  void SetSocksType(TSocksType value) { socks_type_ = value; }
  const std::string& SocksResponseIP() const { return socks_response_ip_; }
  const std::string& SocksResponsePort() const { return socks_response_port_; }
  TStatoConnProxy StatoConn() const { return stato_conn_; }
  void SetStatoConn(TStatoConnProxy value) { stato_conn_ = value; }
  uint32_t LastTime() const { return last_time_; }
  void SetLastTime(uint32_t value) { last_time_ = value; }

 protected:
  // Sets LastError to kErrorNameTooLong (and checks it) when a SOCKS5 user
  // name or password does not fit its length byte.
  bool CredentialsFit();
  // The RFC 1929 user name and password message.
  std::string AuthorizationMessage() const;
  // The method offer: 05 02 02 00 with a user name, else 05 01 00.
  std::string MethodOffer() const;
  // Whether `method`, the proxy's choice, is one that MethodOffer offered: 0 always, 2 only
  // with a user name. A proxy that picks anything else is not followed.
  bool MethodOffered(uint8_t method) const;
  // Whether the two bytes of an RFC 1929 reply grant access: version 1, status 0.
  static bool AuthorizationGranted(std::string_view reply);

  std::string socks_ip_;
  std::string socks_port_ = "1080";
  int32_t socks_timeout_ = 60000;
  std::string socks_username_;
  std::string socks_password_;
  bool using_socks_ = false;
  bool socks_resolver_ = true;
  int32_t socks_last_error_ = 0;
  std::string socks_response_ip_;
  std::string socks_response_port_;
  std::string socks_local_ip_;
  std::string socks_local_port_;
  std::string socks_remote_ip_;
  std::string socks_remote_port_;
  bool bypass_flag_ = false;
  TStatoConnProxy stato_conn_ = TStatoConnProxy::PROXY_InConnessione;
  TSocksType socks_type_ = TSocksType::ST_Socks5;
  uint32_t last_time_ = 0;
};

}  // namespace taliq::net

#endif  // TALIQ_FOUNDATION_SOCKS_H_
