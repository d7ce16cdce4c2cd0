// Accepting connections and stepping them through their handshake until they log in, or are
// answered and closed.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "foundation/random.h"
#include "foundation/scramblers.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/handshake.h"
#include "overlay/packet.h"
#include "overlay/server/router.h"
#include "overlay/wire_fields.h"

namespace taliq::overlay::server {
namespace {

constexpr size_t kMaxConnections = 550;
constexpr size_t kConnectionsPerAddress = 6;
constexpr int kAcceptsPerStep = 6;
constexpr uint32_t kPendingTimeout = 15000;
// A fresh connection's first bytes: one whole frame of at most this many bytes, or a salt.
constexpr size_t kFreshReadLimit = 60;
constexpr size_t kMinSalt = 6;
constexpr size_t kMaxSalt = 22;
constexpr uint8_t kCmdSupernodeGreeting = 93;
constexpr uint8_t kCmdSupernodeLogin = 98;
constexpr uint16_t kMaxSupernodeLogin = 180;
constexpr uint8_t kCmdRelayChatRequest = 5;
constexpr uint8_t kCmdChatPush = 6;
constexpr uint8_t kCmdScrambledPush = 7;
constexpr uint8_t kCmdPush = 8;
constexpr uint8_t kCmdScrambledChatPush = 73;
// Push sizes count the whole frame with its 3-byte header: a leaf's push payload is 35 bytes.
constexpr size_t kPushMin = 38, kPushMax = 100;
constexpr size_t kChatPushMin = 29, kChatPushMax = 100;
constexpr size_t kRelayChatMin = 16, kRelayChatMax = 60;
// Passes of the state machine one connection may take in one step, so that a handshake whose
// bytes are all there completes at once.
constexpr int kStatesPerStep = 4;

enum : uint8_t {
  kSalted = 0,
  kSaltedGreeting = 1,
  kNew = 2,
  kReplyNormal = 3,
  kSupernodeReply = 4,
  kSupernodeHeader = 5,
  kSupernodeLogin = 6,
  kReplyPlain = 7,
  kReplyBytes = 8,
  kAwaitClose = 9,
  kLoginAfterNormal = 10,
  kLoginAfterPlain = 11,
};

bool FreshCommand(uint8_t command) {
  switch (command) {
    case kCmdRelayChatRequest:
    case kCmdChatPush:
    case kCmdScrambledPush:
    case kCmdPush:
    case kCmdScrambledChatPush:
    case CMD_GREETING:
    case kCmdSupernodeGreeting:
      return true;
    default:
      return false;
  }
}

enum class ReadResult { kBytes, kWouldBlock, kClosed };

// Appends at most `limit` received bytes to `into`.
ReadResult ReadSome(int fd, std::string* into, size_t limit) {
  if (limit == 0) return ReadResult::kWouldBlock;
  char buffer[kFreshReadLimit > 256 ? kFreshReadLimit : 256];
  const ssize_t got = ::recv(fd, buffer, std::min(limit, sizeof buffer), 0);
  if (got > 0) {
    into->append(buffer, static_cast<size_t>(got));
    return ReadResult::kBytes;
  }
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return ReadResult::kWouldBlock;
  }
  return ReadResult::kClosed;
}

}  // namespace

size_t trouter::count_clones_ip(uint32_t ip) const {
  size_t count = 0;
  for (const auto& user : user_list_) count += user->ip == ip;
  for (const auto& pending : socket_list_) count += pending->ip == ip;
  return count;
}

tlocal* trouter::user_da_ip(uint32_t ip) const {
  for (const auto& user : user_list_) {
    if (user->ip == ip) return user.get();
  }
  return nullptr;
}

void trouter::accept() {
  if (server_socket_tcp_.get() < 0) return;
  for (int step = 0; step < kAcceptsPerStep; ++step) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    platform::UniqueFd fd(::accept4(server_socket_tcp_.get(), reinterpret_cast<sockaddr*>(&peer),
                                    &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.get() < 0) return;
    if (user_list_.size() + socket_list_.size() > kMaxConnections) return;
    uint32_t ip = 0;
    std::memcpy(&ip, &peer.sin_addr.s_addr, sizeof ip);
    if (isAntiP2PIP(ip)) return;
    if (count_clones_ip(ip) >= kConnectionsPerAddress) continue;
    // Frames are whole when queued; holding small ones back for an acknowledgement only
    // stalls relayed traffic behind the peer's delayed acknowledgements.
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto pending = std::make_unique<Pending>();
    pending->fd = std::move(fd);
    pending->last_step = tim_;
    pending->ip = ip;
    pending->remote_port = ntohs(peer.sin_port);
    // A fresh challenge per connection: a login proof signed for one connection proves nothing
    // on another.
    pending->challenge = SecureRandomBytes(kChallengeSize);
    socket_list_.push_back(std::move(pending));
  }
}

