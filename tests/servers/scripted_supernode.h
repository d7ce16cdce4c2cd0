// ScriptedSupernode: a supernode that a test scripts, for the leaf's link thread and any other
// client of the overlay codec. It listens on a loopback address (127.0.0.2 by default) and a
// free port and runs the test's script on its own thread for each connection. The script
// reads the greeting, writes a handshake reply (whole, split into pieces, with pauses), decodes
// the login field by field, sends frames through the link's cipher and reads the leaf's frames;
// every frame read after the login is recorded, deciphered, with its connection's number.
//
// LeafUnderTest is the other end: a real node with the real link thread, for tests of either
// side.
//
// Thread safety: construct and destroy on the test's thread; the destructor stops every script
// (each read gives up once the server stops) and joins the threads. The recorded frames and
// logins are read from any thread.
#ifndef TALIQ_TESTS_SERVERS_SCRIPTED_SUPERNODE_H_
#define TALIQ_TESTS_SERVERS_SCRIPTED_SUPERNODE_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/process.h"
#include "foundation/socket_interface.h"
#include "foundation/tnet.h"
#include "overlay/commands.h"
#include "overlay/link/install.h"
#include "overlay/node.h"
#include "overlay/address_policy.h"
#include "overlay/handshake.h"
#include "overlay/login.h"
#include "overlay/packet.h"
#include "overlay/payloads.h"

namespace taliq::test {

using namespace std::chrono_literals;

struct RecordedFrame {
  int connection = 0;
  uint8_t command = 0;
  std::string payload;  // deciphered
};

class ScriptedSupernode;

// One accepted connection, handed to the script on the connection's thread.
class ScriptedConnection {
 public:
  ScriptedConnection(ScriptedSupernode& server, int fd, int index, std::stop_token stop)
      : server_(server), fd_(fd), index_(index), stop_(std::move(stop)) {}

  int index() const { return index_; }
  int fd() const { return fd_; }
  bool closed() const { return closed_; }

  // Exactly `count` bytes within `limit`; false when the leaf closed, the limit passed or the
  // server stops (what arrived stays buffered for the next read).
  bool ReadExactly(size_t count, std::string* out, std::chrono::milliseconds limit = 10s) {
    if (!Fill(count, std::chrono::steady_clock::now() + limit)) return false;
    out->assign(pending_, 0, count);
    pending_.erase(0, count);
    return true;
  }

  // Until at least `count` bytes are buffered; false on close, deadline or stop.
  bool Fill(size_t count, std::chrono::steady_clock::time_point deadline) {
    while (pending_.size() < count) {
      if (closed_ || stop_.stop_requested() || std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        closed_ = true;
        return false;
      }
      pending_.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

  // Whether the leaf closed the connection within `limit` (reading and dropping what comes).
  bool WaitClosed(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_ && !stop_.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) closed_ = true;
    }
    return closed_;
  }

  bool ReadGreeting() {
    std::string greeting;
    return ReadExactly(overlay::kGreeting.size(), &greeting) && greeting == overlay::kGreeting;
  }

