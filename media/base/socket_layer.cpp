/*
 * Keeps one counted start-up of the socket layer for the whole process and builds look-ups, IPv4
 * conversions and a URI splitter on it. The first startup creates a unaWSA, whose constructor runs
 * the table's start-up; later calls only raise the count, and the shutdown that brings it to zero
 * drops the unit's reference. Look-ups copy that reference through socketLayer and use the
 * object's own lock to queue behind each other. Failures of the name calls are turned into the
 * runtime's error numbers before they leave.
 */
#include "media/base/socket_layer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>

#include <atomic>
#include <mutex>

#include "foundation/socket_text.h"
#include "media/base/numbers.h"
#include "media/base/string_list.h"
#include "media/base/text.h"
#include "media/base/utf.h"
#include "platform/error_codes.h"

namespace taliq::media {
namespace {

// The unit's state: its lock, the started layer object and the count of its users.
struct SocketUnit {
  SocketUnit() { ready.store(true); }
  // Once `ready` is false, new startup calls return -1 at once. Taking and releasing the lock
  // afterwards lets a call that already holds it finish, with a wait of at most 1000 ms.
  ~SocketUnit() {
    shutdown();
    ready.store(false);
    if (lock.acquire(false, 1000)) lock.releaseWO();
  }

  // Taken before `layerGuard`: startup and shutdown call setLayer while they hold it, so code
  // holding `layerGuard` must not ask for this lock.
  unaObject lock;
  std::atomic<bool> ready{false};
  int32_t users = 0;  // under `lock`
  std::shared_ptr<unaWSA> layer;
  std::mutex layerGuard;  // guards the `layer` pointer itself, never held for long
};

// A function-local static is built on first use, so static initialisers elsewhere can call in here
// whatever their order.
SocketUnit& Unit() {
  static SocketUnit unit;
  return unit;
}

// foundation's socket interface calls startup(257) once its table is loaded; the hook is set as
// soon as this unit is part of the program.
const bool g_hookRegistered = [] {
  // Builds the unit during static initialisation, so that it outlives the statics whose
  // construction finishes later.
  Unit();
  net::SetMediaSocketStartup(
      [](int32_t version) { return startup(static_cast<uint16_t>(version)); });
  return true;
}();

// Drops only the unit's own reference to the old object; a caller that still holds a copy from
// socketLayer keeps that object alive past the swap.
void setLayer(std::shared_ptr<unaWSA> layer) {
  std::lock_guard<std::mutex> guard(Unit().layerGuard);
  Unit().layer = std::move(layer);
}

std::shared_ptr<unaWSA> makeLayer(uint16_t version) {
  return std::shared_ptr<unaWSA>(new unaWSA(true, version), unaFreer());
}

// A non-zero code for a failed look-up: the thread's error when it has one, else `fallback`.
int32_t lastErrorOr(int32_t fallback) {
  const int32_t code = platform::LastError();
  return code != 0 ? code : fallback;
}

// This machine's IPv4 interface addresses, in the order the system lists them.
std::vector<uint32_t> interfaceAddresses() {
  std::vector<uint32_t> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    found.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return found;
}

// The IPv4 addresses of `name` (getaddrinfo, one entry per address); 0 or an error code.
int32_t resolveName(const std::string& name, std::vector<uint32_t>& found) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo returns an entry per type, and each address would be listed
  // several times.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  // Cleared so that an error left by an earlier call is not taken for this one's.
  errno = 0;
  const int rc = net::Sock().getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (rc != 0) {
    // EAI_SYSTEM is the result that puts its reason in errno; the other codes are not errno values
    // and become host unreachable.
    return rc == EAI_SYSTEM ? lastErrorOr(kSockEHOSTUNREACH) : kSockEHOSTUNREACH;
  }
  for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    found.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
  }
  net::Sock().freeaddrinfo(result);
  return found.empty() ? kSockEHOSTUNREACH : 0;
}

std::string lowerAscii(std::u16string_view text) { return loCase(UTF162UTF8(text)); }

