/*
 * Fills IPv4 socket addresses from text, resolves host names to dotted addresses, and handles the
 * bits of descriptor sets. SetSin and ResolveNameToIP make their lookups through the Sock() call
 * table while holding one shared lock. Failed lookups are not reported as errors: they show as a
 * zero port, INADDR_NONE or an empty list.
 */
#include "foundation/socket_address.h"

#include <netdb.h>

#include <cstring>
#include <mutex>

#include "foundation/socket_interface.h"
#include "foundation/socket_text.h"

namespace taliq::net {
namespace {

// Decimal port text, 0 when it is not a number of 0..65535.
uint16_t DecimalPort(const std::string& port) {
  // Five digits reach at most 99999, so the sum cannot overflow 32 bits; 65536 to 99999 are turned
  // into 0 at the end.
  if (port.empty() || port.size() > 5) return 0;
  uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value > 0xFFFF ? 0 : static_cast<uint16_t>(value);
}

std::string Dotted(const uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

}  // namespace

int32_t SizeOfVarSin(const TVarSin& sin) {
  switch (sin.family()) {
    case AF_INET:
      return sizeof(sockaddr_in);
    case AF_INET6:
      return sizeof(sockaddr_in6);
    default:
      return 0;
  }
}

void SetSin(TVarSin& sin, const std::string& ip, const std::string& port, int32_t protocol) {
  const SocketCalls& s = Sock();
  std::memset(&sin, 0, sizeof(sin));
  sin.in4.sin_family = AF_INET;
  // The lookups return pointers to storage that later lookups may reuse, so the lock is held until
  // the port and address have been copied out.
  std::lock_guard<std::mutex> guard(NameResolutionLock());
  const protoent* proto = s.getprotobynumber(protocol);
  const servent* service =
      proto != nullptr ? s.getservbyname(port.c_str(), proto->p_name) : nullptr;
  // A service entry already carries its port in network byte order; only the decimal fallback
  // needs htons_.
  sin.in4.sin_port =
      service != nullptr ? static_cast<in_port_t>(service->s_port) : s.htons_(DecimalPort(port));
  sin.in4.sin_addr.s_addr = s.inet_addr(ip.c_str());
  // Text that is not a numeric address is tried as a host name. If that fails too, the field keeps
  // INADDR_NONE.
  if (sin.in4.sin_addr.s_addr == INADDR_NONE) {
    const hostent* host = s.gethostbyname(ip.c_str());
    if (host != nullptr && host->h_addrtype == AF_INET && host->h_addr_list[0] != nullptr) {
      std::memcpy(&sin.in4.sin_addr, host->h_addr_list[0], 4);
    }
  }
}

void ResolveNameToIP(const std::string& name, std::vector<std::string>& list) {
  list.clear();
  // A literal address needs no lookup and so never waits for the lock.
  if (IsIP(name)) {
    list.push_back(name);
    return;
  }
  std::lock_guard<std::mutex> guard(NameResolutionLock());
  const hostent* host = Sock().gethostbyname(name.c_str());
  if (host == nullptr || host->h_addrtype != AF_INET) return;
  // The address list ends with a null pointer, and the AF_INET check above ensures 4 bytes per
  // entry.
  for (char** a = host->h_addr_list; *a != nullptr; ++a) {
    list.push_back(Dotted(reinterpret_cast<const uint8_t*>(*a)));
  }
}

void FdZero(TFdSet& set) { std::memset(set.fds_bits, 0, sizeof(set.fds_bits)); }

void FdSet(int32_t handle, TFdSet& set) {
  // A handle outside the set is ignored, as its bit would lie beyond fds_bits; FdIsSet reports
  // such a handle as not set.
  if (handle < 0 || handle >= kFdSetSize) return;
  set.fds_bits[FdElt(handle)] |= FdMask(handle);
}

bool FdIsSet(int32_t handle, const TFdSet& set) {
  if (handle < 0 || handle >= kFdSetSize) return false;
  return (set.fds_bits[FdElt(handle)] & FdMask(handle)) != 0;
}

}  // namespace taliq::net
