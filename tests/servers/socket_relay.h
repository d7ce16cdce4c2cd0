// SocketRelay: a TCP relay between leaves and a supernode, for tests that watch or tamper with
// the bytes of the links. It listens on `address`:`port`, connects each accepted connection to
// the supernode, forwards both ways on a thread of its own and records every frame of both
// directions with the time it passed. The leaves' links are plain once the supernode answered
// their greeting with "<", so every record on the wire is a whole frame [u16 LE length]
// [command][payload]; the test may change a frame toward a leaf before it passes, or write one
// of its own to a leaf.
//
// A supernode behind the relay must take the relay's address as its own public address (the
// leaves' login proofs name the address they dialled); the relay keeps the supernode's port.
//
// Thread safety: the public members may be called from the test's thread while the relay runs.
#ifndef TALIQ_TESTS_SERVERS_SOCKET_RELAY_H_
#define TALIQ_TESTS_SERVERS_SOCKET_RELAY_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace taliq::test {

class SocketRelay {
 public:
  struct Frame {
    std::string leaf;  // the leaf's address
    bool to_leaf = false;
    uint8_t command = 0;
    std::string payload;
    // When the relay had the whole frame.
    std::chrono::steady_clock::time_point at;
  };
  using Edit = std::function<bool(std::string& payload)>;

  SocketRelay(const std::string& address, uint16_t port, const std::string& target,
              uint16_t target_port)
      : target_(target), target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
          ::listen(listener_, 16) == 0;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~SocketRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    for (auto& pair : pairs_) {
      ::close(pair->leaf_fd);
      ::close(pair->server_fd);
    }
  }
  SocketRelay(const SocketRelay&) = delete;
  SocketRelay& operator=(const SocketRelay&) = delete;

  bool ok() const { return ok_; }

  // Every byte that crossed the relay so far, both ways, all connections.
  std::string Seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::vector<Frame> Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  // Frames of `command` toward (`to_leaf`) or from `leaf`.
  std::vector<Frame> Frames(const std::string& leaf, bool to_leaf, uint8_t command) const {
    std::vector<Frame> out;
    for (const Frame& frame : Frames()) {
      if (frame.leaf == leaf && frame.to_leaf == to_leaf && frame.command == command) {
        out.push_back(frame);
      }
    }
    return out;
  }
  // `edit` sees each later frame of `command` toward `leaf` until it returns true (it changed
  // that one).
  void EditNext(const std::string& leaf, uint8_t command, Edit edit) {
    std::lock_guard<std::mutex> lock(mutex_);
    edits_.push_back({leaf, command, std::move(edit)});
  }
  // Writes `frame` to the last connection of `leaf` as if the supernode sent it; false when
  // there is none.
  bool InjectToLeaf(const std::string& leaf, const std::string& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it) {
      if ((*it)->leaf == leaf && !(*it)->closed) return SendAll((*it)->leaf_fd, frame);
    }
    return false;
  }

 private:
  struct Pair {
    int leaf_fd = -1;
    int server_fd = -1;
    std::string leaf;
    std::string from_leaf;  // bytes not yet a whole frame
    std::string to_leaf;
    bool closed = false;
  };
  struct PendingEdit {
    std::string leaf;
    uint8_t command;
    Edit edit;
  };

  static bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EAGAIN) {
        pollfd wait{fd, POLLOUT, 0};
        ::poll(&wait, 1, 100);
        continue;
      }
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  void Accept() {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int leaf = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (leaf < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target_port_);
    ::inet_pton(AF_INET, target_.c_str(), &to.sin_addr);
    if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(server);
      ::close(leaf);
      return;
    }
    auto pair = std::make_unique<Pair>();
    pair->leaf_fd = leaf;
    pair->server_fd = server;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    pair->leaf = text;
    std::lock_guard<std::mutex> lock(mutex_);
    pairs_.push_back(std::move(pair));
  }

  // Takes the whole frames off `buffer`, records them (and edits those toward the leaf), and
  // returns their bytes to forward.
  std::string TakeFrames(Pair& pair, std::string& buffer, bool to_leaf) {
    std::string out;
    while (buffer.size() >= 3) {
      const size_t length =
          static_cast<uint8_t>(buffer[0]) | (static_cast<uint8_t>(buffer[1]) << 8);
      if (buffer.size() < 3 + length) break;
      Frame frame{pair.leaf, to_leaf, static_cast<uint8_t>(buffer[2]), buffer.substr(3, length),
                  std::chrono::steady_clock::now()};
      buffer.erase(0, 3 + length);
      std::lock_guard<std::mutex> lock(mutex_);
      if (to_leaf) {
        for (auto it = edits_.begin(); it != edits_.end(); ++it) {
          if (it->leaf == pair.leaf && it->command == frame.command && it->edit(frame.payload)) {
            edits_.erase(it);
            break;
          }
        }
      }
      std::string bytes;
      bytes += static_cast<char>(frame.payload.size() & 0xFF);
      bytes += static_cast<char>(frame.payload.size() >> 8);
      bytes += static_cast<char>(frame.command);
      bytes += frame.payload;
      seen_ += bytes;
      out += bytes;
      frames_.push_back(std::move(frame));
    }
    return out;
  }

  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      std::vector<Pair*> order;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& pair : pairs_) {
          if (pair->closed) continue;
          fds.push_back({pair->leaf_fd, POLLIN, 0});
          fds.push_back({pair->server_fd, POLLIN, 0});
          order.push_back(pair.get());
        }
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents != 0) Accept();
      for (size_t i = 0; i < order.size(); ++i) {
        Pair& pair = *order[i];
        for (const bool to_leaf : {false, true}) {
          const pollfd& fd = fds[1 + 2 * i + (to_leaf ? 1 : 0)];
          if (fd.revents == 0) continue;
          char chunk[65536];
          const ssize_t got = ::recv(fd.fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (got <= 0) {
            if (got < 0 && errno == EAGAIN) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            pair.closed = true;
            ::shutdown(pair.leaf_fd, SHUT_RDWR);
            ::shutdown(pair.server_fd, SHUT_RDWR);
            break;
          }
          std::string& buffer = to_leaf ? pair.to_leaf : pair.from_leaf;
          buffer.append(chunk, static_cast<size_t>(got));
          const std::string out = TakeFrames(pair, buffer, to_leaf);
          if (out.empty()) continue;
          // Writes toward a leaf share the lock with InjectToLeaf, so frames never interleave.
          std::lock_guard<std::mutex> lock(mutex_);
          SendAll(to_leaf ? pair.leaf_fd : pair.server_fd, out);
        }
      }
    }
  }

  std::string target_;
  uint16_t target_port_;
  int listener_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Pair>> pairs_;
  std::vector<PendingEdit> edits_;
  std::vector<Frame> frames_;
  std::string seen_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_SOCKET_RELAY_H_