// A decimal number of digits only (blanks around it allowed); -1 for anything else, and for
// numbers above 65535.
int32_t portNumber(std::string_view text) {
  const std::string digits = trimS(text);
  // Five digits keep the sum at 99999 or less, far from overflow. "00080" gives 80, while "000080"
  // is too long and "65536" too large, so both give -1.
  if (digits.empty() || digits.size() > 5) return -1;
  int32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : -1;
}

}  // namespace

unaWSA::unaWSA(bool active, uint16_t version) {
  if (active) startup(version);
}

unaWSA::~unaWSA() {
  if (isActive()) shutdown();
}

int32_t unaWSA::startup(uint16_t version) {
  const int32_t result = net::Sock().WSAStartup(version, f_data);
  f_status.store(result);
  return result;
}

int32_t unaWSA::shutdown() { return net::Sock().WSACleanup(); }

int32_t startup(uint16_t version) {
  SocketUnit& unit = Unit();
  if (!unit.ready.load() || !unit.lock.acquire(false, 1000)) return -1;
  // The version counts only for the call that creates the object. After startup(257), a further
  // startup(514) leaves the first object in place and just makes the count 2.
  if (!socketLayer()) setLayer(makeLayer(version));
  ++unit.users;
  unit.lock.releaseWO();
  return 0;
}

int32_t shutdown() {
  SocketUnit& unit = Unit();
  if (!unit.lock.acquire(false, 1000)) return -1;
  if (unit.users > 0) --unit.users;
  if (unit.users == 0) setLayer(nullptr);
  unit.lock.releaseWO();
  return 0;
}

// Hands out a copy under `layerGuard` alone, so it works inside startup, which already holds the
// unit's lock, and does not wait for a start-up in progress.
std::shared_ptr<unaWSA> socketLayer() {
  std::lock_guard<std::mutex> guard(Unit().layerGuard);
  return Unit().layer;
}

int32_t socketLayerUsers() {
  SocketUnit& unit = Unit();
  if (!unit.lock.acquire(true, 1000)) return -1;
  const int32_t users = unit.users;
  unit.lock.releaseRO();
  return users;
}

int32_t lookupHost(std::string_view host, std::string& ip, unaStringList* list) {
  ip.clear();
  const std::string name = trimS(host);
  // This copy keeps the object, and with it the lock taken next, alive if the last shutdown
  // happens during the look-up.
  const std::shared_ptr<unaWSA> layer = socketLayer();
  if (!unaObject::acquire(layer.get(), false, 3000)) return kSockETIMEDOUT;
  int32_t result = 0;
  bool listed = false;
  uint32_t address = net::Sock().inet_addr(name.c_str());
  if (address == INADDR_NONE || address == INADDR_ANY) {
    std::vector<uint32_t> found;
    if (name.empty()) {
      found = interfaceAddresses();
      if (found.empty()) result = kSockEHOSTUNREACH;
    } else {
      result = resolveName(name, found);
    }
    if (result == 0) {
      // There is a first element whenever `result` is 0, since both branches above turn an empty
      // list into an error.
      address = found.front();
      if (list != nullptr) {
        for (uint32_t each : found) list->add(ipN2str(each));
        listed = true;
      }
    }
  }
  if (result == 0) {
    ip = ipN2str(address);
    // Reached with `listed` false only for an address taken directly from dotted text; resolved
    // ones were added above and would otherwise appear twice.
    if (list != nullptr && !listed) list->add(ip);
  }
  unaObject::releaseWO(layer.get());
  return result;
}

uint32_t lookupHostH(std::string_view host) { return ipN2ipH(lookupHostN(host)); }

uint32_t lookupHostN(std::string_view host) {
  std::string ip;
  if (lookupHost(host, ip) != 0) return 0;
  return str2ipN(ip);
}

