#include "foundation/socket_interface.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <type_traits>

#include "foundation/socket_error.h"
#include "platform/error_codes.h"

namespace taliq::net {
namespace {

// Stand-ins for calls that are not bound: they fail like a missing system
// call would, so a caller sees an error code instead of a null jump.
template <typename R, typename... A>
R Unbound(A...) {
  errno = ENOSYS;
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    // The -1 takes the call's own result type: socket returns -1, inet_addr 0xFFFFFFFF and htons_
    // 0xFFFF.
    return static_cast<R>(-1);
  }
}

template <typename R, typename... A>
R UnboundVariadic(A..., ...) {
  errno = ENOSYS;
  return static_cast<R>(-1);
}

template <typename R, typename... A>
constexpr void MakeUnbound(R (*&fn)(A...)) {
  fn = &Unbound<R, A...>;
}

// A C-variadic function pointer is a distinct type and needs its own overload; ioctl is the member
// that takes it.
template <typename R, typename... A>
constexpr void MakeUnbound(R (*&fn)(A..., ...)) {
  fn = &UnboundVariadic<R, A...>;
}

// A new SocketCalls member needs a line here and in BindAll: c{} leaves it null, and a call
// through it would crash instead of setting ENOSYS.
constexpr SocketCalls UnboundCalls() {
  SocketCalls c{};
  MakeUnbound(c.close);
  MakeUnbound(c.ioctl);
  MakeUnbound(c.accept);
  MakeUnbound(c.accept4);
  MakeUnbound(c.bind);
  MakeUnbound(c.connect);
  MakeUnbound(c.getpeername);
  MakeUnbound(c.getsockname);
  MakeUnbound(c.getsockopt);
  MakeUnbound(c.htonl_);
  MakeUnbound(c.htons_);
  MakeUnbound(c.inet_addr);
  MakeUnbound(c.inet_ntoa);
  MakeUnbound(c.listen);
  MakeUnbound(c.ntohl_);
  MakeUnbound(c.ntohs_);
  MakeUnbound(c.recv);
  MakeUnbound(c.recvfrom);
  MakeUnbound(c.select);
  MakeUnbound(c.poll);
  MakeUnbound(c.ppoll);
  MakeUnbound(c.send);
  MakeUnbound(c.sendto);
  MakeUnbound(c.setsockopt);
  MakeUnbound(c.shutdown);
  MakeUnbound(c.socket);
  MakeUnbound(c.gethostbyaddr);
  MakeUnbound(c.gethostbyname);
  MakeUnbound(c.getprotobyname);
  MakeUnbound(c.getprotobynumber);
  MakeUnbound(c.getservbyname);
  MakeUnbound(c.getservbyport);
  MakeUnbound(c.gethostname);
  MakeUnbound(c.getaddrinfo);
  MakeUnbound(c.freeaddrinfo);
  MakeUnbound(c.getnameinfo);
  // These three are local functions that BindAll never looks up, so they work before a load and
  // after a release too.
  c.WSAStartup = &LSWSAStartup;
  c.WSACleanup = &LSWSACleanup;
  c.WSAGetLastError = &LSWSAGetLastError;
  return c;
}

// Compile-time initialization lets static constructors in other units call through Sock() before
// this unit's dynamic initialization has run.
constinit SocketCalls g_calls = UnboundCalls();
void* g_library = nullptr;
int g_use_count = 0;
// Atomic because HasAddressInfoResolver() reads it without the lock.
std::atomic<bool> g_address_info{false};

// Replaces kSocketLibrary when not empty (tests); guarded by the lock.
std::string& LibraryOverride() {
  static std::string path;
  return path;
}

std::function<int32_t(int32_t)>& MediaStartup() {
  static std::function<int32_t(int32_t)> startup;
  return startup;
}

template <typename F>
bool BindCall(void* library, const char* name, F& fn) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    MakeUnbound(fn);
    return false;
  }
  fn = reinterpret_cast<F>(symbol);
  return true;
}