void trouter::receive_sockets() {
  for (size_t i = 0; i < socket_list_.size();) {
    Pending& pending = *socket_list_[i];
    Step step = Step::kClose;
    if (tim_ - pending.last_step <= kPendingTimeout) step = StepPending(pending);
    if (step == Step::kKeep) {
      ++i;
    } else {
      socket_list_.erase(socket_list_.begin() + static_cast<ptrdiff_t>(i));
    }
  }
}

trouter::Step trouter::SendOwed(Pending& pending) {
  while (!pending.outgoing.empty()) {
    const ssize_t sent = ::send(pending.fd.get(), pending.outgoing.data(),
                                pending.outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Step::kKeep;
      return Step::kClose;
    }
    pending.outgoing.erase(0, static_cast<size_t>(sent));
  }
  pending.state = pending.after_send;
  pending.last_step = tim_;
  return Step::kKeep;
}

void trouter::Refuse(Pending& pending, uint8_t code) {
  pending.reply[0] = code;
  pending.reply[1] = pending.reply[2] = pending.reply[3] = 0;
  pending.state = kReplyBytes;
}

std::string trouter::HandshakeReplyFor(const Pending& pending, uint8_t kind) const {
  HandshakeReply reply = prelogin_fields_;
  reply.kind = kind;
  reply.challenge = pending.challenge;
  return BuildHandshakeReply(reply, my_tcp_port_);
}

trouter::Step trouter::StepPending(Pending& pending) {
  for (int round = 0; round < kStatesPerStep; ++round) {
    if (!pending.outgoing.empty()) {
      const Step step = SendOwed(pending);
      if (step != Step::kKeep || !pending.outgoing.empty()) return step;
    }
    const uint8_t state = pending.state;
    const int fd = pending.fd.get();
    switch (state) {
      case kNew: {
        const Step step = DecideFresh(pending);
        if (step != Step::kKeep) return step;
        break;
      }
      case kSalted:
        pending.outgoing = my_salt_key_str_;
        pending.after_send = kSaltedGreeting;
        pending.out_stream = StreamScrambler(my_key_out_);
        break;
      case kSaltedGreeting: {
        const size_t before = pending.gathered.size();
        const ReadResult read =
            ReadSome(fd, &pending.gathered, kFreshReadLimit - pending.gathered.size());
        if (read == ReadResult::kClosed) return Step::kClose;
        const std::string plain =
            pending.in_stream.Unscramble(std::string_view(pending.gathered).substr(before));
        pending.gathered.replace(before, std::string::npos, plain);
        if (pending.gathered.size() < kFrameHeaderSize) return Step::kKeep;
        const size_t total = wire::U16(pending.gathered, 0) + kFrameHeaderSize;
        if (total > kFreshReadLimit || pending.gathered.size() > total) return Step::kClose;
        if (pending.gathered.size() < total) return Step::kKeep;
        if (wire::U8(pending.gathered, 2) != CMD_GREETING) return Step::kClose;
        pending.gathered.clear();
        pending.state = kReplyPlain;
        pending.last_step = tim_;
        break;
      }
      case kReplyNormal:
      case kReplyPlain: {
        uint8_t kind = state == kReplyPlain ? REPLY_PLAIN : REPLY_NORMAL;
        if (user_list_.size() >= options_.full_user_limit) kind = REPLY_FULL;
        std::string frame = HandshakeReplyFor(pending, kind);
        if (pending.out_scrambled) frame = pending.out_stream.Scramble(frame);
        pending.outgoing = std::move(frame);
        pending.after_send = kind == REPLY_FULL                ? kAwaitClose
                             : state == kReplyPlain ? kLoginAfterPlain
                                                    : kLoginAfterNormal;
        break;
      }
      case kSupernodeReply:
        pending.outgoing = supernode_prelogin_;
        pending.after_send = kSupernodeHeader;
        break;
      case kSupernodeHeader: {
        const ReadResult read =
            ReadSome(fd, &pending.gathered, kFrameHeaderSize - pending.gathered.size());
        if (read == ReadResult::kClosed) return Step::kClose;
        if (pending.gathered.size() < kFrameHeaderSize) return Step::kKeep;
        const uint16_t length = wire::U16(pending.gathered, 0);
        if (wire::U8(pending.gathered, 2) != kCmdSupernodeLogin || length > kMaxSupernodeLogin) {
          return Step::kClose;
        }
        pending.expected = length;
        pending.gathered.clear();
        pending.state = kSupernodeLogin;
        pending.last_step = tim_;
        break;
      }
      case kSupernodeLogin: {
        const ReadResult read =
            ReadSome(fd, &pending.gathered, pending.expected - pending.gathered.size());
        if (read == ReadResult::kClosed) return Step::kClose;
        if (pending.gathered.size() < pending.expected) return Step::kKeep;
        const Step step = AcceptSupernodeLogin(pending);
        if (step != Step::kKeep) return step;
        break;
      }
      case kReplyBytes:
        pending.outgoing.assign(reinterpret_cast<const char*>(pending.reply), 4);
        pending.after_send = kAwaitClose;
        break;
      case kAwaitClose: {
        std::string ignored;
        return ReadSome(fd, &ignored, 1) == ReadResult::kWouldBlock ? Step::kKeep : Step::kClose;
      }
      case kLoginAfterNormal:
      case kLoginAfterPlain: {
        const ReadResult read =
            ReadSome(fd, &pending.gathered, kFrameHeaderSize - pending.gathered.size());
        if (read == ReadResult::kClosed) return Step::kClose;
        if (pending.gathered.size() < kFrameHeaderSize) return Step::kKeep;
        return CreateUser(pending);
      }
      default:
        return Step::kClose;
    }
    if (pending.state == state && pending.outgoing.empty()) return Step::kKeep;
  }
  return Step::kKeep;
}

