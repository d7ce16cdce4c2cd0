/*
 * Wraps one socket handle, IPv4 or IPv6, in blocking-style calls on top of a handle that is
 * switched to non-blocking mode when it is created. An address is resolved into a TVarSin first,
 * its family decides which kind of socket InternalCreateSocket opens, and options requested before
 * that wait in delayed_options_. Reads that deliver more than was asked leave the surplus in
 * buffer_, which RecvPacket hands out before it touches the handle again, so the framed, line and
 * byte readers can be mixed on one stream. Results travel through last_error_: SockCheck stores
 * the code of a call, and ExceptCheck reports it through OnStatus and throws if raise_except_ is
 * set. Would-block and in-progress codes are not treated as failures; SendAll and RecvBufferEx
 * answer a would-block by waiting for the handle and trying again.
 */
#include "foundation/block_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <istream>
#include <ostream>
#include <thread>

#include "foundation/socket_error.h"
#include "foundation/socket_tcp_calls.h"
#include "foundation/socket_text.h"
#include "platform/error_codes.h"

namespace taliq::net {
namespace {

using platform::kErrorInProgress;
using platform::kErrorLineTooLong;
using platform::kErrorMessageTooLong;
using platform::kErrorNone;
using platform::kErrorPeerClosed;
using platform::kErrorReadTimeout;
using platform::kErrorWouldBlock;

// Uses the steady clock, so a change of the wall clock cannot stretch or skip a bandwidth pause.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::string AddressText(const std::string& ip, const std::string& port) { return ip + ":" + port; }

// Frees a getaddrinfo result on every path.
class AddressList {
 public:
  AddressList() = default;
  // The list goes back through the same call table that getaddrinfo came from. It stays null when
  // the lookup failed or was never made, and then there is nothing to free.
  ~AddressList() {
    if (list_ != nullptr) Sock().freeaddrinfo(list_);
  }
  // A copy would free the same list twice.
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  addrinfo** out() { return &list_; }
  const addrinfo* get() const { return list_; }

