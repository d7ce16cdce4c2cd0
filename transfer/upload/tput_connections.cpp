// The upload thread's connections: the listener, accepting, identification, kept and pushed
// connections, short replies and outgoing pushes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "foundation/socket_tcp_calls.h"
#include "overlay/address_policy.h"
#include "overlay/source_messages.h"
#include "platform/error_codes.h"
#include "transfer/peer/envelope.h"
#include "transfer/upload/tput.h"

namespace taliq::transfer::upload {
namespace {

constexpr size_t kReadSize = 1025;
constexpr int kBacklog = 16;
constexpr uint32_t kIdentifyTimeout = 15000;
constexpr uint32_t kFollowUpTimeout = 15000;
constexpr uint32_t kFlushTimeout = 25000;
constexpr uint32_t kPushTimeout = 15000;
// Compared with > against the connections already waiting, so 11 from one address can wait and the
// twelfth is closed.
constexpr size_t kMaxWaitingPerAddress = 10;
constexpr size_t kMaxWaitingWithRouter = 10;
constexpr size_t kMaxPendingPushes = 10;
constexpr uint32_t kPushInterval = 1000;


// Unsigned subtraction stays right across a wrap of the tick count: since 4294967290 and now 4
// give 10. A difference equal to the limit does not count as elapsed.
bool Elapsed(uint32_t now, uint32_t since, uint32_t ms) { return now - since > ms; }

// Ranges go out in blocks of at most 1,024 bytes: with Nagle's algorithm the last blocks of a
// range wait for the peer's delayed acknowledgement (about 40 ms a range) before they leave.
void SendWithoutDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

void tput::Close(Socket socket) {
  if (socket) socket->CloseSocket();
}

// One receive per call. An orderly close arrives as no bytes and no error code, and is turned into
// kErrorNotConnected so that callers see it as a failure.
int32_t tput::ReadSome(net::TTCPBlockSocket& socket) {
  char buffer[kReadSize];
  int32_t code = 0;
  const int32_t got = net::TCPSocket_RecvBuffer(socket.Socket(), buffer, kReadSize, code);
  if (code != 0) return code;
  if (got <= 0) return platform::kErrorNotConnected;
  socket.buffstr.append(buffer, static_cast<size_t>(got));
  return 0;
}

// Returns how many bytes went out, 0 when the socket can't take any now, and -1 when the
// connection has failed. Callers erase just the returned count, so a partial send goes on where it
// stopped. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
int32_t tput::SendSome(int fd, const void* data, size_t size) {
  const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent >= 0) return static_cast<int32_t>(sent);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// Each failure is reported to host_ and returns before accept_server_ is set; without it AcceptNew
// does nothing and Wait leaves the listener out.
void tput::Listen() {
  if (listen_port_ == 0) listen_port_ = host_->PeerPort();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    host_->ListenFailed(listen_port_, platform::kErrorBase + errno);
    return;
  }
  auto socket = std::make_unique<net::TTCPBlockSocket>();
  socket->AdoptSocket(fd);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listen_port_);
  if (::inet_pton(AF_INET, options_.bind_address.c_str(), &address.sin_addr) != 1) {
    host_->ListenFailed(listen_port_, platform::kErrorBase + EINVAL);
    return;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    host_->ListenFailed(listen_port_, platform::kErrorBase + errno);
    return;
  }
  socklen_t size = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  const uint16_t bound = ntohs(address.sin_port);
  // A port chosen by the system is kept for good, so the node announces what it listens on.
  if (listen_port_ == 0) host_->StorePeerPort(bound);
  listen_port_ = bound;
  accept_server_ = std::move(socket);
  listener_ready_ = true;
  listening_port_ = bound;
}

