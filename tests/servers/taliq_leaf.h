// TaliqLeaf: the taliq-leaf program (tests/servers/leaf/) started by a test as one device,
// with a HOME of its own in a temporary folder that survives restarts (so a device keeps its
// settings, profile and shared files between phases), commands written to its standard input
// and every line it prints kept for the test. Stop() ends it with "quit" (the account signs
// out first) and falls back to SIGKILL; the destructor stops it too.
//
// The test's CMake gives the program's path below the build folder as
// TALIQ_LEAF (see tests/support/build_paths.h).
//
// Thread safety: construct, command and destroy on the test's thread; a reader thread collects
// the output, and Lines/Await may be called from the test's thread meanwhile.
#ifndef TALIQ_TESTS_SERVERS_TALIQ_LEAF_H_
#define TALIQ_TESTS_SERVERS_TALIQ_LEAF_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_home.h"
#include "tests/support/build_paths.h"

namespace taliq::test {

class TaliqLeaf {
 public:
  struct Options {
    std::string device_id;
    std::string bind_address;
    // The supernodes this device may use (address, port).
    std::vector<std::pair<std::string, uint16_t>> supernodes;
    // Extra environment entries ("NAME=value").
    std::vector<std::string> environment;
  };

  TaliqLeaf() = default;
  ~TaliqLeaf() { Stop(); }
  TaliqLeaf(const TaliqLeaf&) = delete;
  TaliqLeaf& operator=(const TaliqLeaf&) = delete;

  // Starts the program and waits for its "ready" line; "" or what went wrong. The lines of an
  // earlier run are dropped.
  std::string Start(const Options& options, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const std::string failed = Launch(options);
    return failed.empty() ? AwaitReady(limit) : failed;
  }

  // Start without the wait: starts the program and returns at once, so that several devices
  // come up side by side, as on separate machines; AwaitReady then waits for each.
  std::string Launch(const Options& options) {
    Stop();
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
      ended_ = false;
    }
    std::vector<std::string> args = {::taliq::test::BuildPath(TALIQ_LEAF), "--device", options.device_id, "--bind",
                                      options.bind_address};
    for (const auto& [host, port] : options.supernodes) {
      args.insert(args.end(), {"--supernode", host + ":" + std::to_string(port)});
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return "pipe failed";
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return "pipe failed";
    }
    const std::string home = Home().string();
    const std::string data_home = (Home() / ".local/share").string();
    std::filesystem::create_directories(data_home);
    const std::string log = (folder_.path() / "stderr.log").string();
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
      ::unsetenv("XDG_CACHE_HOME");
      for (const std::string& entry : options.environment) {
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) {
          ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
      }
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      if (std::freopen(log.c_str(), "a", stderr) == nullptr) ::_exit(127);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    quit_sent_ = false;
    reader_ = std::jthread([this, fd = out[0]](std::stop_token stop) { Read(stop, fd); });
    return "";
  }

  // Waits for the "ready" line of the program Launch started; "" or what went wrong.
  std::string AwaitReady(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (!Await("ready", limit)) return "taliq-leaf did not start: " + Log();
    return "";
  }

  // Writes one command line.
  void Send(const std::string& line) {
    if (stdin_ < 0) return;
    const std::string whole = line + "\n";
    size_t done = 0;
    while (done < whole.size()) {
      const ssize_t wrote = ::write(stdin_, whole.data() + done, whole.size() - done);
      if (wrote <= 0) return;
      done += static_cast<size_t>(wrote);
    }
  }

  // The first line from position `from` on that starts with `prefix`, waiting for it up to
  // `limit`; its position is stored in `*at` when given.
  std::optional<std::string> Await(std::string_view prefix,
                                   std::chrono::milliseconds limit = std::chrono::seconds(60),
                                   size_t from = 0, size_t* at = nullptr) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].compare(0, prefix.size(), prefix) == 0) {
          found = lines_[i];
          if (at != nullptr) *at = i;
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

  // Sends `line` and waits for its reply ("ok NAME" or "error NAME"); the reply line, or
  // nothing.
  std::optional<std::string> Command(const std::string& line,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const std::string name = line.substr(0, line.find(' '));
    const size_t from = LineCount();
    Send(line);
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i] == "ok " + name || lines_[i].starts_with("ok " + name + " ") ||
            lines_[i].starts_with("error " + name + " ")) {
          found = lines_[i];
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

  // Waits until the device is signed out and idle (after a registration its reset follows the
  // "registered" event); false when it does not get there within `limit`.
  bool AwaitSignedOut(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto who = Command("whoami");
      if (who && who->starts_with("ok whoami anonymous 0 ")) return true;
      if (!who) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Every line so far.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t LineCount() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  // How many lines start with `prefix`.
  size_t Count(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const std::string& line : lines_) count += line.compare(0, prefix.size(), prefix) == 0;
    return count;
  }

  // Sends "quit" once per run without waiting for the exit, so that several devices stop side
  // by side; Stop then collects each.
  void Quit() {
    if (pid_ <= 0 || quit_sent_) return;
    quit_sent_ = true;
    Send("quit");
  }

  // "quit" (unless Quit sent it), then the exit: its code, -1 when it had to be killed, -2 when
  // nothing ran.
  int Stop(std::chrono::seconds limit = std::chrono::seconds(40)) {
    if (pid_ <= 0) return -2;
    Quit();
    int status = 0;
    int code = -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (code == -1) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    reader_ = std::jthread();
    return code;
  }

  // The peak resident memory of the running program in KiB (VmHWM), 0 when unknown.
  uint64_t PeakMemoryKiB() const {
    if (pid_ <= 0) return 0;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    }
    return 0;
  }

  std::filesystem::path Home() const { return folder_.path() / "home"; }
  // The folder whose files the device shares from its next sign-in on.
  std::filesystem::path SyncFolder() const { return Home() / ".local/share/Taliq/sync"; }
  std::string Log() const {
    std::ifstream in(folder_.path() / "stderr.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  void Read(std::stop_token stop, int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready == 0) {
        if (stop.stop_requested()) break;
        continue;
      }
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<size_t>(got));
      std::lock_guard lock(mutex_);
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  TempDir folder_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool quit_sent_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  std::jthread reader_;
};

// The `index`th space-separated word of a printed line ("" when the line is missing or shorter).
inline std::string LineWord(const std::optional<std::string>& line, size_t index) {
  if (!line) return "";
  size_t at = 0;
  for (size_t i = 0; i < index; ++i) {
    at = line->find(' ', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  return line->substr(at, line->find(' ', at) - at);
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SERVERS_TALIQ_LEAF_H_
