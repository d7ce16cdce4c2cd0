// LocalHttpsServer: nginx serving a folder on tmpfs over HTTPS on 127.0.0.1
// with a test CA, so that benchmarks of downloads and installs measure the
// client, not the server.
//
// Put the files to serve under www() before Start(); the server runs until
// the object is destroyed, which also removes the folder.
//
// Thread safety: one thread makes, starts and destroys it.
#ifndef TALIQ_BENCH_LOCAL_HTTPS_SERVER_H_
#define TALIQ_BENCH_LOCAL_HTTPS_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.h"
#include "platform/unique_fd.h"
#include "tests/support/build_paths.h"

extern char** environ;

namespace taliq::bench {

class LocalHttpsServer {
 public:
  // The address the test certificate names.
  static constexpr char kAddress[] = "127.0.0.1";

  // Makes the tmpfs folder and the certificates; error() tells what failed.
  LocalHttpsServer() {
    char served[] = "/dev/shm/taliq-bench-https-XXXXXX";
    if (::mkdtemp(served) == nullptr) {
      error_ = "no folder on /dev/shm";
      return;
    }
    served_ = served;
    const std::string script = ::taliq::test::SourcePath("tests/servers/https_server.py");
    if (platform::RunProgram("python3", {script, "certs", served_.string()}) != 0) {
      error_ = "the test certificates could not be made";
      return;
    }
    std::filesystem::create_directories(www());
  }
  ~LocalHttpsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!served_.empty()) std::filesystem::remove_all(served_, ignored);
  }
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  // The folder served as the site's root.
  std::filesystem::path www() const { return served_ / "www"; }

  // Starts nginx and waits until it takes connections; false (with error())
  // when it does not.
  bool Start() {
    if (!error_.empty()) return false;
    port_ = FreePort();
    const std::string d = served_.string();
    {
      std::ofstream conf(served_ / "nginx.conf");
      conf << "daemon off;\nmaster_process off;\npid " << d << "/nginx.pid;\n"
           << "error_log " << d << "/error.log;\nevents { worker_connections 16; }\n"
           << "http {\n  access_log off;\n  client_body_temp_path " << d << "/body;\n"
           << "  proxy_temp_path " << d << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n"
           << "  uwsgi_temp_path " << d << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
           << "  server {\n    listen " << kAddress << ":" << port_ << " ssl;\n"
           << "    ssl_certificate " << d << "/server.pem;\n"
           << "    ssl_certificate_key " << d << "/server.key;\n"
           << "    root " << d << "/www;\n  }\n}\n";
    }
    const std::vector<std::string> argv = {"nginx",         "-p", d, "-c", d + "/nginx.conf", "-e",
                                           d + "/error.log"};
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (port_ == 0 || ::posix_spawnp(&pid_, "nginx", nullptr, nullptr, args.data(), environ) != 0) {
      error_ = "nginx could not be started";
      return false;
    }
    for (int i = 0; i < 500 && !Accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Accepts(port_)) error_ = "nginx did not take connections";
    return error_.empty();
  }

  // "127.0.0.1:PORT", once started.
  std::string host() const { return std::string(kAddress) + ":" + std::to_string(port_); }
  // The https URL of `path` (beginning with "/").
  std::string url(const std::string& path) const { return "https://" + host() + path; }
  // The CA certificate to trust.
  std::string ca() const { return (served_ / "ca.pem").string(); }
  const std::string& error() const { return error_; }

 private:
  // A port on kAddress that was free a moment ago.
  static int FreePort() {
    const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, kAddress, &address.sin_addr);
    socklen_t size = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return 0;
    }
    return ntohs(address.sin_port);
  }

  static bool Accepts(int port) {
    const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, kAddress, &address.sin_addr);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  std::filesystem::path served_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace taliq::bench

#endif  // TALIQ_BENCH_LOCAL_HTTPS_SERVER_H_