  // Writes `bytes` in pieces of `piece` bytes (0: whole) with `pause` after each piece.
  bool Write(std::string_view bytes, size_t piece = 0, std::chrono::milliseconds pause = 0ms) {
    if (piece == 0) piece = bytes.size();
    while (!bytes.empty()) {
      const std::string_view part = bytes.substr(0, piece);
      size_t done = 0;
      while (done < part.size()) {
        const ssize_t sent = ::send(fd_, part.data() + done, part.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
      }
      bytes.remove_prefix(part.size());
      if (!bytes.empty() && pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return true;
  }

  // Writes the handshake reply (scrambled under the server's port) and takes its cipher.
  bool SendReply(const overlay::HandshakeReply& reply, size_t piece = 0,
                 std::chrono::milliseconds pause = 0ms);

  // Reads the login frame and decodes it with this link's cipher; `proof_size` is 23 after a
  // "3" reply. The decoded fields are also recorded on the server.
  bool ReadLogin(overlay::LoginFields* fields, size_t proof_size = overlay::kPlainProofSize);

  // Sends `command` with its plain `payload` through this link's cipher.
  bool SendFrame(uint8_t command, std::string_view payload) {
    return Write(cipher.LinkFrame(command, payload));
  }

  // The usual opening: greeting, an "8" reply (fc 7, sc 0x1234), the login and the login
  // acknowledgement. False when any step fails.
  bool Establish(uint8_t kind = overlay::REPLY_NORMAL) {
    overlay::HandshakeReply reply;
    reply.kind = kind;
    reply.challenge = std::string(overlay::kChallengeSize, 'c');
    reply.fc = 7;
    reply.sc = 0x1234;
    overlay::LoginFields login;
    return ReadGreeting() && SendReply(reply) &&
           ReadLogin(&login, kind == overlay::REPLY_OLD_PROTOCOL ? overlay::kOldProofSize
                                                                 : overlay::kPlainProofSize) &&
           SendFrame(overlay::CMD_LOGIN_ACK, overlay::BuildLoginAck());
  }

  // Reads one frame and records it; false on close, time-out or stop.
  bool ReadFrame(RecordedFrame* frame, std::chrono::milliseconds limit = 10s);

  // Reads and records frames, and sends the frames the test posts (ScriptedSupernode::Post),
  // until the leaf closes, the limit passes or the server stops.
  void Serve(std::chrono::milliseconds limit = 60s);

  bool stopping() const { return stop_.stop_requested(); }

  overlay::LinkCipher cipher = overlay::LinkCipher::Plain();

 private:
  ScriptedSupernode& server_;
  int fd_;
  int index_;
  std::stop_token stop_;
  bool closed_ = false;
  std::string pending_;
};

class ScriptedSupernode {
 public:
  using Script = std::function<void(ScriptedConnection&)>;

  // Listens on `address` and a free port; `receive_buffer` (bytes, 0: the system's) sets the
  // accepted sockets' SO_RCVBUF, for a peer that reads slowly.
  explicit ScriptedSupernode(Script script, std::string address = "127.0.0.2",
                             int receive_buffer = 0)
      : script_(std::move(script)), address_(std::move(address)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receive_buffer > 0) {
      ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      return;
    }
    socklen_t size = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::jthread([this](std::stop_token stop) { Accept(stop); });
  }

  ~ScriptedSupernode() {
    acceptor_.request_stop();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::jthread> sessions;
    {
      std::lock_guard lock(mutex_);
      sessions.swap(sessions_);
    }
    for (auto& session : sessions) session.request_stop();
    sessions.clear();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  bool listening() const { return listen_fd_ >= 0; }
  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  // The cache line of this server for the node's bootstrap text.
  std::string BootstrapLine() const { return address_ + " " + std::to_string(port_) + " 0 0 0 0 0 0 \r\n"; }

  int connections() const { return accepted_.load(); }
  std::vector<RecordedFrame> Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<RecordedFrame> Frames(uint8_t command) const {
    std::vector<RecordedFrame> found;
    for (RecordedFrame& frame : Frames()) {
      if (frame.command == command) found.push_back(std::move(frame));
    }
    return found;
  }
  std::vector<overlay::LoginFields> Logins() const {
    std::lock_guard lock(mutex_);
    return logins_;
  }

  // Queues a frame for every connection that is in Serve; any thread.
  void Post(uint8_t command, std::string payload) {
    std::lock_guard lock(mutex_);
    posted_.emplace_back(command, std::move(payload));
  }
  std::vector<std::pair<uint8_t, std::string>> TakePosted() {
    std::lock_guard lock(mutex_);
    return std::exchange(posted_, {});
  }

  void Record(RecordedFrame frame) {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
  }
  void RecordLogin(const overlay::LoginFields& login) {
    std::lock_guard lock(mutex_);
    logins_.push_back(login);
  }

 private:
  void Accept(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int index = accepted_++;
      std::lock_guard lock(mutex_);
      sessions_.emplace_back([this, fd, index](std::stop_token session_stop) {
        ScriptedConnection connection(*this, fd, index, session_stop);
        script_(connection);
        ::close(fd);
      });
    }
  }

  Script script_;
  std::string address_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::vector<RecordedFrame> frames_;
  std::vector<overlay::LoginFields> logins_;
  std::vector<std::pair<uint8_t, std::string>> posted_;
  std::vector<std::jthread> sessions_;
  std::jthread acceptor_;
};

inline bool ScriptedConnection::SendReply(const overlay::HandshakeReply& reply, size_t piece,
                                          std::chrono::milliseconds pause) {
  cipher = reply.kind == overlay::REPLY_PLAIN ? overlay::LinkCipher::Plain()
                                              : overlay::LinkCipher(reply.fc, reply.sc);
  return Write(overlay::BuildHandshakeReply(reply, server_.port()), piece, pause);
}

inline bool ScriptedConnection::ReadLogin(overlay::LoginFields* fields, size_t proof_size) {
  std::string header;
  std::string payload;
  if (!ReadExactly(overlay::kFrameHeaderSize, &header)) return false;
  const size_t length = static_cast<uint8_t>(header[0]) | static_cast<uint8_t>(header[1]) << 8;
  if (header[2] != overlay::CMD_LOGIN || !ReadExactly(length, &payload)) return false;
  if (overlay::ReadLoginPayload(cipher.Decipher(payload), proof_size, fields) !=
      overlay::WireError::kOk) {
    return false;
  }
  server_.RecordLogin(*fields);
  return true;
}

inline void ScriptedConnection::Serve(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  RecordedFrame frame;
  while (!stop_.stop_requested() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& [command, payload] : server_.TakePosted()) {
      if (!SendFrame(command, payload)) return;
    }
    if (!ReadFrame(&frame, 20ms) && closed_) return;
  }
}

inline bool ScriptedConnection::ReadFrame(RecordedFrame* frame, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!Fill(overlay::kFrameHeaderSize, deadline)) return false;
  const size_t length = static_cast<uint8_t>(pending_[0]) | static_cast<uint8_t>(pending_[1]) << 8;
  if (!Fill(overlay::kFrameHeaderSize + length, std::max(deadline, std::chrono::steady_clock::now() + 10s))) {
    return false;
  }
  frame->connection = index_;
  frame->command = static_cast<uint8_t>(pending_[2]);
  const std::string_view payload = std::string_view(pending_).substr(overlay::kFrameHeaderSize, length);
  frame->payload = frame->command == overlay::CMD_SHARED_FILE_LIST ? std::string(payload)
                                                                    : cipher.Decipher(payload);
  pending_.erase(0, overlay::kFrameHeaderSize + length);
  server_.Record(*frame);
  return true;
}

// A leaf under test: a real node over its own process object with the real link thread,
// sockets bound to `bind_address` (127.0.0.3), the internet flag set, no start pauses, and
// clocks that run with the real ones plus offsets the test moves (so a test jumps past a
// time-out instead of waiting for it). The test's thread must be the main thread of an
// installed main-thread loop, and runs it while it waits.
class LeafUnderTest {
 public:
  struct Options {
    std::string nodes_text;
    tuid* store = nullptr;
    std::string bind_address = "127.0.0.3";
    std::function<uint32_t()> share_scans = [] { return 0u; };
    int32_t send_buffer = 0;
  };

