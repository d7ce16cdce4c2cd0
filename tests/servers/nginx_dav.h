// NginxDavServer: nginx with the WebDAV extension module (Debian's
// nginx-light and libnginx-mod-http-dav-ext) serving a folder at "/dav/"
// with Basic authentication, over https with a certificate of the test CA
// (https_server.h) or, to play a server that offers only Basic, over http.
// Configuration, logs and the served folder live in a temporary folder; the
// server runs in the foreground on 127.0.0.1 and a free port and is stopped
// in the destructor (also when a test fails).
//
// This header also holds the process helpers that the storage-service
// starters share (apache_dav.h, s3rver.h, azurite.h): the source tree of
// the build, free loopback ports, waiting for a port, the npm emulators'
// programs and stopping a server.
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_NGINX_DAV_H_
#define TALIQ_TESTS_SERVERS_NGINX_DAV_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

namespace taliq::test {

// The source folder of this build: CMAKE_HOME_DIRECTORY in the
// CMakeCache.txt of the nearest build folder above the running program.
inline std::string TestSourceDir() {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    std::ifstream cache(at / "CMakeCache.txt");
    static constexpr std::string_view kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);) {
      if (line.starts_with(kKey)) return line.substr(kKey.size());
    }
  }
  return {};
}

// A TCP port of 127.0.0.1 that was free a moment ago; 0 when none was found.
inline uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Waits until 127.0.0.1:`port` accepts connections; false when `pid` ends
// first or `timeout` passes.
inline bool WaitForLoopbackPort(uint16_t port, pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) close(fd);
    if (connected) return true;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits until the server `pid` has written `marker` followed by a port
// number into its log `log` (for servers that choose their own port); the
// port, or 0 when `pid` ends first or `timeout` passes.
inline uint16_t WaitForLoggedPort(const std::string& log, std::string_view marker, pid_t pid,
                                  std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find(marker);
    if (at != std::string::npos) {
      unsigned port = 0;
      size_t digits = 0;
      for (size_t i = at + marker.size(); i < text.size() && text[i] >= '0' && text[i] <= '9';
           ++i, ++digits) {
        port = port * 10 + static_cast<unsigned>(text[i] - '0');
      }
      if (digits > 0 && port > 0 && port <= 65535) return static_cast<uint16_t>(port);
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// The program `name` of the npm emulators that scripts/install-deps puts
// into tests/servers/node/; empty when it is not installed.
inline std::string NodeEmulatorProgram(const std::string& name) {
  const std::filesystem::path program =
      std::filesystem::path(TestSourceDir()) / "tests/servers/node/node_modules/.bin" / name;
  return std::filesystem::exists(program) ? program.string() : std::string();
}

// Stops the server `pid` (SIGTERM, then SIGKILL after 10 s) and reaps it;
// sets `pid` to -1.
inline void StopServer(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace taliq::test

#include "tests/servers/https_server.h"

namespace taliq::test {

class NginxDavServer {
 public:
  struct Config {
    bool https = true;
    std::string certificate = "server";  // of HttpsCertificates: "server" or "untrusted"
    std::string user = "alice";
    std::string password = "secret";
  };

  NginxDavServer() { std::filesystem::create_directories(root()); }
  ~NginxDavServer() { Stop(); }
  NginxDavServer(const NginxDavServer&) = delete;
  NginxDavServer& operator=(const NginxDavServer&) = delete;

  // Starts nginx (stopping a running one) and waits for its port. Returns
  // an empty text or what went wrong.
  std::string Start(const Config& config) {
    Stop();
    const HttpsCertificates& certs = HttpsCertificates::Get();
    if (config.https && !certs.ok()) return "openssl could not make the test certificates";
    {
      std::ofstream users(dir_ / "htpasswd");
      users << config.user << ":{PLAIN}" << config.password << "\n";
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreeLoopbackPort();
      const std::string d = dir_.path().string();
      std::ofstream conf(dir_ / "nginx.conf", std::ios::trunc);
      conf << "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n"
           << "daemon off;\nmaster_process off;\n"
           << "pid " << d << "/nginx.pid;\n"
           << "error_log " << d << "/error.log info;\n"
           << "events { worker_connections 64; }\n"
           << "http {\n  access_log off;\n"
           << "  client_body_temp_path " << d << "/body;\n"
           << "  proxy_temp_path " << d << "/proxy;\n"
           << "  fastcgi_temp_path " << d << "/fastcgi;\n"
           << "  uwsgi_temp_path " << d << "/uwsgi;\n"
           << "  scgi_temp_path " << d << "/scgi;\n"
           << "  server {\n"
           << "    listen 127.0.0.1:" << port_ << (config.https ? " ssl" : "") << ";\n";
      if (config.https) {
        conf << "    ssl_certificate " << certs.cert(config.certificate) << ";\n"
             << "    ssl_certificate_key " << certs.key(config.certificate) << ";\n";
      }
      conf << "    root " << d << "/www;\n"
           << "    location /dav/ {\n"
           << "      dav_ext_methods PROPFIND OPTIONS;\n"
           << "      auth_basic \"taliq\";\n"
           << "      auth_basic_user_file " << d << "/htpasswd;\n"
           << "    }\n  }\n}\n";
      conf.close();
      pid_ = SpawnLogged({"nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"},
                         d + "/out.log");
      if (pid_ <= 0) return "cannot start nginx";
      if (WaitForLoopbackPort(port_, pid_, std::chrono::seconds(20))) return "";
      StopServer(pid_);
    }
    return "nginx did not start: " + ReadFile(dir_ / "out.log") + ReadFile(dir_ / "error.log");
  }

  void Stop() { StopServer(pid_); }

  uint16_t port() const { return port_; }
  // The folder served at "/dav/".
  std::filesystem::path root() const { return dir_.path() / "www" / "dav"; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_NGINX_DAV_H_
