// The local HTTPS server of the updater's tests (https_server.py).
//
// HttpsCertificates makes a test CA and server certificates with openssl in
// a temporary folder, once per test program. HttpsTestServer starts the
// Python server on 127.0.0.1 and a free port, serving a folder of files and
// misbehaving as asked, and kills it in its destructor (also when a test
// fails).
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_HTTPS_SERVER_H_
#define TALIQ_TESTS_SERVERS_HTTPS_SERVER_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_home.h"
#include "tests/support/build_paths.h"

extern char** environ;

namespace taliq::test {
// The server's script, below the source folder.
inline constexpr char kHttpsServerScript[] = "tests/servers/https_server.py";
}  // namespace taliq::test

namespace taliq::test {

// Starts `argv` with standard output and error appended to `log`; -1 when
// it could not be started.
inline pid_t SpawnLogged(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The test CA and server certificates, made once per test program.
class HttpsCertificates {
 public:
  static const HttpsCertificates& Get() {
    static const HttpsCertificates certificates;
    return certificates;
  }

  bool ok() const { return ok_; }
  // The test CA's certificate (PEM), to trust instead of the system's roots.
  std::string ca() const { return dir_ / "ca.pem"; }
  // "server", "wrongname" or "untrusted", without extension.
  std::string cert(const std::string& name) const { return dir_ / (name + ".pem"); }
  std::string key(const std::string& name) const { return dir_ / (name + ".key"); }

 private:
  HttpsCertificates() {
    const std::string log = dir_ / "certs.log";
    const pid_t pid =
        SpawnLogged({"python3", ::taliq::test::SourcePath(kHttpsServerScript), "certs", dir_.path().string()}, log);
    int status = 0;
    ok_ =
        pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  TempDir dir_;
  bool ok_ = false;
};

class HttpsTestServer {
 public:
  struct Config {
    std::string root;                    // the folder served; request paths map below it
    std::string mode = "normal";         // see https_server.py
    std::string mode_path = "/";         // the mode applies to paths starting with it
    std::string certificate = "server";  // "server", "wrongname" or "untrusted"
  };

  HttpsTestServer() = default;
  ~HttpsTestServer() { Stop(); }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Starts the server (stopping a previous one and forgetting its requests)
  // and waits up to 20 s for its port. Returns an empty
  // text or what went wrong.
  std::string Start(const Config& config) {
    const HttpsCertificates& certs = HttpsCertificates::Get();
    if (!certs.ok()) return "openssl could not make the test certificates";
    Stop();
    const std::string port_file = dir_ / "port";
    std::filesystem::remove(port_file);
    std::filesystem::remove(RequestLog());
    std::filesystem::remove(ModeFile());
    pid_ = SpawnLogged(
        {"python3", ::taliq::test::SourcePath(kHttpsServerScript), "serve", "--cert", certs.cert(config.certificate),
         "--key", certs.key(config.certificate), "--root", config.root, "--port-file", port_file,
         "--log", RequestLog(), "--mode", config.mode, "--mode-path", config.mode_path,
         "--mode-file", ModeFile()},
        dir_ / "server.out");
    if (pid_ <= 0) return "cannot start python3";
    // A minute: a busy machine can take long to start python; a failed start ends the wait.
    for (int i = 0; i < 6000; ++i) {
      std::ifstream in(port_file);
      int port = 0;
      if (in >> port && port > 0) {
        port_ = static_cast<uint16_t>(port);
        return "";
      }
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "the HTTPS server exited: " + ReadFile(dir_ / "server.out");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "the HTTPS server did not report its port";
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Changes the mode of the running server from its next request on.
  void SetMode(const std::string& mode) const { WriteFile(ModeFile(), mode); }

  // Forgets the requests logged so far.
  void ClearRequests() const { std::filesystem::resize_file(RequestLog(), 0); }

  uint16_t port() const { return port_; }
  // "127.0.0.1:" + port, as the setting "update_host" holds it.
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Every request line and header received so far.
  std::string RequestLog() const { return dir_ / "requests.log"; }
  std::string Requests() const { return ReadFile(RequestLog()); }
  // How many requests arrived so far.
  int RequestCount() const {
    std::istringstream in(Requests());
    int count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("GET ", 0) == 0) ++count;
    }
    return count;
  }

 private:
  std::string ModeFile() const { return dir_ / "mode"; }

  TempDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_HTTPS_SERVER_H_