 private:
  addrinfo* list_ = nullptr;
};

// Writes the length prefix of SendBlock and SendStream, lowest byte first whatever the host order:
// 300 is 0x012C and goes out as 2C 01 00 00.
void StoreLE32(char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Each byte is widened to uint32_t before its shift; otherwise a top byte of 0x80 or more would be
// shifted into the sign bit of an int.
uint32_t LoadLE32(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

TBlockSocket::TBlockSocket() : wsa_data_(ProcessWSAData()) {}

TBlockSocket::~TBlockSocket() {
  // A descendant's destructor may have closed the handle already.
  if (socket_ != -1) TBlockSocket::CloseSocket();
}

// --- Life and handle ---

void TBlockSocket::CreateSocket() {
  last_error_ = kErrorNone;
  // With SF_Any there is no address yet to take a family from, so creation is left to Bind or
  // Connect, which resolve one first.
  if (family_ == TSocketFamily::SF_Any || socket_ != -1) return;
  TVarSin sin{};
  sin.sa.sa_family = family_ == TSocketFamily::SF_IP6 ? AF_INET6 : AF_INET;
  InternalCreateSocket(sin);
}

// The name is resolved only to learn its address family; the port "0" is a filler and nothing is
// bound or connected.
void TBlockSocket::CreateSocketByName(const std::string& value) {
  last_error_ = kErrorNone;
  if (socket_ != -1) return;
  TVarSin sin;
  SetSin(sin, value, "0");
  if (last_error_ == kErrorNone) InternalCreateSocket(sin);
}

// The common creation path of CreateSocket, CreateSocketByName, Bind and Connect. An open handle
// is kept, though the counters and last_error_ are reset even then. On failure socket_ stays -1
// and the requested options stay queued for the next attempt.
void TBlockSocket::InternalCreateSocket(const TVarSin& sin) {
  recv_counter_ = 0;
  send_counter_ = 0;
  last_error_ = kErrorNone;
  if (socket_ != -1) return;
  // Bytes left from an earlier connection must not be read as the start of this one.
  buffer_.clear();
  binded_ = false;
  // Any family but AF_INET6 means IPv4, including the family 0 of a zeroed address. ApplyOption
  // relies on this flag to choose the TTL option, so it is set before the queued options run.
  ip6_used_ = sin.family() == AF_INET6;
  // SOCK_CLOEXEC keeps the handle from leaking into programs started with exec.
  socket_ = Sock().socket(ip6_used_ ? AF_INET6 : AF_INET, GetSocketType() | SOCK_CLOEXEC,
                          GetSocketProtocol());
  if (socket_ == -1) last_error_ = LSWSAGetLastError();
  ExceptCheck();
  if (socket_ == -1) return;
  DoStatus(THookSocketReason::HR_SocketCreate, ip6_used_ ? "IPv6" : "IPv4");
  // Swapping empties the queue before anything is applied, so these options are not applied a
  // second time to a later socket, and the loop runs over a list that no callback can change.
  std::vector<DelayedOption> pending;
  pending.swap(delayed_options_);
  for (const DelayedOption& option : pending) ApplyOption(option);
  DoCreateSocket();
  // Last, so that a pending request for blocking mode does not win.
  ApplyOption({OptionKind::kNonBlock, true, 0});
}

void TBlockSocket::CloseSocket() { AbortSocket(); }

// Puts the object back into its unopened state. Queued options are dropped and last_error_ is
// cleared, so a caller that wants the code of a failure reads it before closing. HR_SocketClose is
// reported even if no handle was open.
void TBlockSocket::AbortSocket() {
  if (socket_ != -1) {
    // An adopted handle is closed by the system call itself, while the others go back through the
    // Sock() table.
    if (adopted_) {
      ::close(socket_);
    } else {
      Sock().close(socket_);
    }
  }
  socket_ = -1;
  adopted_ = false;
  delayed_options_.clear();
  // The next socket starts again from the family stored by SetFamily.
  family_ = family_save_;
  last_error_ = kErrorNone;
  DoStatus(THookSocketReason::HR_SocketClose, "");
}

// Takes over an existing handle and reads both of its addresses. The family is derived from the
// peer address, so GetSins has to run before ip6_used_ is set.
void TBlockSocket::SetSocket(int32_t value) {
  recv_counter_ = 0;
  send_counter_ = 0;
  socket_ = value;
  adopted_ = false;
  GetSins();
  ip6_used_ = remote_sin_.family() == AF_INET6;
}

void TBlockSocket::AdoptSocket(int32_t value) {
  SetSocket(value);
  // Set after SetSocket, which clears the flag. A value of -1 adopts nothing.
  adopted_ = value != -1;
}

void TBlockSocket::SetFamily(TSocketFamily value) {
  family_ = value;
  family_save_ = value;
}

bool TBlockSocket::IsNewApi() const { return HasAddressInfoResolver(); }

// --- Addresses ---

void TBlockSocket::SetSin(TVarSin& sin, const std::string& ip, const std::string& port) {
  // The begin and end events enclose the lookup on every path, so a listener can pair them even
  // when nothing was found.
  DoStatus(THookSocketReason::HR_ResolvingBegin, AddressText(ip, port));
  std::memset(&sin, 0, sizeof(sin));
  if (IsNewApi()) {
    addrinfo hints{};
    // An open socket has its family fixed, and an address of the other family could not be used
    // with it. Only without a socket does the family_ setting decide, with SF_Any allowing both.
    if (socket_ == -1) {
      hints.ai_family = family_ == TSocketFamily::SF_IP4   ? AF_INET
                        : family_ == TSocketFamily::SF_IP6 ? AF_INET6
                                                           : AF_UNSPEC;
    } else {
      hints.ai_family = ip6_used_ ? AF_INET6 : AF_INET;
    }
    hints.ai_socktype = GetSocketType();
    hints.ai_protocol = GetSocketProtocol();
    const bool raw = hints.ai_socktype == SOCK_RAW;
    // For raw sockets the type and protocol hints are cleared and no service is passed, because a
    // service name or port has no meaning without a transport protocol.
    if (raw) {
      hints.ai_socktype = 0;
      hints.ai_protocol = 0;
    }
    const char* node = ip.c_str();
    if (ip == "0.0.0.0") {
      hints.ai_flags = AI_PASSIVE;
      node = nullptr;
    } else if (ip == "127.0.0.1") {
      node = nullptr;
    }
    const char* service = raw || port.empty() ? nullptr : port.c_str();
    AddressList list;
    if ((node != nullptr || service != nullptr) &&
        Sock().getaddrinfo(node, service, &hints, list.out()) == 0) {
      const addrinfo* first4 = nullptr;
      const addrinfo* first6 = nullptr;
      for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && first4 == nullptr) first4 = a;
        if (a->ai_family == AF_INET6 && first6 == nullptr) first6 = a;
      }
      // prefer_ip4_ matters only when the name has addresses of both families; otherwise the first
      // address of the one family present is taken.
      const addrinfo* chosen = first4 != nullptr && first6 != nullptr
                                   ? (prefer_ip4_ ? first4 : first6)
                                   : (first4 != nullptr ? first4 : first6);
      if (chosen != nullptr) {
        // The copy is limited to the smaller of the two sizes, so a longer address cannot run past
        // sin.
        std::memcpy(&sin, chosen->ai_addr, std::min<size_t>(chosen->ai_addrlen, sizeof(sin)));
      }
    }
  } else {
    net::SetSin(sin, ip, port, GetSocketProtocol());
  }
  DoStatus(THookSocketReason::HR_ResolvingEnd, AddressText(ip, port));
}

void TBlockSocket::SetRemoteSin(const std::string& ip, const std::string& port) {
  SetSin(remote_sin_, ip, port);
}

void TBlockSocket::SetLocalSin(const std::string& ip, const std::string& port) {
  SetSin(local_sin_, ip, port);
}

void TBlockSocket::GetSinLocal() {
  // Zeroed first, so that a failed query leaves an empty address and not the one of an earlier
  // connection.
  std::memset(&local_sin_, 0, sizeof(local_sin_));
  socklen_t size = sizeof(local_sin_);
  Sock().getsockname(socket_, &local_sin_.sa, &size);
}

void TBlockSocket::GetSinRemote() {
  std::memset(&remote_sin_, 0, sizeof(remote_sin_));
  socklen_t size = sizeof(remote_sin_);
  Sock().getpeername(socket_, &remote_sin_.sa, &size);
}

void TBlockSocket::GetSins() {
  GetSinLocal();
  GetSinRemote();
}

// Gives the numeric text of the address; NI_NUMERICHOST keeps getnameinfo from making a reverse
// lookup. An address without a known size or one that cannot be formatted gives "".
std::string TBlockSocket::GetSinIP(const TVarSin& sin) const {
  const int32_t size = SizeOfVarSin(sin);
  if (size == 0) return "";
  char host[NI_MAXHOST];
  if (Sock().getnameinfo(&sin.sa, size, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0) {
    return "";
  }
  return host;
}

int32_t TBlockSocket::GetSinPort(const TVarSin& sin) const {
  if (sin.family() == AF_INET6) return Sock().ntohs_(sin.in6.sin6_port);
  return Sock().ntohs_(sin.in4.sin_port);
}

std::string TBlockSocket::GetLocalSinIP() { return GetSinIP(local_sin_); }
std::string TBlockSocket::GetRemoteSinIP() { return GetSinIP(remote_sin_); }
int32_t TBlockSocket::GetLocalSinPort() { return GetSinPort(local_sin_); }
int32_t TBlockSocket::GetRemoteSinPort() { return GetSinPort(remote_sin_); }

void TBlockSocket::ResolveNameToIP(const std::string& name, std::vector<std::string>& list) {
  list.clear();
  if (IsNewApi()) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = GetSocketType() == SOCK_RAW ? 0 : GetSocketType();
    hints.ai_protocol = GetSocketType() == SOCK_RAW ? 0 : GetSocketProtocol();
    AddressList result;
    if (Sock().getaddrinfo(name.c_str(), nullptr, &hints, result.out()) == 0) {
      for (const addrinfo* a = result.get(); a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && family_ == TSocketFamily::SF_IP6) continue;
        if (a->ai_family == AF_INET6 && family_ == TSocketFamily::SF_IP4) continue;
        TVarSin sin{};
        std::memcpy(&sin, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof(sin)));
        const std::string text = GetSinIP(sin);
        if (!text.empty()) list.push_back(text);
      }
    }
  } else {
    net::ResolveNameToIP(name, list);
  }
  if (list.empty()) list.push_back("0.0.0.0");
}