trouter::Step trouter::DecideFresh(Pending& pending) {
  const ReadResult read = ReadSome(pending.fd.get(), &pending.gathered,
                                   kFreshReadLimit - pending.gathered.size());
  if (read == ReadResult::kClosed) return Step::kClose;
  const std::string& bytes = pending.gathered;
  if (bytes.size() < kFrameHeaderSize) return Step::kKeep;
  const size_t total = wire::U16(bytes, 0) + kFrameHeaderSize;
  const bool may_be_frame = total <= kFreshReadLimit && FreshCommand(wire::U8(bytes, 2));
  std::string frame;
  if (may_be_frame && bytes.size() == total) {
    frame = bytes;
  } else if (may_be_frame && bytes.size() < total) {
    return Step::kKeep;
  } else {
    // Not a frame: the client scrambles its stream and these bytes begin with its salt.
    if (bytes.size() < kMinSalt) return may_be_frame ? Step::kClose : Step::kKeep;
    pending.in_scrambled = true;
    if (bytes.size() <= kMaxSalt) {
      pending.in_stream = StreamScrambler(SaltKey(bytes));
      pending.out_scrambled = true;
      pending.gathered.clear();
      pending.last_step = tim_;
      pending.state = kSalted;
      return Step::kKeep;
    }
    pending.in_stream = StreamScrambler(SaltKey(std::string_view(bytes).substr(0, kMinSalt)));
    frame = pending.in_stream.Unscramble(std::string_view(bytes).substr(kMinSalt));
    if (frame.size() < kFrameHeaderSize ||
        wire::U16(frame, 0) + kFrameHeaderSize != frame.size()) {
      return Step::kClose;
    }
  }
  pending.gathered.clear();
  const std::string_view payload = std::string_view(frame).substr(kFrameHeaderSize);
  return HandleFreshFrame(pending, wire::U8(frame, 2), payload);
}

trouter::Step trouter::HandleFreshFrame(Pending& pending, uint8_t command,
                                        std::string_view payload) {
  pending.last_step = tim_;
  switch (command) {
    case kCmdRelayChatRequest:
      return handler_remote_relaychat_request(pending, payload);
    case kCmdChatPush:
    case kCmdScrambledChatPush:
      return handler_chat_push(pending, command, payload) ? Step::kKeep : Step::kClose;
    case kCmdScrambledPush:
    case kCmdPush:
      return handleR_push(pending, command, payload) ? Step::kKeep : Step::kClose;
    case CMD_GREETING: {
      bool plain = false;
      if (ReadGreetingPayload(payload, &plain) != WireError::kOk) {
        Refuse(pending, 1);
      } else {
        pending.state = plain ? kReplyPlain : kReplyNormal;
      }
      return Step::kKeep;
    }
    case kCmdSupernodeGreeting:
      if (LinkedToSupernode(pending.ip)) {
        Refuse(pending, 1);
      } else {
        pending.state = kSupernodeReply;
      }
      return Step::kKeep;
    default:
      return Step::kClose;
  }
}