// The accepting loop empties the backlog and ends when accept4 has nothing more to give or fails,
// which the non-blocking listener makes possible. The flag is cleared first and set again by Wait.
void tput::AcceptNew() {
  if (!accept_server_ || !listener_ready_) return;
  listener_ready_ = false;
  for (;;) {
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    const int fd = ::accept4(accept_server_->Socket(), reinterpret_cast<sockaddr*>(&address),
                             &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto socket = std::make_unique<net::TTCPBlockSocket>();
    socket->AdoptSocket(fd);
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof(dotted));
    socket->ip = dotted;
    const uint32_t ip = address.sin_addr.s_addr;
    const size_t same = static_cast<size_t>(std::count_if(
        lista_sockets_accepted_.begin(), lista_sockets_accepted_.end(),
        [&](const Socket& s) { return s->ip == socket->ip; }));
    // The supernode question goes to the main thread, so it is asked only when it decides.
    if (overlay::isAntiP2PIP(ip) || same > kMaxWaitingPerAddress ||
        (lista_sockets_accepted_.size() >= kMaxWaitingWithRouter && host_->RunsSupernode())) {
      Close(std::move(socket));
      continue;
    }
    SendWithoutDelay(fd);
    socket->port = 0;
    socket->tag = tempo_;
    lista_sockets_accepted_.push_back(std::move(socket));
  }
}

// Each read restarts the time limit, so it bounds silence and not the whole exchange. It is
// checked before reading: bytes that arrive too late are not looked at.
tput::Intake tput::ReadWithin(net::TTCPBlockSocket& socket, uint32_t timeout, size_t max_bytes) {
  if (Elapsed(tempo_, socket.tag, timeout)) return Intake::kDrop;
  const int32_t code = ReadSome(socket);
  if (code == platform::kErrorWouldBlock) return Intake::kNothing;
  if (code != 0 || socket.buffstr.size() > max_bytes) return Intake::kDrop;
  socket.tag = tempo_;
  return Intake::kRead;
}

// A connection that stays moves i on. Taking one out shifts the next into position i, so i must
// then stay put or that one would be passed over.
void tput::Identify() {
  for (size_t i = 0; i < lista_sockets_accepted_.size();) {
    net::TTCPBlockSocket& socket = *lista_sockets_accepted_[i];
    auto take = [&] {
      Socket owned = std::move(lista_sockets_accepted_[i]);
      lista_sockets_accepted_.erase(lista_sockets_accepted_.begin() + static_cast<long>(i));
      return owned;
    };
    const Intake intake = ReadWithin(socket, kIdentifyTimeout, peer::kMaxIdentificationBytes);
    if (intake == Intake::kNothing) {
      ++i;
      continue;
    }
    if (intake == Intake::kDrop) {
      Close(take());
      continue;
    }
    const peer::Identified what = peer::IdentifyFirstBytes(socket.buffstr);
    switch (what.kind) {
      case peer::FirstBytes::kWait:
        ++i;
        break;
      case peer::FirstBytes::kClose:
        Close(take());
        break;
      case peer::FirstBytes::kRequest: {
        Socket owned = take();
        // what.inner is still read after this, so inner must hold its own bytes and not point into
        // buffstr.
        owned->buffstr.clear();
        Answer(std::move(owned), what.inner, false);
        break;
      }
      case peer::FirstBytes::kPushedText:
        host_->HandPushed(take());
        break;
      case peer::FirstBytes::kPushGreeting: {
        Socket owned = take();
        auto text = peer::PushGreetingText(std::string_view(what.inner).substr(1));
        if (!text) {
          Close(std::move(owned));
          break;
        }
        owned->buffstr = std::move(*text);
        host_->HandPushed(std::move(owned));
        break;
      }
      case peer::FirstBytes::kBitTorrent: {
        Socket owned = take();
        if (owned->ip == settings_.localip) {
          Close(std::move(owned));
        } else {
          host_->HandBitTorrent(std::move(owned));
        }
        break;
      }
    }
  }
}