std::string TBlockSocket::ResolveName(const std::string& name) {
  std::vector<std::string> list;
  ResolveNameToIP(name, list);
  return list.front();
}

// Turns a service name or a decimal port into a number by resolving it without a host and reading
// the port out of the first address. An empty or unknown port gives 0.
uint16_t TBlockSocket::ResolvePort(const std::string& port) {
  if (IsNewApi()) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = GetSocketType() == SOCK_RAW ? 0 : GetSocketType();
    hints.ai_protocol = GetSocketType() == SOCK_RAW ? 0 : GetSocketProtocol();
    AddressList result;
    if (port.empty() || Sock().getaddrinfo(nullptr, port.c_str(), &hints, result.out()) != 0 ||
        result.get() == nullptr) {
      return 0;
    }
    TVarSin sin{};
    std::memcpy(&sin, result.get()->ai_addr,
                std::min<size_t>(result.get()->ai_addrlen, sizeof(sin)));
    return static_cast<uint16_t>(GetSinPort(sin));
  }
  TVarSin sin;
  net::SetSin(sin, "0.0.0.0", port, GetSocketProtocol());
  return Sock().ntohs_(sin.in4.sin_port);
}

// Returns the input unchanged when no name can be found, so the result can be shown in either
// case.
std::string TBlockSocket::ResolveIPToName(const std::string& ip) {
  std::string result = ip;
  if (IsNewApi()) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    AddressList list;
    if (Sock().getaddrinfo(ip.c_str(), nullptr, &hints, list.out()) == 0 && list.get() != nullptr) {
      char host[NI_MAXHOST];
      char service[NI_MAXSERV];
      // NI_NUMERICSERV avoids a service lookup whose result would not be used.
      if (Sock().getnameinfo(list.get()->ai_addr, list.get()->ai_addrlen, host, sizeof(host),
                             service, sizeof(service), NI_NUMERICSERV) == 0) {
        result = host;
      }
    }
    return result;
  }
  const std::string dotted = IsIP(ip) ? ip : ResolveName(ip);
  in_addr address{};
  address.s_addr = Sock().inet_addr(dotted.c_str());
  // gethostbyaddr returns storage shared by the whole process, so the lock is held until the name
  // has been copied into result. ResolveName runs before the lock is taken.
  std::lock_guard<std::mutex> guard(NameResolutionLock());
  const hostent* host = Sock().gethostbyaddr(&address, sizeof(address), AF_INET);
  if (host != nullptr && host->h_name != nullptr) result = host->h_name;
  return result;
}

std::string TBlockSocket::LocalName() {
  char name[256] = {};
  // Passing one byte less than the zeroed array holds keeps a terminator at the end even if the
  // name was cut.
  if (Sock().gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "127.0.0.1";
  return name;
}

in6_addr TBlockSocket::StrToIP6(const std::string& value) {
  in6_addr address{};
  // Text that is not an IPv6 address gives the all-zero address "::", so a caller cannot tell the
  // two apart.
  if (inet_pton(AF_INET6, value.c_str(), &address) != 1) address = in6_addr{};
  return address;
}

std::string TBlockSocket::IP6ToStr(const in6_addr& value) {
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, &value, text, sizeof(text)) == nullptr) return "";
  return text;
}

// --- Connection ---

void TBlockSocket::Bind(const std::string& ip, const std::string& port) {
  last_error_ = kErrorNone;
  // Binding to any address and any port with an open family asks for nothing yet. Creating a
  // socket here would fix its family before Connect knows the family of its target.
  if (socket_ == -1 && family_ == TSocketFamily::SF_Any && ip == "0.0.0.0" && port == "0") return;
  TVarSin sin;
  SetSin(sin, ip, port);
  if (socket_ == -1) {
    InternalCreateSocket(sin);
    if (socket_ == -1) return;
  }
  SockCheck(Sock().bind(socket_, &sin.sa, SizeOfVarSin(sin)));
  // Reads the address back, because a bind to port "0" learns its real port only from the system.
  GetSinLocal();
  buffer_.clear();
  // Recorded before ExceptCheck, which may leave by throwing.
  binded_ = last_error_ == kErrorNone;
  ExceptCheck();
  DoStatus(THookSocketReason::HR_Bind, AddressText(ip, port));
}