trouter::Step trouter::CreateUser(Pending& pending) {
  std::string header = pending.gathered;
  if (pending.in_scrambled) {
    header = pending.in_stream.Unscramble(header);
    // A scrambled client's first frame is its login, whatever its command byte says.
    header[2] = static_cast<char>(CMD_LOGIN);
  } else if (wire::U8(header, 2) != CMD_LOGIN) {
    return Step::kClose;
  }
  auto user = std::make_unique<tlocal>();
  user->socket = std::move(pending.fd);
  user->ip = pending.ip;
  user->NATport = pending.remote_port;
  user->noCrypt = pending.state == kLoginAfterPlain;
  user->encrypted_in = pending.in_scrambled;
  user->encrypted_out = pending.out_scrambled;
  user->in_stream = pending.in_stream;
  user->out_stream = pending.out_stream;
  user->in_buffer = std::move(header);
  user->challenge = std::move(pending.challenge);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(user->socket.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    std::memcpy(&user->server_ip, &local.sin_addr, sizeof user->server_ip);
    user->server_port = ntohs(local.sin_port);
  }
  user_list_.push_back(std::move(user));
  return Step::kLeave;
}

std::string trouter::UnscramblePush(std::string_view payload) const {
  const std::string reversed{mylocalip_dword_.rbegin(), mylocalip_dword_.rend()};
  return scramble::D7(reversed, my_tcp_port_, payload);
}

bool trouter::handleR_push(Pending& pending, uint8_t command, std::string_view payload) {
  const size_t frame_size = payload.size() + kFrameHeaderSize;
  if (frame_size < kPushMin || frame_size > kPushMax) return false;
  const std::string request =
      command == kCmdScrambledPush ? UnscramblePush(payload) : std::string(payload);
  if (request.size() != payload.size()) return false;
  tlocal* target = user_da_ip(wire::U32(request, 0));
  if (target == nullptr) {
    std::memcpy(pending.reply, "0000", 4);
  } else {
    CheckSync();
    pending.reply[0] = 'U';
    pending.reply[1] = 'P';
    pending.reply[2] = static_cast<uint8_t>(target->NATport & 0xFF);
    pending.reply[3] = static_cast<uint8_t>(target->NATport >> 8);
    std::string push;
    wire::PutU32(push, pending.ip);
    push.append(request, 4, 2);
    push.append(request, 6, 20);
    push += '\0';
    push.append(request, 26, 8);
    send_back_user(*target, CMD_PUSH_REQUEST, push);
  }
  pending.state = kReplyBytes;
  return true;
}

bool trouter::handler_chat_push(Pending& pending, uint8_t command, std::string_view payload) {
  if (payload.size() < kChatPushMin || payload.size() > kChatPushMax) return false;
  const std::string request =
      command == kCmdScrambledChatPush ? UnscramblePush(payload) : std::string(payload);
  if (request.size() != payload.size()) return false;
  tlocal* target = user_da_ip(wire::U32(request, 0));
  if (target == nullptr) {
    std::memcpy(pending.reply, "0000", 4);
  } else {
    pending.reply[0] = 'U';
    pending.reply[1] = 'C';
    pending.reply[2] = static_cast<uint8_t>(target->NATport & 0xFF);
    pending.reply[3] = static_cast<uint8_t>(target->NATport >> 8);
    std::string push;
    wire::PutU32(push, pending.ip);
    push.append(request, 4, 22);
    send_back_user(*target, CMD_CHAT_PUSH, push);
  }
  pending.state = kReplyBytes;
  return true;
}

trouter::Step trouter::handler_remote_relaychat_request(Pending& pending,
                                                        std::string_view payload) {
  if (payload.size() < kRelayChatMin || payload.size() > kRelayChatMax) {
    Refuse(pending, 6);
    return Step::kKeep;
  }
  // An accepted request hands the connection to its relay.
  if (OpenRelay(pending, payload)) return Step::kLeave;
  Refuse(pending, 0);
  return Step::kKeep;
}

}  // namespace taliq::overlay::server