  explicit LeafUnderTest(Options options) : options_(std::move(options)) {
    net::InitSocketInterface("");
    process_.net = std::make_unique<net::tnet>();
    process_.net->InternetConnectionOK = true;
    overlay::NodeOptions node_options;
    node_options.clocks.tick = [this] { return TThread::GetTickCount() + tick_offset_.load(); };
    node_options.clocks.unix_now = [this] {
      return static_cast<uint32_t>(std::time(nullptr)) + unix_offset_.load();
    };
    node_options.host_name = [] { return std::string("lab"); };
    node_options.resolve = [](const std::string&) {
      return std::vector<std::string>{"127.0.0.3"};
    };
    node_options.store = options_.store;
    node_options.nodes_text = options_.nodes_text;
    node_options.device_id = "00112233AABBCCDD";
    node_ = std::make_unique<overlay::tzelk>(process_, std::move(node_options));
    overlay::LinkOptions link;
    link.bind_address = options_.bind_address;
    link.start_pause_ms = 0;
    link.init_pause_ms = 0;
    link.share_scans = options_.share_scans;
    link.send_buffer = options_.send_buffer;
    overlay::InstallSupernodeLink(*node_, std::move(link));
  }

  ~LeafUnderTest() { Stop(); }

  // The node's connect steps: the link thread starts.
  void Start() {
    node_->connect();
    node_->init_network_threads();
    node_->init_network_lists();
    node_->mysupernodes_create();
    node_->create_network_lists();
    node_->create_network_threads();
    node_->start_network_threads();
  }
  // The node's disconnect: the link thread ends and is freed. Main thread.
  void Stop() {
    if (node_) node_->disconnect();
  }

  overlay::tzelk& node() { return *node_; }
  tprocess& process() { return process_; }
  overlay::tpeer* peer() { return static_cast<overlay::tpeer*>(process_.peer); }
  void AdvanceTick(uint32_t ms) { tick_offset_ += ms; }
  void AdvanceUnix(uint32_t seconds) { unix_offset_ += seconds; }
  // Adds `address`:`port` to the node's supernode cache.
  void AddCandidate(const std::string& address, uint16_t port) {
    node_->aval_nodes()->peers_add_candidate(overlay::dotstring_to_ipint(address), port);
  }

 private:
  Options options_;
  std::atomic<uint32_t> tick_offset_{0};
  std::atomic<uint32_t> unix_offset_{0};
  tprocess process_;
  std::unique_ptr<overlay::tzelk> node_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_SCRIPTED_SUPERNODE_H_