// Opens a socket of the target's family if there is none. On a non-blocking handle the call may
// end with kErrorInProgress, which ExceptCheck lets pass; the caller then waits for the handle to
// become writable.
void TBlockSocket::Connect(const std::string& ip, const std::string& port) {
  TVarSin sin;
  SetSin(sin, ip, port);
  if (socket_ == -1) {
    InternalCreateSocket(sin);
    if (socket_ == -1) return;
  }
  SockCheck(Sock().connect(socket_, &sin.sa, SizeOfVarSin(sin)));
  // Kept aside so that ExceptCheck judges the connect itself, whatever happens while the addresses
  // are read.
  const int32_t code = last_error_;
  GetSins();
  buffer_.clear();
  // Half a line end remembered from an earlier connection would make RecvTerminated swallow the
  // first byte of this one.
  last_cr_ = false;
  last_lf_ = false;
  last_error_ = code;
  ExceptCheck();
  DoStatus(THookSocketReason::HR_Connect, AddressText(ip, port));
}

// --- Sending ---

void TBlockSocket::LimitBandwidth(int32_t length, int32_t max_bandwidth, uint64_t& next) {
  if (max_bandwidth <= 0) return;
  const uint64_t now = NowMs();
  if (now < next) {
    const uint64_t wait = next - now;
    DoStatus(THookSocketReason::HR_Wait, std::to_string(wait));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
  next = NowMs() + static_cast<uint64_t>(static_cast<double>(length) / max_bandwidth * 1000.0);
}

int32_t TBlockSocket::SendRaw(const char* data, int32_t length) {
  LimitBandwidth(length, max_send_bandwidth_, next_send_);
  // MSG_NOSIGNAL turns a write to a closed connection into an error code; without it SIGPIPE could
  // end the process.
  const ssize_t result =
      Sock().send(socket_, data, length > 0 ? static_cast<size_t>(length) : 0, MSG_NOSIGNAL);
  SockCheck(result);
  ExceptCheck();
  send_counter_ += result;
  if (OnStatus) DoStatus(THookSocketReason::HR_WriteCount, std::to_string(result));
  return static_cast<int32_t>(result);
}

int32_t TBlockSocket::SendBuffer(const void* buffer, int32_t length) {
  const char* data = static_cast<const char*>(buffer);
  if (!OnWriteFilter || length <= 0) return SendRaw(data, length);
  // The filter works on a copy: the caller's bytes are never changed.
  std::string filtered(data, static_cast<size_t>(length));
  OnWriteFilter(*this, filtered);
  // The filter may shorten the data but not lengthen it; anything beyond the original length is
  // cut. The returned count refers to the filtered bytes.
  if (filtered.size() > static_cast<size_t>(length)) filtered.resize(length);
  return SendRaw(filtered.data(), static_cast<int32_t>(filtered.size()));
}

// Repeats SendRaw until every byte is handed to the system, since one call may accept only a part.
// Returns false on any failure except a would-block that ends in time, and part of the data may be
// sent by then. Empty data succeeds without a call.
bool TBlockSocket::SendAll(const char* data, size_t size) {
  std::string filtered;
  // The filter runs once over the whole data, not once for each partial send, so bytes that have
  // to be retried are not filtered twice.
  if (OnWriteFilter && size > 0) {
    filtered.assign(data, size);
    OnWriteFilter(*this, filtered);
    if (filtered.size() > size) filtered.resize(size);
    data = filtered.data();
    size = filtered.size();
  }
  size_t done = 0;
  while (done < size) {
    // One piece is at most 1 GiB, so its length and the returned count fit in int32_t.
    const size_t piece = std::min<size_t>(size - done, 0x40000000);
    const int32_t sent = SendRaw(data + done, static_cast<int32_t>(piece));
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent == 0 || last_error_ != kErrorWouldBlock) return false;
    // send_timeout_ bounds each single wait, not the whole transfer: every accepted piece starts a
    // fresh one.
    if (!CanWrite(send_timeout_ > 0 ? send_timeout_ : -1)) {
      // CanWrite leaves kErrorNone when the time simply ran out, so the timeout code is stored
      // here; a real error from the wait is kept.
      if (last_error_ == kErrorNone) last_error_ = kErrorReadTimeout;
      ExceptCheck();
      return false;
    }
  }
  return true;
}

void TBlockSocket::SendByte(uint8_t data) {
  const char byte = static_cast<char>(data);
  SendAll(&byte, 1);
}

void TBlockSocket::SendString(const std::string& data) { SendAll(data.data(), data.size()); }

// Prefix and data go out as one message, so a write filter sees them together. RecvBlock reads
// this format.
void TBlockSocket::SendBlock(const std::string& data) {
  std::string message(4, '\0');
  StoreLE32(message.data(), static_cast<uint32_t>(data.size()));
  message += data;
  SendAll(message.data(), message.size());
}

// Sends what lies between the stream's current position and its end, in the format of SendBlock
// but piece by piece, so the stream need not fit in memory. The length is measured by seeking and
// the position is then restored.
void TBlockSocket::SendStream(std::istream& stream) {
  const std::streampos start = stream.tellg();
  stream.seekg(0, std::ios::end);
  const std::streampos end = stream.tellg();
  stream.seekg(start);
  // A stream that cannot tell its position reports -1; it counts as empty, and only a zero prefix
  // is sent.
  const uint32_t total = start >= 0 && end > start ? static_cast<uint32_t>(end - start) : 0;
  std::string prefix(4, '\0');
  StoreLE32(prefix.data(), total);
  if (!SendAll(prefix.data(), prefix.size())) return;
  uint32_t left = total;
  std::string piece;
  while (left > 0) {
    piece.resize(std::min<uint32_t>(left, kStreamPieceSize));
    stream.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::streamsize got = stream.gcount();
    if (got <= 0) return;
    piece.resize(static_cast<size_t>(got));
    if (!SendAll(piece.data(), piece.size())) return;
    left -= static_cast<uint32_t>(got);
  }
}

