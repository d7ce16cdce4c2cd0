// SupernodeServer: the taliq-supernode program started by a test on a loopback address, under
// a HOME of its own in a temporary folder, with its log there. The port is the one the program
// logs once it listens. Stop() sends SIGTERM and reports the exit, Kill() sends SIGKILL; the
// destructor stops it too (also when a test fails).
//
// The test's CMake gives the program's path below the build folder as
// TALIQ_SUPERNODE (see tests/support/build_paths.h).
//
// Thread safety: construct and destroy on the test's thread.
#ifndef TALIQ_TESTS_SERVERS_SUPERNODE_SERVER_H_
#define TALIQ_TESTS_SERVERS_SUPERNODE_SERVER_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/nginx_dav.h"
#include "tests/support/temp_home.h"
#include "tests/support/build_paths.h"

namespace taliq::test {

class SupernodeServer {
 public:
  SupernodeServer() = default;
  ~SupernodeServer() { Stop(); }
  SupernodeServer(const SupernodeServer&) = delete;
  SupernodeServer& operator=(const SupernodeServer&) = delete;

  // Writes `lines` as the program's supernode cache file ("nodes.dat" in the application cache
  // folder under its HOME). Call before Start.
  void WriteNodesDat(const std::string& lines) {
    const std::filesystem::path cache =
        std::filesystem::path(folder_ / "home/.local/share/Taliq/cache");
    std::filesystem::create_directories(cache);
    std::ofstream(cache / "nodes.dat", std::ios::binary) << lines;
  }

  // Starts the program bound to `address` with the given extra arguments (the start delay is 0
  // unless they name one); "" on success, else what went wrong.
  std::string Start(const std::string& address, std::vector<std::string> extra = {}) {
    address_ = address;
    log_ = folder_ / "supernode.log";
    // A restart must not read the port of the last run from its log.
    std::filesystem::remove(log_);
    const std::string home = folder_ / "home";
    const std::string data_home = folder_ / "home/.local/share";
    std::filesystem::create_directories(home);
    std::vector<std::string> args = {::taliq::test::BuildPath(TALIQ_SUPERNODE), "--bind", address};
    bool has_delay = false;
    for (const std::string& arg : extra) has_delay = has_delay || arg == "--start-delay";
    if (!has_delay) extra.insert(extra.begin(), {"--start-delay", "0"});
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      FILE* log = std::freopen(log_.c_str(), "w", stderr);
      if (log == nullptr) ::_exit(127);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    port_ = WaitForLoggedPort(log_, "listening on " + address + ":", pid_, std::chrono::seconds(20));
    if (port_ == 0) {
      // Reaped already when it ended by itself.
      if (::waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = -1;
      return "taliq-supernode did not start: " + Log();
    }
    return "";
  }

  // SIGTERM, then the exit: its code, or -1 when it did not end by itself within 10 s (it is
  // then killed), or -2 when nothing ran.
  int Stop() {
    if (pid_ <= 0) return -2;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }

  // SIGKILL, as a crash or a pulled plug ends it: nothing of a stop runs.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string Log() const {
    std::ifstream in(log_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  // The program's HOME (its data folder is ".local/share/Taliq" in it).
  std::string Home() const { return folder_ / "home"; }
  pid_t pid() const { return pid_; }

 private:
  TempDir folder_;
  std::string log_;
  std::string address_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_SUPERNODE_SERVER_H_
