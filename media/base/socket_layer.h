// The media runtime's socket layer: its counted start-up, host and port look-ups, IPv4 address
// helpers and the URI splitter. The socket classes (socket.h, udp_socket.h) and the threaded
// socket server (socks.h) build on it; every BSD call goes through foundation's socket table
// (foundation/socket_interface.h), whose loading calls startup(257) through a hook this unit
// registers at program start.
//
// Error codes are the runtime's (platform/error_codes.h): 10000 plus the errno, except 11 (would
// block) and 115 (in progress); the kSock... constants name the ones this layer produces or
// compares with. 0 is success.
//
// Addresses are IPv4 in network byte order unless a name ends in H (host order).
//
// Thread safety: every function may be called from any thread. startup and shutdown are
// serialised by the unit's lock (1000 ms); all host look-ups of the process by the lock of the
// started-up layer object (3000 ms; the process-wide lock while the layer is not started). The
// protocol database is read under foundation's NameResolutionLock.
#ifndef TALIQ_MEDIA_BASE_SOCKET_LAYER_H_
#define TALIQ_MEDIA_BASE_SOCKET_LAYER_H_

#include <netinet/in.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/socket_interface.h"
#include "media/base/object.h"

namespace taliq::media {

class unaStringList;

// An errno value in the runtime's numbering.
constexpr int32_t sockError(int errnoValue) {
  return errnoValue == 0 || errnoValue == EAGAIN || errnoValue == EINPROGRESS ? errnoValue
                                                                              : 10000 + errnoValue;
}

inline constexpr int32_t kSockEINVAL = sockError(EINVAL);
inline constexpr int32_t kSockEACCES = sockError(EACCES);
inline constexpr int32_t kSockENOTSOCK = sockError(ENOTSOCK);
inline constexpr int32_t kSockEMSGSIZE = sockError(EMSGSIZE);
inline constexpr int32_t kSockEADDRINUSE = sockError(EADDRINUSE);
inline constexpr int32_t kSockEADDRNOTAVAIL = sockError(EADDRNOTAVAIL);
inline constexpr int32_t kSockENETDOWN = sockError(ENETDOWN);
inline constexpr int32_t kSockENETUNREACH = sockError(ENETUNREACH);
inline constexpr int32_t kSockENETRESET = sockError(ENETRESET);
inline constexpr int32_t kSockECONNABORTED = sockError(ECONNABORTED);
inline constexpr int32_t kSockECONNRESET = sockError(ECONNRESET);
inline constexpr int32_t kSockENOBUFS = sockError(ENOBUFS);
inline constexpr int32_t kSockEISCONN = sockError(EISCONN);
inline constexpr int32_t kSockENOTCONN = sockError(ENOTCONN);
inline constexpr int32_t kSockESHUTDOWN = sockError(ESHUTDOWN);
inline constexpr int32_t kSockETOOMANYREFS = sockError(ETOOMANYREFS);
inline constexpr int32_t kSockETIMEDOUT = sockError(ETIMEDOUT);
inline constexpr int32_t kSockECONNREFUSED = sockError(ECONNREFUSED);
inline constexpr int32_t kSockEHOSTDOWN = sockError(EHOSTDOWN);
inline constexpr int32_t kSockEHOSTUNREACH = sockError(EHOSTUNREACH);

// A port as the protocol database describes it (the platform's protoent): only the low 16 bits
// of `number` are used as the port.
struct unaPortEntry {
  bool hasName = false;
  std::string name;
  std::vector<std::string> aliases;
  int32_t number = 0;
};

// The layer's start-up state: the start-up record of foundation's table and its status.
class unaWSA : public unaObject {
 public:
  // Status -2; starts with `version` when `active`.
  unaWSA(bool active, uint16_t version);
  // shutdown when active.
  ~unaWSA() override;

  // Calls the table's start-up with `version`; stores and returns its result (0: active).
  int32_t startup(uint16_t version);
  // Calls the table's clean-up; returns its result.
  int32_t shutdown();
  bool isActive() const { return f_status.load() == 0; }
  int32_t getStatus() const { return f_status.load(); }
  const net::TWSAData& data() const { return f_data; }

 private:
  net::TWSAData f_data;
  std::atomic<int32_t> f_status{-2};
};

// Adds a user of the socket layer, starting it (a new unaWSA with `version`) when it has none.
// 0, or -1 when the unit is not ready (before static initialisation, after exit began) or its
// lock is not had within 1000 ms.
int32_t startup(uint16_t version);
// Removes a user (never below 0); the last one frees the layer object. 0, or -1 as above.
int32_t shutdown();
// The started layer object; null before startup and after the last shutdown. The reference
// keeps it alive while held.
std::shared_ptr<unaWSA> socketLayer();
// The number of startup calls not matched by shutdown.
int32_t socketLayerUsers();

// Resolves `host` (trimmed) into `ip` (dotted text). A dotted address is taken as it is
// (0.0.0.0 and 255.255.255.255 are resolved); the empty name gives this machine's IPv4 interface
// addresses; any other name goes to getaddrinfo (IPv4 only). With `list`, every address found is
// added to it as dotted text. 0, or an error code with `ip` empty: kSockETIMEDOUT when the
// look-up lock is not had within 3000 ms, kSockEHOSTUNREACH for a name that does not resolve.
int32_t lookupHost(std::string_view host, std::string& ip, unaStringList* list = nullptr);
// The first address of lookupHost in host or network order; 0 when the look-up fails.
uint32_t lookupHostH(std::string_view host);
uint32_t lookupHostN(std::string_view host);

// A port from its text: a decimal number 0..65535 is the port (named when the protocol
// database knows it as a protocol number); any other text names a protocol of the database, so
// "udp" gives 17. 0 with `entry` filled, or an error code (-1 for empty text).
int32_t lookupPort(std::string_view port, unaPortEntry& entry);
// The port number of the form above; -1 for empty text or a failed look-up.
int32_t lookupPort(std::string_view port);

// Byte swaps and conversions of IPv4 addresses.
uint32_t ipH2ipN(uint32_t ipH);
uint32_t ipN2ipH(uint32_t ipN);
// inet_addr then to host order; INADDR_NONE (all ones) for text that is no dotted address.
uint32_t str2ipH(std::string_view text);
uint32_t str2ipN(std::string_view text);
// Dotted text of a network-order address.
std::string ipN2str(uint32_t ipN);
// The first octet is 224..239.
bool isMulticastAddrN(uint32_t ipN);
// All four octets equal.
bool sameIPN(uint32_t a, uint32_t b);
// An AF_INET socket address of a network-order address and a host-order port.
sockaddr_in makeAddr(uint32_t ipN, uint16_t portH);

// The parts of a URI that crackURI gives.
struct unaURICrack {
  std::string r_scheme;    // lower case
  std::string r_hostName;  // lower case
  int32_t r_port = -1;     // -1 when the URI gives none
  std::string r_userName;
  std::string r_password;
  std::string r_path;       // from the "/" after the authority, up to "?" or "#"
  std::string r_extraInfo;  // from that "?" or "#" on
};

// Splits "scheme://[user[:password]@]host[:port][/path][?extra]" ("http://" is assumed when
// the text holds no "//"). Scheme, host and port come from foundation's InternetCrackUrlW, which
// fails (false) for a port that is not a decimal number up to 65535; the user information, path
// and extra information are taken off before the text goes to it.
bool crackURI(std::string_view uri, unaURICrack& crack);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_SOCKET_LAYER_H_