// Sends one datagram to the address in remote_sin_, which SetRemoteSin or the last RecvBufferFrom
// has filled.
int32_t TBlockSocket::SendBufferTo(const void* buffer, int32_t length) {
  LimitBandwidth(length, max_send_bandwidth_, next_send_);
  const ssize_t result =
      Sock().sendto(socket_, buffer, length > 0 ? static_cast<size_t>(length) : 0, MSG_NOSIGNAL,
                    &remote_sin_.sa, SizeOfVarSin(remote_sin_));
  SockCheck(result);
  ExceptCheck();
  send_counter_ += result;
  DoStatus(THookSocketReason::HR_WriteCount, std::to_string(result));
  return static_cast<int32_t>(result);
}

// --- Receiving ---

int32_t TBlockSocket::RecvInto(void* buffer, int32_t length, int flags) {
  LimitBandwidth(length, max_recv_bandwidth_, next_recv_);
  const ssize_t result =
      Sock().recv(socket_, buffer, length > 0 ? static_cast<size_t>(length) : 0, flags);
  SockCheck(result);
  // A stream read of 0 bytes means the peer has finished sending. It is stored as an error so that
  // loops testing last_error_ come to an end.
  if (result == 0) last_error_ = kErrorPeerClosed;
  ExceptCheck();
  recv_counter_ += result;
  if (OnStatus) DoStatus(THookSocketReason::HR_ReadCount, std::to_string(result));
  int32_t count = static_cast<int32_t>(result);
  // The filter can shrink count, so the result may be smaller than the number of bytes added to
  // recv_counter_.
  if (count > 0) DoReadFilter(static_cast<char*>(buffer), count);
  return count;
}

int32_t TBlockSocket::RecvBuffer(void* buffer, int32_t length) {
  return RecvInto(buffer, length, 0);
}

