// The socket interface: the BSD socket calls bound by name from the C library.
//
// InitSocketInterface loads the library once per process (later calls only
// count), ignores SIGPIPE for the whole process and fills the table that
// Sock() returns. Every socket call of the runtime goes through that table.
// A call the library lacks, and every call before the first load, points at a
// stand-in that fails with ENOSYS (result code kErrorNotSupported) instead of
// crashing.
//
// NameResolutionLock() is the one lock that guards loading and releasing the
// interface and the classic, not thread-safe resolver calls (gethostbyname,
// getservbyname, getprotobynumber, gethostbyaddr). getaddrinfo and
// getnameinfo run without it.
//
// Thread safety: Init/Destroy may be called from any thread. The table is
// written only while the use count goes from 0 to 1 or back; the process
// object loads it before any network thread starts and releases it after they
// stopped, so readers never race a writer.
#ifndef TALIQ_FOUNDATION_SOCKET_INTERFACE_H_
#define TALIQ_FOUNDATION_SOCKET_INTERFACE_H_

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace taliq::net {

// The library loaded when InitSocketInterface gets an empty path.
inline constexpr char kSocketLibrary[] = "libc.so.6";

// The start-up record of the interface. One process-wide copy
// (ProcessWSAData) is filled at start-up; every socket object copies it.
struct TWSAData {
  uint16_t wVersion = 0;
  uint16_t wHighVersion = 0;
  char szDescription[257] = {};
  char szSystemStatus[129] = {};
  uint16_t iMaxSockets = 0;
  uint16_t iMaxUdpDg = 0;
  void* lpVendorInfo = nullptr;
};

// The bound calls. Members carry the names of the C calls; the four
// byte-order calls end in "_" because glibc defines their plain names as
// macros. accept4, poll and ppoll are bound too: accepted handles are made
// close-on-exec and every readiness wait uses poll() (ppoll() for waits
// shorter than a millisecond).
struct SocketCalls {
  int (*close)(int);
  int (*ioctl)(int, unsigned long, ...);
  int (*accept)(int, sockaddr*, socklen_t*);
  int (*accept4)(int, sockaddr*, socklen_t*, int);
  int (*bind)(int, const sockaddr*, socklen_t);
  int (*connect)(int, const sockaddr*, socklen_t);
  int (*getpeername)(int, sockaddr*, socklen_t*);
  int (*getsockname)(int, sockaddr*, socklen_t*);
  int (*getsockopt)(int, int, int, void*, socklen_t*);
  uint32_t (*htonl_)(uint32_t);
  uint16_t (*htons_)(uint16_t);
  in_addr_t (*inet_addr)(const char*);
  char* (*inet_ntoa)(in_addr);
  int (*listen)(int, int);
  uint32_t (*ntohl_)(uint32_t);
  uint16_t (*ntohs_)(uint16_t);
  ssize_t (*recv)(int, void*, size_t, int);
  ssize_t (*recvfrom)(int, void*, size_t, int, sockaddr*, socklen_t*);
  int (*select)(int, fd_set*, fd_set*, fd_set*, timeval*);
  int (*poll)(pollfd*, nfds_t, int);
  int (*ppoll)(pollfd*, nfds_t, const timespec*, const sigset_t*);
  ssize_t (*send)(int, const void*, size_t, int);
  ssize_t (*sendto)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  int (*setsockopt)(int, int, int, const void*, socklen_t);
  int (*shutdown)(int, int);
  int (*socket)(int, int, int);
  hostent* (*gethostbyaddr)(const void*, socklen_t, int);
  hostent* (*gethostbyname)(const char*);
  protoent* (*getprotobyname)(const char*);
  protoent* (*getprotobynumber)(int);
  servent* (*getservbyname)(const char*, const char*);
  servent* (*getservbyport)(int, const char*);
  int (*gethostname)(char*, size_t);
  int (*getaddrinfo)(const char*, const char*, const addrinfo*, addrinfo**);
  void (*freeaddrinfo)(addrinfo*);
  int (*getnameinfo)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
  int32_t (*WSAStartup)(uint16_t, TWSAData&);
  int32_t (*WSACleanup)();
  int32_t (*WSAGetLastError)();
};

// The table of bound calls.
const SocketCalls& Sock();

// Loads the interface from `path` (empty: SocketLibraryPath()). True when it
// is available; false when the library does not load. A successful call adds
// one to the use count. Calls the media startup hook with 257 afterwards in
// every case.
bool InitSocketInterface(const std::string& path = "");

// Lowers the use count (never below 0) and unloads the library when it
// reaches 0; the table then points at the failing stand-ins again. Always true.
bool DestroySocketInterface();

// InitSocketInterface, raising ESocketLayerError (code 0, message
// "Error loading Socket interface (<path tried>)!") when it fails.
void LoadSocketInterfaceOrRaise(const std::string& path = "");

// The library an empty path stands for: kSocketLibrary unless a test set
// another one with SetSocketLibraryPath. An empty value restores the default.
std::string SocketLibraryPath();
void SetSocketLibraryPath(const std::string& path);

// True when getaddrinfo, freeaddrinfo and getnameinfo were all bound.
bool HasAddressInfoResolver();

// The number of loads not yet matched by a release.
int SocketInterfaceUseCount();

// The one name-resolution lock of the process.
std::mutex& NameResolutionLock();

// The media runtime's socket start-up; empty until the media runtime fills
// it. Its result is ignored.
void SetMediaSocketStartup(std::function<int32_t(int32_t version)> startup);

// Fills `data` (see TWSAData) and returns 0.
int32_t LSWSAStartup(uint16_t version, TWSAData& data);
// Does nothing; returns 0.
int32_t LSWSACleanup();
// The calling thread's errno mapped to a result code (platform/error_codes.h).
int32_t LSWSAGetLastError();

// The process-wide start-up record; the process object fills it with
// LSWSAStartup at start-up.
TWSAData& ProcessWSAData();

}  // namespace taliq::net

#endif  // TALIQ_FOUNDATION_SOCKET_INTERFACE_H_
