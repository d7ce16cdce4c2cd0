/*
 * Negotiates with a SOCKS proxy over a blocking socket. SocksOpen settles the authentication
 * method, SocksRequest sends the target and SocksResponse reads the answer, in that order.
 * SocksCode turns a host and port into request bytes, and SocksDecode turns reply bytes back into
 * an address and port. All of them branch on socks_type_, so the type must stay the same for the
 * whole exchange. Failures are returned as false or an empty block, with last_error_ or
 * socks_last_error_ giving the detail where there is one.
 */
#include "foundation/socks.h"

#include <cstring>

#include "foundation/socket_text.h"
#include "platform/error_codes.h"

namespace taliq::net {
namespace {

using platform::kErrorNameTooLong;
using platform::kErrorNone;

// The caller must have checked that at + 3 is inside the text. The casts keep bytes above 127 from
// printing as negative numbers.
std::string DottedBytes(const std::string& value, size_t at) {
  return std::to_string(static_cast<uint8_t>(value[at])) + "." +
         std::to_string(static_cast<uint8_t>(value[at + 1])) + "." +
         std::to_string(static_cast<uint8_t>(value[at + 2])) + "." +
         std::to_string(static_cast<uint8_t>(value[at + 3]));
}

// Resets the bypass flag when the exchange ends, on every path.
class BypassScope {
 public:
  // The destructor writes false instead of restoring an earlier value, so scopes must not be
  // nested: the inner one would clear the flag while the outer exchange is still running.
  explicit BypassScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~BypassScope() { flag_ = false; }
  BypassScope(const BypassScope&) = delete;
  BypassScope& operator=(const BypassScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

// Port 1080 is 0x0438 and gives the bytes 04 38.
std::string CodeInt(uint16_t value) {
  return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string IPToID(const std::string& host) {
  std::string rest = host;
  std::string result;
  for (int i = 0; i < 4; ++i) {
    const std::string part = Fetch(rest, ".");
    uint32_t number = 0;
    bool digits = !part.empty();
    for (char c : part) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      // Reducing at every digit gives the same remainder as reducing the whole number, and a long
      // run of digits cannot overflow. "300" goes 3, 30, 300 % 256 = 44.
      number = (number * 10 + static_cast<uint32_t>(c - '0')) % 256;
    }
    // A byte is added even for a bad or missing part, so the result is four bytes long for every
    // input.
    result += static_cast<char>(digits ? number : 0);
  }
  return result;
}

// The bytes 1F 90 give 31 * 256 + 144 = 8080. The casts to unsigned matter, since a plain char of
// 0x90 may be negative.
uint16_t DecodeInt(const std::string& value, int32_t index) {
  const int32_t length = static_cast<int32_t>(value.size());
  const uint32_t high = index >= 1 && index < length ? static_cast<uint8_t>(value[index - 1]) : 0;
  const uint32_t low = index >= 0 && index + 1 <= length ? static_cast<uint8_t>(value[index]) : 0;
  return static_cast<uint16_t>(high * 256 + low);
}

// SocksOpen calls this before sending anything, because AuthorizationMessage casts both sizes to
// one byte and 256 would become 0.
bool TSocksBlockSocket::CredentialsFit() {
  if (socks_username_.size() <= kMaxSocksFieldLength &&
      socks_password_.size() <= kMaxSocksFieldLength) {
    return true;
  }
  last_error_ = kErrorNameTooLong;
  ExceptCheck();
  return false;
}

std::string TSocksBlockSocket::MethodOffer() const {
  // The explicit lengths are needed: built from the bare literal, the string would stop at the
  // zero byte and lose the last method.
  return socks_username_.empty() ? std::string("\x05\x01\x00", 3)
                                 : std::string("\x05\x02\x02\x00", 4);
}

bool TSocksBlockSocket::MethodOffered(uint8_t method) const {
  return method == 0 || (method == 2 && !socks_username_.empty());
}

// The size test also covers a read that failed or came back short, so SocksOpen needs no separate
// error check for this reply.
bool TSocksBlockSocket::AuthorizationGranted(std::string_view reply) {
  return reply.size() >= 2 && reply[0] == 1 && reply[1] == 0;
}

// User "bob" with password "xy" gives 01 03 b o b 02 x y, eight bytes in all.
std::string TSocksBlockSocket::AuthorizationMessage() const {
  std::string message(1, '\x01');
  message += static_cast<char>(socks_username_.size());
  message += socks_username_;
  message += static_cast<char>(socks_password_.size());
  message += socks_password_;
  return message;
}

bool TSocksBlockSocket::SocksOpen() {
  // Cleared first and set again only at the two successful exits, so a failed attempt never leaves
  // the proxy marked as in use.
  using_socks_ = false;
  if (socks_type_ == TSocksType::ST_Socks4) {
    using_socks_ = true;
    return true;
  }
  BypassScope bypass(bypass_flag_);
  if (!CredentialsFit()) return false;
  SendString(MethodOffer());
  if (last_error_ != kErrorNone) return false;
  const std::string reply = RecvBufferStr(2, socks_timeout_);
  if (reply.size() < 2 || reply[0] != 5) return false;
  // Unsigned, so that FF, the SOCKS5 answer for "no acceptable method", is seen as 255 and refused
  // by MethodOffered.
  const auto method = static_cast<uint8_t>(reply[1]);
  if (!MethodOffered(method)) return false;
  if (method == 2) {
    SendString(AuthorizationMessage());
    if (last_error_ != kErrorNone) return false;
    if (!AuthorizationGranted(RecvBufferStr(2, socks_timeout_))) return false;
  }
  using_socks_ = true;
  return true;
}

bool TSocksBlockSocket::SocksRequest(uint8_t cmd, const std::string& ip, const std::string& port) {
  BypassScope bypass(bypass_flag_);
  // Built before anything is sent, so a name that is too long leaves the connection without a
  // half-written request.
  const std::string block = SocksCode(ip, port);
  if (block.empty()) return false;
  std::string request;
  if (socks_type_ == TSocksType::ST_Socks4) {
    request = {'\x04', static_cast<char>(cmd)};
  } else {
    // The third byte is SOCKS5's reserved zero. SOCKS4 has none, and its port follows the command
    // directly.
    request = {'\x05', static_cast<char>(cmd), '\x00'};
  }
  SendString(request + block);
  return last_error_ == kErrorNone;
}

bool TSocksBlockSocket::SocksResponse() {
  BypassScope bypass(bypass_flag_);
  socks_response_ip_.clear();
  socks_response_port_.clear();
  // -1 means that no status was read; a status from the proxy is stored as 0 to 255.
  socks_last_error_ = -1;
  std::string reply;
  if (socks_type_ == TSocksType::ST_Socks4) {
    reply = RecvBufferStr(8, socks_timeout_);
    if (last_error_ != kErrorNone || reply.size() < 8 || reply[0] != 0) return false;
  } else {
    reply = RecvBufferStr(4, socks_timeout_);
    if (last_error_ != kErrorNone || reply.size() < 4 || reply[0] != 5) return false;
    // The address type decides how many bytes follow, so the reply has to be read in steps.
    switch (reply[3]) {
      case 1:
        reply += RecvBufferStr(4, socks_timeout_);
        break;
      case 3: {
        const std::string length = RecvBufferStr(1, socks_timeout_);
        if (last_error_ != kErrorNone || length.empty()) return false;
        // The length byte stays in the reply because SocksDecode looks for it at offset 4.
        reply += length;
        reply += RecvBufferStr(static_cast<uint8_t>(length[0]), socks_timeout_);
        break;
      }
      case 4:
        reply += RecvBufferStr(16, socks_timeout_);
        break;
      default:
        return false;
    }
    if (last_error_ != kErrorNone) return false;
    reply += RecvBufferStr(2, socks_timeout_);
    if (last_error_ != kErrorNone) return false;
  }
  // Reached only after the address and port have been read, so a refusal does not leave its
  // remaining bytes in the stream.
  socks_last_error_ = static_cast<uint8_t>(reply[1]);
  const int32_t success = socks_type_ == TSocksType::ST_Socks4 ? 90 : 0;
  if (socks_last_error_ != success) return false;
  SocksDecode(reply);
  return true;
}

std::string TSocksBlockSocket::SocksCode(const std::string& ip, const std::string& port) {
  // With socks_resolver_ set, a host name goes to the proxy unresolved; otherwise it is looked up
  // here first.
  const std::string target = socks_resolver_ ? ip : ResolveName(ip);
  const std::string port_bytes = CodeInt(ResolvePort(port));
  std::string block;
  if (socks_type_ == TSocksType::ST_Socks4) {
    // SOCKS4 puts the port before the address, while SOCKS5 puts it last.
    block = port_bytes;
    if (IsIP(target)) {
      block += IPToID(target);
      block += socks_username_;
      block += '\0';
    } else {
      block += std::string("\x00\x00\x00\x01", 4);
      block += socks_username_;
      block += '\0';
      block += target;
      block += '\0';
    }
    return block;
  }
  if (IsIP(target)) {
    block = "\x01" + IPToID(target);
  } else if (IsIP6(target)) {
    // An in6_addr already holds its 16 bytes in network order, so they are copied as they are.
    const in6_addr address = StrToIP6(target);
    block = "\x04" + std::string(reinterpret_cast<const char*>(&address), sizeof(address));
  } else {
    if (target.size() > kMaxSocksFieldLength) {
      last_error_ = kErrorNameTooLong;
      ExceptCheck();
      // A finished block is never empty, so SocksRequest can take an empty one as failure.
      return "";
    }
    // Host "host" with port 80 gives 03 04 h o s t 00 50.
    block = "\x03";
    block += static_cast<char>(target.size());
    block += target;
  }
  return block + port_bytes;
}

int32_t TSocksBlockSocket::SocksDecode(const std::string& value) {
  // Stays "0" on each early return, so a reply that cannot be parsed leaves no old port behind.
  socks_response_port_ = "0";
  const size_t size = value.size();
  int32_t position;
  if (socks_type_ == TSocksType::ST_Socks4) {
    if (size < 8) return 0;
    // Position 3 is 1-based and reads offsets 2 and 3; the address follows at offset 4.
    socks_response_port_ = std::to_string(DecodeInt(value, 3));
    socks_response_ip_ = DottedBytes(value, 4);
    return 9;
  }
  if (size < 4) return 0;
  switch (value[3]) {
    case 1:
      if (size < 10) return 5;
      socks_response_ip_ = DottedBytes(value, 4);
      position = 9;
      break;
    case 3: {
      // With only four bytes, value[4] is the string's terminating zero, so n is 0 and the next
      // test rejects the reply.
      const size_t n = static_cast<uint8_t>(value[4]);
      // Four header bytes, the length byte, n name bytes and two port bytes make n + 7. For n = 9
      // that is 16 bytes with the port at 1-based position 15.
      if (size < n + 7) return 5;
      socks_response_ip_ += value.substr(5, n);
      position = static_cast<int32_t>(n) + 6;
      break;
    }
    case 4: {
      // 4 header, 16 address and 2 port bytes.
      if (size < 22) return 5;
      in6_addr address;
      std::memcpy(&address, value.data() + 4, sizeof(address));
      socks_response_ip_ = IP6ToStr(address);
      position = 21;
      break;
    }
    default:
      return 5;
  }
  socks_response_port_ = std::to_string(DecodeInt(value, position));
  return position + 2;
}

}  // namespace taliq::net