// Returns whatever is available: first the kept surplus, else all bytes the kernel holds, waiting
// up to timeout for the first of them. The other readers build on this and put back what they do
// not use.
std::string TBlockSocket::RecvPacket(int32_t timeout) {
  last_error_ = kErrorNone;
  std::string packet;
  if (!buffer_.empty()) {
    packet.swap(buffer_);
    ExceptCheck();
    return packet;
  }
  // Gives other threads a chance to run before the first look, so that more data may have gathered
  // by then.
  sched_yield();
  int32_t waiting = WaitingData();
  if (waiting <= 0) {
    if (CanRead(timeout)) {
      waiting = WaitingData();
      // Readable with nothing to read is how a closed connection shows itself.
      if (waiting <= 0) last_error_ = kErrorPeerClosed;
    } else if (last_error_ == kErrorNone) {
      last_error_ = kErrorReadTimeout;
    }
  }
  if (waiting > 0) {
    packet.resize(static_cast<size_t>(waiting));
    const int32_t got = RecvBuffer(packet.data(), waiting);
    packet.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  ExceptCheck();
  return packet;
}

// Fills the buffer with exactly length bytes or stops at the first error. The count returned tells
// how many bytes are valid, and after a failure those bytes stay in the caller's buffer and are
// not put back.
int32_t TBlockSocket::RecvBufferEx(void* buffer, int32_t length, int32_t timeout) {
  last_error_ = kErrorNone;
  char* out = static_cast<char*>(buffer);
  int32_t received = 0;
  while (received < length) {
    const uint32_t tick = GetTick();
    // The direct path is open only when nothing is kept, since kept bytes come first, and when
    // there is neither a filter nor a bandwidth limit, which are applied in RecvInto.
    if (buffer_.empty() && !OnReadFilter && max_recv_bandwidth_ <= 0) {
      // Straight into the caller's buffer, never more than is still missing,
      // so no surplus has to be kept; a would-block only leads to the wait.
      const ssize_t got = Sock().recv(socket_, out + received,
                                      static_cast<size_t>(length - received), MSG_DONTWAIT);
      if (got > 0) {
        recv_counter_ += got;
        if (OnStatus) DoStatus(THookSocketReason::HR_ReadCount, std::to_string(got));
        received += static_cast<int32_t>(got);
      } else if (got == 0) {
        last_error_ = kErrorPeerClosed;
        break;
      } else if (SockCheck(got) != kErrorWouldBlock) {
        // SockCheck has stored the would-block code at this point; a successful CanRead resets it
        // to kErrorNone, so the loop continues without a stale error.
        break;
      } else if (!CanRead(timeout)) {
        if (last_error_ == kErrorNone) last_error_ = kErrorReadTimeout;
        break;
      }
    } else {
      std::string packet = RecvPacket(timeout);
      const size_t take = std::min(packet.size(), static_cast<size_t>(length - received));
      std::memcpy(out + received, packet.data(), take);
      received += static_cast<int32_t>(take);
      // Surplus goes back for the next reader: with 10 bytes missing and a packet of 25, the last
      // 15 are kept.
      buffer_ = packet.substr(take);
      if (last_error_ != kErrorNone) break;
    }
    if (received >= length) break;
    // By default timeout is the budget for the whole call: from 1000 ms, a round of 300 ms leaves
    // 700. With inter_packet_timeout_ each round gets the full time again, and a negative timeout
    // is never reduced.
    if (!inter_packet_timeout_ && timeout >= 0) {
      timeout -= static_cast<int32_t>(TickDelta(tick, GetTick()));
      if (timeout < 1) {
        last_error_ = kErrorReadTimeout;
        break;
      }
    }
  }
  ExceptCheck();
  return received;
}

// All or nothing: on any error the partial data is dropped and "" returned, so last_error_ tells a
// failure from an empty request.
std::string TBlockSocket::RecvBufferStr(int32_t length, int32_t timeout) {
  if (length < 1) return "";
  std::string result(static_cast<size_t>(length), '\0');
  const int32_t got = RecvBufferEx(result.data(), length, timeout);
  if (last_error_ != kErrorNone) return "";
  result.resize(static_cast<size_t>(got));
  return result;
}

uint8_t TBlockSocket::RecvByte(int32_t timeout) {
  last_error_ = kErrorNone;
  uint8_t result = 0;
  // Fetches a whole packet and leaves the rest in buffer_, so reading byte by byte does not cost a
  // system call each time.
  if (buffer_.empty()) buffer_ = RecvPacket(timeout);
  if (last_error_ == kErrorNone && !buffer_.empty()) {
    result = static_cast<uint8_t>(buffer_[0]);
    buffer_.erase(0, 1);
  }
  ExceptCheck();
  return result;
}

// Collects packets until the terminator appears and returns the text before it, without the
// terminator. Each round searches everything collected so far, so a terminator split between two
// packets is found. An empty terminator returns "" at once.
std::string TBlockSocket::RecvTerminated(int32_t timeout, const std::string& terminator) {
  last_error_ = kErrorNone;
  if (terminator.empty()) return "";
  // Only a request for CRLF is widened to the other line ends, and only if convert_line_end_ is
  // set.
  const bool convert = convert_line_end_ && terminator == "\r\n";
  std::string collected;
  size_t found = std::string::npos;
  size_t terminator_length = terminator.size();
  for (;;) {
    const uint32_t tick = GetTick();
    collected += RecvPacket(timeout);
    if (last_error_ != kErrorNone) break;
    if (!collected.empty()) {
      if (convert) {
        // A CRLF can be split between packets. If "ab\r" arrives alone, "ab" is returned as a line
        // and last_cr_ is set; when "\ncd" follows, its leading "\n" is the other half of that
        // line end and is dropped, or it would count as an extra empty line.
        if (last_cr_ && collected[0] == '\n') collected.erase(0, 1);
        if (last_lf_ && !collected.empty() && collected[0] == '\r') collected.erase(0, 1);
        last_cr_ = false;
        last_lf_ = false;
        std::string end;
        const int32_t position = PosCRLF(collected, end);
        // PosCRLF counts from 1, with 0 meaning not found, hence the subtraction. The line end it
        // found may be one or two characters long, so its length replaces that of the terminator.
        if (position > 0) {
          found = static_cast<size_t>(position - 1);
          terminator_length = end.size();
          last_cr_ = end == "\r";
          last_lf_ = end == "\n";
        }
      } else {
        found = collected.find(terminator);
      }
    }
    // Only the line itself counts: bytes after its end belong to later lines.
    const size_t line_length = found != std::string::npos ? found : collected.size();
    if (max_line_length_ != 0 && line_length > static_cast<size_t>(max_line_length_)) {
      last_error_ = kErrorLineTooLong;
      // Marks the line as not found, so that the collected bytes are kept below and not returned.
      found = std::string::npos;
      break;
    }
    if (found != std::string::npos) break;
    if (!inter_packet_timeout_ && timeout >= 0) {
      timeout -= static_cast<int32_t>(TickDelta(tick, GetTick()));
      if (timeout <= 0) {
        last_error_ = kErrorReadTimeout;
        break;
      }
    }
  }
  std::string result;
  if (found != std::string::npos) {
    result = collected.substr(0, found);
    buffer_ = collected.substr(found + terminator_length);
  } else {
    // Without a complete line nothing is lost: the bytes go back, and a later call continues from
    // them.
    buffer_ = std::move(collected);
  }
  ExceptCheck();
  return result;
}

// Unlike RecvTerminated, gives "" whenever an error is set. An empty line also gives "", so
// last_error_ has to be checked.
std::string TBlockSocket::RecvString(int32_t timeout) {
  std::string line = RecvTerminated(timeout, "\r\n");
  if (last_error_ != kErrorNone) line.clear();
  return line;
}

// Reads a message in the format of SendBlock. The timeout applies to the prefix and to the body
// separately. A zero length gives "" with no error.
std::string TBlockSocket::RecvBlock(int32_t timeout) {
  unsigned char prefix[4];
  if (RecvBufferEx(prefix, 4, timeout) != 4 || last_error_ != kErrorNone) return "";
  const uint32_t length = LoadLE32(prefix);
  // The peer chooses the length, so it is checked before any memory is reserved for the body.
  if (length > kMaxRecvBlockLength) {
    last_error_ = kErrorMessageTooLong;
    ExceptCheck();
    return "";
  }
  return RecvBufferStr(static_cast<int32_t>(length), timeout);
}

void TBlockSocket::RecvStream(std::ostream& stream, int32_t timeout) {
  unsigned char prefix[4];
  if (RecvBufferEx(prefix, 4, timeout) != 4 || last_error_ != kErrorNone) return;
  uint32_t left = LoadLE32(prefix);
  if (left > kMaxRecvBlockLength) {
    last_error_ = kErrorMessageTooLong;
    ExceptCheck();
    return;
  }
  // Each piece has its own timeout. Pieces already written stay in the stream if a later one
  // fails.
  while (left > 0) {
    const int32_t piece = static_cast<int32_t>(std::min<uint32_t>(left, kStreamPieceSize));
    const std::string data = RecvBufferStr(piece, timeout);
    if (last_error_ != kErrorNone) return;
    stream.write(data.data(), static_cast<std::streamsize>(data.size()));
    left -= static_cast<uint32_t>(data.size());
  }
}

// Overwrites remote_sin_ with the sender's address, so a following SendBufferTo answers that
// sender.
int32_t TBlockSocket::RecvBufferFrom(void* buffer, int32_t length) {
  LimitBandwidth(length, max_recv_bandwidth_, next_recv_);
  socklen_t size = sizeof(remote_sin_);
  const ssize_t result = Sock().recvfrom(
      socket_, buffer, length > 0 ? static_cast<size_t>(length) : 0, 0, &remote_sin_.sa, &size);
  SockCheck(result);
  ExceptCheck();
  recv_counter_ += result;
  DoStatus(THookSocketReason::HR_ReadCount, std::to_string(result));
  return static_cast<int32_t>(result);
}

// MSG_PEEK leaves the bytes in the kernel queue for the next read. Bytes already kept in buffer_
// are not seen here.
int32_t TBlockSocket::PeekBuffer(void* buffer, int32_t length) {
  const ssize_t result =
      Sock().recv(socket_, buffer, length > 0 ? static_cast<size_t>(length) : 0, MSG_PEEK);
  SockCheck(result);
  ExceptCheck();
  return static_cast<int32_t>(result);
}

uint8_t TBlockSocket::PeekByte(int32_t timeout) {
  uint8_t result = 0;
  if (CanRead(timeout)) {
    if (PeekBuffer(&result, 1) != 1) result = 0;
  } else {
    last_error_ = kErrorReadTimeout;
  }
  ExceptCheck();
  return result;
}

// Asks the kernel how many bytes can be read now; a failed query counts as none.
int32_t TBlockSocket::WaitingData() {
  int count = 0;
  if (Sock().ioctl(socket_, FIONREAD, &count) != 0) return 0;
  return count;
}

// Reports the kept bytes if there are any, else the kernel's count, and never the sum of both.
int32_t TBlockSocket::WaitingDataEx() {
  return buffer_.empty() ? WaitingData() : static_cast<int32_t>(buffer_.size());
}

void TBlockSocket::Purge() {
  // The read that ends the purge always fails; that is its purpose, not an
  // error to raise (CloseSocket purges from destructors too).
  const bool raise = raise_except_;
  raise_except_ = false;
  do {
    // The first round empties buffer_ and later rounds the kernel queue. With a timeout of 0, an
    // idle handle ends the loop with kErrorReadTimeout and a closed one with kErrorPeerClosed.
    RecvPacket(0);
  } while (last_error_ == kErrorNone);
  raise_except_ = raise;
  last_error_ = kErrorNone;
}

// --- Waiting ---

bool TBlockSocket::CanRead(int32_t timeout) {
  int32_t code = kErrorNone;
  const bool ready = PollHandle(socket_, POLLIN, timeout, code);
  last_error_desc_.clear();
  last_error_ = code;
  ExceptCheck();
  if (ready) DoStatus(THookSocketReason::HR_CanRead, "");
  return ready;
}

bool TBlockSocket::CanWrite(int32_t timeout) {
  int32_t code = kErrorNone;
  const bool ready = PollHandle(socket_, POLLOUT, timeout, code);
  last_error_desc_.clear();
  last_error_ = code;
  ExceptCheck();
  if (ready) DoStatus(THookSocketReason::HR_CanWrite, "");
  return ready;
}

// Kept bytes count as readable at once; polling the handle alone could wait although data is
// already here.
bool TBlockSocket::CanReadEx(int32_t timeout) { return !buffer_.empty() || CanRead(timeout); }

// Waits on many sockets with one poll and collects those that are ready. Only the handles are
// examined, so bytes kept in a socket's buffer_ do not make it ready. poll ignores negative
// handles, so unopened sockets never appear in the result.
bool TBlockSocket::GroupCanRead(const std::vector<TBlockSocket*>& list, int32_t timeout,
                                std::vector<TBlockSocket*>& can_read) {
  can_read.clear();
  std::vector<pollfd> entries;
  entries.reserve(list.size());
  for (const TBlockSocket* s : list) entries.push_back({s->socket_, POLLIN, 0});
  int result;
  do {
    result = Sock().poll(entries.data(), entries.size(), timeout);
  } while (result < 0 && errno == EINTR);
  if (result <= 0) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A hang-up or an error also counts as readable, because the next read returns at once and
    // reports it. Entries are in the order of list, so the index leads back to the socket.
    if (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) can_read.push_back(list[i]);
  }
  return !can_read.empty();
}