void tput::ServeFollowUps(std::vector<Socket>& list, bool granted) {
  for (size_t i = 0; i < list.size();) {
    net::TTCPBlockSocket& socket = *list[i];
    // A range read ahead for the connection goes to its reply when that is the one expected,
    // and is let go otherwise.
    auto take = [&] {
      Socket owned = std::move(list[i]);
      list.erase(list.begin() + static_cast<long>(i));
      return owned;
    };
    const Intake intake =
        ReadWithin(socket, kFollowUpTimeout, std::numeric_limits<size_t>::max());
    if (intake == Intake::kNothing) {
      ++i;
      continue;
    }
    if (intake == Intake::kDrop) {
      // Done before the close, as next_ranges_ is keyed by the socket's address: an entry left
      // behind could be taken for that of a later connection allocated at the same address.
      DropExpected(&socket);
      Close(take());
      continue;
    }
    const peer::Identified what = peer::IdentifyFollowUp(socket.buffstr);
    if (what.kind == peer::FirstBytes::kWait) {
      ++i;
    } else if (what.kind == peer::FirstBytes::kRequest) {
      Socket owned = take();
      owned->buffstr.clear();
      const net::TTCPBlockSocket* const connection = owned.get();
      Answer(std::move(owned), what.inner, granted);
      // FileReply uses up the entry through TakeExpected; this removes the one left over when the
      // request got some other reply, such as busy or metadata.
      DropExpected(connection);
    } else {
      DropExpected(&socket);
      Close(take());
    }
  }
}