int32_t lookupPort(std::string_view port, unaPortEntry& entry) {
  if (port.empty()) return -1;
  const int32_t number = portNumber(port);
  const bool isNumber = number >= 0;
  const std::string text(port);
  // The protocol calls return storage shared between calls, so the guard is held until everything
  // has been copied into `entry`.
  std::lock_guard<std::mutex> guard(net::NameResolutionLock());
  errno = 0;
  const protoent* found =
      isNumber ? net::Sock().getprotobynumber(number) : net::Sock().getprotobyname(text.c_str());
  if (found != nullptr) {
    entry = unaPortEntry{};
    entry.hasName = found->p_name != nullptr;
    if (entry.hasName) entry.name = found->p_name;
    for (char** alias = found->p_aliases; alias != nullptr && *alias != nullptr; ++alias) {
      entry.aliases.emplace_back(*alias);
    }
    entry.number = found->p_proto;
    return 0;
  }
  // A number the database does not know is still a valid port: "8080" gives 8080 without a name.
  // On failure `entry` keeps its old content.
  if (isNumber) {
    entry = unaPortEntry{};
    entry.number = number;
    return 0;
  }
  return lastErrorOr(kSockEINVAL);
}

int32_t lookupPort(std::string_view port) {
  unaPortEntry entry;
  return lookupPort(port, entry) == 0 ? entry.number : -1;
}

uint32_t ipH2ipN(uint32_t ipH) { return htonl(ipH); }
uint32_t ipN2ipH(uint32_t ipN) { return ntohl(ipN); }

uint32_t str2ipN(std::string_view text) {
  const std::string copy(text);
  return net::Sock().inet_addr(copy.c_str());
}

uint32_t str2ipH(std::string_view text) { return ntohl(str2ipN(text)); }

std::string ipN2str(uint32_t ipN) {
  const uint32_t h = ntohl(ipN);
  return std::to_string(h >> 24) + "." + std::to_string((h >> 16) & 0xFF) + "." +
         std::to_string((h >> 8) & 0xFF) + "." + std::to_string(h & 0xFF);
}

bool isMulticastAddrN(uint32_t ipN) {
  const uint32_t first = ntohl(ipN) >> 24;
  return first >= 224 && first <= 239;
}

bool sameIPN(uint32_t a, uint32_t b) { return a == b; }

sockaddr_in makeAddr(uint32_t ipN, uint16_t portH) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ipN;
  address.sin_port = htons(portH);
  return address;
}

bool crackURI(std::string_view uri, unaURICrack& crack) {
  std::string text(uri);
  if (text.find("//") == std::string::npos) text = "http://" + text;
  // Take the user information, path and extra information off the authority; the splitter
  // knows scheme, host and port only.
  const size_t slashes = text.find("//");
  const size_t authority = slashes + 2;
  size_t end = text.find_first_of("/?#", authority);
  if (end == std::string::npos) end = text.size();
  std::string hostPort = text.substr(authority, end - authority);
  std::string userInfo;
  // Searches for the last "@", so one inside the user information stays there: "a@b:c@host" has
  // user "a@b", password "c" and host "host".
  const size_t at = hostPort.rfind('@');
  if (at != std::string::npos) {
    userInfo = hostPort.substr(0, at);
    hostPort.erase(0, at + 1);
  }
  const std::string rest = text.substr(end);
  const size_t extra = rest.find_first_of("?#");

  const std::u16string wide = UTF82UTF16(text.substr(0, authority) + hostPort);
  net::UrlComponents parts;
  // Marks a port the splitter does not set; both this value and 0 come out as -1 below.
  parts.nPort = 0xFFFF;
  if (!net::InternetCrackUrlW(wide, parts)) return false;
  // Reset only after the splitter has succeeded, so a false result leaves the caller's structure
  // as it was.
  crack = unaURICrack{};
  crack.r_port = parts.nPort == 0 || parts.nPort == 0xFFFF ? -1 : parts.nPort;
  crack.r_scheme = lowerAscii(std::u16string_view(parts.lpszScheme, parts.dwSchemeLength));
  crack.r_hostName = lowerAscii(std::u16string_view(parts.lpszHostName, parts.dwHostNameLength));
  // The first colon separates the two, so a password may contain more of them. Without a colon,
  // substr up to npos takes the whole text as the user name.
  const size_t colon = userInfo.find(':');
  crack.r_userName = userInfo.substr(0, colon);
  if (colon != std::string::npos) crack.r_password = userInfo.substr(colon + 1);
  crack.r_path = rest.substr(0, extra);
  if (extra != std::string::npos) crack.r_extraInfo = rest.substr(extra);
  return true;
}

}  // namespace taliq::media
