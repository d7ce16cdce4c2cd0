// A small scripted HTTP server for tests: it listens on a loopback address and a free port
// and answers each connection with the reply its handler makes from the request head (the
// bytes up to the empty line). A handler that returns no reply leaves the connection open
// and silent until the server stops, for clients that must time out.
//
// Threads: one accept thread; the handler runs on it. Stop (or the destructor) closes every
// connection and joins the thread, also when the test fails.
#ifndef TALIQ_TESTS_SERVERS_HTTP_TEST_SERVER_H_
#define TALIQ_TESTS_SERVERS_HTTP_TEST_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace taliq::test {

class HttpTestServer {
 public:
  // The reply for one request head; nullopt keeps the connection silent.
  using Handler = std::function<std::optional<std::string>(const std::string& request)>;

  explicit HttpTestServer(Handler handler, const char* address = "127.0.0.2")
      : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener_, 16) != 0) {
      close(listener_);
      throw std::runtime_error(std::string("test HTTP server cannot listen on ") + address);
    }
    socklen_t size = sizeof(addr);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HttpTestServer() { Stop(); }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const { return port_; }

  // The request heads received so far.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  void Stop() {
    if (stop_.exchange(true)) return;
    thread_.join();
    for (int fd : open_) close(fd);
    close(listener_);
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      char buffer[1024];
      while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 20) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
      }
      const std::optional<std::string> reply = handler_(head);
      if (!reply) {
        open_.push_back(fd);
        continue;
      }
      for (size_t done = 0; done < reply->size();) {
        const ssize_t n = send(fd, reply->data() + done, reply->size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    }
  }

  Handler handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> open_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_HTTP_TEST_SERVER_H_
