// Socket addresses and the procedural address routines of the socket layer.
//
// TVarSin holds an IPv4 or IPv6 address in the platform's own form, so it can
// be handed to the bound calls as is. SetSin and ResolveNameToIP are the
// IPv4-only routines of the non-blocking calls; the socket objects have their
// own family-aware forms. The descriptor-set helpers exist only for code that
// keeps the runtime's 1024-handle set layout; they ignore handles outside it.
// Readiness waits themselves use poll().
//
// Thread safety: callable from any thread; host and service look-ups take the
// name-resolution lock.
#ifndef TALIQ_FOUNDATION_SOCKET_ADDRESS_H_
#define TALIQ_FOUNDATION_SOCKET_ADDRESS_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace taliq::net {

union TVarSin {
  sockaddr sa;
  sockaddr_in in4;
  sockaddr_in6 in6;

  uint16_t family() const { return sa.sa_family; }
};
static_assert(sizeof(TVarSin) == 28);

// 16 for IPv4, 28 for IPv6, 0 for any other family.
int32_t SizeOfVarSin(const TVarSin& sin);

// Builds an IPv4 address: the port from the service entry of `port` for
// `protocol` (6 = TCP) or as a decimal number; the address from the dotted
// text or the first address of the host name, 255.255.255.255 when neither
// gives one (so a connect to it fails).
void SetSin(TVarSin& sin, const std::string& ip, const std::string& port, int32_t protocol);

// The dotted IPv4 addresses of `name`: `name` itself when it is dotted, else
// every address of the host entry in its order; empty when it does not
// resolve.
void ResolveNameToIP(const std::string& name, std::vector<std::string>& list);

// The runtime's descriptor set: 32 words of 32 bits, handle h is bit h mod 32
// of word h div 32. Handles below 0 or above 1023 are ignored.
struct TFdSet {
  uint32_t fds_bits[32];
};
inline constexpr int32_t kFdSetSize = 1024;

void FdZero(TFdSet& set);
void FdSet(int32_t handle, TFdSet& set);
bool FdIsSet(int32_t handle, const TFdSet& set);
inline int32_t FdElt(int32_t handle) { return handle / 32; }
inline uint32_t FdMask(int32_t handle) { return 1u << (handle % 32); }

}  // namespace taliq::net

#endif  // TALIQ_FOUNDATION_SOCKET_ADDRESS_H_