// tag is not renewed by sending, so unless a send fails first, a connection is closed on the first
// pass more than 25,000 ticks after ShortReply set it. A finished reply stays in the list until
// then, which leaves the peer time to read it.
void tput::FlushShortReplies() {
  for (size_t i = 0; i < socketstoFlush_.size();) {
    net::TTCPBlockSocket& socket = *socketstoFlush_[i];
    bool close = Elapsed(tempo_, socket.tag, kFlushTimeout);
    if (!close && !socket.buffstr.empty()) {
      const int32_t sent = SendSome(socket.Socket(), socket.buffstr.data(), socket.buffstr.size());
      if (sent < 0) {
        close = true;
      } else {
        socket.buffstr.erase(0, static_cast<size_t>(sent));
      }
    }
    if (close) {
      Close(std::move(socketstoFlush_[i]));
      socketstoFlush_.erase(socketstoFlush_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

// Starts one push at most. A request is taken from host_ only once the limits allow it; one that
// fails the checks is used up but doesn't start the interval, as last_push_ is set after them.
void tput::StartPush() {
  if (pushes_out_.size() >= kMaxPendingPushes) return;
  // Elapsed is strict, so 999 is passed to allow a push exactly 1,000 after the last one.
  // pushed_once_ lets the first push through whatever last_push_ holds.
  if (pushed_once_ && !Elapsed(tempo_, last_push_, kPushInterval - 1)) return;
  std::optional<PushRequest> request = host_->TakePushRequest();
  if (!request) return;
  if (overlay::isAntiP2PIP(request->ip) || overlay::ip_firewalled(request->ip) ||
      host_->IsBanned(request->ip) || request->port == 0 || request->sha1.size() < 20) {
    return;
  }
  auto push = std::make_unique<Tpush_out>(tempo_);
  // Stored now and sent by RunPushes once the connection is up. Proxy and local address are set
  // before Connect, since they decide how it is made.
  push->socket->buffstr = overlay::get_out_push_string(request->sha1, request->token);
  host_->AssignProxy(*push->socket);
  // A downloader takes a pushed connection that seems to come from its own address for one
  // of its own: a node bound to an address of its own connects from it.
  if (options_.bind_address != "0.0.0.0") push->socket->Bind(options_.bind_address, "0");
  push->socket->Connect(overlay::ipint_to_dotstring(request->ip), std::to_string(request->port));
  pushed_once_ = true;
  last_push_ = tempo_;
  pushes_out_.push_back(std::move(push));
}

// Moves each push through connecting and sending to pushedRequests_, where ServeFollowUps awaits
// the peer's request on the same connection. The tag is left alone meanwhile, so one limit covers
// connecting and sending together.
void tput::RunPushes() {
  for (size_t i = 0; i < pushes_out_.size();) {
    Tpush_out& push = *pushes_out_[i];
    net::TTCPBlockSocket& socket = *push.socket;
    bool drop = Elapsed(tempo_, socket.tag, kPushTimeout);
    bool done = false;
    if (!drop && !push.connected) {
      const int32_t code = net::TCPSocket_ISConnected(socket);
      if (code == 0) {
        push.connected = true;
        SendWithoutDelay(socket.Socket());
      } else if (code != platform::kErrorWouldBlock) {
        drop = true;
      }
    }
    if (!drop && push.connected) {
      const int32_t sent = SendSome(socket.Socket(), socket.buffstr.data(), socket.buffstr.size());
      if (sent < 0) {
        drop = true;
      } else {
        socket.buffstr.erase(0, static_cast<size_t>(sent));
        done = socket.buffstr.empty();
      }
    }
    if (drop || done) {
      Socket owned = std::move(push.socket);
      pushes_out_.erase(pushes_out_.begin() + static_cast<long>(i));
      if (done) {
        owned->buffstr.clear();
        // Starts the follow-up time limit afresh; the time spent on connecting does not count.
        owned->tag = tempo_;
        pushedRequests_.push_back(std::move(owned));
      } else {
        Close(std::move(owned));
      }
    } else {
      ++i;
    }
  }
}

namespace {

// Read-readiness entries for the connections of `list`.
void AddReadable(const std::vector<std::unique_ptr<net::TTCPBlockSocket>>& list,
                 std::vector<pollfd>& fds) {
  for (const auto& socket : list) {
    if (socket && socket->Socket() >= 0) fds.push_back({socket->Socket(), POLLIN, 0});
  }
}

bool AnyReadable(const std::vector<std::unique_ptr<net::TTCPBlockSocket>>& list) {
  std::vector<pollfd> fds;
  AddReadable(list, fds);
  // A timeout of 0 makes this a look without waiting. Hang-ups and errors count as readable too,
  // so broken connections reach the code that drops them; a failed poll counts as nothing ready.
  return !fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0;
}

}  // namespace

// Idle connections held a slot while they waited, as Answer counts IdleUploads_, so they pass the
// slot check; pushed ones hold none and compete for one.
void tput::ServeReadyConnections() {
  if (AnyReadable(lista_sockets_accepted_)) Identify();
  if (AnyReadable(IdleUploads_)) ServeFollowUps(IdleUploads_, true);
  if (AnyReadable(pushedRequests_)) ServeFollowUps(pushedRequests_, false);
}

void tput::Wait(uint32_t ms) {
  std::vector<pollfd>& fds = wait_fds_;
  fds.clear();
  // Only ever readable once the stop is asked for: the stop itself then ends the loop.
  if (stop_fd_ >= 0) fds.push_back({stop_fd_, POLLIN, 0});
  if (Terminated()) return;
  // The position in fds depends on which descriptors came before, so it is noted here for reading
  // revents later; SIZE_MAX marks one that was not added.
  const size_t listener = accept_server_ ? fds.size() : SIZE_MAX;
  if (accept_server_) fds.push_back({accept_server_->Socket(), POLLIN, 0});
  const size_t udp = udp_socket_ >= 0 ? fds.size() : SIZE_MAX;
  if (udp_socket_ >= 0) fds.push_back({udp_socket_, POLLIN, 0});
  AddReadable(lista_sockets_accepted_, fds);
  AddReadable(IdleUploads_, fds);
  AddReadable(pushedRequests_, fds);
  const bool limited = settings_.upload_bandwidth > 0;
  for (const auto& up : lista_upload_) {
    if (!up->socket || up->isUDP) continue;
    // A stalled upload waits for its reader and not for its socket: a socket ready to write would
    // make poll return at once, over and over, with nothing to send.
    if (stalled_.count(up.get()) != 0) {
      if (auto reader = readers_.find(up.get()); reader != readers_.end()) {
        fds.push_back({reader->second->wake_fd(), POLLIN, 0});
      }
      continue;
    }
    // With a bandwidth limit the bytes go out on the 100 ms budget, not on readiness.
    if (!up->SentHeader || !limited) fds.push_back({up->socket->Socket(), POLLOUT, 0});
  }
  // Set first: when poll fails or there is nothing to poll, both stay true and the sockets are
  // tried anyway.
  listener_ready_ = udp_ready_ = true;
  if (fds.empty()) {
    Sleep(ms);
    return;
  }
  if (::poll(fds.data(), fds.size(), static_cast<int>(ms)) < 0) return;
  if (listener != SIZE_MAX) listener_ready_ = fds[listener].revents != 0;
  if (udp != SIZE_MAX) udp_ready_ = fds[udp].revents != 0;
}

}  // namespace taliq::transfer::upload
