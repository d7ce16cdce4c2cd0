// Real SOCKS proxies and loopback peers for the socket layer's tests.
//
// ServerProcess starts a Debian proxy (microsocks, danted) on 127.0.0.1 and
// a free port as a child in the foreground and kills it in its destructor,
// so a failing test never leaves it running. EchoServer is a loopback
// target that echoes every byte, optionally greeting each client first.
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_SOCKS_SERVERS_H_
#define TALIQ_TESTS_SERVERS_SOCKS_SERVERS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace taliq::test {

// A port on 127.0.0.1 that was free a moment ago.
inline uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t size = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A listening TCP handle on 127.0.0.1 and a free port; -1 on failure.
inline int ListenLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t size = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  port = ntohs(a.sin_port);
  return fd;
}

// True when something accepts connections on 127.0.0.1:port.
inline bool PortAnswers(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

// A child process that serves on 127.0.0.1:port until the object dies.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts `argv` (argv[0] is the program's path) and waits up to 10 s for
  // the port to answer. Returns an empty text or what went wrong.
  std::string Start(const std::vector<std::string>& argv, uint16_t port) {
    if (access(argv[0].c_str(), X_OK) != 0) {
      return argv[0] + " is not installed (the CI installs it; apt-get install it here)";
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return "cannot start " + argv[0];
    }
    port_ = port;
    for (int i = 0; i < 1000; ++i) {
      if (PortAnswers(port)) return "";
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return argv[0] + " exited before serving";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return argv[0] + " did not answer on its port";
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// microsocks on a free port; with a user name it requires RFC 1929 login.
inline std::string StartMicrosocks(ServerProcess& server, const std::string& user = "",
                                   const std::string& password = "") {
  const uint16_t port = FreeLoopbackPort();
  std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                   std::to_string(port)};
  if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
  return server.Start(argv, port);
}

// danted (SOCKS4 and SOCKS5 without authentication) on a free port, with its
// configuration and log in `folder`.
inline std::string StartDanted(ServerProcess& server, const std::filesystem::path& folder) {
  const uint16_t port = FreeLoopbackPort();
  const std::filesystem::path config = folder / "danted.conf";
  std::ofstream out(config);
  out << "logoutput: " << (folder / "danted.log").string() << "\n"
      << "internal: 127.0.0.1 port = " << port << "\n"
      << "external: 127.0.0.1\n"
      << "clientmethod: none\n"
      << "socksmethod: none\n"
      << "user.privileged: root\n"
      << "user.unprivileged: nobody\n"
      << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
      << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  protocol: tcp\n}\n";
  out.close();
  return server.Start({"/usr/sbin/danted", "-f", config.string(), "-N", "1"}, port);
}

// A loopback target that echoes every byte of every client, each on its own
// thread; with a greeting it sends that first.
class EchoServer {
 public:
  explicit EchoServer(std::string greeting = "") : greeting_(std::move(greeting)) {
    listener_ = ListenLoopback(port_);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~EchoServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread& t : clients_) t.join();
    ::close(listener_);
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      clients_.emplace_back([this, client] { Serve(client); });
    }
  }

  void Serve(int client) {
    if (!greeting_.empty()) ::send(client, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    char data[65536];
    while (!stop_) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(client, data, sizeof(data), 0);
      if (got <= 0) break;
      ssize_t done = 0;
      while (done < got) {
        const ssize_t sent = ::send(client, data + done, got - done, MSG_NOSIGNAL);
        if (sent <= 0) break;
        done += sent;
      }
    }
    ::close(client);
  }

  std::string greeting_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> clients_;
};

// Polls TCPSocket_ISConnected-style `poll` every 2 ms until it gives
// something other than 11 or `limit_ms` pass; returns the last code.
template <typename Poll>
int32_t PollUntilDone(Poll poll, int limit_ms = 10000) {
  int32_t code = 11;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    code = poll();
    if (code != 11) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return code;
}

// `size` bytes of a fixed pseudo-random pattern.
inline std::string PatternBytes(size_t size, uint32_t seed = 1) {
  std::string data(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

// Sends all of `data` on a raw handle, blocking or not; false on failure.
inline bool SendAllRaw(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_SOCKS_SERVERS_H_