void BindAll(void* lib) {
  SocketCalls c = UnboundCalls();
  BindCall(lib, "close", c.close);
  BindCall(lib, "ioctl", c.ioctl);
  BindCall(lib, "accept", c.accept);
  BindCall(lib, "accept4", c.accept4);
  BindCall(lib, "bind", c.bind);
  BindCall(lib, "connect", c.connect);
  BindCall(lib, "getpeername", c.getpeername);
  BindCall(lib, "getsockname", c.getsockname);
  BindCall(lib, "getsockopt", c.getsockopt);
  BindCall(lib, "htonl", c.htonl_);
  BindCall(lib, "htons", c.htons_);
  BindCall(lib, "inet_addr", c.inet_addr);
  BindCall(lib, "inet_ntoa", c.inet_ntoa);
  BindCall(lib, "listen", c.listen);
  BindCall(lib, "ntohl", c.ntohl_);
  BindCall(lib, "ntohs", c.ntohs_);
  BindCall(lib, "recv", c.recv);
  BindCall(lib, "recvfrom", c.recvfrom);
  BindCall(lib, "select", c.select);
  BindCall(lib, "poll", c.poll);
  BindCall(lib, "ppoll", c.ppoll);
  BindCall(lib, "send", c.send);
  BindCall(lib, "sendto", c.sendto);
  BindCall(lib, "setsockopt", c.setsockopt);
  BindCall(lib, "shutdown", c.shutdown);
  BindCall(lib, "socket", c.socket);
  BindCall(lib, "gethostbyaddr", c.gethostbyaddr);
  BindCall(lib, "gethostbyname", c.gethostbyname);
  BindCall(lib, "getprotobyname", c.getprotobyname);
  BindCall(lib, "getprotobynumber", c.getprotobynumber);
  BindCall(lib, "getservbyname", c.getservbyname);
  BindCall(lib, "getservbyport", c.getservbyport);
  BindCall(lib, "gethostname", c.gethostname);
  const bool gai = BindCall(lib, "getaddrinfo", c.getaddrinfo);
  const bool fai = BindCall(lib, "freeaddrinfo", c.freeaddrinfo);
  const bool gni = BindCall(lib, "getnameinfo", c.getnameinfo);
  // Usable only as a set: a list from getaddrinfo has to be released with freeaddrinfo.
  g_address_info = gai && fai && gni;
  g_calls = c;
}

// `size` must be at least 1. Longer text is cut to size - 1 characters and still terminated.
void CopyText(char* target, size_t size, const char* text) {
  std::strncpy(target, text, size - 1);
  target[size - 1] = '\0';
}

}  // namespace

const SocketCalls& Sock() { return g_calls; }

// Not recursive: code holding this lock must not call the load, release, path or use-count
// functions, which take it themselves.
std::mutex& NameResolutionLock() {
  static std::mutex lock;
  return lock;
}

std::string SocketLibraryPath() {
  std::lock_guard<std::mutex> guard(NameResolutionLock());
  return LibraryOverride().empty() ? std::string(kSocketLibrary) : LibraryOverride();
}

void SetSocketLibraryPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(NameResolutionLock());
  LibraryOverride() = path;
}

bool InitSocketInterface(const std::string& path) {
  bool result = false;
  {
    std::lock_guard<std::mutex> guard(NameResolutionLock());
    // Once loaded, `path` is ignored, so a different or even invalid path still succeeds and only
    // raises the count.
    if (g_use_count > 0) {
      result = true;
    } else {
      std::string tried = path;
      // Reads the override directly because SocketLibraryPath() would lock the mutex already held
      // here.
      if (tried.empty()) tried = LibraryOverride().empty() ? kSocketLibrary : LibraryOverride();
      g_address_info = false;
      std::signal(SIGPIPE, SIG_IGN);
      g_library = dlopen(tried.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (g_library != nullptr) {
        BindAll(g_library);
        result = true;
      }
    }
    if (result) ++g_use_count;
  }
  // Runs after the lock is released, so the hook may itself call functions that take it. The hook
  // is read unguarded and must be set before threads can get here.
  if (MediaStartup()) MediaStartup()(257);
  return result;
}

bool DestroySocketInterface() {
  std::lock_guard<std::mutex> guard(NameResolutionLock());
  if (g_use_count > 0) --g_use_count;
  if (g_use_count == 0 && g_library != nullptr) {
    // The table is reset before dlclose so that it never points into an unloaded library.
    g_calls = UnboundCalls();
    g_address_info = false;
    dlclose(g_library);
    g_library = nullptr;
  }
  return true;
}

void LoadSocketInterfaceOrRaise(const std::string& path) {
  // Resolved up front so that the message names the library really tried, even for an empty
  // `path`.
  const std::string tried = path.empty() ? SocketLibraryPath() : path;
  if (!InitSocketInterface(tried)) {
    throw ESocketLayerError("Error loading Socket interface (" + tried + ")!", 0,
                            "Error loading Socket interface (" + tried + ")!");
  }
}

bool HasAddressInfoResolver() { return g_address_info; }

int SocketInterfaceUseCount() {
  std::lock_guard<std::mutex> guard(NameResolutionLock());
  return g_use_count;
}

void SetMediaSocketStartup(std::function<int32_t(int32_t)> startup) {
  MediaStartup() = std::move(startup);
}

int32_t LSWSAStartup(uint16_t version, TWSAData& data) {
  data = TWSAData{};
  data.wVersion = version;
  data.wHighVersion = 0x0202;
  CopyText(data.szDescription, sizeof(data.szDescription), "Korv - Independent Socket Layer");
  CopyText(data.szSystemStatus, sizeof(data.szSystemStatus), "Running on Windoze");
  data.iMaxSockets = 32768;
  data.iMaxUdpDg = 8192;
  return 0;
}

int32_t LSWSACleanup() { return 0; }

int32_t LSWSAGetLastError() { return platform::LastError(); }

TWSAData& ProcessWSAData() {
  static TWSAData data;
  return data;
}

}  // namespace taliq::net