// --- Options ---

void TBlockSocket::RequestOption(const DelayedOption& option) {
  if (socket_ != -1) {
    ApplyOption(option);
  } else {
    delayed_options_.push_back(option);
  }
}

void TBlockSocket::ApplyOption(const DelayedOption& option) {
  const SocketCalls& s = Sock();
  const int value = option.value;
  const int flag = option.enabled ? 1 : 0;
  switch (option.kind) {
    case OptionKind::kLinger: {
      // SO_LINGER takes whole seconds, so milliseconds are rounded down: 1500 becomes 1 and 900
      // becomes 0.
      linger l{flag, value / 1000};
      s.setsockopt(socket_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
      break;
    }
    case OptionKind::kRecvBuffer:
      s.setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &value, sizeof(value));
      break;
    case OptionKind::kSendBuffer:
      s.setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &value, sizeof(value));
      break;
    case OptionKind::kNonBlock: {
      // The flag follows the handle, so it also becomes true when InternalCreateSocket switches
      // non-blocking mode on.
      non_block_mode_ = option.enabled;
      int mode = flag;
      s.ioctl(socket_, FIONBIO, &mode);
      break;
    }
    case OptionKind::kRecvTimeout:
    case OptionKind::kSendTimeout: {
      // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 us.
      timeval t{value / 1000, (value % 1000) * 1000};
      s.setsockopt(socket_, SOL_SOCKET,
                   option.kind == OptionKind::kRecvTimeout ? SO_RCVTIMEO : SO_SNDTIMEO, &t,
                   sizeof(t));
      break;
    }
    case OptionKind::kReuse:
      s.setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &flag, sizeof(flag));
      break;
    case OptionKind::kTTL:
      // The two families have separate options for this, which is why the setting must wait until
      // the family is known.
      if (ip6_used_) {
        s.setsockopt(socket_, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &value, sizeof(value));
      } else {
        s.setsockopt(socket_, IPPROTO_IP, IP_TTL, &value, sizeof(value));
      }
      break;
  }
}

void TBlockSocket::SetLinger(bool enable, int32_t linger_ms) {
  RequestOption({OptionKind::kLinger, enable, linger_ms});
}

void TBlockSocket::SetSizeRecvBuffer(int32_t value) {
  RequestOption({OptionKind::kRecvBuffer, false, value});
}

void TBlockSocket::SetSizeSendBuffer(int32_t value) {
  RequestOption({OptionKind::kSendBuffer, false, value});
}

int32_t TBlockSocket::GetSizeRecvBuffer() {
  int value = 0;
  socklen_t size = sizeof(value);
  // 1024 stands in when the size cannot be read, for instance without a socket.
  if (Sock().getsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &value, &size) != 0) return 1024;
  return value;
}

int32_t TBlockSocket::GetSizeSendBuffer() {
  int value = 0;
  socklen_t size = sizeof(value);
  if (Sock().getsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &value, &size) != 0) return 1024;
  return value;
}

// Blocking mode lasts only if requested on an open socket, since creation ends by switching
// non-blocking mode on.
void TBlockSocket::SetNonBlockMode(bool value) {
  non_block_mode_ = value;
  RequestOption({OptionKind::kNonBlock, value, 0});
}

void TBlockSocket::SetRecvTimeout(int32_t value) {
  RequestOption({OptionKind::kRecvTimeout, false, value});
}

void TBlockSocket::SetSendTimeout(int32_t value) {
  // Remembered as well as set on the handle, because a non-blocking send does not wait by itself;
  // SendAll uses this value for its own wait.
  send_timeout_ = value;
  RequestOption({OptionKind::kSendTimeout, false, value});
}

void TBlockSocket::SetTimeout(int32_t value) {
  SetSendTimeout(value);
  SetRecvTimeout(value);
}

void TBlockSocket::EnableReuse(bool value) { RequestOption({OptionKind::kReuse, value, 0}); }

void TBlockSocket::SetTTL(int32_t value) { RequestOption({OptionKind::kTTL, false, value}); }

int32_t TBlockSocket::GetTTL() {
  int value = 0;
  socklen_t size = sizeof(value);
  if (ip6_used_) {
    Sock().getsockopt(socket_, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &value, &size);
  } else {
    Sock().getsockopt(socket_, IPPROTO_IP, IP_TTL, &value, &size);
  }
  return value;
}

// Sets the same limit for both directions, but each keeps its own schedule, so sending does not
// slow down receiving.
void TBlockSocket::SetBandwidth(int32_t value) {
  max_send_bandwidth_ = value;
  max_recv_bandwidth_ = value;
}

// --- Errors and events ---

int32_t TBlockSocket::SockCheck(int64_t sock_result) {
  last_error_desc_.clear();
  if (sock_result == -1) {
    last_error_ = LSWSAGetLastError();
    last_error_desc_ = "er:" + std::to_string(last_error_);
  } else {
    last_error_ = kErrorNone;
  }
  return last_error_;
}

void TBlockSocket::ExceptCheck() {
  last_error_desc_ = "er:" + std::to_string(last_error_);
  // Would-block and in-progress are normal answers of a non-blocking handle. They stay in
  // last_error_ for the caller but cause neither an event nor an exception.
  if (last_error_ == kErrorNone || last_error_ == kErrorWouldBlock ||
      last_error_ == kErrorInProgress) {
    return;
  }
  // The event comes before the throw, so listeners learn of the error in both modes.
  DoStatus(THookSocketReason::HR_Error, std::to_string(last_error_) + "," + last_error_desc_);
  if (raise_except_) {
    throw ESocketLayerError("Skter " + std::to_string(last_error_) + ": " + last_error_desc_,
                            last_error_, last_error_desc_);
  }
}

void TBlockSocket::DoStatus(THookSocketReason reason, const std::string& value) {
  if (OnStatus) OnStatus(*this, reason, value);
}

void TBlockSocket::DoCreateSocket() {
  if (OnCreateSocket) OnCreateSocket(*this);
}

// Lets the filter rewrite received bytes in place. length is both input and output: it shrinks
// with the filtered data, and data that grew is cut, because the buffer has room only for the
// original length.
void TBlockSocket::DoReadFilter(char* buffer, int32_t& length) {
  if (!OnReadFilter || length <= 0) return;
  std::string data(buffer, static_cast<size_t>(length));
  OnReadFilter(*this, data);
  if (data.size() > static_cast<size_t>(length)) data.resize(static_cast<size_t>(length));
  std::memcpy(buffer, data.data(), data.size());
  length = static_cast<int32_t>(data.size());
}

}  // namespace taliq::net
